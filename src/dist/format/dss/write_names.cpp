// Names, node lists, phase counts, kilovolt ratings and extras of the
// OpenDSS writer.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/json/writer.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

// Labels are mostly one or two characters: compared without a library call.
[[gnu::always_inline]] inline bool holds(const TerminalMap& v, const std::string& s) {
  // Sizes are compared first, so the character loop runs on labels of equal length. Two empty
  // labels count as equal, since the loop then stops at once with i equal to the size.
  for (const std::string& x : v) {
    if (x.size() != s.size()) continue;
    std::size_t i = 0;
    while (i < s.size() && x[i] == s[i]) ++i;
    if (i == s.size()) return true;
  }
  return false;
}

// An unsigned 32-bit decimal with an optional leading '+'.
bool is_node_number(std::string_view s) {
  // The sign is stripped by hand because from_chars takes no '+'. A lone "+" leaves nothing and is
  // refused, and of "++1" the second sign makes from_chars fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be consumed: "12a" stops at the 'a' and is refused, and 4294967296 fails
  // as out of range.
  return ec == std::errc() && p == s.data() + s.size();
}

std::string json_text(const core::json::Value& v) {
  return core::json::to_compact(v);
}

}  // namespace

namespace {

// Bus ids hashed a word at a time.
[[gnu::always_inline]] inline std::uint64_t hash_text(std::string_view s) {
  // The word function hands its input back, so upper and lower case hash differently. Keys have to
  // be lower-cased before they get here if case is to be ignored.
  return emit::text_hash(s, [](std::uint64_t w) { return w; });
}

// The word of a key of at most eight bytes, else 0.
[[gnu::always_inline]] inline std::uint64_t key_word(std::string_view key) {
  // The 0 for a longer key is no identity of its own: holds_key then decides by the characters.
  return key.size() <= 8 ? emit::short_text_word(key.data(), key.size()) : 0;
}

// Whether an entry's key is the text whose word is `word`: a short one by
// its size and word alone.
[[gnu::always_inline]] inline bool holds_key(std::string_view entry_key, std::uint64_t entry_word,
                                             std::string_view key, std::uint64_t word) {
  // The sizes must be compared before the words are relied on: keys over eight bytes all carry the
  // word 0, and it is memcmp that tells them apart.
  const std::size_t n = key.size();
  if (n != entry_key.size() || word != entry_word) return false;
  return n <= 8 || std::memcmp(entry_key.data(), key.data(), n) == 0;
}

}  // namespace

// Finds or makes the entry of a key. The reference points into bus_entries, which a later call may
// reallocate, so index_buses uses it within the same statement.
Emitter::BusEntry& Emitter::entry_for(std::string_view key) {
  const std::uint64_t word = key_word(key);
  // The position a new entry would take. The table records it before the entry exists, so the
  // append at the end must follow with nothing added to bus_entries in between; when the key is
  // known already, nothing is appended.
  const auto at = static_cast<std::uint32_t>(bus_entries.size());
  // The maps' keys mostly coincide, but need not: past the room sized for
  // them, the table grows.
  if (!bus_table.holds(bus_entries.size() + 1))
    bus_table.grow_for(2 * (bus_entries.size() + 1),
                       [&](std::uint32_t e) { return hash_text(bus_entries[e].key); });
  const std::uint32_t k = bus_table.enter(hash_text(key), at, [&](std::uint32_t e) {
    return holds_key(bus_entries[e].key, bus_entries[e].word, key, word);
  });
  if (k != core::table::RecordIndex::kNone) return bus_entries[k];
  return bus_entries.emplace_back(BusEntry{key, word, false, {}});
}

// Compares the key with its case as given, so entry_of folds an id before asking. The pointer is
// into bus_entries and lasts until index_buses rebuilds them.
const Emitter::BusEntry* Emitter::find_entry(std::string_view key) const {
  const std::uint64_t word = key_word(key);
  const std::uint32_t k = bus_table.find(hash_text(key), [&](std::uint32_t e) {
    return holds_key(bus_entries[e].key, bus_entries[e].word, key, word);
  });
  return k != core::table::RecordIndex::kNone ? &bus_entries[k] : nullptr;
}

