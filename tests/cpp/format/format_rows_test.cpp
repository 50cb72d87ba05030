// The registry as the rows declare it: every name of every row resolves back
// to its row in every classifier, and the registrations follow the entries.
#include "tx/format/registry/format_rows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tx/format/registry/format_entries.hpp"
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

TEST(FormatRows, RegistrationsFollowTheEntries) {
  const TransmissionReaders& readers = transmission_readers();
  const TransmissionWriters& writers = transmission_writers();
  for (std::uint8_t t = 0; t < kEmitTargetCount; ++t) {
    const FormatRow& row = target_row(static_cast<EmitTargetKind>(t));
    SCOPED_TRACE(std::string(row.token));
    EXPECT_EQ(readers.text[t] != nullptr, row.entries && row.entries->read_text);
    EXPECT_EQ(static_cast<bool>(writers.writers[t]), row.entries && row.entries->write);
  }
  EXPECT_TRUE(readers.text[static_cast<std::size_t>(EmitTargetKind::Matpower)]);
  EXPECT_TRUE(writers.writers[static_cast<std::size_t>(EmitTargetKind::PowerModelsJson)]);
}

}  // namespace
}  // namespace kelvane::tx::format
