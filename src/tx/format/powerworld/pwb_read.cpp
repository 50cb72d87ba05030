// Reading a PowerWorld binary case: the load and shunt records, the chain
// decoder shared by every table, the depth-first search over bus, load,
// generator, shunt and branch tables under one work budget, the assembly of
// a candidate chain and the reader entry.
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/text/text.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/pwb.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::powerworld::pwb {
namespace {

namespace net = network;

// Bytes searched for the next record or header after a bus or branch record whose flags have 0x10
// set; without that bit the window is 1024 bytes.
constexpr std::size_t kWide = 4'194'304;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Counts the attempt first and then tests it, so exactly probe_limit attempts pass and the next
// one answers true. The counters never go down, so a spent budget stays spent for all later
// searches that share it.
bool SearchBudget::probe() {
  if (probes != std::numeric_limits<std::uint64_t>::max()) ++probes;
  return probes_spent();
}
bool SearchBudget::probes_spent() const {
  return probes > probe_limit;
}
bool SearchBudget::add_cost(std::uint64_t n) {
  // The room left is compared before adding, since cost + n could wrap around to a small number
  // and make a spent budget look fresh.
  cost = n > std::numeric_limits<std::uint64_t>::max() - cost
             ? std::numeric_limits<std::uint64_t>::max()
             : cost + n;
  return cost_spent();
}
bool SearchBudget::cost_spent() const {
  return cost > cost_limit;
}
bool SearchBudget::retain(std::uint64_t n) {
  bytes = n > std::numeric_limits<std::uint64_t>::max() - bytes
              ? std::numeric_limits<std::uint64_t>::max()
              : bytes + n;
  return bytes_spent();
}
bool SearchBudget::bytes_spent() const {
  return bytes > byte_limit;
}

namespace {

// What an accepted record keeps in memory: the record and its texts.
std::uint64_t footprint(const BusRecord& r) {
  // This overload wins over the template below for bus records, whose names vary in length and are
  // charged by their real size.
  return sizeof r + (r.bus.name ? r.bus.name->size() : 0) + (r.shunt ? sizeof(*r.shunt) : 0);
}
template <class R>
std::uint64_t footprint(const R& r) {
  // The other record types are charged a flat 32 bytes for their texts, whatever the texts really
  // hold.
  return sizeof r + 32;
}

// An accepted record's cost and memory; true when either is spent.
template <class R>
bool accept(SearchBudget& budget, std::uint64_t cost, const R& r) {
  // Both charges are made before either result is tested; joining the calls with || would skip the
  // memory charge once the cost is spent.
  const bool cost_spent = budget.add_cost(cost);
  const bool bytes_spent = budget.retain(footprint(r));
  return cost_spent || bytes_spent;
}

// Steps 1 to 4 of the load and shunt probes: known bus and device ID.
std::variant<std::pair<std::uint32_t, std::string_view>, Reject> device_prefix(
    std::string_view b, std::size_t s, const KnownBuses& known) {
  // The prefix is a 4-byte bus number, a length byte and up to 8 ID bytes. Each read has its own
  // bounds test first, because callers probe arbitrary offsets up to the end of the bytes. The
  // returned ID is a view into b, not a copy.
  if (!fits(b, s, 4)) return Reject{"truncated record"};
  const std::uint32_t bus = u32(b, s);
  if (!known.contains(bus)) return Reject{"record references an unknown bus"};
  if (!fits(b, s + 4, 1)) return Reject{"truncated record"};
  const std::uint8_t n = static_cast<std::uint8_t>(b[s + 4]);
  if (n > 8) return Reject{"device ID length exceeds the field maximum"};
  if (!fits(b, s + 5, n)) return Reject{"truncated record"};
  const std::string_view id = b.substr(s + 5, n);
  if (!printable(id)) return Reject{"device ID has non printable bytes"};
  if (n == 0) return Reject{"empty device ID"};
  return std::pair{bus, id};
}

}  // namespace

Probe<LoadRecord> probe_load_record(std::string_view b, std::size_t s, const KnownBuses& known) {
  auto prefix = device_prefix(b, s, known);
  if (auto* r = std::get_if<Reject>(&prefix)) return *r;
  const auto [bus, id] = std::get<0>(prefix);
  const std::size_t n = id.size();
  if (!fits(b, s + 5 + n, 1)) return Reject{"truncated record"};
  const std::uint8_t status = static_cast<std::uint8_t>(b[s + 5 + n]);
  if (status > 1) return Reject{"load status byte not in the validated set"};
  if (!fits(b, s + 6 + n, 8)) return Reject{"truncated record"};
  // With a one-character ID the status is at s + 6, p at s + 7 and q at s + 11, and the record
  // ends at s + 15. Stored singles are scaled by 100, so 0.5 reads as 50.
  double p = 100.0 * f32(b, s + 6 + n), q = 100.0 * f32(b, s + 10 + n);
  bool on = true;
  std::size_t end = s + 14 + n;
  // A zero status with zero power means the values may sit at fixed offsets further on. These do
  // not shift with the ID length: the longest ID ends the first part at s + 22, before s + 25.
  if (status == 0 && std::fabs(p) < 1e-30 && std::fabs(q) < 1e-30) {
    if (!fits(b, s, 41)) return Reject{"truncated record"};
    const double a1 = 100.0 * f32(b, s + 25), b1 = 100.0 * f32(b, s + 29);
    // Stored 1.0 and 0.0 at s + 25 and s + 29 are a marker, not a load, and the power follows at s
    // + 33 and s + 37. For example 1.0, 0.0, 0.3, 0.1 gives p 30, q 10, out of service, ending at
    // s + 41. Without the marker, 0.3 and 0.1 at s + 25 give the same power, in service, ending at
    // s + 33.
    const bool marker = std::fabs(a1 - 100.0) <= 1e-6 && std::fabs(b1) <= 1e-30;
    double a = a1, bb = b1;
    std::size_t alt = 33;
    if (marker) {
      a = 100.0 * f32(b, s + 33);
      bb = 100.0 * f32(b, s + 37);
      alt = 41;
    }
    // Written as negated comparisons so that NaN counts as zero: a pair of NaNs leaves p and q as
    // first read. One NaN beside a real value is copied and then refused by the finite test below.
    const bool zero = !(std::fabs(a) > 1e-30) && !(std::fabs(bb) > 1e-30);
    if (!zero) {
      p = a;
      q = bb;
    }
    // Out of service needs both the marker and a nonzero power behind it; a marker followed by
    // zeros stays in service.
    on = !(marker && !zero);
    end = std::max(end, s + alt);
  }
  // Offsets are tried byte by byte, so most of the filtering of chance matches rests on such range
  // tests. NaN and infinity need their own test, as NaN would pass the comparison with 1e6.
  if (!std::isfinite(p) || std::fabs(p) > 1e6 || !std::isfinite(q) || std::fabs(q) > 1e6)
    return Reject{"implausible load power"};
  LoadRecord rec;
  rec.load.bus = bus;
  rec.load.p = p;
  rec.load.q = q;
  rec.load.in_service = on;
  // Trimming comes after the empty test in device_prefix, so an ID made of blanks is accepted and
  // stored as an empty text.
  rec.load.extras.insert_or_assign("LoadID", core::json::Value(std::string(trim_blanks(id))));
  rec.end = end;
  return rec;
}

Probe<ShuntRecord> probe_shunt_record(std::string_view b, std::size_t s, const KnownBuses& known) {
  auto prefix = device_prefix(b, s, known);
  if (auto* r = std::get_if<Reject>(&prefix)) return *r;
  const auto [bus, id] = std::get<0>(prefix);
  // The record is 28 bytes whatever the ID length: the prefix takes at most 13 bytes, so it cannot
  // reach the value at s + 24. Just the susceptance is read; the conductance keeps its default.
  if (!fits(b, s, 28)) return Reject{"truncated record"};
  const double mvar = 100.0 * f32(b, s + 24);
  if (!std::isfinite(mvar) || std::fabs(mvar) > 1e6) return Reject{"implausible shunt MVAr"};
  ShuntRecord rec;
  rec.shunt.bus = bus;
  rec.shunt.b = mvar;
  rec.shunt.extras.insert_or_assign("ShuntID", core::json::Value(std::string(trim_blanks(id))));
  rec.end = s + 28;
  return rec;
}

namespace {

// Records decoded one after another from one start offset, grown on demand and kept for reuse. A
// chain may already hold more records than a caller asks for, so users must go by the count in
// Found and not by records.size().
template <class R>
struct Chain {
  std::vector<R> records;
  // Set when no further record was found after the last one, or when the budget ran out while
  // looking. The chain is then never extended again.
  bool complete = false;
  // The masked flags of the first bus record, which later bus records must match; chains of other
  // record types leave it 0.
  std::uint32_t family = 0;
};
template <class R>
using Memo = std::unordered_map<std::size_t, Chain<R>>;

// A view of the first count records of a memo entry. The pointer survives later insertions,
// because unordered_map does not move its elements, but clearing the memo ends it. Records are
// reached by index because the vector may still grow.
template <class R>
struct Found {
  const Chain<R>* chain = nullptr;
  std::size_t count = 0;
  // The end of record number count, which can lie before the end of the whole chain. Needs count
  // of at least 1, which the decoders ensure by refusing a zero count or storing a first record.
  std::size_t end() const { return chain->records[count - 1].end; }
};

// The first c records of the chain that begins at h + 4 + gap, each next
// record the first that decodes within 1024 bytes of the previous end.
template <class R, class ProbeFn>
std::optional<Found<R>> decode_record_chain(std::string_view b, Memo<R>& memo, SearchBudget& budget,
                                            std::size_t h, std::uint64_t c, std::size_t min_size,
                                            std::size_t gap, ProbeFn probe) {
  if (budget.probe()) return std::nullopt;
  const std::size_t start = h + 4 + gap;
  // The start is tested first so that the subtraction cannot wrap. Dividing the remaining bytes by
  // min_size discards impossible counts cheaply: with 280 bytes left and a minimum of 28, a count
  // of 11 is refused without decoding.
  if (start > b.size() || c == 0 || c > (b.size() - start) / min_size) return std::nullopt;
  // Different headers can lead to the same start, such as h = 100 with gap 4 and h = 104 with gap
  // 0, both at 108. The key holds neither the count nor the probe, so one memo must serve one
  // probe with one set of known buses.
  auto it = memo.find(start);
  if (it == memo.end()) {
    auto first = probe(b, start);
    auto* rec = std::get_if<R>(&first);
    if (!rec || accept(budget, 1, *rec)) return std::nullopt;
    it = memo.emplace(start, Chain<R>{}).first;
    it->second.records.push_back(std::move(*rec));
  }
  Chain<R>& chain = it->second;
  // Growth resumes where an earlier, smaller count stopped. The scan begins right at the previous
  // end and moves on a byte at a time, so padding between records is skipped.
  while (!chain.complete && chain.records.size() < c) {
    const std::size_t j = chain.records.back().end;
    const std::size_t stop = std::min(b.size(), j + 1024);
    bool grown = false;
    for (std::size_t p = j; p < stop; ++p) {
      if (budget.probe()) break;
      auto next = probe(b, p);
      if (auto* rec = std::get_if<R>(&next)) {
        // A record that overspends the budget is dropped, and the chain is closed just as if
        // nothing had been found.
        if (accept(budget, 1, *rec)) break;
        chain.records.push_back(std::move(*rec));
        grown = true;
        break;
      }
    }
    if (!grown) chain.complete = true;
  }
  if (chain.records.size() < c) return std::nullopt;
  return Found<R>{&chain, static_cast<std::size_t>(c)};
}

// Which generator record layouts the search tries; more than one can be on.
struct Switches {
  bool device = false;
  bool presence = false;
  bool separator = false;
};

// The largest gap in bytes, inclusive, between a count word and its first record, for the load
// table and for each generator layout.
struct Settings {
  std::size_t load = 128;
  std::size_t device = 128;
  std::size_t presence = 128;
  std::size_t separator = 128;
};

using BusMemo = Memo<BusRecord>;

// The bus version of decode_record_chain. It adds the flag family, a window that depends on the
// last record and a cost that grows with the name. The caller has already charged the probe at g.
// The memo outlives a single search, which works because bytes and vintage stay the same for the
// whole read.
std::optional<Found<BusRecord>> extend_bus_chain(std::string_view b, BusMemo& memo, std::size_t g,
                                                 std::uint64_t c, SearchBudget& budget,
                                                 std::uint64_t vintage) {
  auto it = memo.find(g);
  if (it == memo.end()) {
    auto first = probe_bus_record(b, g, vintage);
    auto* rec = std::get_if<BusRecord>(&first);
    if (!rec) return std::nullopt;
    // Relies on an accepted bus record having a name; the optional is not tested here.
    const std::uint64_t cost = 1 + rec->bus.name->size();
    if (accept(budget, cost, *rec)) return std::nullopt;
    Chain<BusRecord> chain;
    // The mask leaves out bits 0, 4, 6, 8, 10, 12 and 13, which may differ between buses of one
    // table. Bit 4 is the one that widens the window below, so records with and without it can
    // share a family.
    chain.family = rec->flags & 0xFFFFCAAEu;
    chain.records.push_back(std::move(*rec));
    it = memo.emplace(g, std::move(chain)).first;
  }
  Chain<BusRecord>& chain = it->second;
  while (!chain.complete && chain.records.size() < c) {
    const BusRecord& last = chain.records.back();
    const std::size_t e = last.end;
    // The end and the window are copied out of the last record here, since push_back below may
    // move the records and leave the reference dangling.
    const std::size_t stop = std::min(b.size(), e + ((last.flags & 0x10) ? kWide : 1024));
    bool grown = false;
    for (std::size_t o = e; o < stop; ++o) {
      if (budget.probe()) break;
      auto next = probe_bus_record(b, o, vintage);
      auto* rec = std::get_if<BusRecord>(&next);
      // A record of another family is passed over and the scan goes on at the next byte; it does
      // not end the chain.
      if (!rec || (rec->flags & 0xFFFFCAAEu) != chain.family) continue;
      if (accept(budget, 1 + rec->bus.name->size(), *rec)) break;
      chain.records.push_back(std::move(*rec));
      grown = true;
      break;
    }
    if (!grown) chain.complete = true;
  }
  if (chain.records.size() < c) return std::nullopt;
  return Found<BusRecord>{&chain, static_cast<std::size_t>(c)};
}

// One complete chain after assembly. An empty network means that no chain was found, while a
// filled one may still hold a validation error. The score is the number of loads, generators,
// shunts and branches.
struct Candidate {
  std::optional<TxResult<net::BalancedNetwork>> network;
  std::uint64_t score = 0;
  bool no_status_tail = false;
};

// One attempt at finding the tables, run as nested searches: run picks a bus table, bus_candidate
// a load table, generator_tables a generator table, after_generators an optional shunt table and
// search_branch_table the branches. Full chains reach consider, which keeps the best. The bus memo
// and the budget belong to the caller and carry over between attempts.
class ChainSearch {
 public:
  ChainSearch(std::string_view bytes, std::optional<std::string_view> name, Switches sw, bool v554,
              Settings settings, int pass, BusMemo& buses, SearchBudget& budget,
              std::uint64_t vintage)
      : b_(bytes),
        name_(name),
        sw_(sw),
        v554_(v554),
        settings_(settings),
        pass_(pass),
        bus_memo_(buses),
        budget_(budget),
        vintage_(vintage) {}

  Candidate run();

 private:
  // Keeps h at least 4 bytes before the end, so that u32 can read there. When from is already past
  // that point, the result equals from and the loop is empty. Needs at least 4 bytes of input, or
  // the subtraction wraps.
  std::size_t header_stop(std::size_t from, std::size_t width) const {
    const std::size_t cap = b_.size() - 4;
    return from >= cap ? from : std::min(cap, from + width);
  }
  // Runs `visit(h, c)` for every header with a count in [1, max_count].
  template <class Visit>
  void headers(std::size_t from, std::size_t stop, std::uint64_t max_count, Visit visit) {
    // Scanning count words is not charged here; the visitor pays through its own probes, and the
    // loop stops once those are spent.
    for (std::size_t h = from; h < stop; ++h) {
      if (budget_.probes_spent()) return;
      const std::uint32_t c = u32(b_, h);
      if (c < 1 || c > max_count) continue;
      if (!visit(h, c)) return;
    }
  }
  void bus_candidate(const Found<BusRecord>& buses);
  void generator_tables(std::size_t load_end, const Found<LoadRecord>& loads);
  void after_generators(const Found<LoadRecord>& loads, std::vector<net::Generator> gens,
                        std::size_t gen_end, bool no_tail);
  std::optional<std::vector<BranchRecord>> search_branch_table(std::size_t start);
  void consider(const Found<LoadRecord>& loads, const std::vector<net::Generator>& gens,
                std::vector<net::Shunt> shunts, std::vector<BranchRecord> branches, bool no_tail);

  std::string_view b_;
  std::optional<std::string_view> name_;
  Switches sw_;
  bool v554_;
  Settings settings_;
  int pass_;
  BusMemo& bus_memo_;
  SearchBudget& budget_;
  std::uint64_t vintage_;

  // One bus table candidate.
  const Found<BusRecord>* buses_ = nullptr;
  // The bus numbers, name index, bus shunts, memos and best candidate below hold for the current
  // bus table and are rebuilt in bus_candidate.
  KnownBuses known_;
  BusNameIndex names_;
  std::vector<net::Shunt> bus_shunts_;
  Memo<LoadRecord> load_memo_;
  Memo<ShuntRecord> shunt_memo_;
  // Indexed by the layout kind in generator_tables. Layouts need separate memos because one offset
  // can decode differently under each.
  Memo<GeneratorRecord> gen_memo_[4];
  Memo<BranchRecord> branch_memo_;
  std::optional<Candidate> best_;
};

void ChainSearch::consider(const Found<LoadRecord>& loads, const std::vector<net::Generator>& gens,
                           std::vector<net::Shunt> shunts, std::vector<BranchRecord> branches,
                           bool no_tail) {
  std::vector<net::Bus> bus_list;
  bus_list.reserve(buses_->count);
  // Buses and loads are copied out of their chains, as the memos are still needed for other
  // combinations. The branches are this call's own copy and can be moved.
  for (std::size_t i = 0; i < buses_->count; ++i) bus_list.push_back(buses_->chain->records[i].bus);
  std::vector<net::Load> load_list;
  load_list.reserve(loads.count);
  for (std::size_t i = 0; i < loads.count; ++i) load_list.push_back(loads.chain->records[i].load);
  std::vector<net::Branch> branch_list;
  branch_list.reserve(branches.size());
  for (auto& r : branches) branch_list.push_back(std::move(r.branch));
  Candidate cand;
  cand.score = load_list.size() + gens.size() + shunts.size() + branch_list.size();
  cand.no_status_tail = no_tail;
  cand.network = assemble_network(name_, std::move(bus_list), std::move(load_list),
                                  std::move(shunts), std::move(branch_list), gens);
  if (!best_) {
    best_ = std::move(cand);
    return;
  }
  // A network that validates beats one that fails, whatever the scores: a valid chain with 40
  // records replaces a failing one with 90. Between equals the higher score wins, then the one
  // whose generators have a status tail, and otherwise the earlier one stays.
  const bool best_ok = best_->network->ok(), cand_ok = cand.network->ok();
  if (best_ok != cand_ok) {
    if (cand_ok) best_ = std::move(cand);
    return;
  }
  if (cand.score > best_->score ||
      (cand.score == best_->score && best_->no_status_tail && !cand.no_status_tail))
    best_ = std::move(cand);
}

// Returns the first branch table found after start, without comparing alternatives. A table counts
// as found when its header's count of records decodes and no further branch record follows in the
// window.
std::optional<std::vector<BranchRecord>> ChainSearch::search_branch_table(std::size_t start) {
  const std::size_t stop = header_stop(start, 2048);
  for (std::size_t h = start; h < stop; ++h) {
    const std::uint32_t n = u32(b_, h);
    if (n < 1 || n > 10'000'000) continue;
    std::optional<std::size_t> first;
    // The first record must begin within 64 bytes of the header word; otherwise the next header
    // offset is tried.
    const std::size_t jstop = std::min(h + 64, b_.size());
    bool spent = false;
    for (std::size_t j = h + 4; j < jstop; ++j) {
      if (budget_.probe()) {
        spent = true;
        break;
      }
      if (std::holds_alternative<BranchRecord>(probe_branch_record(b_, j, known_, names_))) {
        first = j;
        break;
      }
    }
    if (spent || !first) continue;
    std::uint64_t counts[2] = {n, 0};
    // For vintage 554 the count may be one more than the records present, so 12 is tried as 12 and
    // then as 11. A count of 1 is not lowered, as that would leave an empty table.
    const int ncounts = v554_ && n >= 2 ? 2 : 1;
    counts[1] = std::uint64_t{n} - 1;
    for (int ci = 0; ci < ncounts; ++ci) {
      const std::uint64_t p = counts[ci];
      if (p > (b_.size() - (h + 4)) / 24) continue;
      // The branch chain from the first record: every decodable record is
      // accepted; bit 4 of a record's flags widens the next window.
      auto it = branch_memo_.find(*first);
      if (it == branch_memo_.end()) {
        auto rec = probe_branch_record(b_, *first, known_, names_);
        auto* r = std::get_if<BranchRecord>(&rec);
        if (!r || accept(budget_, 1, *r)) continue;
        it = branch_memo_.emplace(*first, Chain<BranchRecord>{}).first;
        it->second.records.push_back(std::move(*r));
      }
      Chain<BranchRecord>& chain = it->second;
      while (!chain.complete && chain.records.size() < p) {
        const BranchRecord& last = chain.records.back();
        const std::size_t e = last.end;
        const std::size_t wstop = std::min(b_.size(), e + ((last.flags & 0x10) ? kWide : 1024));
        bool grown = false;
        for (std::size_t o = e; o < wstop; ++o) {
          if (budget_.probe()) break;
          auto rec = probe_branch_record(b_, o, known_, names_);
          if (auto* r = std::get_if<BranchRecord>(&rec)) {
            if (accept(budget_, 1, *r)) break;
            chain.records.push_back(std::move(*r));
            grown = true;
            break;
          }
        }
        if (!grown) chain.complete = true;
      }
      if (chain.records.size() < p) continue;
      // Taken at the requested count and not at the chain's back, since a memo chain may be
      // longer.
      const BranchRecord& last = chain.records[p - 1];
      const std::size_t e = last.end;
      const std::size_t wstop = std::min(b_.size(), e + ((last.flags & 0x10) ? kWide : 1024));
      bool more = false;
      for (std::size_t o = e; o < wstop; ++o) {
        // Without budget it cannot be shown that no record follows, so the whole search gives up
        // and does not accept the table.
        if (budget_.probe()) return std::nullopt;
        if (std::holds_alternative<BranchRecord>(probe_branch_record(b_, o, known_, names_))) {
          more = true;
          break;
        }
      }
      // A decodable record after the last one means the count is too small: if the chain holds 13
      // records, a header saying 12 is not its count.
      if (more) continue;
      return std::vector<BranchRecord>(chain.records.begin(), chain.records.begin() + p);
    }
  }
  return std::nullopt;
}

void ChainSearch::after_generators(const Found<LoadRecord>& loads, std::vector<net::Generator> gens,
                                   std::size_t gen_end, bool no_tail) {
  if (!bus_shunts_.empty()) {
    if (auto branches = search_branch_table(gen_end))
      consider(loads, gens, bus_shunts_, std::move(*branches), no_tail);
  }
  // Combines each shunt table found with the branch table sought from its end. The visitor returns
  // true, so later headers are still tried and consider chooses among the results.
  headers(gen_end, header_stop(gen_end, 1024), 10'000'000, [&](std::size_t h, std::uint32_t c) {
    for (std::size_t k = 0; k <= 48; ++k) {
      auto found = decode_record_chain<ShuntRecord>(
          b_, shunt_memo_, budget_, h, c, 28, k,
          [&](std::string_view b, std::size_t o) { return probe_shunt_record(b, o, known_); });
      if (!found) continue;
      if (auto branches = search_branch_table(found->end())) {
        std::vector<net::Shunt> shunts;
        for (std::size_t i = 0; i < found->count; ++i)
          shunts.push_back(found->chain->records[i].shunt);
        // Bus shunts are compared with the table's own entries and not with those appended here.
        // Bus 7 with 25 in both places is stored once; 25 in the table and 30 on the bus record
        // are both kept.
        const std::size_t table = shunts.size();
        for (const net::Shunt& bs : bus_shunts_) {
          bool dup = false;
          for (std::size_t i = 0; i < table && !dup; ++i) {
            const net::Shunt& s = shunts[i];
            dup = s.bus == bs.bus && std::fabs(s.g - bs.g) <= 1e-9 && std::fabs(s.b - bs.b) <= 1e-9;
          }
          if (!dup) shunts.push_back(bs);
        }
        consider(loads, gens, std::move(shunts), std::move(*branches), no_tail);
      }
    }
    return true;
  });
  // A case can lack a shunt table: the branches are then sought straight after the generators,
  // with the shunts from the bus records, possibly none.
  if (auto branches = search_branch_table(gen_end))
    consider(loads, gens, bus_shunts_, std::move(*branches), no_tail);
}

void ChainSearch::generator_tables(std::size_t load_end, const Found<LoadRecord>& loads) {
  struct Layout {
    bool enabled;
    std::size_t width;
    std::size_t min_size;
    int kind;  // 0 presence, 1 separator, 2 device with tail, 3 device without
  };
  // The kind selects both the probe and the memo, so it must stay unique and within 0 to 3. Kind 3
  // is the one that marks a candidate as having no status tail.
  const Layout layouts[] = {{sw_.presence, settings_.presence, 40, 0},
                            {sw_.separator, settings_.separator, 40, 1},
                            {sw_.device, settings_.device, 38, 2},
                            {sw_.device, settings_.device, 32, 3}};
  for (const Layout& lay : layouts) {
    if (!lay.enabled) continue;
    auto probe = [&, kind = lay.kind](std::string_view b, std::size_t o) {
      switch (kind) {
        case 0:
          return probe_generator_presence_layout(b, o, known_);
        case 1:
          return probe_generator_separator_layout(b, o, known_);
        case 2:
          return probe_generator_device_layout(b, o, known_, true);
        default:
          return probe_generator_device_layout(b, o, known_, false);
      }
    };
    headers(load_end, header_stop(load_end, 1024), 10'000'000, [&](std::size_t h, std::uint32_t c) {
      for (std::size_t k = 0; k <= lay.width; ++k) {
        auto found = decode_record_chain<GeneratorRecord>(b_, gen_memo_[lay.kind], budget_, h, c,
                                                          lay.min_size, k, probe);
        if (!found) continue;
        const std::size_t end = found->end();
        // One more generator record just after the table rejects it.
        bool more = false;
        const std::size_t stop = std::min(b_.size(), end + 1024);
        for (std::size_t o = end; o < stop && !more; ++o) {
          if (budget_.probe()) break;
          // Tests the enabled layouts and not just the one that decoded the table, so a table cut
          // short by a wrong layout or count is refused too.
          more = (sw_.device && std::holds_alternative<GeneratorRecord>(
                                    probe_generator_device_layout(b_, o, known_, false))) ||
                 (sw_.presence && std::holds_alternative<GeneratorRecord>(
                                      probe_generator_presence_layout(b_, o, known_))) ||
                 (sw_.separator && std::holds_alternative<GeneratorRecord>(
                                       probe_generator_separator_layout(b_, o, known_)));
        }
        if (more) continue;
        std::vector<net::Generator> gens;
        gens.reserve(found->count);
        for (std::size_t i = 0; i < found->count; ++i)
          gens.push_back(found->chain->records[i].generator);
        after_generators(loads, std::move(gens), end, lay.kind == 3);
      }
      return true;
    });
  }
}

void ChainSearch::bus_candidate(const Found<BusRecord>& buses) {
  known_.clear();
  names_.clear();
  bus_shunts_.clear();
  for (std::size_t i = 0; i < buses.count; ++i) {
    const BusRecord& r = buses.chain->records[i];
    // A repeated bus number discards the table: bus numbers are how the other records refer to
    // buses. This also means that bus_shunts_ is filled from distinct buses.
    if (!known_.insert(static_cast<std::uint32_t>(r.bus.id)).second) return;
  }
  for (std::size_t i = 0; i < buses.count; ++i) {
    const BusRecord& r = buses.chain->records[i];
    std::string key(core::text::trim(*r.bus.name));
    // Keys are trimmed and upper-cased, so names differing just in case or outer blanks share an
    // entry, and the later bus replaces the earlier one.
    for (char& ch : key) ch = core::text::ascii_upper(ch);
    names_[std::move(key)] = static_cast<std::uint32_t>(r.bus.id);
    if (r.shunt) bus_shunts_.push_back(*r.shunt);
  }
  buses_ = &buses;
  // The probes for these tables depend on the known buses, and the branch probe on the names too.
  // Keeping chains from the previous bus table would return records accepted against the wrong
  // buses.
  load_memo_.clear();
  shunt_memo_.clear();
  for (auto& m : gen_memo_) m.clear();
  branch_memo_.clear();
  best_.reset();
  const BusRecord& last = buses.chain->records[buses.count - 1];
  const std::size_t bus_end = last.end;
  const std::size_t width = (last.flags & 0x10) ? kWide : 1024;
  headers(bus_end, header_stop(bus_end, width), 10'000'000, [&](std::size_t h, std::uint32_t c) {
    for (std::size_t k = 0; k <= settings_.load; ++k) {
      auto found = decode_record_chain<LoadRecord>(
          b_, load_memo_, budget_, h, c, 12, k,
          [&](std::string_view b, std::size_t o) { return probe_load_record(b, o, known_); });
      if (found) generator_tables(found->end(), *found);
    }
    return true;
  });
}

Candidate ChainSearch::run() {
  const std::size_t stop = std::min<std::size_t>(b_.size() - 4, 65536);
  // Bus table headers are sought from offset 32 up to 64 KiB, or up to the end of shorter input.
  for (std::size_t h = 32; h < stop; ++h) {
    if (budget_.probes_spent()) break;
    const std::uint32_t c = u32(b_, h);
    const std::uint64_t max_count = pass_ == 0 ? 2'000'000 : 255;
    if (c < 1 || c > max_count) continue;
    // The two passes split the gaps of small counts. A count of 100 is tried with gaps 0 to 48 in
    // pass 0 and 49 to 96 in pass 1, while a count of 300 gets 0 to 96 at once in pass 0 and is
    // skipped in pass 1.
    std::size_t k0 = 0, k1 = c < 256 ? 48 : 96;
    if (pass_ == 1) {
      k0 = 49;
      k1 = 96;
    }
    for (std::size_t k = k0; k <= k1; ++k) {
      if (budget_.probe()) continue;
      const std::size_t g = h + 4 + k;
      if (g > b_.size() || c > (b_.size() - g) / 32) continue;
      auto found = extend_bus_chain(b_, bus_memo_, g, c, budget_, vintage_);
      if (!found) continue;
      bus_candidate(*found);
      // The first bus table that yields a full chain ends the attempt, even if its network failed
      // validation. Later bus tables are not compared with it.
      if (best_) return std::move(*best_);
    }
  }
  return Candidate{};
}

}  // namespace

TxResult<net::BalancedNetwork> assemble_network(std::optional<std::string_view> name,
                                                std::vector<net::Bus> buses,
                                                std::vector<net::Load> loads,
                                                std::vector<net::Shunt> shunts,
                                                std::vector<net::Branch> branches,
                                                std::vector<net::Generator> generators) {
  // Runs while both lists are still here, before they are moved into the network.
  promote_generator_buses(buses, generators);
  for (std::size_t i = 0; i < loads.size(); ++i)
    drop_default_ordinals(loads[i].extras, {"LoadID"}, i);
  for (std::size_t i = 0; i < shunts.size(); ++i)
    drop_default_ordinals(shunts[i].extras, {"ShuntID"}, i);
  core::table::FlatMap<std::pair<std::uint64_t, std::uint64_t>, std::size_t> pairs;
  for (auto& br : branches) {
    // Counts the earlier branches with the same ordered pair of ends: three branches from 3 to 5
    // get 0, 1 and 2, while one from 5 to 3 starts again at 0.
    std::size_t& before = *pairs.try_emplace({br.from, br.to}).first;
    drop_default_ordinals(br.extras, {"LineCircuit"}, before++);
  }
  // Has to be worked out before the buses are moved away below. One located bus is enough to
  // attach the geographic metadata.
  bool located = false;
  for (const auto& bus : buses) located = located || bus.location.has_value();
  auto network = net::BalancedNetwork::new_named(name ? *name : std::string_view("case"), 100.0);
  net::NetworkBody& body = network.make_mut();
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::powerworld_pwb;
  if (located) body.geo = net::GeoMeta{core::geo::GeographicSpace{}, net::LocationKind::source};
  body.buses.mut() = std::move(buses);
  body.branches.mut() = std::move(branches);
  body.shunts.mut() = std::move(shunts);
  network.loads_mut() = std::move(loads);
  network.generators_mut() = std::move(generators);
  // Validation sees the finished network, and the mark is set just when it reports no failure.
  if (auto failure = net::validate_network(network, kLabel)) return std::move(*failure);
  network.mark_validated();
  return network;
}

TxResult<net::BalancedNetwork> read_pwb(std::string_view bytes,
                                        std::optional<std::string_view> case_name,
                                        collect::FindingCollector& findings) {
  return read_pwb(bytes, case_name, findings, SearchBudget{});
}

// The budget is taken by value and then lent by reference to each attempt, so what one attempt
// spends is gone for the next and the caller's copy is unchanged.
TxResult<net::BalancedNetwork> read_pwb(std::string_view bytes,
                                        std::optional<std::string_view> case_name,
                                        collect::FindingCollector& findings, SearchBudget budget) {
  auto header = check_header(bytes);
  if (!header) return std::move(header).error();
  const std::uint64_t v = header.value();
  Switches sw;
  // Vintages 508 and 537 turn on both the device and the presence layout. A vintage in none of
  // these lists has no generator layout to try, so no chain can be completed for it.
  sw.device = v == 338 || v == 368 || v == 425 || v == 508 || v == 537;
  sw.presence = v == 483 || v == 508 || v == 537 || v == 550 || v == 551;
  sw.separator = v == 554;
  const bool v554 = v == 554;
  BusMemo bus_memo;
  Settings first;
  // Vintage 425 first tries gaps up to 48 and falls back to the full 128 in the attempts marked
  // only_425. For other vintages both settings are equal, so those attempts would repeat the same
  // search and are skipped.
  if (v == 425) first.load = first.device = 48;
  const Settings wide;
  struct Attempt {
    Settings settings;
    int pass;
    bool only_425;
  };
  const Attempt attempts[] = {
      {first, 0, false}, {wide, 0, true}, {first, 1, false}, {wide, 1, true}};
  Candidate outcome;
  for (const Attempt& a : attempts) {
    if (a.only_425 && v != 425) continue;
    outcome =
        ChainSearch(bytes, case_name, sw, v554, a.settings, a.pass, bus_memo, budget, v).run();
    // Stops at the first attempt that produced a network or a validation error; the latter is
    // returned to the caller in place of the general message below.
    if (outcome.network) break;
  }
  if (!outcome.network) {
    // Tells an unfinished search apart from one that covered its windows and found nothing, as the
    // two lead to different messages.
    if (budget.probes_spent() || budget.cost_spent() || budget.bytes_spent())
      return TxError::format_read(
          std::string(kLabel),
          "table search exceeded its work budget; the bytes are not a decodable .pwb layout");
    return TxError::format_read(std::string(kLabel),
                                "no table chain matches the validated .pwb layouts (buses, loads, "
                                "generators, shunts, branches in sequence)");
  }
  TxResult<net::BalancedNetwork> result = std::move(*outcome.network);
  // Reported for a valid network with at least one generator, when the chosen chain used the
  // device layout without a status tail.
  if (result.ok() && outcome.no_status_tail && !result.value()->generators->empty()) {
    collect::push_finding(
        findings, core::diagnostic::codes::READ_POWERWORLD_VALUE_DEFAULTED,
        core::num::u64_text(result.value()->generators->size()) +
            " generator(s) read as in service: this .pwb generator record carries no status "
            "tail, so an open machine is indistinguishable from a closed one");
  }
  return result;
}

}  // namespace kelvane::tx::format::powerworld::pwb
