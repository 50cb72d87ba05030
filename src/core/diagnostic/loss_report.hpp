// One report of what a write loses: every entry names the code of the
// writer's family, the element kind, the field, how many elements lose it
// and the ids of the first few, and becomes one warning when the write is
// done. Writers count into the report they are handed while they pass
// their tables, and the road that called them renders it after the notes
// they always make, in the order entries were first added. `Code` is how a
// family names its codes (a kind of the family, or the registry entry
// itself); each layer renders the entries into its own diagnostics.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/text_hasher.hpp"

namespace kelvane::core::diagnostic {

struct DiagnosticInfo;

template <class Code>
struct LossEntry {
  Code code{};
  std::string element;  // the element kind, singular ("generator")
  std::string field;    // the field as the network or the source names it
  std::string what;     // what happened to it and why, after the field
  std::size_t count = 0;
  std::vector<std::string> samples;  // the ids of the first kSamples elements
  // The whole message of a note with a fixed wording (the count and the
  // names are in it); empty for the rendered form below.
  std::string text;
  // The registry entry of a note that another family's entry names (then
  // `code` is not its code); none for the others.
  const DiagnosticInfo* registered = nullptr;
  friend bool operator==(const LossEntry&, const LossEntry&) = default;
};

// "<n> <element>(s or es): `<field>` <what> (first: <ids>[, ...])".
std::string loss_message(std::size_t count, std::string_view element, std::string_view field,
                         std::string_view what, const std::vector<std::string>& samples);

// The key of an entry in the index: the code's bytes and the three texts.
std::string loss_key(const void* code, std::size_t code_size, std::string_view element,
                     std::string_view field, std::string_view what);

template <class Code>
class BasicLossReport {
 public:
  using Entry = LossEntry<Code>;
  static constexpr std::size_t kSamples = 5;

  // Counts one element `id` of kind `element` that loses `field`; the first
  // call for a (code, element, field, what) fixes the entry's place.
  void add(Code code, std::string_view element, std::string_view field, std::string_view what,
           std::string_view id) {
    add_lazy(code, element, field, what, [&] { return std::string(id); });
  }
  // The same, the id made only while the entry still takes samples (for
  // passes over whole tables).
  template <class MakeId>
  void add_lazy(Code code, std::string_view element, std::string_view field,
                std::string_view what, MakeId&& make_id) {
    count(slot(code, element, field, what), make_id);
  }
  // The same for `count` elements at once, the first of them `ids`.
  void add(Code code, std::string_view element, std::string_view field, std::string_view what,
           std::size_t count, const std::vector<std::string>& ids) {
    merge(code, element, field, what, count, ids);
  }

  // The index of the entry of (code, element, field, what), made with no
  // count when new; `count` counts one more element into it.
  std::size_t slot(Code code, std::string_view element, std::string_view field,
                   std::string_view what) {
    bool made = false;
    return place(code, element, field, what, made);
  }
  template <class MakeId>
  void count(std::size_t slot, MakeId&& make_id) {
    Entry& e = entries_[slot];
    ++e.count;
    if (e.samples.size() < kSamples) e.samples.emplace_back(make_id());
  }

  // A note of a fixed wording for `count` elements of kind `element` that
  // lose `field`, kept apart from every other entry.
  void add_note(Code code, std::string_view element, std::string_view field, std::size_t count,
                std::string text) {
    entries_.push_back(Entry{code, std::string(element), std::string(field), {}, count, {},
                             std::move(text), nullptr});
  }

  // The same note put at `at`, before the entries from there on (a writer's
  // notes that count what its passes saw, read before the losses those
  // passes counted); the entries from `at` on move one place, so a slot
  // found before names another entry after, and `moves` counts one more.
  void insert_note(std::size_t at, Code code, std::string text,
                   const DiagnosticInfo* registered = nullptr) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                    Entry{code, {}, {}, {}, 0, {}, std::move(text), registered});
    for (auto& [key, place] : index_)
      if (place >= at) ++place;
    if (last_ >= at) ++last_;
    ++moves_;
  }
  // How many times entries have moved: a slot found when it was another
  // count is looked up again.
  std::size_t moves() const { return moves_; }

  // The entries of `other` after these, in their order (a writer counts
  // some losses in an earlier pass than the ones they follow).
  void append(const BasicLossReport& other) {
    for (const Entry& e : other.entries_) {
      if (e.text.empty())
        merge(e.code, e.element, e.field, e.what, e.count, e.samples);
      else
        entries_.push_back(e);
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // The rendered form above, or the entry's fixed text.
  static std::string message(const Entry& e) {
    if (!e.text.empty()) return e.text;
    return loss_message(e.count, e.element, e.field, e.what, e.samples);
  }

 private:
  // Up to this many entries are looked over; past them, the index is used,
  // so that many distinct fields (extras keys) do not make counting
  // quadratic.
  static constexpr std::size_t kLinear = 8;

  static bool same(const Entry& x, const Code& code, std::string_view element,
                   std::string_view field, std::string_view what) {
    return x.text.empty() && x.code == code && x.element == element && x.field == field &&
           x.what == what;
  }
  static std::string key_of(const Code& code, std::string_view element, std::string_view field,
                            std::string_view what) {
    static_assert(std::has_unique_object_representations_v<Code>,
                  "a code is keyed by its bytes");
    return loss_key(&code, sizeof(Code), element, field, what);
  }

  // The entry of (code, element, field, what), made with no count when new
  // (`made` then says so); the entry found last is looked at first.
  std::size_t place(const Code& code, std::string_view element, std::string_view field,
                    std::string_view what, bool& made) {
    if (last_ < entries_.size() && same(entries_[last_], code, element, field, what))
      return last_;
    std::size_t found = entries_.size();
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size() && found == entries_.size(); ++i)
        if (same(entries_[i], code, element, field, what)) found = i;
    } else {
      found = index_.try_emplace(key_of(code, element, field, what), found).first->second;
    }
    if (found == entries_.size()) {
      made = true;
      entries_.push_back(Entry{code, std::string(element), std::string(field), std::string(what),
                               0, {}, {}, nullptr});
      if (index_.empty() && entries_.size() > kLinear)
        for (std::size_t i = 0; i < entries_.size(); ++i) {
          const Entry& e = entries_[i];
          if (e.text.empty()) index_.emplace(key_of(e.code, e.element, e.field, e.what), i);
        }
    }
    last_ = found;
    return found;
  }

  // Counts `count` elements, the first of them `ids`, into the entry of
  // (code, element, field, what): a new entry takes every id, one there
  // already takes ids while it has fewer than kSamples.
  void merge(const Code& code, std::string_view element, std::string_view field,
             std::string_view what, std::size_t count, const std::vector<std::string>& ids) {
    bool made = false;
    Entry& e = entries_[place(code, element, field, what, made)];
    e.count += count;
    if (made) {
      e.samples = ids;
      return;
    }
    for (const std::string& id : ids)
      if (e.samples.size() < kSamples) e.samples.push_back(id);
  }

  std::vector<Entry> entries_;
  core::table::TextHashMap<std::size_t> index_;
  std::size_t last_ = 0;
  std::size_t moves_ = 0;
};

}  // namespace kelvane::core::diagnostic