// Fills bus_entries by one of two routes: from the context's prepared bus index if there is one,
// else from its three maps by bus. Either way the entries hold pointers into the network's tables,
// the index or those maps, which must stay in place while the entries are in use.
void Emitter::index_buses() {
  index = c.bus_index ? &*c.bus_index : nullptr;
  line_keys = nullptr;
  bus_entries.clear();
  bus_table = {};
  if (index) {
    // One entry per key of the index, looked up through the index's own
    // table. Its keys are distinct and lower-cased, those of the bus table
    // first in its order: elements name their buses mostly in that order,
    // so that neighbouring lookups share cache lines. A key with no bus
    // and no estimate holds nothing, as an id not found. What an entry
    // keeps of its key's text the index holds: the texts are not read.
    const DssBusIndex& x = *index;
    // Entry k belongs to key k of the index. entry_of relies on this when it uses the key number
    // from the index directly as a position here.
    bus_entries.resize(x.keys.size());
    for (std::size_t k = 0; k < x.keys.size(); ++k) {
      BusEntry& e = bus_entries[k];
      e.key = x.keys[k];
      // Must follow the convention of key_word, a 0 for more than eight bytes, because holds_key
      // compares this word with one that key_word made.
      e.word = x.words[k].size <= 8 ? x.words[k].word : 0;
      e.lower_key = true;
      e.info.bare_id = x.bare[k] != 0;
      e.info.entry = static_cast<std::uint32_t>(k);
      // A key without a bus row keeps null grounded and terminals pointers, and may still carry an
      // estimate.
      if (const std::uint32_t b = x.bus[k]; b != DssBusIndex::kNoBus) {
        e.info.grounded = &t.buses[b].grounded;
        e.info.terminals = &t.buses[b].terminals;
      }
      if (x.has_estimate[k]) e.info.estimate = &x.estimate[k];
    }
    // The pairs lie in the order of the lines and then the switches. With any other count a
    // position would not tell which branch a pair belongs to, so line_keys stays null.
    if (x.branch_keys.size() == t.lines.size() + t.switches.size())
      line_keys = x.branch_keys.data();
    return;
  }
  // An estimate of the room needed: with 100 grounded lists, 100 terminal lists and 20 estimates
  // it gives 120. The first two maps are taken to share their keys, and entry_for grows the table
  // if they do not.
  const std::size_t keys = std::max(c.grounded_by_bus.size(), c.terminals_by_bus.size()) +
                           c.voltage_estimate_by_bus.size();
  bus_table.size_for(keys);
  bus_entries.reserve(keys);
  // The three passes meet in one entry per key: whichever map names a bus first creates its entry,
  // and the later ones fill in their own pointer.
  for (const auto& e : c.grounded_by_bus) entry_for(e.key).info.grounded = &e.list();
  for (const auto& e : c.terminals_by_bus) entry_for(e.key).info.terminals = &e.list();
  for (const auto& [k, v] : c.voltage_estimate_by_bus) entry_for(k).info.estimate = &v;
  // Runs after the three passes, when no entry can move any more, and derives what depends on the
  // key's text alone.
  for (BusEntry& e : bus_entries) {
    // A short key by its word: folding leaves it as it is.
    e.lower_key = e.key.size() <= 8 ? emit::fold_word(e.word) == e.word
                                    : std::none_of(e.key.begin(), e.key.end(),
                                                   [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    e.info.bare_id = !is_unrepresentable(e.key, true);
    // The entry's own position, matching the key number stored on the indexed route.
    e.info.entry = static_cast<std::uint32_t>(&e - bus_entries.data());
  }
}

// Finds a bus entry with the case of the id set aside, or null for an id that has none.
const Emitter::BusEntry* Emitter::entry_of(std::string_view id) const {
  if (index) {
    const std::uint32_t k = index->find(id);
    return k != DssBusIndex::kNoKey ? &bus_entries[k] : nullptr;
  }
  // Only an id with an upper case letter costs a lower-cased copy. The copy lives until the lookup
  // returns, and the result points to an entry, not to the copy.
  const bool upper =
      std::any_of(id.begin(), id.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
  return upper ? find_entry(lower(id)) : find_entry(id);
}

// Gives what is known of a bus, by value, so the result stays usable after later lookups. Although
// const, a call moves next_entry and new_entry and may overwrite a slot of `recent`.
Emitter::BusInfo Emitter::bus(std::string_view id) const {
  // The entries follow the bus table, and so mostly does the order in
  // which elements name buses: the entry found last is tried first (an
  // element names the bus its neighbour named), then the one after it,
  // then the one after the furthest found yet (an element reaching a new
  // bus). An id equal to a key of no upper case letter is its own
  // lower-cased text.
  const std::uint64_t id_word = key_word(id);
  const BusEntry* e = nullptr;
  // With next_entry at 0 the subtraction wraps to the largest value, which the bounds test below
  // turns away. After entry 4 was found, the positions tried are 4, 5 and then new_entry.
  for (const std::size_t k : {next_entry - 1, next_entry, new_entry})
    if (k < bus_entries.size()) {
      const BusEntry& g = bus_entries[k];
      // The comparison is exact: "Bus1" does not match the key "bus1" here and goes on to the
      // recent ids and entry_of, which ignores case. Without the lower_key test, an id could match
      // a key that entry_of would not give for it.
      if (g.lower_key && holds_key(g.key, g.word, id, id_word)) {
        e = &g;
        break;
      }
    }
  if (!e) {
    // Else an id asked for just before: the same text, by its storage or
    // its characters (a short one by its word alone).
    for (const Recent& r : recent)
      if (r.id.data() == id.data() && r.id.size() == id.size() && id.data()) return r.info;
    // A null data pointer marks a slot not filled yet. This pass runs after the one by address,
    // which settles a repeated id without looking at its text.
    for (const Recent& r : recent)
      if (r.id.data() && holds_key(r.id, r.word, id, id_word)) return r.info;
    e = entry_of(id);
  }
  if (e) {
    // Only a lookup that reached an entry moves the positions. An unknown id, or one answered from
    // `recent`, leaves the guesses where they were.
    next_entry = static_cast<std::size_t>(e - bus_entries.data()) + 1;
    new_entry = std::max(new_entry, next_entry);
  }
  // An unknown bus gives an empty BusInfo with null pointers, so users of the result test each
  // pointer. The empty answer is remembered too, which spares a second search for the same id.
  const BusInfo info = e ? e->info : BusInfo{};
  // The slots are filled in turn, the oldest being overwritten. A slot is matched by the id's
  // address and size, so the text behind an id must stay in place and unchanged between lookups.
  recent[recent_next++ % recent.size()] = Recent{id, id_word, info};
  return info;
}

// Reports the name and leaves it as it is. The result is true when a diagnostic was added, not
// when the name is fit to write.
bool Emitter::check_name(std::string_view cls, std::string_view name) {
  if (!is_unrepresentable(name, false)) return false;
  push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
       std::string(cls) + " `" + std::string(name) +
           "`: name contains characters dss cannot represent; output will not reparse "
           "identically");
  return true;
}

// Packs the grounded test of the first 64 labels into one word, bit i standing for label i: labels
// 1, 2, 3, 4 with 4 grounded give 8. Labels past the 64th have no bit and are left to grounded_at.
std::uint64_t Emitter::grounded_marks_of(const TerminalMap& g,
                                         const TerminalMap& labels) {
  std::uint64_t marks = 0;
  const std::size_t n = std::min<std::size_t>(labels.size(), 64);
  for (std::size_t i = 0; i < n; ++i)
    if (holds(g, labels[i])) marks |= std::uint64_t{1} << i;
  return marks;
}

// The marks must have been made from the same grounded list and the same labels as passed here, or
// the answers before and after position 64 would disagree.
bool Emitter::grounded_at(const BusInfo& info, const TerminalMap& labels, std::size_t i,
                          std::uint64_t marks) {
  if (i < 64) return (marks >> i) & 1;
  return info.grounded && holds(*info.grounded, labels[i]);
}

template <class S>
void Emitter::bus_nodes_marked(S& s, std::string_view bus, const TerminalMap& labels,
                               const BusInfo& info, std::uint64_t marks) {
  // bare_id records an earlier pass of the same test, so the id's characters are scanned again
  // only when that is not known to have succeeded. The id is written unaltered even when reported.
  if (!info.bare_id && is_unrepresentable(bus, true))
    push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
         "bus `" + std::string(bus) +
             "`: id contains characters dss cannot represent; output will not reparse "
             "identically");
  // Shared by the two branches: the fast one advances it past the labels already written, the
  // plain one leaves it at 0, and the loop below takes up from there.
  std::size_t i = 0;
  if constexpr (std::is_same_v<S, ScriptText>) {
    // Most nodes are grounded or one digit: the id and their two bytes
    // each are written straight into the script's room.
    char* d = s.room(bus.size() + 2 * labels.size());
    std::memcpy(d, bus.data(), bus.size());
    d += bus.size();
    // Stops at the first label it cannot write in two bytes and returns its position. The room
    // asked for covers the id and two bytes per label, and it is committed before the loop appends
    // anything longer.
    i = put_plain_nodes(d, labels, marks);
    s.commit(d);
  } else {
    s += bus;
  }
  for (; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    s += '.';
    if (grounded_at(info, labels, i, marks)) {
      // Grounding is tested before the label's own number, so a grounded terminal "4" is written
      // as node 0, not as node 4.
      s += '0';
    } else if (label.size() == 1 && label[0] >= '0' && label[0] <= '9') {
      s += label[0];
    } else if (is_node_number(label)) {
      // The label is copied as spelt, so a leading '+' or zero is kept.
      s += label;
    } else {
      // Starts from the label's place in this element's list, which stands if the bus has no
      // terminal list or does not hold the label. Otherwise the place on the bus wins: label "b"
      // first in the element but second on the bus becomes node 2.
      std::size_t n = i + 1;
      if (info.terminals) {
        auto f = std::find(info.terminals->begin(), info.terminals->end(), label);
        if (f != info.terminals->end())
          n = static_cast<std::size_t>(f - info.terminals->begin()) + 1;
      }
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED, "bus " + std::string(bus) + ": terminal `" + label +
                                                  "` is not a dss node number; emitted as node " +
                                                  std::to_string(n) + ", its position on the bus");
      s += std::to_string(n);
    }
  }
}
// The template's body is in this source file, so each text type that other files write to needs an
// instantiation here; another type without one would fail to link.
template void Emitter::bus_nodes_marked(std::string&, std::string_view, const TerminalMap&,
                                        const BusInfo&, std::uint64_t);
