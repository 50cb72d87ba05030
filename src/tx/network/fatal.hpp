#pragma once
// Programming errors of the network model end the process with a message.

#include <cstdio>
#include <cstdlib>

namespace kelvane::tx::network::detail {

[[noreturn]] inline void fatal(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace kelvane::tx::network::detail
