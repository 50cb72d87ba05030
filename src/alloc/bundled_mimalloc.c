/* libkelvane_mimalloc.so: no code of its own. It is linked against mimalloc
   so that mimalloc is its dependency; the extension opens it privately from
   its own folder and looks mimalloc's functions up through it. A binary
   wheel's repair then sees mimalloc as a dependency of the package, bundles
   it under a mangled name and points this library at that copy. */
