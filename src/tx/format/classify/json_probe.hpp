// What the JSON classification reads of a document: the recognised top-level
// keys, the text of those whose text counts, and which wanted members the
// object value of a nested key holds. The rows of the JSON formats decide on
// this alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane::tx::format::classify {

enum class FieldKind : std::uint8_t { Text, Presence, Nested };

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
};

// The recognised top-level keys in declaration order (the order of the array
// form).
inline constexpr std::array<FieldSpec, 27> kFields{{
    {"schema", FieldKind::Text},
    {"_class", FieldKind::Text},
    {"elements", FieldKind::Presence},
    {"system", FieldKind::Presence},
    {"network", FieldKind::Nested},
    {"time_series_input", FieldKind::Presence},
    {"time_series_output", FieldKind::Presence},
    {"reliability", FieldKind::Presence},
    {"format", FieldKind::Text},
    {"schema_version", FieldKind::Presence},
    {"grid", FieldKind::Nested},
    {"solution", FieldKind::Nested},
    {"metadata", FieldKind::Nested},
    {"baseMVA", FieldKind::Presence},
    {"branch", FieldKind::Presence},
    {"gen", FieldKind::Presence},
    {"gencost", FieldKind::Presence},
    {"data_model", FieldKind::Presence},
    {"line", FieldKind::Presence},
    {"linecode", FieldKind::Presence},
    {"transformer", FieldKind::Presence},
    {"voltage_source", FieldKind::Presence},
    {"bus", FieldKind::Presence},
    {"load", FieldKind::Presence},
    {"generator", FieldKind::Presence},
    {"shunt", FieldKind::Presence},
    {"switch", FieldKind::Presence},
}};

static_assert(kFields.size() <= 32, "one bit per recognised key");

enum Field : std::size_t {
  kSchema,
  kClass,
  kElements,
  kSystem,
  kNetwork,
  kTsInput,
  kTsOutput,
  kReliability,
  kFormat,
  kSchemaVersion,
  kGrid,
  kSolution,
  kMetadata,
  kBaseMva,
  kBranch,
  kGen,
  kGencost,
  kDataModel,
  kLine,
  kLinecode,
  kTransformer,
  kVoltageSource,
  kBus,
  kLoad,
  kGenerator,
  kShunt,
  kSwitch,
};

// The members looked for inside each nested key's object value.
inline constexpr std::array<std::string_view, 4> kNetworkMembers{
    "caseid", "simple_dispatchable_device", "ac_line", "two_winding_transformer"};
inline constexpr std::array<std::string_view, 3> kGridMembers{"nodes", "edges", "context"};
inline constexpr std::array<std::string_view, 2> kSolutionMembers{"nodes", "edges"};
inline constexpr std::array<std::string_view, 1> kMetadataMembers{"objective"};

// The index of a recognised key, or kFields.size().
inline std::size_t find_field(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == key) return i;
  }
  return kFields.size();
}

// One bit per key, by its index.
constexpr std::uint32_t key_bits(std::initializer_list<Field> fields) {
  std::uint32_t out = 0;
  for (Field f : fields) out |= std::uint32_t{1} << f;
  return out;
}

struct Nested {
  bool is_object = false;
  std::array<bool, 4> members{};
};

struct JsonFormatProbe {
  std::array<bool, 27> present{};
  std::array<std::string, 27> text{};
  std::array<bool, 27> has_text{};
  std::array<Nested, 27> nested{};
  // Set when the quick pass passed over a member value of a nested key by
  // its brackets alone: the text may then hold there what the full pass
  // refuses (a number out of range, a lone surrogate, too deep a nesting).
  bool nested_unchecked = false;

  bool text_is(Field f, std::string_view v) const { return has_text[f] && text[f] == v; }
  bool all_members(Field f, std::size_t n) const {
    if (!nested[f].is_object) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!nested[f].members[i]) return false;
    }
    return true;
  }
};

}  // namespace kelvane::tx::format::classify