template void Emitter::bus_nodes_marked(ScriptText&, std::string_view, const TerminalMap&,
                                        const BusInfo&, std::uint64_t);

// Carries the search for a single grounded label past the 64 that marks cover. `p` is the one
// found among those, and a second one gives nullopt: p = 3 with label 70 grounded has no single
// answer. An empty p is read as none so far, so a caller must settle several among the first 64
// itself. info.grounded must not be null.
std::optional<std::size_t> Emitter::wide_grounded_position(const BusInfo& info,
                                                          const TerminalMap& labels,
                                                          std::optional<std::size_t> p) {
  for (std::size_t i = 64; i < labels.size(); ++i) {
    if (!holds(*info.grounded, labels[i])) continue;
    if (p) return std::nullopt;
    p = i;
  }
  return p;
}

// Gives the label list with its one grounded label at the end. The list comes back unchanged when
// there is no single grounded label or it is last already, as position 2 of three is.
TerminalMap Emitter::move_grounded_last(std::string_view cls, std::string_view name,
                                        std::string_view bus, const TerminalMap& labels) {
  auto p = single_grounded_position(bus, labels);
  if (!p || *p + 1 == labels.size()) return labels;
  TerminalMap out = permute_terminals(labels, return_last_permutation(*p, labels.size()));
  // The text names labels[*p] from the list as it came in, since the position no longer applies to
  // `out`.
  push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
       std::string(cls) + " " + std::string(name) + " on bus " + std::string(bus) +
           ": grounded return `" + labels[*p] +
           "` moved last in the node list; dss reads the list positionally and this record "
           "carries no per conductor data to keep in step");
  return out;
}

