// Early return on a failed step of a RAW reader.
#pragma once

#include <utility>

// `auto name = value of expr`, or return its error.
#define KV_TRY(name, expr)                                       \
  auto name##_result_ = (expr);                                  \
  if (!name##_result_) return std::move(name##_result_).error(); \
  auto name = std::move(name##_result_).value()

// Return the error an optional-error step gives.
#define KV_CHECK(expr)                                                     \
  do {                                                                     \
    if (auto kv_check_error_ = (expr)) return std::move(*kv_check_error_); \
  } while (false)
