// Feeds arbitrary bytes to the OpenDSS script reader, the value evaluator
// and the write-then-read road. The input is split at NUL bytes: the first
// piece is the case script, the next pieces are included files "a.dss",
// "b.dss", "c.dss" and the coordinates file "xy.csv". Every script written
// must hold no carriage return and must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/value.hpp"

namespace {

namespace dss = kelvane::dist::format::dss;
using kelvane::core::source::Bytes;
using kelvane::core::source::Source;

void values(std::string_view text) {
  dss::Variables vars{{"@a", "{1 2 +}"}, {"@b", "@a"}};
  (void)dss::eval_number(text, false, &vars);
  (void)dss::eval_number(text, true, &vars);
  (void)dss::parse_matrix(text, &vars);
  (void)dss::split_words(text, &vars);
  (void)dss::parse_bus_spec(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  std::size_t p = 0;
  while (pieces.size() < 5) {
    const std::size_t e = all.find('\0', p);
    pieces.push_back(all.substr(p, e == std::string_view::npos ? all.size() - p : e - p));
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  values(pieces[0].substr(0, 4096));
  static const char* const kNames[] = {"a.dss", "b.dss", "c.dss", "xy.csv"};
  std::vector<std::pair<std::string, Bytes>> files;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    files.emplace_back(kNames[i - 1], Bytes::copy_of(pieces[i]));
  auto src = Source::from_memory_with("case.dss", Bytes::copy_of(pieces[0]), std::move(files));
  if (!src.ok()) return 0;
  kelvane::dist::collect::Findings f;
  auto net = dss::read_dss(*src, f);
  if (!net.ok()) return 0;
  auto out =
      kelvane::dist::emit::lower_for_target(*net, kelvane::dist::model::DistSourceFormat::Dss, {});
  if (!out.ok()) __builtin_trap();
  if (out->payload.find('\r') != std::string::npos) __builtin_trap();
  std::vector<std::pair<std::string, Bytes>> written;
  for (auto& [name, text] : out->extra_artifacts) written.emplace_back(name, Bytes::copy_of(text));
  auto back =
      Source::from_memory_with("case.dss", Bytes::copy_of(out->payload), std::move(written));
  if (!back.ok()) return 0;
  kelvane::dist::collect::Findings g;
  auto again = dss::read_dss(*back, g);
  if (!again.ok()) __builtin_trap();
  // Nothing the writer wrote may start a command of its own.
  for (auto& [word, rest] : again->tables().commands)
    if (word != "solve" && word != "calcvoltagebases") __builtin_trap();
  return 0;
}