// For callers that have not located the grounded label yet; those that have pass the position to
// report_grounded_order_at and spare the search.
void Emitter::report_grounded_order(std::string_view cls, std::string_view name,
                                    std::string_view bus, std::optional<std::string_view> endpoint,
                                    const TerminalMap& labels) {
  report_grounded_order_at(cls, name, bus, endpoint, labels, single_grounded_position(bus, labels));
}

// Reports a grounded label that is not last and changes nothing in the list, unlike
// move_grounded_last, which returns a reordered one.
void Emitter::report_grounded_order_at(std::string_view cls, std::string_view name,
                                       std::string_view bus,
                                       std::optional<std::string_view> endpoint,
                                       const TerminalMap& labels, std::optional<std::size_t> p) {
  if (!p || *p + 1 == labels.size()) return;
  std::string msg = std::string(cls) + " " + std::string(name);
  if (endpoint) msg.append(" ").append(*endpoint);
  msg += " on bus " + std::string(bus) + ": grounded terminal `" + labels[*p] +
         "` is at 1-based position " + std::to_string(*p + 1) + " of " +
         std::to_string(labels.size()) + "; dss requires the grounded return last";
  // The finding carries the same facts twice, in its message and as separate details. Both count
  // positions from 1, so index 0 of four labels reads as position 1 of 4; the two have to be
  // changed together.
  core::diagnostic::Diagnostic d = collect::attach_span(
      c.findings.position,
      collect::finding_from_registry(codes::EMIT_DSS_TERMINAL_ORDER_UNREPRESENTABLE, msg));
  using core::json::Value;
  (void)collect::with_detail(d, "class", Value(std::string(cls)));
  (void)collect::with_detail(d, "element_name", Value(std::string(name)));
  (void)collect::with_detail(d, "bus", Value(std::string(bus)));
  if (endpoint) (void)collect::with_detail(d, "endpoint", Value(std::string(*endpoint)));
  (void)collect::with_detail(d, "grounded_terminal", Value(labels[*p]));
  (void)collect::with_detail(d, "position", Value(static_cast<std::uint64_t>(*p + 1)));
  (void)collect::with_detail(d, "terminal_count", Value(static_cast<std::uint64_t>(labels.size())));
  collect::set_target(d, std::string(cls) + " " + std::string(name));
  // Appended directly, since the details and the target are already attached to this finding.
  c.findings.findings.push_back(std::move(d));
}

// Settles the phases of an element from the most explicit source down: a stated `phases` extra,
// then the connection with the number n of conductors, then for three delta conductors the number
// of power values.
std::uint64_t Emitter::phase_count(const Extras& extras, std::size_t n, DistConfiguration conf,
                                   std::string_view cls, std::string_view name,
                                   std::size_t powers) {
  // A stated count is taken as it is, except that 0 becomes 1.
  if (!extras.empty())
    if (auto p = emit::extra_unsigned(extras, "phases")) return std::max<std::uint64_t>(*p, 1);
  switch (conf) {
    case DistConfiguration::Wye:
      // One conductor of a wye is the neutral: four conductors give 3 phases, three give 2. The
      // test also keeps the unsigned n - 1 from wrapping when n is 0.
      return n > 2 ? n - 1 : 1;
    case DistConfiguration::SinglePhase:
      return 1;
    case DistConfiguration::Delta:
      break;
  }
  // Two delta conductors are one phase connected line to line.
  if (n == 2) return 1;
  // Three conductors fit an open delta of two phases as well as a full one of three, and the
  // number of power values tells which.
  if (n == 3 && (powers == 2 || powers == 3)) return powers;
  if (n == 3) {
    push(codes::EMIT_DSS_VALUE_DEFAULTED,
         std::string(cls) + " " + std::string(name) +
             ": a delta terminal map with 3 conductors is 2 or 3 phase and no phases record "
             "disambiguates; emitted phases=3");
    return 3;
  }
  // Reached with n of 0, 1 or more than 3. Zero conductors still give one phase, and four give 4.
  const std::uint64_t r = std::max<std::uint64_t>(n, 1);
  push(codes::EMIT_DSS_VALUE_DEFAULTED,
       std::string(cls) + " " + std::string(name) + ": a delta terminal map with " +
           std::to_string(n) +
           " conductors has no dss phases mapping; emitted phases=" + std::to_string(r));
  return r;
}

void Emitter::check_conductor_count(std::string_view cls, std::string_view name,
                                    std::uint64_t listed, std::uint64_t addressed) {
  // Equal counts pass silently. The two messages stand for opposite effects: 3 listed of 4 gains a
  // terminal on rereading, while 5 listed of 4 loses the last one. The unsigned difference is
  // formed only in the branch where it cannot wrap.
  if (listed < addressed)
    push(codes::EMIT_DSS_VALUE_COLLAPSED,
         std::string(cls) + " " + std::string(name) + ": terminal map lists " +
             std::to_string(listed) + " of " + std::to_string(addressed) +
             " conductors; dss materializes a grounded neutral terminal and the reparsed model "
             "gains one");
  else if (listed > addressed)
    push(codes::EMIT_DSS_VALUE_COLLAPSED,
         std::string(cls) + " " + std::string(name) + ": terminal map lists " +
             std::to_string(listed) + " conductors but the record addresses " +
             std::to_string(addressed) + "; dss discards the last " +
             std::to_string(listed - addressed) + " and the model loses them");
}

