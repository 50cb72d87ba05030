// PSLF EPC case text: the record grammar, the section scanner and the field
// readers that the reader and its tests use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pslf {

inline constexpr std::string_view kLabel = "PSLF .epc";

using TokenSpan = std::span<const std::string_view>;

// One record: a run of physical lines (continuation marks removed) kept as
// views into the case text in its section's piece list.
struct Record {
  std::size_t first = 0;   // first piece in Section::pieces
  std::size_t count = 0;   // pieces, 0 for a record of blank continuation lines
  std::uint64_t line = 0;  // 1-based line of its first physical line
};

struct Section {
  std::string name;
  std::uint64_t declared = 0;
  std::string columns;
  std::vector<std::string_view> pieces;
  std::vector<Record> records;

  TokenSpan pieces_of(const Record& r) const { return TokenSpan(pieces).subspan(r.first, r.count); }
};

struct SectionHeader {
  std::string name;
  std::uint64_t declared = 0;
  std::string columns;
};

struct Scan {
  std::vector<std::string_view> title;
  std::vector<std::string_view> solution;
  std::map<std::string, Section, std::less<>> sections;
};

// The tokens of one record, as views into the case text. A token whose
// characters are not contiguous there (a doubled quote, a quote inside a
// token) is assembled in an arena that lives as long as the tokens. Meant
// to be reused record after record: nothing is allocated once the buffers
// have grown to the widest record.
class Tokens {
 public:
  // Tokenizes the pieces as one text with a blank between pieces.
  void assign(TokenSpan pieces);
  void assign(std::string_view text) { assign(TokenSpan(&text, 1)); }

  TokenSpan all() const { return tokens_; }
  // Before and after the first token that is exactly ":" (quoted or not).
  TokenSpan ids() const { return all().first(colon_); }
  TokenSpan data() const {
    return colon_ < tokens_.size() ? all().subspan(colon_ + 1) : TokenSpan();
  }

 private:
  std::vector<std::string_view> tokens_;
  std::string arena_;
  std::size_t colon_ = 0;
};

// One tokenized record and the line it starts on, as the field readers see it.
struct Fields {
  TokenSpan ids;
  TokenSpan data;
  std::uint64_t line = 0;
};

std::optional<SectionHeader> parse_section_header(std::string_view trimmed);
// The tokens of a text as owned strings (Tokens::assign).
std::vector<std::string> tokenize_record(std::string_view text);
std::optional<std::uint64_t> parse_id(std::string_view token);
std::optional<double> parse_number(std::string_view token);

// The text layer: lines, blocks, headers and records. Findings go to the
// collector; the scan never fails. The scan's views point into `text`.
Scan scan_epc(std::string_view text, collect::FindingCollector& findings);

TxResult<std::uint64_t> required_id(TokenSpan tokens, std::size_t k, std::string_view label,
                                    std::uint64_t line);
TxResult<double> optional_number(TokenSpan tokens, std::size_t k, std::string_view label,
                                 double fallback, std::uint64_t line);
TxResult<bool> status_field(TokenSpan data, std::string_view label, std::uint64_t line);
TxResult<std::uint64_t> optional_id(TokenSpan tokens, std::size_t k, std::string_view label,
                                    std::uint64_t fallback, std::uint64_t line);
// The bus type code of a bus record (absent: 1).
TxResult<std::int64_t> bus_type_field(const Fields& record);
network::Extras tail_extras(const Fields& record, std::size_t id_tail, std::size_t data_tail);

TxResult<network::BalancedNetwork> read_epc(std::string_view text,
                                            std::optional<std::string_view> source_name,
                                            collect::FindingCollector& findings);

}  // namespace kelvane::tx::format::pslf
