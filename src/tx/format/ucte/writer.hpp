#pragma once
// Writing a balanced network as a UCTE-DEF file (revision 2007.05.01).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::ucte {

// A loss a note states by its count and its first samples, which are made
// only while they are kept (a note names the first five, then "...").
struct NoteSamples {
  static constexpr std::size_t kKept = 6;
  std::uint64_t count = 0;
  std::vector<std::string> first;

  template <class Make>
  void add(Make&& make) {
    if (first.size() < kKept) first.push_back(make());
    ++count;
  }
};

// What the writer lost or changed, counted while writing and reported once
// per kind at the end.
struct UcteEmitNotes {
  // Met for most buses of a network read from another format.
  NoteSamples new_node_codes;
  NoteSamples relevelled_codes;
  NoteSamples off_level_base_kv;
  NoteSamples non_positive_base_kv;
  std::vector<std::string> clamped_values;
  std::vector<std::string> widened_generation_limits;
  std::uint64_t shortened_names = 0;
  std::uint64_t line_breaks = 0;
  std::uint64_t non_finite_values = 0;
  std::uint64_t merged_generators = 0;
  std::uint64_t out_of_service_generators = 0;
  std::uint64_t out_of_service_loads = 0;
  std::uint64_t isolated_buses = 0;
  std::uint64_t line_conductance = 0;
  std::uint64_t unequal_line_susceptance = 0;
  std::uint64_t node1_admittance = 0;
  std::uint64_t remote_regulation_targets = 0;
  std::uint64_t off_position_ratios = 0;
  std::uint64_t relabelled_lines = 0;
  std::uint64_t star_transformers = 0;
  std::uint64_t idle_star_transformers = 0;
  std::uint64_t extra_ratings = 0;
  std::uint64_t dropped_switches = 0;
  std::uint64_t self_loop_branches = 0;
  // The values rounded to their field's width, per column in the order
  // first met, named after the losses the writer counts.
  struct Rounded {
    std::string_view column;
    int width = 0;
    bool clamped = false;  // else rounded
    std::size_t count = 0;
    std::vector<std::string> samples;
  };
  std::vector<Rounded> rounded;
  // The element whose record is being written, which a value rounded to its
  // field's width is named by.
  const network::Bus* bus = nullptr;
  const network::Branch* branch = nullptr;
};

struct UcteOutput {
  std::string text;
};

// Writes the network; fails only when the node or order codes run out or a
// bus id is beyond the 36^5 geographical spots. Its notes and losses go to
// `losses` (EMIT.UCTE.*, in order).
TxResult<UcteOutput> write_uct(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
TxResult<UcteOutput> write_uct(const network::BalancedNetwork& net);

// The notes of a finished write, put at `place`, and then the losses that
// follow those the write counted into `losses`.
void emit_loss_notes(const network::BalancedNetwork& net, const UcteEmitNotes& notes,
                     NotePlace& place, LossReport& losses);
// The values rounded to their field's width, as entries of `report`.
void note_rounded_values(const UcteEmitNotes& notes, LossReport& report);
// A sample list in a message: the first five joined by ", ", then ", ..."
// when there are more.
std::string join_note_samples(const std::vector<std::string>& samples);

// Record line and field writers. Columns are 1-based and inclusive and
// count characters.
void place_text(std::string& line, std::size_t column, std::string_view text);
// A record line being built, and whether every byte of it is ASCII (then
// each byte is one column, and a field is placed by copy).
struct RecordLine {
  std::string text;
  bool ascii = true;
  void clear() {
    text.clear();
    ascii = true;
  }
};
void place_text(RecordLine& line, std::size_t column, std::string_view text);
std::string finish_record_line(std::string_view line);
void write_number_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                        std::size_t last, std::string_view label, double value);
// A field a reader divides by (a rated voltage): a positive value too small
// for its decimals is written as the smallest positive text the field holds.
void write_positive_number_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                                 std::size_t last, std::string_view label, double value);
void write_integer_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                         std::size_t last, std::int64_t value, std::string_view label);
void write_name_field(RecordLine& line, UcteEmitNotes& notes, std::size_t column,
                      std::string_view text);

}  // namespace kelvane::tx::format::ucte