bool Emitter::conn_extra_delta(const Extras& extras) {
  const core::json::Value* v = extras.find("conn");
  if (!v || !v->is_string()) return false;
  const std::string& s = v->as_string();
  // Any word starting with d counts as delta, and so does "ll" in either case. Everything else,
  // such as "wye" or "ln", does not.
  return (!s.empty() && (s[0] == 'd' || s[0] == 'D')) ||
         (s.size() == 2 && (s[0] == 'l' || s[0] == 'L') && (s[1] == 'l' || s[1] == 'L'));
}

std::string_view Emitter::conn_word_marked(const Extras& extras, DistConfiguration conf,
                                           const BusInfo& info, const TerminalMap& labels,
                                           std::uint64_t marks) {
  // Wye and delta settle the word by themselves; the hints below serve the single phase
  // configuration, which does not say how it is connected.
  if (conf == DistConfiguration::Wye) return "wye";
  if (conf == DistConfiguration::Delta) return "delta";
  const bool delta_hint = conn_extra_delta(extras);
  // The marks answer for the first 64 labels at once, and the loop looks at later ones only while
  // nothing grounded has been found.
  bool grounded_hint = marks != 0;
  for (std::size_t i = 64; i < labels.size() && !grounded_hint; ++i)
    grounded_hint = grounded_at(info, labels, i, marks);
  // Two conductors with neither grounded lie between phases: labels 1 and 2 give "delta", while 1
  // and a grounded 4 give "wye". A delta hint in the extras wins even over a grounded label.
  if (delta_hint || (labels.size() == 2 && !grounded_hint)) return "delta";
  return "wye";
}

// Finds a kV rating in falling order of authority: a finite `kv` extra, the value stated in the
// request, one derived from the bus voltage estimate, and last a fixed 12.47 with a diagnostic.
double Emitter::element_kv(const Extras& extras, const KvRequest& r) {
  if (const core::json::Value* v = extras.empty() ? nullptr : extras.find("kv")) {
    std::optional<double> d;
    if (v->is_number())
      d = v->number_f64();
    else if (v->is_string())
      d = read_float_text(v->as_string());
    // A kV must be finite: "nan" or "inf" read as floats but no script
    // reads them back as a rating.
    if (d && std::isfinite(*d)) return *d;
    push(codes::EMIT_DSS_VALUE_DEFAULTED,
         std::string(r.cls) + " " + std::string(r.name) + ": kv extra `" + json_text(*v) +
             (d ? "` is not a finite number" : "` does not parse as a number") +
             "; using the bus voltage estimate");
  }
  if (r.stated) return *r.stated;
  const BusInfo info = this->bus(r.bus);
  // The estimate is in volts from a phase to ground, and the rating in kilovolts. An estimate of
  // 7200 gives 7.2 for a single phase to ground and about 12.47 for two or more phases.
  if (const double* e = info.estimate) {
    // One phase between two ungrounded conductors sees the voltage across both, and how much that
    // is depends on the bus: with a factor of 2, an estimate of 120 gives 0.24.
    if (r.phases == 1 && r.conductors && r.conductors->size() == 2 &&
        !(info.grounded && (holds(*info.grounded, (*r.conductors)[0]) ||
                            holds(*info.grounded, (*r.conductors)[1]))))
      return *e * across_factor(r.bus) / 1000;
    return (r.phases >= 2 || r.delta) ? *e * kSqrt3 / 1000 : *e / 1000;
  }
  push(codes::EMIT_DSS_VALUE_DEFAULTED,
       std::string(r.cls) + " " + std::string(r.name) +
           ": no kv in the source and no bus voltage estimate; emitted 12.47");
  return 12.47;
}

