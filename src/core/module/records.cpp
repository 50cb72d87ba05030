#include "core/module/records.hpp"

#include <array>

#include "core/num/format.hpp"

namespace kelvane::core::module {

std::string_view relation_text(SourceRelation relation) {
  constexpr std::array<std::string_view, 9> kTexts{
      "exact", "defaulted", "inferred",    "converted_units", "aggregated",
      "split", "synthetic", "transformed", "retained_extra",
  };
  return kTexts[static_cast<std::size_t>(relation)];
}

ModuleRecords new_empty_records() {
  return ModuleRecords{};
}

error::Error record_cap_error(std::size_t max, std::string_view what) {
  std::string message = "the module already holds the maximum ";
  message += num::u64_text(max);
  message += ' ';
  message += what;
  return error::Error::from_registry(diagnostic::codes::REQUEST_RECORD_TOO_LARGE, message);
}

}  // namespace kelvane::core::module
