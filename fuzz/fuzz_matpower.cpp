// Feeds arbitrary bytes to the MATPOWER case reader; a network it accepts is
// written back and read again, and its ids are filled both ways (the
// numbered road and the filling by text), which must agree. The read that
// gives the ids while it reads must end as the read whose ids are filled
// after: the same refusal and place, or the same ids, set and mark. The blocks are
// found both ways (plain lines passed over in runs, and line by line), and
// every matrix block is read both ways (one pass over plain lines, and line
// by line); each pair must agree in every row, outcome and position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/matlab.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/identity_by_text.hpp"

namespace {

namespace mp = kelvane::tx::format::matpower;

// Keeps every value of every row; stops at a row of three values so that a
// stop is exercised too.
struct Rows final : mp::RowSink {
  std::vector<double> values;
  std::vector<std::size_t> widths;
  void reserve(std::size_t) override {}
  bool row(std::span<const double> v, std::size_t) override {
    values.insert(values.end(), v.begin(), v.end());
    widths.push_back(v.size());
    return v.size() != 3;
  }
};

template <class Rec>
bool same_uids(const std::vector<Rec>& a, const std::vector<Rec>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].uid != b[i].uid) return false;
  return true;
}

// Whether two networks carry the same ids, generated set and mark.
bool same_ids(const kelvane::tx::network::BalancedNetwork& a,
              const kelvane::tx::network::BalancedNetwork& b) {
  return same_uids(*a->buses, *b->buses) && same_uids(*a->loads, *b->loads) &&
         same_uids(*a->shunts, *b->shunts) &&
         same_uids(*a->static_var_compensators, *b->static_var_compensators) &&
         same_uids(*a->branches, *b->branches) && same_uids(*a->switches, *b->switches) &&
         same_uids(*a->generators, *b->generators) && same_uids(*a->storage, *b->storage) &&
         same_uids(*a->hvdc, *b->hvdc) && *a->generated_uids == *b->generated_uids &&
         a.validated() == b.validated();
}

void compare_filling(const kelvane::tx::network::BalancedNetwork& read) {
  auto numbered = read;
  auto by_text = read;
  kelvane::tx::network::fill_component_ids(numbered);
  kelvane::tx::network::fill_component_ids_by_text(by_text);
  if (!same_ids(numbered, by_text)) std::abort();
}

void compare_id_giving(std::string_view text) {
  kelvane::tx::collect::FindingCollector c1, c2;
  c1.location = kelvane::tx::collect::Location{0, 0, "fuzz.m", 0};
  c2.location = c1.location;
  auto filled = mp::read_case(text, std::nullopt, c1);
  auto given = mp::read_case_with_ids(text, std::nullopt, c2);
  if (filled.ok() != given.ok()) std::abort();
  if (!filled.ok()) {
    if (filled.error().display() != given.error().display()) std::abort();
    if (c1.location.has_value() != c2.location.has_value()) std::abort();
    if (c1.location && (c1.location->start != c2.location->start ||
                        c1.location->end != c2.location->end))
      std::abort();
    return;
  }
  auto a = std::move(filled).value();
  auto b = std::move(given).value();
  kelvane::tx::network::fill_component_ids(a);
  kelvane::tx::network::fill_component_ids(b);
  if (!same_ids(a, b)) std::abort();
}

void compare_roads(std::string_view text) {
  const auto blocks = mp::scan_blocks(text);
  const auto by_lines = mp::scan_blocks_by_lines(text);
  if (blocks.size() != by_lines.size()) std::abort();
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].name != by_lines[i].name || blocks[i].start != by_lines[i].start ||
        blocks[i].text.data() != by_lines[i].text.data() ||
        blocks[i].text.size() != by_lines[i].text.size() ||
        (blocks[i].semicolons != mp::MatpowerBlock::kUncounted &&
         blocks[i].semicolons != static_cast<std::size_t>(std::count(
                                     blocks[i].text.begin(), blocks[i].text.end(), ';'))))
      std::abort();
  for (const mp::MatpowerBlock& block : blocks) {
    Rows one, lines;
    std::optional<mp::ByteRange> r1, r2;
    const mp::MatrixOutcome o1 = mp::read_matrix(block, one, r1);
    const mp::MatrixOutcome o2 = mp::read_matrix_by_lines(block, lines, r2);
    const bool same =
        o1.kind == o2.kind && o1.row == o2.row && o1.rows == o2.rows && o1.token == o2.token &&
        r1 == r2 && one.widths == lines.widths && one.values.size() == lines.values.size() &&
        (one.values.empty() || std::memcmp(one.values.data(), lines.values.data(),
                                           one.values.size() * sizeof(double)) == 0);
    if (!same) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  compare_roads(text);
  compare_id_giving(text);
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "fuzz.m", 0};
  auto r = mp::read_case(text, std::nullopt, ctx);
  if (r.ok()) {
    auto out = mp::write_m(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)mp::read_case(out.text, std::nullopt, again);
    compare_filling(r.value());
  }
  return 0;
}
