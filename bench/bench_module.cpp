// Cost of copying a module's records and of a checked rebuild, for a module of
// 262,144 diagnostics with a small and with a 100 MB retained source. The
// retained bytes are shared, so both costs should not depend on their size.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/module/assemble.hpp"
#include "core/module/read_records.hpp"
#include "tx/network/network.hpp"

namespace {

namespace module = kelvane::core::module;
namespace codes = kelvane::core::diagnostic::codes;
using Clock = std::chrono::steady_clock;
using NetModule = module::Module<kelvane::tx::network::BalancedNetwork>;

// Fills a module up to its diagnostic limit over a source of source_bytes identical bytes.
// source_bytes must be above zero, because the spans take i modulo it. If the module is refused,
// the error text is printed and the program ends.
NetModule build(std::size_t source_bytes) {
  auto bytes =
      kelvane::core::source::Bytes::from_vector(std::vector<std::uint8_t>(source_bytes, 'x'));
  auto source = *kelvane::core::source::Source::from_memory("case.m", std::move(bytes));
  std::vector<kelvane::core::diagnostic::Diagnostic> findings;
  findings.reserve(module::kMaxDiagnostics);
  const auto input = kelvane::core::source::primary_buffer_id();
  for (std::size_t i = 0; i < module::kMaxDiagnostics; ++i) {
    auto d = kelvane::core::diagnostic::Diagnostic::from_entry(codes::READ_MODULE_INVALID,
                                                               "a finding of the reader");
    // Even positions get an id of their own (d0, d2, d4) and odd ones get none, so half of the
    // records, 131,072, carry an id.
    if (i % 2 == 0) d.set_id(*module::check_diagnostic_id(fmt::format("d{}", i)));
    (void)d.with_span({input, i % source_bytes, i % source_bytes + 1});
    findings.push_back(std::move(d));
  }
  auto m = module::record_read_sources(kelvane::tx::network::BalancedNetwork("grid", 100.0),
                                       std::move(source), std::move(findings));
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().fmt_display().c_str());
    std::exit(1);
  }
  return std::move(*m);
}

// The first call of body is untimed, which keeps first-use costs out. The result is the mean over
// rounds, with the clock read once on each side of the loop.
template <class F>
double seconds(int rounds, F&& body) {
  body();
  const auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) body();
  return std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
}

void run(const char* label, std::size_t source_bytes) {
  NetModule target = build(source_bytes);
  const double copy = seconds(5, [&] {
    NetModule copy = target;  // records and diagnostics copied, value and source shared
    if (copy.diagnostics.size() != target.diagnostics.size()) std::abort();
  });
  // Gives each rebuild a fresh history id: the untimed call takes upd-0 and the five timed ones
  // take upd-1 to upd-5.
  int n = 0;
  const double rebuild = seconds(5, [&] {
    // Every round starts from target again, so history entries do not pile up between rounds. This
    // copy counts towards the rebuild time.
    NetModule held = target;
    auto work = module::make_working_copy(held);
    auto entry =
        module::check_history_operation_name(*module::check_history_id(fmt::format("upd-{}", n++)),
                                             module::HistoryKind::Edit, "apply-updates");
    if (!module::assemble_checked(std::move(work), module::Producer{}, std::move(*entry))) {
      std::abort();
    }
  });
  std::printf("%-18s diagnostics %zu  record copy %8.2f ms  checked rebuild %8.2f ms\n", label,
              target.diagnostics.size(), copy * 1e3, rebuild * 1e3);
}

}  // namespace

int main() {
  // Both sizes exceed 262,144, so i % source_bytes equals i in either run and the spans are the
  // same; only the retained source differs.
  run("source 1 MB", std::size_t{1} << 20);
  run("source 100 MB", std::size_t{100} << 20);
  return 0;
}
