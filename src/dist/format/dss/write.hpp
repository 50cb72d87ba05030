// The canonical OpenDSS writer: one script whose statements read back into
// the same tables, every loss reported. No text written may hold a line
// break: CR and LF in names, buses and values become '_'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dist/format/dss/write_context.hpp"

namespace kelvane::dist::format::dss {

void write_script(DssWriteContext& ctx, const model::MulticonductorNetwork& network);

// The values the script has no place for that its statements pass over
// without a note, counted into `ctx.losses`: bus terminals no element uses
// and their grounding, PMD switch and source impedance matrices (written as
// sequence values), PMD tap bounds, the BMOPF transformer subtype and
// generator active power limits. `index` is the bus index of `t`, or null
// (one is made then).
void report_unwritten_values(DssWriteContext& ctx, const model::MulticonductorNetworkTables& t,
                             const DssBusIndex* index);

// The value as one token the lexer reads back whole: as it stands, else
// wrapped in the first bracket pair whose closer it does not hold; the flag
// is false when every closer occurs (the value is then returned unchanged).
std::pair<std::string, bool> quote_token(std::string_view value);
// A value the lexer surely reads as one bare token (no blank, separator,
// comment mark or leading bracket): one quote_token gives back as it is.
bool plainly_bare(std::string_view value);

// Shortest round-trip digits, never an exponent, -0 as 0; "NaN", "inf",
// "-inf" for non-finite values.
std::string format_number(double v);
void append_number(std::string& out, double v);

// Whether a name (or, with `bus_id`, a bus id, where '.' splits too) holds
// a character the script cannot carry bare: "//", blanks, line breaks,
// comment marks, quotes, brackets, ',' or '='.
bool is_unrepresentable(std::string_view text, bool bus_id);

// A text that reads in full as a decimal float (optional sign, digits with
// at most one point, optional exponent; or a signed inf, infinity or nan).
std::optional<double> read_float_text(std::string_view text);

// The finite number an extras key holds: a JSON number or a numeric text.
std::optional<double> extra_finite_number(const model::Extras& extras, std::string_view key);

// (m00, m01) of a matrix-shaped extra: an array whose first element is a
// non-empty array starting with a number; m01 is 0 when absent.
std::optional<std::pair<double, double>> extra_matrix_head(const model::Extras& extras,
                                                           std::string_view key);

// 0..n-1 without p, then p.
std::vector<std::size_t> return_last_permutation(std::size_t p, std::size_t n);
// Entry k = labels[perm[k]].
model::TerminalMap permute_terminals(const model::TerminalMap& labels,
                                     const std::vector<std::size_t>& perm);
// Entry (k, m) = M[perm[k]][perm[m]], else M[perm[m]][perm[k]], else 0.
model::Matrix permute_matrix(const model::Matrix& m, const std::vector<std::size_t>& perm);

// Either " <array_key>=(v1, v2, ...)" on the main statement when every
// winding has a value, or " <single_key>=<v>" on each winding that has one.
void write_winding_values(std::string& main, std::vector<std::string>& windings,
                          std::string_view array_key, std::string_view single_key,
                          const std::vector<std::optional<double>>& values);

// Removes "kv", "kvar", "phases" and "conn".
void strip_rating_extras(model::Extras& extras);

// Conductor pairs of a delta of n conductors and m phases.
std::vector<std::pair<std::size_t, std::size_t>> winding_pairs(std::size_t n, std::uint64_t m);
// Pairs naming terminal t (a pair naming it twice counts once).
std::size_t count_matching_terminals(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                     std::size_t t);
// Whether `b` is equal branches on the pairs (within a relative tolerance).
bool is_delta_branch_form(const model::Matrix& b,
                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                          std::size_t n);

}  // namespace kelvane::dist::format::dss
