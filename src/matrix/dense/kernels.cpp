#include "matrix/dense/kernels.hpp"

#include <array>

#include "matrix/dense/variants.hpp"

namespace kelvane::matrix::dense {
namespace {

struct Usable {
  std::array<const Kernels*, 3> list{};
  std::size_t count = 0;
  Usable() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma");
    if (fma && __builtin_cpu_supports("avx512f") && avx512::table())
      list[count++] = avx512::table();
    if (fma && __builtin_cpu_supports("avx2") && avx2::table()) list[count++] = avx2::table();
#endif
    list[count++] = generic::table();
  }
};

const Usable& usable() {
  static const Usable u;
  return u;
}

}  // namespace

const Kernels& kernels() {
  return *usable().list[0];
}

std::size_t variant_count() {
  return usable().count;
}

const Kernels& variant(std::size_t i) {
  return *usable().list[i < usable().count ? i : usable().count - 1];
}

}  // namespace kelvane::matrix::dense
