// Early return on a failed step of the IIDM reader.
#pragma once

#include <utility>

// `auto var = value of expr`, or return its error.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

// Return the error an optional-error step gives.
#define KV_CHECK(expr)                \
  do {                                \
    if (auto e_ = (expr)) return *e_; \
  } while (0)