// Gives the ratio of the voltage between two phase conductors to that from one of them to ground.
// The map of exceptional buses is built on the first call and kept, so later changes to the
// network's tables would not show in it.
double Emitter::across_factor(std::string_view bus) {
  if (!split_phase_factors) {
    auto& factors = split_phase_factors.emplace();
    // Seeds: a single-phase transformer with two windings on one bus, one
    // from a conductor to a grounded one and the other from a grounded one
    // to another conductor (OpenDSS's centre tap, the halves in series).
    for (const auto& tr : t.transformers) {
      if (tr.phases >= 2) continue;
      for (std::size_t i = 0; i < tr.windings.size(); ++i)
        for (std::size_t j = i + 1; j < tr.windings.size(); ++j) {
          const auto& a = tr.windings[i];
          const auto& b = tr.windings[j];
          // Written as a negated comparison so that a NaN v_ref is skipped along with zero and
          // negative ones.
          if (a.terminal_map.size() != 2 || b.terminal_map.size() != 2 ||
              !core::text::ascii_ieq(a.bus, b.bus) || !(a.v_ref > 0))
            continue;
          const BusInfo info = this->bus(a.bus);
          if (!info.grounded) continue;
          auto g = [&](const std::string& label) { return holds(*info.grounded, label); };
          const auto& x = a.terminal_map;
          const auto& y = b.terminal_map;
          // The halves must add up, so the grounded ends have to meet: with 4 grounded, windings
          // {1, 4} and {4, 2} qualify, while {1, 4} and {2, 4} do not. The last comparison rules
          // out both halves ending on the same conductor. `backward` is the same test with both
          // windings turned round.
          const bool forward = !g(x[0]) && g(x[1]) && g(y[0]) && !g(y[1]) && x[0] != y[1];
          const bool backward = g(x[0]) && !g(x[1]) && !g(y[0]) && g(y[1]) && x[1] != y[0];
          // Two windings of 120 V each give (120 + 120) / 120 = 2. The first pair that qualifies
          // on a bus sets its factor, and later ones do not replace it.
          if ((forward || backward) && std::isfinite(b.v_ref) && b.v_ref > 0)
            factors.try_emplace(lower(a.bus), (a.v_ref + b.v_ref) / a.v_ref);
        }
    }
    // Without a seed there is nothing to spread, which saves building the neighbour lists.
    if (!factors.empty()) {
      // Spread over lines and switches (not across transformers).
      core::table::TextHashMap<std::vector<std::string>> next;
      // Records each branch in both directions, as a factor spreads whichever end it starts from.
      // The ids are lower-cased to match the keys of `factors`. Parallel branches repeat a
      // neighbour, which does no harm below.
      auto join = [&](const std::string& a, const std::string& b) {
        const std::string ka = lower(a), kb = lower(b);
        next[ka].push_back(kb);
        next[kb].push_back(ka);
      };
      for (const auto& l : t.lines) join(l.bus_from, l.bus_to);
      for (const auto& s : t.switches) join(s.bus_from, s.bus_to);
      std::vector<std::pair<std::string, double>> todo(factors.begin(), factors.end());
      // A bus joins the work list only when it first receives a factor, so the walk ends even on a
      // looped network. A bus that several seeds could reach keeps the factor that arrived first.
      while (!todo.empty()) {
        // The entry is moved out before pop_back, since a reference into the vector would not
        // outlive it.
        auto [key, f] = std::move(todo.back());
        todo.pop_back();
        const auto it = next.find(key);
        if (it == next.end()) continue;
        for (const std::string& n : it->second)
          if (factors.try_emplace(n, f).second) todo.emplace_back(n, f);
      }
    }
  }
  const auto it = split_phase_factors->find(lower(bus));
  // Buses no split-phase factor reached take the square root of 3, the ratio between phases 120
  // degrees apart.
  return it == split_phase_factors->end() ? kSqrt3 : it->second;
}

template <class S>
void Emitter::finite_or(S& s, std::string_view label, double v, double fallback) {
  // NaN and the infinities are replaced by the fallback and reported. The fallback itself is not
  // tested, so a caller has to pass a finite one.
  if (std::isfinite(v)) {
    append_number(s, v);
    return;
  }
  push(codes::EMIT_DSS_VALUE_SUBSTITUTED, std::string(label) + ": " + format_number(v) +
                                              " has no dss spelling; emitted " +
                                              format_number(fallback));
  append_number(s, fallback);
}
template void Emitter::finite_or(std::string&, std::string_view, double, double);
template void Emitter::finite_or(ScriptText&, std::string_view, double, double);

namespace {

// The class of object an element property names, for the properties that
// name one; the names OpenDSS defines itself need no definition.
std::string_view referenced_class(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"daily", "loadshape"},   {"yearly", "loadshape"},    {"duty", "loadshape"},
      {"cvrcurve", "loadshape"}, {"growth", "growthshape"}, {"spectrum", "spectrum"},
      {"xfmrcode", "xfmrcode"}, {"geometry", "linegeometry"}, {"spacing", "linespacing"},
      {"tdaily", "tshape"},     {"tyearly", "tshape"},      {"tduty", "tshape"},
      {"effcurve", "xycurve"},  {"p-tcurve", "xycurve"},
  };
  for (auto [k, c] : kRefs)
    if (k == key) return c;
  // An empty class tells the callers that the property names no object. Keys are compared as they
  // stand, so they must come in lower case.
  return {};
}

bool builtin_object(std::string_view cls, std::string_view name) {
  // An empty name or "none" refers to nothing, whatever the class. The name has to be lower-cased
  // already, as both callers do.
  if (name.empty() || name == "none") return true;
  if (cls == "spectrum")
    return name == "default" || name == "defaultload" || name == "defaultgen" ||
           name == "defaultvsource" || name == "linear";
  return cls == "loadshape" && name == "default";
}


// The class of object a property of an untyped object of class `cls` names,
// and whether its value is a list of names, past those of referenced_class.
std::pair<std::string_view, bool> untyped_referenced_class(std::string_view cls,
                                                           std::string_view key) {
  struct Ref {
    std::string_view cls, key, target;
    bool list;
  };
  // Rows are matched on class and property together, because a key such as "transformer" names an
  // object only for certain classes.
  static constexpr Ref kRefs[] = {
      {"capcontrol", "capacitor", "capacitor", false},
      {"regcontrol", "transformer", "transformer", false},
      {"invcontrol", "vvc_curve1", "xycurve", false},
      {"invcontrol", "voltwatt_curve", "xycurve", false},
      {"invcontrol", "wattpf_curve", "xycurve", false},
      {"invcontrol", "wattvar_curve", "xycurve", false},
      {"invcontrol", "pvsystemlist", "pvsystem", true},
      {"expcontrol", "pvsystemlist", "pvsystem", true},
      {"storagecontroller", "elementlist", "storage", true},
      {"vccs", "filter", "xycurve", false},
      {"vccs", "bp1", "xycurve", false},
      {"vccs", "bp2", "xycurve", false},
      {"upfc", "losscurve", "xycurve", false},
      {"fuse", "fusecurve", "tcc_curve", false},
      {"recloser", "phasefast", "tcc_curve", false},
      {"recloser", "phasedelayed", "tcc_curve", false},
      {"recloser", "groundfast", "tcc_curve", false},
      {"recloser", "grounddelayed", "tcc_curve", false},
      {"relay", "phasecurve", "tcc_curve", false},
      {"relay", "groundcurve", "tcc_curve", false},
  };
  for (const Ref& r : kRefs)
    if (r.cls == cls && r.key == key) return {r.target, r.list};
  // Properties with the same meaning in every class fall through to the shared table and are
  // single names: "daily" gives loadshape and false.
  return {referenced_class(key), false};
}

