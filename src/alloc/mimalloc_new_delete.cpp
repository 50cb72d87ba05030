// Routes the global C++ allocation functions of the module that links this
// file through mimalloc. The extension exports nothing but its init
// function, so the host process keeps its own allocator.
#if defined(KELVANE_USE_MIMALLOC)
#include <mimalloc-new-delete.h>
#endif
