/*
 * Renders a TxError in its outward forms: a short name, a sentence for users, a structured dump, a
 * diagnostic registry entry and a core error. The name and the entry come from two arrays read at
 * the variant number, so they depend on the order of the alternatives in the header. The two texts
 * come from visitors chosen by payload type, which a reordering leaves intact. Converting to a
 * core error joins both paths: the entry from the array, the message from the display visitor. All
 * of it reads constant tables and the error passed in, so no call order matters.
 */
#include "tx/network/tx_error.hpp"

#include <array>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/error/error.hpp"
#include "core/num/format.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx {

namespace {

namespace codes = core::diagnostic::codes;
using core::diagnostic::DiagnosticInfo;

// The registry entry of each variant, in variant order.
const std::array<const DiagnosticInfo*, TxError::kVariantCount> kEntries = {
    &codes::PARSE_MATPOWER_MALFORMED,                 // MissingField
    &codes::PARSE_MATPOWER_MALFORMED,                 // ShortRow
    &codes::PARSE_MATPOWER_MALFORMED,                 // BadFloat
    &codes::PARSE_MATPOWER_MALFORMED,                 // BadId
    &codes::PARSE_MATPOWER_MALFORMED,                 // UnbalancedBrackets
    &codes::BUILD_INDEX_UNKNOWN_BUS,                  // UnknownBus
    &codes::BUILD_BRANCH_ZERO_IMPEDANCE,              // ZeroImpedance
    &codes::BUILD_BRANCH_NOT_A_NUMBER,                // NonFiniteSusceptance
    &codes::BUILD_BRANCH_DEGENERATE_TAP,              // DegenerateTap
    &codes::VALIDATE_GEN_COST_MISSING,                // MissingGenCost
    &codes::VALIDATE_GEN_COST_NOT_A_NUMBER,           // NonFiniteGenCost
    &codes::VALIDATE_GEN_COST_PATCH_INVALID,          // InvalidGenCostPatch
    &codes::VALIDATE_GEN_COST_COUNT_MISMATCH,         // GenCostCountMismatch
    &codes::VALIDATE_DC_LINE_COST_COUNT_MISMATCH,     // DcLineCostCountMismatch
    &codes::CANONICALIZE_NORMALIZE_NO_REFERENCE_BUS,  // NoReferenceBus
    &codes::BUILD_INDEX_REFERENCE_BUS_COUNT,          // ReferenceBusCount
    &codes::CANONICALIZE_NORMALIZE_INVALID_BASE_MVA,  // InvalidBaseMva
    &codes::CANONICALIZE_NORMALIZE_INVALID_OPTION,    // InvalidNormalizeOption
    &codes::BUILD_INDEX_UNGROUNDED_COMPONENT,         // UngroundedComponent
    &codes::READ_IO_FAILED,                           // Io
    &codes::BUILD_GEO_UNLOCATED_ELEMENTS,             // UnlocatedElements
    &codes::PARSE_SOURCE_MALFORMED,                   // FormatRead
    &codes::EMIT_FORMAT_REQUIRED_VALUE_MISSING,       // Emit
    &codes::REQUEST_FORMAT_UNKNOWN,                   // UnknownFormat
    &codes::REQUEST_FORMAT_WRITE_UNSUPPORTED,         // WriteUnsupported
};

// Read directly at the variant number, so each name must stand where its type stands in
// TxError::Variant: UnknownBus is alternative 5 and kNames[5]. A new alternative needs a row in
// both tables at the same place. A list that is too long does not compile, but one that is too
// short does, leaving empty names here and null pointers in kEntries.
constexpr std::array<std::string_view, TxError::kVariantCount> kNames = {
    "MissingField",
    "ShortRow",
    "BadFloat",
    "BadId",
    "UnbalancedBrackets",
    "UnknownBus",
    "ZeroImpedance",
    "NonFiniteSusceptance",
    "DegenerateTap",
    "MissingGenCost",
    "NonFiniteGenCost",
    "InvalidGenCostPatch",
    "GenCostCountMismatch",
    "DcLineCostCountMismatch",
    "NoReferenceBus",
    "ReferenceBusCount",
    "InvalidBaseMva",
    "InvalidNormalizeOption",
    "UngroundedComponent",
    "Io",
    "UnlocatedElements",
    "FormatRead",
    "Emit",
    "UnknownFormat",
    "WriteUnsupported",
};

// Takes the std::size_t counts and the 64-bit bus ids alike, as plain decimal digits.
std::string u(std::uint64_t v) {
  return std::to_string(v);
}
// The Display spelling of a double. The Debug text uses dbg_f, which calls a different core
// formatter, so the two are not interchangeable.
std::string f(double v) {
  return core::num::plain(v);
}

// std::visit needs a result for every alternative, so a variant added without an overload here or
// in DebugText fails to compile. Strings from the payload are inserted as they are, without the
// quoting that DebugText applies. The result also becomes the message of the core error.
struct DisplayText {
  std::string operator()(const tx_error::MissingField& e) const {
    return "missing required MATPOWER field `" + e.name + "`";
  }
  // The row is printed as stored, with no shift between 0-based and 1-based counting. Field `bus`,
  // row 3, expected 13 and got 10 give "malformed MATPOWER `bus` row 3: expected at least 13
  // columns, got 10".
  std::string operator()(const tx_error::ShortRow& e) const {
    return "malformed MATPOWER `" + e.field + "` row " + u(e.row) + ": expected at least " +
           u(e.expected) + " columns, got " + u(e.got);
  }
  std::string operator()(const tx_error::BadFloat& e) const {
    return "could not parse `" + e.field + "` row " + u(e.row) + " value `" + e.value + "` as f64";
  }
  // Opens with the same words as ShortRow; what went wrong is told only by the message the payload
  // carries.
  std::string operator()(const tx_error::BadId& e) const {
    return "malformed MATPOWER `" + e.field + "` row " + u(e.row) + ": " + e.message;
  }
  std::string operator()(const tx_error::UnbalancedBrackets& e) const {
    return "unbalanced brackets in MATPOWER `" + e.matrix + "` matrix";
  }
  // The payload does not record the kind of element, so the text gives its index beside the
  // missing bus id.
  std::string operator()(const tx_error::UnknownBus& e) const {
    return "element references unknown bus id " + u(e.bus_id) + " (in-service index " +
           u(e.element_index) + ")";
  }
  std::string operator()(const tx_error::ZeroImpedance& e) const {
    return "branch row " + u(e.row) +
           " has a zero matrix denominator under the selected build options";
  }
  // The payload holds only the row, not which check failed, so the text lists the possible causes
  // together.
  std::string operator()(const tx_error::NonFiniteSusceptance& e) const {
    return "branch row " + u(e.row) +
           " has a non-finite susceptance (r or x is NaN or Inf, or the four terminal "
           "admittances overflow)";
  }
  std::string operator()(const tx_error::DegenerateTap& e) const {
    return "branch row " + u(e.row) + " has a tap ratio of " + f(e.tap) + " too small to divide by";
  }
  std::string operator()(const tx_error::MissingGenCost& e) const {
    return "generator " + u(e.gen_index) + " has no cost data";
  }
  std::string operator()(const tx_error::NonFiniteGenCost& e) const {
    return "default generator cost field `" + e.field + "` is not finite: " + f(e.value);
  }
  std::string operator()(const tx_error::InvalidGenCostPatch& e) const {
    return "invalid generator cost patch row " + u(e.row) + ": " + e.reason;
  }
  std::string operator()(const tx_error::GenCostCountMismatch& e) const {
    // Twice the generator count, saturating instead of wrapping.
    const std::size_t twice = e.gens > SIZE_MAX / 2 ? SIZE_MAX : e.gens * 2;
    // With 3 generators and 4 cost rows this reads "`gen` has 3 rows but `gencost` has 4; expected
    // 3 (active only) or 6 (active + reactive)".
    return "`gen` has " + u(e.gens) + " rows but `gencost` has " + u(e.gencost) + "; expected " +
           u(e.gens) + " (active only) or " + u(twice) + " (active + reactive)";
  }
  std::string operator()(const tx_error::DcLineCostCountMismatch& e) const {
    return "`dcline` has " + u(e.dclines) + " rows but `dclinecost` has " + u(e.dclinecost) +
           "; expected one cost row per dcline";
  }
  std::string operator()(const tx_error::NoReferenceBus&) const {
    return "cannot establish a reference bus: a reference bus must host an in-service "
           "generator, and this case has none";
  }
  std::string operator()(const tx_error::ReferenceBusCount& e) const {
    return "expected exactly one reference (slack) bus, found " + u(e.found);
  }
  std::string operator()(const tx_error::InvalidBaseMva& e) const {
    return "base MVA must be a positive, finite number, got " + f(e.base);
  }
  std::string operator()(const tx_error::InvalidNormalizeOption& e) const {
    return "invalid normalize option `" + e.field + "`: " + f(e.value);
  }
  std::string operator()(const tx_error::UngroundedComponent& e) const {
    return u(e.components) +
           " connected component(s) have no reference (slack) bus to ground; DC sensitivities "
           "need at least one reference per island";
  }
  // Only the message is shown. The numeric error code appears in the Debug text alone.
  std::string operator()(const tx_error::Io& e) const { return e.message; }
  // Both counts are printed even when one of them is zero.
  std::string operator()(const tx_error::UnlocatedElements& e) const {
    return "geo apply left " + u(e.buses) + " bus(es) with no location and " + u(e.branches) +
           " branch(es) with no route";
  }
  std::string operator()(const tx_error::FormatRead& e) const {
    return e.format + " read error: " + e.message;
  }
  std::string operator()(const tx_error::Emit& e) const {
    return e.format + " emission failed: " + e.message;
  }
  std::string operator()(const tx_error::UnknownFormat& e) const {
    return "unknown or unsupported case format: " + e.name;
  }
  std::string operator()(const tx_error::WriteUnsupported& e) const {
    return e.format + " is a read only format with no writer";
  }
};

// The Debug spelling of a double, used for the tap, base and value fields below.
std::string dbg_f(double v) {
  return core::num::plain_point(v);
}

// "Name { a: 1, b: \"x\" }".
class Fields {
 public:
  // The opening brace is written at once, so a builder that gets no field would end as a name with
  // empty braces. NoReferenceBus, which has no fields, therefore returns its bare name without
  // using this class.
  explicit Fields(std::string_view name) : out_(name) { out_ += " { "; }
  // Appends the value as given: the caller quotes strings and formats numbers beforehand. It
  // returns the same object so that calls chain on a temporary, which lives only to the end of the
  // full expression; done() has to close the same chain.
  Fields& add(std::string_view key, std::string value) {
    // The separator goes before every field but the first, so no trailing comma has to be removed
    // at the end.
    if (n_++ > 0) out_ += ", ";
    out_ += key;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  // Builds a new string and leaves out_ without its closing brace.
  std::string done() { return out_ + " }"; }

 private:
  std::string out_;
  // Fields added so far; only whether it is zero matters.
  int n_ = 0;
};

// Payloads are printed either as a name with one quoted string in parentheses or, through Fields,
// as a name with keyed values in braces. The names are spelled out here and not taken from kNames,
// so a renamed variant must be changed in both places.
struct DebugText {
  std::string operator()(const tx_error::MissingField& e) const {
    return "MissingField(" + core::text::quoted(e.name) + ")";
  }
  std::string operator()(const tx_error::ShortRow& e) const {
    return Fields("ShortRow")
        .add("field", core::text::quoted(e.field))
        .add("row", u(e.row))
        .add("expected", u(e.expected))
        .add("got", u(e.got))
        .done();
  }
  std::string operator()(const tx_error::BadFloat& e) const {
    return Fields("BadFloat")
        .add("field", core::text::quoted(e.field))
        .add("row", u(e.row))
        .add("value", core::text::quoted(e.value))
        .done();
  }
  std::string operator()(const tx_error::BadId& e) const {
    return Fields("BadId")
        .add("field", core::text::quoted(e.field))
        .add("row", u(e.row))
        .add("message", core::text::quoted(e.message))
        .done();
  }
  std::string operator()(const tx_error::UnbalancedBrackets& e) const {
    return "UnbalancedBrackets(" + core::text::quoted(e.matrix) + ")";
  }
  // Bus id 7 at element index 2 passes through Fields as "UnknownBus { ", then "bus_id: 7", then
  // ", element_index: 2", and done() closes it: "UnknownBus { bus_id: 7, element_index: 2 }".
  std::string operator()(const tx_error::UnknownBus& e) const {
    return Fields("UnknownBus")
        .add("bus_id", u(e.bus_id))
        .add("element_index", u(e.element_index))
        .done();
  }
  std::string operator()(const tx_error::ZeroImpedance& e) const {
    return Fields("ZeroImpedance").add("row", u(e.row)).done();
  }
  std::string operator()(const tx_error::NonFiniteSusceptance& e) const {
    return Fields("NonFiniteSusceptance").add("row", u(e.row)).done();
  }
  std::string operator()(const tx_error::DegenerateTap& e) const {
    return Fields("DegenerateTap").add("row", u(e.row)).add("tap", dbg_f(e.tap)).done();
  }
  std::string operator()(const tx_error::MissingGenCost& e) const {
    return Fields("MissingGenCost").add("gen_index", u(e.gen_index)).done();
  }
  std::string operator()(const tx_error::NonFiniteGenCost& e) const {
    return Fields("NonFiniteGenCost")
        .add("field", core::text::quoted(e.field))
        .add("value", dbg_f(e.value))
        .done();
  }
  std::string operator()(const tx_error::InvalidGenCostPatch& e) const {
    return Fields("InvalidGenCostPatch")
        .add("row", u(e.row))
        .add("reason", core::text::quoted(e.reason))
        .done();
  }
  // Holds just the two stored counts; the accepted row counts in the Display text are derived from
  // gens.
  std::string operator()(const tx_error::GenCostCountMismatch& e) const {
    return Fields("GenCostCountMismatch")
        .add("gens", u(e.gens))
        .add("gencost", u(e.gencost))
        .done();
  }
  std::string operator()(const tx_error::DcLineCostCountMismatch& e) const {
    return Fields("DcLineCostCountMismatch")
        .add("dclines", u(e.dclines))
        .add("dclinecost", u(e.dclinecost))
        .done();
  }
  std::string operator()(const tx_error::NoReferenceBus&) const { return "NoReferenceBus"; }
  std::string operator()(const tx_error::ReferenceBusCount& e) const {
    return Fields("ReferenceBusCount").add("found", u(e.found)).done();
  }
  std::string operator()(const tx_error::InvalidBaseMva& e) const {
    return Fields("InvalidBaseMva").add("base", dbg_f(e.base)).done();
  }
  std::string operator()(const tx_error::InvalidNormalizeOption& e) const {
    return Fields("InvalidNormalizeOption")
        .add("field", core::text::quoted(e.field))
        .add("value", dbg_f(e.value))
        .done();
  }
  std::string operator()(const tx_error::UngroundedComponent& e) const {
    return Fields("UngroundedComponent").add("components", u(e.components)).done();
  }
  // Nests a second record inside the parentheses, so code 2 starts as "Io(Os { code: 2, message:
  // ". The category of the error code is not printed, so equal numbers from different categories
  // look alike here.
  std::string operator()(const tx_error::Io& e) const {
    return "Io(" +
           Fields("Os")
               .add("code", std::to_string(e.code.value()))
               .add("message", core::text::quoted(e.message))
               .done() +
           ")";
  }
  std::string operator()(const tx_error::UnlocatedElements& e) const {
    return Fields("UnlocatedElements")
        .add("buses", u(e.buses))
        .add("branches", u(e.branches))
        .done();
  }
  std::string operator()(const tx_error::FormatRead& e) const {
    return Fields("FormatRead")
        .add("format", core::text::quoted(e.format))
        .add("message", core::text::quoted(e.message))
        .done();
  }
  std::string operator()(const tx_error::Emit& e) const {
    return Fields("Emit").add("format", core::text::quoted(e.format)).add("message", core::text::quoted(e.message)).done();
  }
  std::string operator()(const tx_error::UnknownFormat& e) const {
    return "UnknownFormat(" + core::text::quoted(e.name) + ")";
  }
  std::string operator()(const tx_error::WriteUnsupported& e) const {
    return Fields("WriteUnsupported").add("format", core::text::quoted(e.format)).done();
  }
};

}  // namespace

// The index is not checked; it stays in range because kNames is sized from the same variant. The
// view points at a string literal, so it outlives the TxError.
std::string_view TxError::name() const noexcept {
  return kNames[v_.index()];
}

std::string TxError::display() const {
  return std::visit(DisplayText{}, v_);
}

std::string TxError::debug() const {
  return std::visit(DebugText{}, v_);
}

// Unlike name(), this takes a number from the caller, so at() checks it: 25 or more throws
// std::out_of_range. Variants 0 to 4 share one entry, so an entry cannot be mapped back to its
// variant.
const core::diagnostic::DiagnosticInfo& tx_error_entry(std::size_t variant) {
  return *kEntries.at(variant);
}

// Only the entry and the finished sentence are passed on. The typed fields are not, so code that
// needs a row or a bus id must read it from the TxError before converting. For variants that share
// an entry, the message is what tells them apart.
core::error::Error tx_error_to_error(const TxError& e) {
  return core::error::Error::from_registry(tx_error_entry(e), e.display());
}

}  // namespace kelvane::tx