// The OpenDSS classes of circuit elements, controls and meters, which a
// value "<class>.<name>" names an object of; of them, those that act on or
// measure other objects (any object they name they need).
constexpr std::string_view kControlClasses[] = {
    "capcontrol", "regcontrol", "invcontrol", "expcontrol", "storagecontroller", "swtcontrol",
    "relay", "recloser", "fuse", "monitor", "energymeter", "sensor", "gendispatcher",
    "upfccontrol"};
constexpr std::string_view kDeviceClasses[] = {
    "line", "transformer", "capacitor", "reactor", "load", "generator", "pvsystem", "storage",
    "vsource", "isource", "vccs", "upfc", "windgen", "fault", "autotrans", "indmach012",
    "gicline", "gictransformer", "generic5", "esp"};

bool control_class(std::string_view cls) {
  return std::find(std::begin(kControlClasses), std::end(kControlClasses), cls) !=
         std::end(kControlClasses);
}

bool element_class(std::string_view cls) {
  return control_class(cls) || std::find(std::begin(kDeviceClasses), std::end(kDeviceClasses),
                                         cls) != std::end(kDeviceClasses);
}

}  // namespace

// Decides whether a property has to be left out because the object it names is not in the script.
// The answer rests on written_definitions, so the definitions must be recorded there before the
// elements naming them are written.
bool Emitter::drops_reference(std::string_view cls, std::string_view name, std::string_view key,
                              const core::json::Value& value) {
  const std::string_view target = referenced_class(key);
  if (target.empty() || !value.is_string()) return false;
  const std::string ref = lower(value.as_string());
  // A transformer's code is resolved into its windings when read: naming it
  // again would make OpenDSS copy the code over what follows it.
  const bool resolved = target == "xfmrcode" && cls == "transformer";
  // Definitions are looked up as "class.name" with the name in lower case, such as
  // "loadshape.shape1". A transformer's xfmrcode is dropped even when its definition was written.
  if (!resolved && (builtin_object(target, ref) ||
                    written_definitions.contains(std::string(target) + "." + ref)))
    return false;
  // Drops are gathered per class and property instead of being reported one by one. Ten loads
  // missing their shape make one record with a count of 10 and the first three names.
  auto& [count, samples] = dropped_references[std::string(cls) + " `" + std::string(key) + "`"];
  ++count;
  if (samples.size() < 3) samples.emplace_back(name);
  return true;
}

// Lists the objects a property value of an untyped object refers to, as lower-cased "class.name".
// Known properties go by the table; in others, only words spelt as an element class, a dot and a
// name count.
std::vector<ObjectReference> untyped_references(std::string_view cls, std::string_view key,
                                                std::string_view value) {
  std::vector<ObjectReference> out;
  const auto [target, list] = untyped_referenced_class(cls, key);
  const bool control = control_class(cls);
  // Empty and built-in names need no definition and are passed over. The flag is set when the
  // named object is a circuit element, or for any reference a control class makes.
  auto name_of = [&](std::string_view c, std::string_view name, bool element) {
    const std::string n = lower(name);
    if (n.empty() || builtin_object(c, n)) return;
    out.push_back({std::string(c) + "." + n, control || element});
  };
  // The value's names: the whole value, or each word of a list.
  std::vector<std::string_view> words;
  // Splits on blanks, commas, brackets and quotes, so "[a, b]" gives a and b. The words are views
  // into `value`, and trailing separators add no empty word.
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::string_view(" \t,[](){}\"'").find(value[i]) != value.npos)
      ++i;
    std::size_t j = i;
    while (j < value.size() && std::string_view(" \t,[](){}\"'").find(value[j]) == value.npos)
      ++j;
    if (j > i) words.push_back(value.substr(i, j - i));
    i = j;
  }
  if (!target.empty()) {
    if (list)
      for (std::string_view w : words) name_of(target, w, true);
    else if (words.size() == 1)
      name_of(target, words[0], target == "capacitor" || target == "transformer");
    return out;
  }
  // A bus and its nodes are spelt the same way.
  if (key.starts_with("bus") || key.ends_with("bus")) return out;
  for (std::string_view w : words) {
    const std::size_t dot = w.find('.');
    // A word that starts with a dot has no class before it. A number such as 0.5 passes this test
    // but falls at the next, since "0" is no element class.
    if (dot == w.npos || dot == 0) continue;
    const std::string c = lower(w.substr(0, dot));
    // The name is all that follows the first dot, so "Line.a.b" refers to "line.a.b".
    if (element_class(c)) name_of(c, w.substr(dot + 1), true);
  }
  return out;
}

