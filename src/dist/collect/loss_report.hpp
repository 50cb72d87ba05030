// One report of what a distribution write loses: every entry names the code
// of the writer's family, the element kind, the field, how many elements
// lose it and the ids of the first few. A writer counts into the report
// while it passes its tables and renders it after the notes it always
// makes, one warning per entry in the order entries were first added, with
// the field, count and ids also as details.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dist/collect/findings.hpp"

namespace kelvane::dist::collect {

struct LossEntry {
  const DiagnosticInfo* code = nullptr;
  std::string element;  // the element kind, singular ("transformer")
  std::string field;    // the field as the network or the source names it
  std::string what;     // what happened to it and why, after the field
  std::size_t count = 0;
  std::vector<std::string> samples;  // the ids of the first kSamples elements
};

class LossReport {
 public:
  static constexpr std::size_t kSamples = 5;

  // Counts one element `id` of kind `element` that loses `field`; the first
  // call for a (code, element, field, what) fixes the entry's place.
  void add(const DiagnosticInfo& code, std::string_view element, std::string_view field,
           std::string_view what, std::string_view id);

  const std::vector<LossEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // "<n> <element>(s or es): `<field>` <what> (first: <ids>[, ...])".
  static std::string message(const LossEntry& entry);
  // One warning per entry, appended to `out` in entry order.
  void render(Findings& out) const;

 private:
  std::vector<LossEntry> entries_;
  // The entries by (code, element, field, what), so that many distinct
  // fields (extras keys) do not make counting quadratic; the entry found
  // last is looked at first.
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t last_ = 0;
};

}  // namespace kelvane::dist::collect
