// PSLF EPC case text: the record grammar, the section scanner and the field
// readers that the reader and its tests use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pslf {

inline constexpr std::string_view kLabel = "PSLF .epc";

struct Record {
  std::vector<std::string_view> pieces;  // physical lines, continuation marks removed
  std::vector<std::string> ids;          // tokens before the first lone ":"
  std::vector<std::string> data;         // tokens after it
  std::uint64_t line = 0;
};

struct Section {
  std::string name;
  std::uint64_t declared = 0;
  std::string columns;
  std::vector<Record> records;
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

std::optional<SectionHeader> parse_section_header(std::string_view trimmed);
std::vector<std::string> tokenize_record(std::string_view text);
void split_at_colon(std::vector<std::string>& tokens, std::vector<std::string>& ids,
                    std::vector<std::string>& data);
std::optional<std::uint64_t> parse_id(std::string_view token);
std::optional<double> parse_number(std::string_view token);

// The text layer: lines, blocks, headers and records. Findings go to the
// collector; the scan never fails.
Scan scan_epc(std::string_view text, collect::FindingCollector& findings);

TxResult<std::uint64_t> required_id(const std::vector<std::string>& tokens, std::size_t k,
                                    std::string_view label, const Record& record);
TxResult<double> optional_number(const std::vector<std::string>& tokens, std::size_t k,
                                 std::string_view label, double fallback, const Record& record);
TxResult<bool> status_field(const std::vector<std::string>& data, std::string_view label,
                            const Record& record);
TxResult<std::uint64_t> optional_id(const std::vector<std::string>& tokens, std::size_t k,
                                    std::string_view label, std::uint64_t fallback,
                                    const Record& record);
// The bus type code of a bus record (absent: 1).
TxResult<std::int64_t> bus_type_field(const Record& record);
network::Extras tail_extras(const Record& record, std::size_t id_tail, std::size_t data_tail);

TxResult<network::BalancedNetwork> read_epc(std::string_view text,
                                            std::optional<std::string_view> source_name,
                                            collect::FindingCollector& findings);

}  // namespace kelvane::tx::format::pslf
