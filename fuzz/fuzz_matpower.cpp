// Feeds arbitrary bytes to the MATPOWER case reader; a network it accepts is
// written back and read again, and its ids are filled. Every matrix block is
// also read both ways (one pass over plain lines, and line by line), which
// must agree in every row, outcome and position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/matlab.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/network/identity.hpp"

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

void compare_roads(std::string_view text) {
  for (const mp::MatpowerBlock& block : mp::scan_blocks(text)) {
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
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "fuzz.m", 0};
  auto r = mp::read_case(text, std::nullopt, ctx);
  if (r.ok()) {
    auto out = mp::write_m(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)mp::read_case(out.text, std::nullopt, again);
    auto net = std::move(r).value();
    kelvane::tx::network::fill_component_ids(net);
  }
  return 0;
}
