// Feeds arbitrary bytes to the PSS/E RAW reader, and splits every line both
// ways: the quick pass, into fields or into views of the line, must give
// the fields of the byte-by-byte road. Every field typed as a substation
// block cell in place must give the checked typing's cell, and only a field
// the checked typing refuses is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse_rawx/substations.hpp"

namespace ps = kelvane::tx::format::psse;
namespace rx = kelvane::tx::format::psse_rawx;

namespace {

void check_cell(std::string_view text, bool is_string) {
  rx::SubstationCell quick;
  double quick_number = 0.0, checked_number = 0.0;
  const bool taken = rx::typed_cell_in_place(text, is_string, quick, &quick_number);
  const auto checked = rx::typed_cell(text, "inode", is_string, &checked_number);
  if (taken != checked.ok()) std::abort();
  if (!taken) return;
  const rx::SubstationCell& c = checked.value();
  if (quick.kind != c.kind) std::abort();
  switch (c.kind) {
    case rx::SubstationCell::Kind::Int:
      if (quick.i != c.i) std::abort();
      break;
    case rx::SubstationCell::Kind::Float:
      if (std::memcmp(&quick_number, &checked_number, sizeof(double)) != 0 ||
          quick.text_data != c.text_data || quick.text_size != c.text_size)
        std::abort();
      // Read again from its text, the value is the one typed.
      if (const double again = c.number(); std::memcmp(&again, &checked_number, sizeof again) != 0)
        std::abort();
      break;
    case rx::SubstationCell::Kind::Text:
      if (quick.text() != c.text()) std::abort();
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  findings.location = kelvane::tx::collect::Location{0, 0, "fuzz.raw", 0};
  (void)ps::read_raw(text, std::nullopt, findings);

  ps::LineCursor cursor{text, 0};
  ps::Fields quick, general;
  while (auto line = ps::next_line(cursor)) {
    for (const std::size_t limit : {std::size_t{2}, static_cast<std::size_t>(-1)}) {
      ps::split_fields_into(line->text, quick, limit);
      ps::split_fields_general(line->text, general, limit);
      if (quick.size() != general.size()) std::abort();
      for (std::size_t i = 0; i < quick.size(); ++i)
        if (quick[i].view() != general[i].view() || quick[i].is_owned != general[i].is_owned)
          std::abort();
    }
    // A line taken as views of its text gives the whole split's texts.
    ps::FieldViews views;
    if (views.split(line->text)) {
      if (views.size() != general.size()) std::abort();
      for (std::size_t i = 0; i < views.size(); ++i)
        if (views.views[i] != general[i].view() || general[i].is_owned) std::abort();
    }
    for (const auto& field : general) {
      check_cell(field.view(), false);
      check_cell(field.view(), true);
    }
  }
  return 0;
}
