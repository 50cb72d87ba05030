// The registry as the rows declare it: every name of every row resolves back
// to its row in every classifier, and the registrations follow the entries.
#include "tx/format/registry/format_rows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::tx::format {
namespace {

// Upper-cased and with a separator inserted, as a caller may write it.
std::string decorated(std::string_view alias) {
  std::string out;
  for (char c : alias) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  out.insert(out.size() / 2, "_");
  return out;
}

TEST(FormatRows, EveryNameResolvesToItsRow) {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.token));
    EXPECT_EQ(parse_format_name(row.token), row.code);
    EXPECT_EQ(case_format_token(row.code), row.token);
    for (const Word& alias : row.aliases) {
      if (alias.empty()) continue;
      EXPECT_EQ(parse_format_name(alias.text), row.code) << alias.text;
      EXPECT_EQ(parse_format_name(decorated(alias.text)), row.code) << alias.text;
    }
    const auto descriptor = target_format_descriptor(row.token);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->token, row.token);
    EXPECT_EQ(descriptor->extension, row.output_extension);
    EXPECT_EQ(descriptor->is_directory, row.is_directory);
    EXPECT_EQ(descriptor->can_emit, row.can_emit);
    const auto target = EmitTarget::from_name(row.token);
    ASSERT_EQ(target.has_value(), has_target(row));
    if (target) {
      EXPECT_EQ(target->kind, target_kind(row));
      EXPECT_EQ(target->token(), row.token);
      EXPECT_EQ(target->label(), row.label);
      EXPECT_EQ(&target->row(), &target_row(target->kind));
    }
    if (!row.read_only_name.empty()) {
      EXPECT_FALSE(EmitTarget::from_name(row.read_only_name));
      EXPECT_FALSE(target_format_descriptor(decorated(row.read_only_name).erase(2, 1)));
      EXPECT_EQ(target_from_format_name(row.read_only_name)->kind, target_kind(row));
    }
  }
}

TEST(FormatRows, WriterOptionsFollowTheRow) {
  EXPECT_EQ(EmitTarget::from_name("psse34")->writer_options(),
            WriterOptions(PsseWriterOptions{34}));
  EXPECT_EQ(EmitTarget::from_name("matpower")->writer_options(), WriterOptions());
}

// The driver table holds each row's own driver; rows that share a target
// share its driver; every road a row names finds the driver method it calls.
TEST(FormatRows, DriversFollowTheRows) {
  const FormatDrivers& drivers = format_drivers();
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.token));
    const FormatDriver* driver = drivers.of(row);
    const FormatRow& owner = has_target(row) ? target_row(target_kind(row)) : row;
    EXPECT_EQ(driver, owner.driver);
    if (row.driver) EXPECT_EQ(row.driver, owner.driver);
    const bool reads = row.read != ReadShape::None && row.text_read != TextRead::Refused;
    EXPECT_EQ(reads, driver && driver->read);
    const bool writes = row.write == WriteShape::Network || row.write == WriteShape::Folder ||
                        row.write == WriteShape::ProfileSet;
    EXPECT_EQ(writes, driver && driver->write);
    bool sniffs = row.source_sniffer != Sniffer::None;
    for (const ExtensionRule& rule : row.extensions) sniffs = sniffs || rule.sniffer != Sniffer::None;
    EXPECT_EQ(sniffs, driver && driver->identify);
    if (row.keyed_read_when_declared) EXPECT_TRUE(driver->read_keyed);
    if (!row.series_what.empty()) EXPECT_TRUE(driver->has_series);
    if (row.options == WriterOptionsKind::PsseRevision) EXPECT_TRUE(driver->stated_revision);
  }
}

// One driver swapped in a copy of the table stays with its own row: a
// second format read as a text no longer shares one slot with the first.
TEST(FormatRows, SwappingOneDriverLeavesTheOthers) {
  static constexpr FormatDriver kNone{};
  FormatDrivers drivers = format_drivers();
  drivers.set(CaseFormatName::Psse35, &kNone);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Psse)), &kNone);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Matpower)),
            format_row(CaseFormatName::Matpower).driver);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Pslf)), format_row(CaseFormatName::Pslf).driver);
}

}  // namespace
}  // namespace kelvane::tx::format