// Collects the objects a script defines, in the lower-cased "class.name" form untyped_references
// uses, so that the two can be compared. The set starts with vsource.source, which OpenDSS creates
// along with a circuit.
std::set<std::string> objects_made(std::string_view script) {
  std::set<std::string> made{"vsource.source"};
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    // The last line may lack its newline.
    if (end == script.npos) end = script.size();
    const std::string_view line = script.substr(at, end - at);
    // Only a line that begins with exactly "New " is taken: "New Line.L1 bus1=a" yields "line.l1".
    // A head without a dot names no class and is skipped.
    if (line.starts_with("New ")) {
      std::string_view head = line.substr(4);
      head = head.substr(0, head.find(' '));
      if (head.find('.') != head.npos) made.insert(lower(head));
    }
    at = end + 1;
  }
  return made;
}

// Appends the extras that are properties of the class as " key=value", in their stored order.
// Unknown keys and values that are neither text nor number are dropped with a diagnostic.
template <class S>
void Emitter::write_extras(S& s, std::string_view cls, std::string_view name,
                           const Extras& extras) {
  if (extras.empty()) return;
  // A class without a table leaves `table` null; every ordinary extra is then unknown and dropped
  // with a diagnostic.
  const ClassTable* table = cls.size() < 16 ? find_class_table(cls) : nullptr;
  for (const auto& m : extras) {
    if ((m.key.size() > 3 && m.key.starts_with("pmd_")) || m.key == "bmopf_subtype") {
      // A PowerModelsDistribution element out of service is one OpenDSS
      // leaves out of the circuit.
      if (m.key == "pmd_status" && m.value.is_string() && m.value.as_string() == "DISABLED" &&
          !extras.find("enabled") && table &&
          std::find(table->properties.begin(), table->properties.end(), "enabled") !=
              table->properties.end())
        s += " enabled=no";
      // These keys are passed over without a diagnostic here. A disabled status is turned into
      // enabled=no only if the class has that property and no `enabled` extra is present, which
      // would otherwise set it twice.
      continue;
    }
    std::string text;
    bool has_text = true;
    if (m.value.is_string())
      text = m.value.as_string();
    else if (m.value.is_number())
      text = format_number(m.value.number_f64());
    else
      has_text = false;
    bool known = false;
    if (table)
      for (std::string_view p : table->properties)
        if (p == m.key) {
          known = true;
          break;
        }
    // Asked only of properties that would really be written, so that the tally of dropped
    // references holds no others. The drop is counted there, not reported here.
    if (has_text && known && drops_reference(cls, name, m.key, m.value)) continue;
    if (!has_text || !known) {
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           std::string(cls) + " " + std::string(name) + ": extra `" + m.key +
               "` is not a dss property; dropped from the output");
      continue;
    }
    // A text no quoting can hold is still written, with a diagnostic, rather than left out.
    auto [q, ok] = quote_token(text);
    if (!ok)
      push(codes::EMIT_DSS_EXTRAS_DROPPED,
           std::string(cls) + " " + std::string(name) + ": extra `" + m.key + "` value `" + text +
               "` contains every dss quote closer and splits when scanned bare; emitted as "
               "written and a reparse will not see the same value");
    s += ' ';
    s += m.key;
    s += '=';
    s += q;
  }
}
template void Emitter::write_extras(std::string&, std::string_view, std::string_view,
                                   const Extras&);
template void Emitter::write_extras(ScriptText&, std::string_view, std::string_view,
                                   const Extras&);

// An absent extra gives nullopt silently, while one that is present but unreadable is reported
// first. Unlike element_kv, this does not test that the number is finite.
std::optional<double> Emitter::vsource_extra_number(const VoltageSource& src,
                                                    std::string_view key) {
  const core::json::Value* v = src.extras.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (v->is_string())
    if (auto d = read_float_text(v->as_string())) return d;
  push(codes::EMIT_DSS_VALUE_DEFAULTED,
       "vsource " + src.name + ": " + std::string(key) + " extra `" + json_text(*v) +
           "` does not parse as a number; using the derived value");
  return std::nullopt;
}

// Takes the resistance and reactance extras as a pair or not at all. Both leave the extras once
// taken, so the extras must be ones the caller may change, and write_extras run on them afterwards
// does not see the two keys.
std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>>
Emitter::series_impedance_extras(Extras& extras, std::string_view rkey, std::string_view xkey,
                                 std::string_view label) {
  auto r = extra_matrix_head(extras, rkey);
  auto x = extra_matrix_head(extras, xkey);
  if (r && x) {
    extras.erase(rkey);
    extras.erase(xkey);
    return std::pair{*r, *x};
  }
  const bool has_r = extras.find(rkey) != nullptr, has_x = extras.find(xkey) != nullptr;
  // Having neither extra is the ordinary case and is not reported. One missing or malformed half
  // is, and both stay where they are.
  if (!has_r && !has_x) return std::nullopt;
  auto state = [](std::string_view key, bool present, bool usable) {
    return std::string("`").append(key) + "` " +
           (usable    ? "is usable"
            : present ? "is not a numeric matrix"
                      : "is missing");
  };
  push(codes::EMIT_DSS_EXTRAS_DROPPED, std::string(label) + ": series impedance extras unusable (" +
                                           state(rkey, has_r, r.has_value()) + ", " +
                                           state(xkey, has_x, x.has_value()) + "); left in extras");
  return std::nullopt;
}

}  // namespace kelvane::dist::format::dss
