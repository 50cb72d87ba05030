#pragma once
// The compiled variants of the dense kernels; a variant built without its
// instruction set gives nullptr.

#include "matrix/dense/kernels.hpp"

namespace kelvane::matrix::dense {
namespace generic {
const Kernels* table();
}
namespace avx2 {
const Kernels* table();
}
namespace avx512 {
const Kernels* table();
}
}  // namespace kelvane::matrix::dense
