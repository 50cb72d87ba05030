/*
 * Carries failures as typed data: a small payload struct per kind, TxError holding one of them in
 * a variant, and TxResult holding either a value or a TxError. A failing operation fills a
 * payload, which converts implicitly to TxError, and returns it in a TxResult that the compiler
 * warns about if discarded. The caller tests ok() before taking the value or the error. Text and
 * registry entries are looked up only on request, from the variant number or the payload type.
 */
#pragma once
// The failure value of the transmission model's own fallible operations.
//
// One alternative per failure kind, in a fixed order (the variant number);
// each is tied to exactly one diagnostic registry entry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace kelvane::core::diagnostic {
struct DiagnosticInfo;
}
namespace kelvane::core::error {
// Left incomplete, which is enough to declare a function returning it; code that calls
// tx_error_to_error needs the full definition from the core error header.
class Error;
}

namespace kelvane::tx {

namespace tx_error {
// The payloads are plain aggregates, filled by brace initialization in member order. Each defaults
// its equality because comparing two TxError values compares the payloads they hold.
struct MissingField {
  std::string name;
  bool operator==(const MissingField&) const = default;
};
struct ShortRow {
  std::string field;
  // Here expected is a minimum, not an exact column count.
  std::size_t row = 0, expected = 0, got = 0;
  bool operator==(const ShortRow&) const = default;
};
struct BadFloat {
  std::string field;
  std::size_t row = 0;
  // The text that failed to parse, kept as a string because there is no number to store.
  std::string value;
  bool operator==(const BadFloat&) const = default;
};
struct BadId {
  std::string field;
  std::size_t row = 0;
  std::string message;
  bool operator==(const BadId&) const = default;
};
struct UnbalancedBrackets {
  std::string matrix;
  bool operator==(const UnbalancedBrackets&) const = default;
};
struct UnknownBus {
  std::uint64_t bus_id = 0;
  std::size_t element_index = 0;
  bool operator==(const UnknownBus&) const = default;
};
struct ZeroImpedance {
  std::size_t row = 0;
  bool operator==(const ZeroImpedance&) const = default;
};
struct NonFiniteSusceptance {
  std::size_t row = 0;
  bool operator==(const NonFiniteSusceptance&) const = default;
};
struct DegenerateTap {
  std::size_t row = 0;
  double tap = 0.0;
  bool operator==(const DegenerateTap&) const = default;
};
struct MissingGenCost {
  std::size_t gen_index = 0;
  bool operator==(const MissingGenCost&) const = default;
};
struct NonFiniteGenCost {
  std::string field;
  double value = 0.0;
  // A NaN value makes this unequal even to a copy of itself, since doubles compare by IEEE rules.
  bool operator==(const NonFiniteGenCost&) const = default;
};
struct InvalidGenCostPatch {
  std::size_t row = 0;
  std::string reason;
  bool operator==(const InvalidGenCostPatch&) const = default;
};
struct GenCostCountMismatch {
  std::size_t gens = 0, gencost = 0;
  bool operator==(const GenCostCountMismatch&) const = default;
};
struct DcLineCostCountMismatch {
  std::size_t dclines = 0, dclinecost = 0;
  bool operator==(const DcLineCostCountMismatch&) const = default;
};
struct NoReferenceBus {
  bool operator==(const NoReferenceBus&) const = default;
};
struct ReferenceBusCount {
  std::size_t found = 0;
  bool operator==(const ReferenceBusCount&) const = default;
};
struct InvalidBaseMva {
  double base = 0.0;
  bool operator==(const InvalidBaseMva&) const = default;
};
struct InvalidNormalizeOption {
  std::string field;
  double value = 0.0;
  bool operator==(const InvalidNormalizeOption&) const = default;
};
struct UngroundedComponent {
  std::size_t components = 0;
  bool operator==(const UngroundedComponent&) const = default;
};
// An operating-system I/O failure: its error code and its own text.
struct Io {
  // Equality covers the category as well as the number.
  std::error_code code;
  std::string message;
  bool operator==(const Io&) const = default;
};
struct UnlocatedElements {
  std::size_t buses = 0, branches = 0;
  bool operator==(const UnlocatedElements&) const = default;
};
struct FormatRead {
  std::string format;
  std::string message;
  bool operator==(const FormatRead&) const = default;
};
struct Emit {
  std::string format;
  std::string message;
  bool operator==(const Emit&) const = default;
};
struct UnknownFormat {
  std::string name;
  bool operator==(const UnknownFormat&) const = default;
};
struct WriteUnsupported {
  std::string format;
  bool operator==(const WriteUnsupported&) const = default;
};
}  // namespace tx_error

class TxError {
 public:
  using Variant = std::variant<
      tx_error::MissingField, tx_error::ShortRow, tx_error::BadFloat, tx_error::BadId,
      tx_error::UnbalancedBrackets, tx_error::UnknownBus, tx_error::ZeroImpedance,
      tx_error::NonFiniteSusceptance, tx_error::DegenerateTap, tx_error::MissingGenCost,
      tx_error::NonFiniteGenCost, tx_error::InvalidGenCostPatch, tx_error::GenCostCountMismatch,
      tx_error::DcLineCostCountMismatch, tx_error::NoReferenceBus, tx_error::ReferenceBusCount,
      tx_error::InvalidBaseMva, tx_error::InvalidNormalizeOption, tx_error::UngroundedComponent,
      tx_error::Io, tx_error::UnlocatedElements, tx_error::FormatRead, tx_error::Emit,
      tx_error::UnknownFormat, tx_error::WriteUnsupported>;
  // Sizes the name and entry tables, so it follows the variant by itself.
  static constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

