// Feeds arbitrary bytes to the OpenDSS script reader, the value evaluator
// and the write-then-read road. The input is split at NUL bytes: the first
// piece is the case script, the next pieces are included files "a.dss",
// "b.dss", "c.dss" and the coordinates file "xy.csv". Every script written
// must hold no carriage return and must read back. Statements read straight
// from their plain words must read as the lexer reads them, elements read
// through their class table places as they read by names, and the objects'
// property runs must lie apart in their shared store.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/raw.hpp"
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

// Whether two raw cases hold the same objects, statements and findings.
bool same_raw(const dss::RawScript& a, const dss::RawScript& b) {
  if (a.objects.size() != b.objects.size() || a.findings.size() != b.findings.size() ||
      a.options.size() != b.options.size() || a.commands.size() != b.commands.size() ||
      a.buscoords.size() != b.buscoords.size() || a.circuit != b.circuit || a.active != b.active)
    return false;
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const dss::RawObject &x = a.objects[i], &y = b.objects[i];
    if (x.class_name != y.class_name || x.name != y.name ||
        x.statement_ends != y.statement_ends || x.properties.size() != y.properties.size())
      return false;
    for (std::size_t k = 0; k < x.properties.size(); ++k) {
      const dss::RawProperty &p = x.properties[k], &q = y.properties[k];
      if (p.value != q.value || p.quoted != q.quoted || p.name != q.name || p.slot != q.slot)
        return false;
    }
  }
  for (std::size_t i = 0; i < a.options.size(); ++i)
    if (a.options[i].key != b.options[i].key || a.options[i].value != b.options[i].value ||
        a.options[i].quoted != b.options[i].quoted)
      return false;
  for (std::size_t i = 0; i < a.commands.size(); ++i)
    if (a.commands[i].name != b.commands[i].name || a.commands[i].text != b.commands[i].text)
      return false;
  for (std::size_t i = 0; i < a.buscoords.size(); ++i)
    if (a.buscoords[i].bus != b.buscoords[i].bus) return false;
  for (std::size_t i = 0; i < a.findings.size(); ++i)
    if (a.findings[i].code() != b.findings[i].code() ||
        a.findings[i].message() != b.findings[i].message())
      return false;
  return a.finding_texts == b.finding_texts;
}

// Whether the objects' runs in the shared property store lie apart and
// together hold every property the script retained.
bool runs_apart(const dss::RawScript& s) {
  std::vector<std::pair<const dss::RawProperty*, const dss::RawProperty*>> runs;
  std::uint64_t total = 0;
  for (const dss::RawObject& o : s.objects) {
    total += o.properties.size();
    if (!o.properties.empty()) runs.push_back({o.properties.begin(), o.properties.end()});
  }
  std::sort(runs.begin(), runs.end());
  for (std::size_t i = 1; i < runs.size(); ++i)
    if (runs[i].first < runs[i - 1].second) return false;
  return total == s.retained_properties;
}

// The findings, noted defaults and written script of a typed read.
std::string typed_text(const dss::RawScript& raw, bool slot_road) {
  auto [net, diags] = dss::read_typed(raw, dss::kMaxMatrixEntries, slot_road);
  std::string s;
  for (auto& d : diags) s += std::string(d.code()) + " " + d.message() + "\n";
  for (const auto& [key, props] : net.tables().source_defaults) {
    s += key;
    for (std::string_view x : props) (s += " ") += x;
    s += "\n";
  }
  auto out =
      kelvane::dist::emit::lower_for_target(net, kelvane::dist::model::DistSourceFormat::Dss, {});
  s += out.ok() ? out->payload : std::string("refused");
  return s;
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
  {
    auto plain = dss::read_case_text(*src, true);
    auto lexed = dss::read_case_text(*src, false);
    if (plain.ok() != lexed.ok() || (plain.ok() && !same_raw(*plain, *lexed))) __builtin_trap();
    if (plain.ok() && !runs_apart(*plain)) __builtin_trap();
    if (plain.ok() && typed_text(*plain, true) != typed_text(*plain, false)) __builtin_trap();
  }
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
  // Nothing the writer wrote may start a command of its own: beside solve
  // and calcvoltagebases, only the commands the read kept unapplied (which
  // the writer replays as written) come back.
  auto kept = [](const auto& commands) {
    std::size_t n = 0;
    for (auto& [word, rest] : commands) n += word != "solve" && word != "calcvoltagebases";
    return n;
  };
  if (kept(again->tables().commands) > kept(net->tables().commands)) __builtin_trap();
  return 0;
}
