#include "dist/collect/loss_report.hpp"

#include <cstdint>

#include "core/num/format.hpp"

namespace kelvane::dist::collect {

namespace {

// Up to this many entries are looked over; past them, the index is used.
constexpr std::size_t kLinear = 8;

std::string key_of(const DiagnosticInfo& code, std::string_view element, std::string_view field,
                   std::string_view what) {
  std::string key(code.code);
  for (std::string_view part : {element, field, what}) {
    key += '\0';
    key += part;
  }
  return key;
}

}  // namespace

void LossReport::add(const DiagnosticInfo& code, std::string_view element,
                     std::string_view field, std::string_view what, std::string_view id) {
  auto same = [&](const LossEntry& x) {
    return x.code == &code && x.element == element && x.field == field && x.what == what;
  };
  // The entry counted last is the common case of a pass over one table.
  if (last_ >= entries_.size() || !same(entries_[last_])) {
    std::size_t found = entries_.size();
    if (entries_.size() <= kLinear) {
      for (std::size_t i = 0; i < entries_.size() && found == entries_.size(); ++i)
        if (same(entries_[i])) found = i;
    } else {
      found = index_.try_emplace(key_of(code, element, field, what), found).first->second;
    }
    if (found == entries_.size()) {
      entries_.push_back(LossEntry{&code, std::string(element), std::string(field),
                                   std::string(what), 0, {}});
      if (entries_.size() == kLinear + 1)
        for (std::size_t i = 0; i < entries_.size(); ++i) {
          const LossEntry& e = entries_[i];
          index_.emplace(key_of(*e.code, e.element, e.field, e.what), i);
        }
    }
    last_ = found;
  }
  LossEntry& e = entries_[last_];
  ++e.count;
  if (e.samples.size() < kSamples) e.samples.emplace_back(id);
}

std::string LossReport::message(const LossEntry& e) {
  const std::string_view el = e.element;
  const bool es = el.ends_with("s") || el.ends_with("sh") || el.ends_with("ch") ||
                  el.ends_with("x");
  std::string m = core::num::u64_text(e.count) + " " + e.element + (es ? "(es)" : "(s)") +
                  ": `" + e.field + "` " + e.what + " (first: ";
  for (std::size_t i = 0; i < e.samples.size(); ++i) {
    if (i) m += ", ";
    m += e.samples[i];
  }
  if (e.count > e.samples.size()) m += ", ...";
  m += ")";
  return m;
}

void LossReport::render(Findings& out) const {
  for (const LossEntry& e : entries_) {
    Diagnostic d = finding_from_registry(*e.code, message(e));
    core::json::Value::Array ids;
    for (const auto& s : e.samples) ids.emplace_back(e.element + " " + s);
    // Three short keys always pass.
    (void)with_detail(d, "field", core::json::Value(e.field));
    (void)with_detail(d, "count", core::json::Value(static_cast<std::uint64_t>(e.count)));
    (void)with_detail(d, "elements", core::json::Value(std::move(ids)));
    out.findings.push_back(attach_span(out.position, std::move(d)));
  }
}

}  // namespace kelvane::dist::collect
