#include "tx/network/component_id.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ident/ident.hpp"
#include "core/parallel/thread_storage.hpp"
#include "core/table/flat_table.hpp"
#include "tx/network/intern_prefetch.hpp"

namespace kelvane::tx::network {

namespace detail {

namespace {

// The component types the model and its readers and writers define, in
// byte order.
constexpr std::array<std::string_view, 46> kModelTypes = {
    "active_reserve_zone",
    "area",
    "balanced_network",
    "battery",
    "boundary_line",
    "branch",
    "bus",
    "bus_breaker_bus",
    "busbar_section",
    "calculated_bus",
    "cgmes_object",
    "connectivity_node",
    "contingency",
    "dc_busbar",
    "dc_converter_unit",
    "dc_ground",
    "dc_line",
    "dc_line_container",
    "dc_node",
    "dc_series_device",
    "dc_switch",
    "dc_terminal",
    "dc_topological_node",
    "equipment",
    "generator",
    "hvdc",
    "hvdc_converter",
    "junction",
    "line",
    "line_commutated_converter",
    "load",
    "operational_limit_group",
    "reactive_reserve_zone",
    "shunt",
    "static_var_compensator",
    "storage",
    "subnetwork",
    "substation",
    "switch",
    "tap_changer",
    "terminal",
    "tie_line",
    "transformer",
    "transformer_3w",
    "voltage_level",
    "voltage_source_converter",
};
static_assert(std::is_sorted(kModelTypes.begin(), kModelTypes.end()));

constexpr std::size_t kLongest = [] {
  std::size_t n = 0;
  for (std::string_view t : kModelTypes) n = std::max(n, t.size());
  return n;
}();

// The model's types grouped by length: those of length n are
// kByLength[kLengthStart[n]] up to kByLength[kLengthStart[n + 1]], as
// positions in kModelTypes.
constexpr std::array<std::uint8_t, kLongest + 2> kLengthStart = [] {
  std::array<std::uint8_t, kLongest + 2> start{};
  for (std::string_view t : kModelTypes) ++start[t.size() + 1];
  for (std::size_t n = 1; n < start.size(); ++n) start[n] += start[n - 1];
  return start;
}();
constexpr std::array<std::uint8_t, kModelTypes.size()> kByLength = [] {
  std::array<std::uint8_t, kModelTypes.size()> out{};
  std::array<std::uint8_t, kLongest + 2> fill = kLengthStart;
  for (std::size_t k = 0; k < kModelTypes.size(); ++k)
    out[fill[kModelTypes[k].size()]++] = static_cast<std::uint8_t>(k);
  return out;
}();

// Entry 0 is the empty text; entry k + 1 is kModelTypes[k].
const std::array<ComponentTypeEntry, kModelTypes.size() + 1>& model_entries() {
  static const std::array<ComponentTypeEntry, kModelTypes.size() + 1> entries = [] {
    std::array<ComponentTypeEntry, kModelTypes.size() + 1> out;
    out[0] = ComponentTypeEntry{std::string(), std::hash<std::string_view>{}(std::string_view()),
                                0};
    for (std::size_t k = 0; k < kModelTypes.size(); ++k)
      out[k + 1] = ComponentTypeEntry{std::string(kModelTypes[k]),
                                      std::hash<std::string_view>{}(kModelTypes[k]),
                                      static_cast<std::uint32_t>(k + 1)};
    return out;
  }();
  return entries;
}

}  // namespace

const ComponentTypeEntry* model_component_type(std::string_view text) {
  const std::size_t n = text.size();
  if (n > kLongest) return nullptr;
  for (std::size_t i = kLengthStart[n]; i < kLengthStart[n + 1]; ++i) {
    const std::size_t k = kByLength[i];
    const std::string_view t = kModelTypes[k];
    if (t[0] == text[0] && std::memcmp(t.data(), text.data(), n) == 0)
      return &model_entries()[k + 1];
  }
  return nullptr;
}

// Not declared constinit: some compilers cannot evaluate std::string's
// constructor at compile time. Only its address is used before it is made.
LocalText empty_local_text{};

namespace {

static_assert(sizeof(TextChunk) <= TextChunk::kHeader);
static_assert(alignof(LocalText) <= TextChunk::kHeader);

// The texts of an open interning scope: every chunk filled in the scope, in
// order, each still counted once for the scope, and an index of the texts
// by their bytes. The scope's texts are numbered as they are made, slot by
// slot: every chunk but the last is full, so text n is slot n % kSlots of
// chunk n / kSlots, and the index holds one word a text.
struct InternTable {
  std::vector<TextChunk*> chunks;
  std::uint32_t count = 0;
  core::table::RecordIndex index;