  // The constraint drops this constructor when the argument is itself a TxError. Without it,
  // copying a non-const TxError would prefer this template to the copy constructor.
  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  TxError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from any alternative

  static TxError format_read(std::string format, std::string message) {
    return tx_error::FormatRead{std::move(format), std::move(message)};
  }
  static TxError emit(std::string format, std::string message) {
    return tx_error::Emit{std::move(format), std::move(message)};
  }

  // Variant number, 0 to 24.
  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }
  // Returns null when another alternative is held. The pointer refers into this object, so it must
  // not outlive it or be used after an assignment to it.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  // The variant's name, e.g. "FormatRead".
  std::string_view name() const noexcept;

  // The Display text.
  std::string display() const;
  std::string fmt_display() const { return display(); }
  // The Debug text: the variant name with its fields.
  std::string debug() const;

  bool operator==(const TxError&) const = default;

 private:
  // The order of its alternatives is the variant number, on which both tables in the source file
  // rely.
  Variant v_;
};

// The registry entry tied to each variant, indexed by variant number.
const core::diagnostic::DiagnosticInfo& tx_error_entry(std::size_t variant);
inline const core::diagnostic::DiagnosticInfo& tx_error_entry(const TxError& e) {
  return tx_error_entry(e.index());
}

// The core failure value: one error diagnostic from the variant's entry with
// the Display text as message; no cause, no retained source.
core::error::Error tx_error_to_error(const TxError& e);

// A value or a `TxError`.
template <class T>
class [[nodiscard]] TxResult {
 public:
  // Choosing the slot by index keeps value and error apart whatever T is, and ok() relies on the
  // value being slot 0.
  TxResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}        // NOLINT
  // A plain return of a bare payload struct does not convert, as that would take two user-defined
  // conversions; make it a TxError first.
  TxResult(TxError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  // Throws std::bad_variant_access when an error is held, as error() does when a value is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Gives a reference into the expiring result, so move it into an object before the full
  // expression ends.
  T&& value() && { return std::get<0>(std::move(v_)); }
  const TxError& error() const& { return std::get<1>(v_); }
  TxError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, TxError> v_;
};

}  // namespace kelvane::tx
