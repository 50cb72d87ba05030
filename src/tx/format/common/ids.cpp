/*
 * Hands out identifiers that are unique per bus or per bus pair. The public functions go through
 * two templates: allocate takes the preferred text or the first free ordinal and records it, and
 * cleaned_id first makes a name fit to write, then asks allocate for it. The registry carries the
 * state from call to call, so the order of calls decides who gets a contested name.
 */
#include "tx/format/common/ids.hpp"

#include "core/text/text.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format {

std::string TakenIds::first_free() {
  // The cursor itself is the loop variable, so ordinals found taken are not tried again. With "1",
  // "2" and "4" taken, it stops at 3.
  for (;; ++free_from) {
    std::string candidate = std::to_string(free_from);
    if (!contains(candidate)) return candidate;
  }
}

std::string TakenIds::take_first_free() {
  std::string candidate = first_free();
  insert(candidate);
  // The candidate is now taken, so the cursor may pass it and still have only taken ordinals below
  // it.
  ++free_from;
  return candidate;
}

namespace {

template <class Key>
std::string allocate(IdRegistry<Key>& registry, const Key& key,
                     std::optional<std::string_view> preferred) {
  TakenIds& taken = *registry.try_emplace(key).first;
  // The insertion is both the test and the record: it fails when the text is already taken at this
  // key, and an ordinal is used instead.
  if (preferred && taken.insert(*preferred)) return std::string(*preferred);
  return taken.take_first_free();
}

template <class Key>
std::string cleaned_id(IdRegistry<Key>& registry, const Key& key,
                       std::optional<std::string_view> name, std::size_t& altered) {
  if (!name) return allocate(registry, key, std::nullopt);
  auto replaced = core::text::replace_line_breaks(*name, {U'\'', U'/'}, U' ');
  // Counted as soon as the name changes, even if an ordinal ends up replacing it.
  if (replaced) ++altered;
  std::string cleaned = replaced ? std::move(*replaced) : std::string(*name);
  const std::string_view trimmed = core::text::trim(cleaned);
  std::string id = allocate(registry, key, trimmed);
  // Uniqueness is judged on the trimmed form, but the text goes back with its outer blanks: "A/1 "
  // is recorded as "A 1" and returned as "A 1 ". An ordinal never equals the trimmed form, because
  // it is chosen only when that form is taken.
  if (id == trimmed) return cleaned;
  return id;
}

}  // namespace

std::string allocate_unique_id(BusIdRegistry& registry, BusNumber key,
                               std::optional<std::string_view> preferred) {
  return allocate(registry, key, preferred);
}

std::string allocate_unique_pair_id(PairIdRegistry& registry, BusPair key,
                                    std::optional<std::string_view> preferred) {
  return allocate(registry, key, preferred);
}

std::string bus_equipment_id(BusIdRegistry& registry, BusNumber key,
                             std::optional<std::string_view> name, std::size_t& altered) {
  return cleaned_id(registry, key, name, altered);
}

std::string branch_circuit_id(PairIdRegistry& registry, BusPair key,
                              std::optional<std::string_view> name, std::size_t& altered) {
  return cleaned_id(registry, key, name, altered);
}

}  // namespace kelvane::tx::format