  LocalText* text(std::uint32_t n) const {
    return chunks[n / TextChunk::kSlots]->slot(n % TextChunk::kSlots);
  }
};

// The chunk a thread fills and the slots it has used, and the thread's open
// interning scope (its number and table); trivial, so that reaching it costs
// no guard.
struct TextArena {
  TextChunk* chunk = nullptr;
  std::uint32_t used = 0;
  std::uint64_t scope = 0;
  InternTable* interning = nullptr;
};
constinit thread_local TextArena arena;

// Scope numbers, never reused: 0 is no scope.
std::atomic<std::uint64_t> last_scope{0};

// Hands the thread's chunk back: the counts of its unused slots and the
// thread's own. In a scope the thread's count passes to the scope, whose
// table may find texts in the chunk until it ends.
void retire(TextArena& a) noexcept {
  if (a.chunk == nullptr) return;
  a.chunk->used = a.used;
  const std::uint64_t own = a.interning == nullptr ? 1 : 0;
  release_text_chunk(a.chunk, std::uint64_t{TextChunk::kSlots} - a.used + own);
  a.chunk = nullptr;
  a.used = 0;
}

// Retires the thread's chunk when the thread ends.
struct ArenaRetire {
  ~ArenaRetire() { retire(arena); }
};

// Registers the retirement on the thread's first use (the registration
// allocates: it is made before the thread's work).
void retire_at_exit() {
  thread_local ArenaRetire at_exit;
  core::parallel::keep_reached(&at_exit);
}
const core::parallel::ThreadStorage arena_storage{retire_at_exit};

[[gnu::noinline]] void next_chunk(TextArena& a) {
  if (InternTable* t = a.interning; t != nullptr && t->chunks.size() == t->chunks.capacity())
    t->chunks.reserve(std::max<std::size_t>(8, 2 * t->chunks.size()));
  void* p = ::operator new(TextChunk::kBytes, std::align_val_t{TextChunk::kBytes});
  retire_at_exit();
  retire(a);
  a.chunk = ::new (p) TextChunk{{std::uint64_t{TextChunk::kSlots} + 1}, 0, a.scope};
  if (a.interning != nullptr) a.interning->chunks.push_back(a.chunk);
}

// A new text holding `l` (a string moved in, or a view copied), in the
// thread's chunk.
template <class Text>
LocalText* new_local_text(TextArena& a, Text&& l) {
  if (a.chunk == nullptr || a.used == TextChunk::kSlots) next_chunk(a);
  LocalText* t = ::new (a.chunk->slot(a.used)) LocalText{std::string(std::forward<Text>(l))};
  ++a.used;
  return t;
}

// Room in the scope's index and in the thread's chunk for one more text.
[[gnu::always_inline]] inline void interning_room(TextArena& a) {
  InternTable& t = *a.interning;
  if (!t.index.holds(std::size_t{t.count} + 1))
    t.index.resize_for(2 * (std::size_t{t.count} + 1), t.count, [&](std::uint32_t k) {
      return core::table::hash_text(t.text(k)->text);
    });
  if (a.chunk == nullptr || a.used == TextChunk::kSlots) next_chunk(a);
}

// The scope's text equal to `v` (entered under `h` unless one is), counted
// once more, or null: one probe of the index.
[[gnu::always_inline]] inline LocalText* entered_local_text(TextArena& a, std::string_view v,
                                                             std::uint64_t h) {
  InternTable& t = *a.interning;
  const auto same = [&](std::uint32_t k) { return t.text(k)->text == v; };
  const std::uint32_t k = t.index.enter(h, t.count, same);
  if (k == core::table::RecordIndex::kNone) return nullptr;
  LocalText* found = t.text(k);
  TextChunk::of(found)->refs.fetch_add(1, std::memory_order_relaxed);
  return found;
}

// The scope's text equal to `v`, counted once more, or null; enters nothing.
[[gnu::always_inline]] inline LocalText* held_local_text(TextArena& a, std::string_view v,
                                                          std::uint64_t h) {
  const InternTable& t = *a.interning;
  const std::uint32_t k =
      t.index.find(h, [&](std::uint32_t n) { return t.text(n)->text == v; });
  if (k == core::table::RecordIndex::kNone) return nullptr;
  LocalText* found = t.text(k);
  TextChunk::of(found)->refs.fetch_add(1, std::memory_order_relaxed);
  return found;
}

// The scope's text equal to `l`, counted once more, or a new one that the
// scope then finds: one probe of the index either way. The index and the
// chunk are given room first, so that once the text is entered it is made
// without an allocation: a failed allocation leaves no text the index misses
// and no entry without its text.
[[gnu::noinline]] LocalText* interned_local_text(TextArena& a, std::string&& l,
                                                std::uint64_t h) {
  interning_room(a);
  if (LocalText* found = entered_local_text(a, l, h)) return found;
  ++a.interning->count;
  return new_local_text(a, std::move(l));
}

// The same for a text viewed elsewhere: the text is made in the slot it
// takes before the probe (a failed allocation then leaves nothing entered),
// and let go again where the scope holds an equal one.
[[gnu::noinline]] LocalText* interned_local_text(TextArena& a, std::string_view l,
                                                std::uint64_t h) {
  // Mostly the scope holds the text already: found so, nothing is made.
  if (LocalText* found = held_local_text(a, l, h)) return found;
  interning_room(a);
  LocalText* made = ::new (a.chunk->slot(a.used)) LocalText{std::string(l)};
  if (LocalText* found = entered_local_text(a, l, h)) {
    made->~LocalText();
    return found;
  }
  ++a.interning->count;
  ++a.used;
  return made;
}

}  // namespace

LocalText* make_local_text(std::string&& l) {
  TextArena& a = arena;
  if (a.interning != nullptr) {
    const std::uint64_t h = core::table::hash_text(l);
    return interned_local_text(a, std::move(l), h);
  }
  return new_local_text(a, std::move(l));
}

LocalText* make_local_text(std::string_view l, std::uint64_t h) {
  TextArena& a = arena;
  if (a.interning != nullptr) return interned_local_text(a, l, h);
  return new_local_text(a, l);
}

LocalText* make_local_text(std::string_view l) {
  TextArena& a = arena;
  if (a.interning != nullptr) return interned_local_text(a, l, core::table::hash_text(l));
  return new_local_text(a, l);
}

void free_text_chunk(TextChunk* c) noexcept {
  for (std::uint32_t k = 0; k < c->used; ++k) c->slot(k)->~LocalText();
  c->~TextChunk();
  ::operator delete(static_cast<void*>(c), std::align_val_t{TextChunk::kBytes});
}

const ComponentTypeEntry* empty_component_type() noexcept {
  return &model_entries()[0];
}

}  // namespace detail

// The chunk the thread fills holds texts made outside the scope, which its
// table would miss: the scope's texts start a chunk of their own, and the
// thread's next texts after it another.
void prefetch_interned(std::uint64_t h) noexcept {
  if (const detail::InternTable* t = detail::arena.interning) t->index.prefetch(h);
}

InternScope::InternScope(std::size_t expected) {
  detail::TextArena& a = detail::arena;
  if (a.interning != nullptr) return;
  auto table = std::make_unique<detail::InternTable>();
  if (expected != 0) {
    table->index.size_for(expected);
    table->chunks.reserve(expected / detail::TextChunk::kSlots + 1);
  }
  detail::retire_at_exit();
  detail::retire(a);
  a.scope = detail::last_scope.fetch_add(1, std::memory_order_relaxed) + 1;
  a.interning = table.release();
  owner_ = true;
}

InternScope::~InternScope() {
  if (!owner_) return;
  detail::TextArena& a = detail::arena;
  detail::InternTable* table = a.interning;
  a.interning = nullptr;
  a.scope = 0;
  const detail::TextChunk* current = a.chunk;
  detail::retire(a);
  for (detail::TextChunk* c : table->chunks)
    if (c != current) detail::release_text_chunk(c, 1);
  delete table;
}

std::uintptr_t ComponentId::owned_entry(std::string_view t) {
  detail::model_entries();
  auto* e = new detail::ComponentTypeEntry{std::string(t), std::hash<std::string_view>{}(t),
                                           detail::ComponentTypeEntry::kInputRank};
  return reinterpret_cast<std::uintptr_t>(e) | kOwned;
}

core::Result<ComponentId> ComponentId::create(std::string_view component_type,
                                              std::string_view local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(component_type, local_id, ViewOfText{});
}

core::Result<ComponentId> ComponentId::from_strings(std::string_view component_type,
                                                    std::string local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(component_type, std::move(local_id));
}

}  // namespace kelvane::tx::network
