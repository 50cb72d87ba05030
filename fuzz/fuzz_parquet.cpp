// The Parquet reader on arbitrary bytes: a table or an error text, never a
// crash, and no allocation past what the file's bytes bound (a column is
// given room for the rows a page declares only once the declared rows passed
// the expansion bound).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/parquet/parquet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::core::parquet::Table table;
  std::string error;
  if (!kelvane::core::parquet::read_table(data, size, table, error) && error.empty())
    __builtin_trap();
  return 0;
}
