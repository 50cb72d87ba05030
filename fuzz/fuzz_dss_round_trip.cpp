// Read, write and read again an OpenDSS case whose network the input then
// bends: the input is a script, a NUL, and edit bytes that put arbitrary
// text (line breaks, quotes, brackets) into names, buses, terminal labels,
// extras and options, and arbitrary floats (NaN, infinities) into values.
// Every written script must hold no CR, read back without a command of its
// own, and write again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/format/dss/typed.hpp"

namespace {

namespace dss = kelvane::dist::format::dss;
namespace model = kelvane::dist::model;
using kelvane::core::source::Bytes;
using kelvane::core::source::Source;

// A cursor over the edit bytes. Every draw advances it, and draws past the end give zero bytes,
// empty texts or zero numbers, so an edit that runs out of input midway still completes.
struct Edits {
  std::string_view in;
  std::size_t at = 0;
  // The test is >= because number() can move the position beyond the end.
  bool done() const { return at >= in.size(); }
  std::uint8_t byte() { return done() ? 0 : static_cast<std::uint8_t>(in[at++]); }
  // Network texts are UTF-8 (they come from JSON documents or a script
  // that read as UTF-8): a byte above 0x7f stands for a two-byte letter.
  std::string text() {
    // Takes 0 to 23 raw bytes; a length byte of 25 asks for one. The start is clamped because
    // substr throws when its position lies past the end, and the position then advances by what
    // was really taken.
    const std::size_t n = byte() % 24;
    const std::string_view raw = in.substr(std::min(at, in.size()), n);
    at += raw.size();
    std::string s;
    for (char ch : raw) {
      if (static_cast<unsigned char>(ch) < 0x80)
        s += ch;
      else
        s += "\xc3\xa9";
    }
    return s;
  }
  double number() {
    static const double kSpecial[] = {
        0.0, -0.0, 1.0, -1.0, 1e300, 5e-324, __builtin_nan(""), __builtin_inf(), -__builtin_inf()};
    // Bytes below 128 choose a special value by remainder, so 7 gives infinity and 9 wraps to 0.0.
    // From 128 up, the next eight bytes are copied as a raw double, which can be any bit pattern.
    // With fewer than eight left the value stays 0 and the position still moves on by eight, which
    // ends the edits.
    const std::uint8_t b = byte();
    if (b < 128) return kSpecial[b % 9];
    double d = 0;
    if (at + sizeof d <= in.size()) std::memcpy(&d, in.data() + at, sizeof d);
    at += sizeof d;
    return d;
  }
};

// Returns null for an empty table without consuming a byte. The pointer refers into the vector, so
// it must not be kept across an insertion into that same table.
template <class T>
T* pick(std::vector<T>& v, Edits& e) {
  if (v.empty()) return nullptr;
  return &v[e.byte() % v.size()];
}

// Applies at most 64 edits, each led by a byte whose remainder by 16 picks the case; 15 falls to
// the default. An edit aimed at an empty table does nothing but use up its leading byte. Names,
// sizes and references are left as inconsistent as the bytes make them, because the writer has to
// cope with that.
void edit(model::MulticonductorNetworkTables& t, Edits& e) {
  using kelvane::core::json::Value;
  for (int step = 0; step < 64 && !e.done(); ++step) {
    switch (e.byte() % 16) {
      case 0:
        t.name = e.text();
        break;
      case 1:
        if (auto* b = pick(t.buses, e)) b->id = e.text();
        break;
      case 2:
        if (auto* b = pick(t.buses, e)) b->grounded.push_back(e.text());
        break;
      case 3:
        if (auto* l = pick(t.lines, e)) {
          l->name = e.text();
          if (!l->terminal_map_from.empty()) l->terminal_map_from.set(0, e.text());
          l->length = e.number();
        }
        break;
      case 4:
        if (auto* l = pick(t.loads, e)) {
          l->extras.insert_or_assign(e.text(), Value(e.text()));
          if (!l->p_nom.empty()) l->p_nom[0] = e.number();
        }
        break;
      case 5:
        t.options.emplace_back(e.text(), e.text());
        break;
      case 6:
        if (auto* c = pick(t.linecodes, e)) {
          // Resizes the last row alone, to 0, 1 or 2 entries, so the matrix can become ragged.
          if (!c->r_series.empty()) c->r_series.back().resize(e.byte() % 3);
          c->extras.insert_or_assign("normamps", Value(e.text()));
        }
        break;
      case 7:
        if (auto* x = pick(t.transformers, e)) {
          x->xsc_pct.push_back(e.number());
          if (!x->windings.empty()) x->windings[0].v_ref = e.number();
        }
        break;
      case 8:
        if (auto* b = pick(t.buses, e))
          b->location = model::DistLocation{e.number(), e.number(), std::nullopt};
        break;
      case 9:
        if (auto* s = pick(t.sources, e)) s->extras.insert_or_assign(e.text(), Value(e.number()));
        break;
      case 10:
        if (auto* s = pick(t.switches, e)) s->name = e.text();
        break;
      case 11: {
        model::DistShunt s;
        s.name = e.text();
        // Prefers the first bus, so the new shunt is usually attached to something; a free text is
        // used when there are no buses.
        s.bus = t.buses.empty() ? e.text() : t.buses[0].id;
        const std::size_t n = e.byte() % 5;
        for (std::size_t i = 0; i < n; ++i) s.terminal_map.push_back(std::to_string(i + 1));
        // The row count and row length are drawn apart from the terminal count above, so the
        // matrix may be empty, oblong or of the wrong size for its terminals.
        s.b.assign(e.byte() % 5, model::Floats(e.byte() % 5, e.number()));
        if (e.byte() & 1) s.g.assign(1, model::Floats{e.number()});
        t.shunts.push_back(std::move(s));
        break;
      }
      case 12: {
        model::DistIbr r;
        r.name = e.text();
        r.bus = t.buses.empty() ? e.text() : t.buses[0].id;
        r.terminal_map = {"1", e.text()};
        r.topology = static_cast<model::IbrTopology>(e.byte() % 3);
        r.s_max = {e.number()};
        // Refers to the profile added below in the same step. Repeating this case adds further
        // profiles of the same name "p", so the lookup may meet duplicates.
        if (e.byte() & 1) r.control_profile = "p";
        t.ibrs.push_back(std::move(r));
        model::DistControlProfile p;
        p.name = "p";
        model::VoltVarControl vv;
        // Breakpoints and limits each get 0 to 5 values from separate counts, so the curve's two
        // lists can differ in length.
        for (int i = e.byte() % 6; i > 0; --i) vv.breakpoints.push_back(e.number());
        for (int i = e.byte() % 6; i > 0; --i) vv.q_limits.push_back(e.number());
        p.volt_var = vv;
        t.control_profiles.push_back(std::move(p));
        break;
      }
      case 13:
        if (auto* l = pick(t.loads, e)) l->terminal_map.push_back(e.text());
        break;
      case 14:
        if (auto* g = pick(t.generators, e)) g->name = e.text();
        break;
      default:
        if (auto* c = pick(t.capacitors, e)) {
          c->q_rated = e.number();
          c->v_nom = e.number();
        }
        break;
    }
  }
}

// Lowers to OpenDSS and traps on a refusal, so it may be called just for networks that must be
// writable: the edited one and the one read back. Artifact names may hold neither CR nor LF, while
// artifact texts may hold LF, as they have lines of their own.
kelvane::dist::emit::LoweredOutput write(const model::MulticonductorNetwork& n) {
  auto out = kelvane::dist::emit::lower_for_target(n, model::DistSourceFormat::Dss, {});
  if (!out.ok()) __builtin_trap();
  if (out->payload.find('\r') != std::string::npos) __builtin_trap();
  for (auto& [name, text] : out->extra_artifacts)
    if (name.find_first_of("\r\n") != std::string::npos || text.find('\r') != std::string::npos)
      __builtin_trap();
  return std::move(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // Without a NUL the whole input is the script and the network is written unedited.
  const std::size_t cut = all.find('\0');
  const std::string_view script = all.substr(0, cut);
  auto src = Source::from_memory("case.dss", Bytes::copy_of(script));
  if (!src.ok()) return 0;
  kelvane::dist::collect::Findings f;
  auto net = dss::read_dss(*src, f);
  if (!net.ok()) return 0;
  if (cut != std::string_view::npos) {
    Edits e{all.substr(cut + 1)};
    // The edits go straight into the tables after the read, so the writer meets texts and values
    // that the script reader never had to accept.
    edit(net->tables_mut(), e);
  }
  auto out = write(*net);
  // The conversions of an OpenDSS network: a PMD document written always
  // reads again.
  for (auto target : {model::DistSourceFormat::PmdJson, model::DistSourceFormat::BmopfJson}) {
    // A refused conversion is allowed here, unlike in write(). The BMOPF result is produced and
    // dropped.
    auto conv = kelvane::dist::emit::lower_for_target(*net, target, {});
    if (!conv.ok() || target != model::DistSourceFormat::PmdJson) continue;
    kelvane::dist::collect::Findings h;
    if (!kelvane::dist::format::pmd::read::read_document(conv->payload, h).ok()) __builtin_trap();
  }
  std::vector<std::pair<std::string, Bytes>> files;
  // The artifacts go back under the names the writer gave them, so the script can find the files
  // it refers to.
  for (auto& [name, text] : out.extra_artifacts) files.emplace_back(name, Bytes::copy_of(text));
  auto back = Source::from_memory_with("case.dss", Bytes::copy_of(out.payload), std::move(files));
  // A source that cannot be assembled ends the run quietly; once it exists, a failed read is a
  // trap.
  if (!back.ok()) return 0;
  kelvane::dist::collect::Findings g;
  auto again = dss::read_dss(*back, g);
  if (!again.ok()) __builtin_trap();
  // Beside solve and calcvoltagebases, only the commands the read kept
  // unapplied come back (the writer replays them as written).
  auto kept = [](const auto& commands) {
    // With the commands solve, calcvoltagebases and one other, this counts 1.
    std::size_t n = 0;
    for (auto& [word, rest] : commands) n += word != "solve" && word != "calcvoltagebases";
    return n;
  };
  // The test is one-sided: a command lost on the way is tolerated, but an extra one means that
  // some edited text broke out of its place and was read as a command.
  if (kept(again->tables().commands) > kept(net->tables().commands)) __builtin_trap();
  (void)write(*again);
  return 0;
}
