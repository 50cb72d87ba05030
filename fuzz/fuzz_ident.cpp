// Fuzzes the identifier and key forms: every checked constructor either keeps
// the text unchanged or refuses it with exactly one error diagnostic, and the
// predicates agree with plain segment-splitting versions of their rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"

namespace {

using namespace kelvane::core;

// Unlike assert, abort stays active when NDEBUG is defined, so a broken rule stops the run in
// every build mode.
void require(bool ok) {
  if (!ok) std::abort();
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result has at least one entry. The pieces are views into s and must not outlive its storage.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Counts bytes, not characters, and max itself is still accepted. A NUL byte anywhere refuses the
// text.
bool bounded(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s) {
    if (c == '\0') return false;
  }
  return true;
}

// "a.b" passes, while "a", ".a", "a." and "a..b" fail, because a leading, trailing or doubled dot
// leaves an empty segment.
bool ref_namespaced(std::string_view s) {
  if (!bounded(s, 65536)) return false;
  auto segs = split(s, '.');
  if (segs.size() < 2) return false;
  for (auto seg : segs) {
    if (seg.empty()) return false;
  }
  return true;
}

bool ref_format_id(std::string_view s) {
  if (s.empty() || s.size() > 127) return false;
  auto segs = split(s, '-');
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].empty()) return false;
    for (char c : segs[i]) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
  }
  // Reading s[0] is valid because the empty text was refused above. "1-a" passes the segment loop
  // and is refused only here.
  return s[0] >= 'a' && s[0] <= 'z';
}

// Sets no length limit, so the caller that needs one adds its own.
bool ref_code(std::string_view s) {
  auto segs = split(s, '.');
  if (segs.size() < 3) return false;
  for (auto seg : segs) {
    if (seg.empty()) return false;
    for (char c : seg) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
  }
  // The loop has already refused empty segments, so segs[0][0] exists.
  return segs[0][0] >= 'A' && segs[0][0] <= 'Z';
}

template <class R>
void check_one_refusal(const R& r) {
  require(!r.ok());
  const auto& d = r.error().diagnostics();
  require(d.size() == 1 && d[0].is_error() && d[0].entry() != nullptr);
  require(r.error().fmt_display().find('\n') == std::string::npos);
}

// For accepted text, get turns the stored value back into a view, so a constructor that trimmed or
// rewrote the text fails the comparison. Refused text goes through check_one_refusal.
template <class R, class Get>
void check_kept(const R& r, std::string_view text, bool accept, Get get) {
  if (accept) {
    require(r.ok());
    require(get(*r) == text);
  } else {
    check_one_refusal(r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small inputs are used as they are; one selector byte stretches a text past
  // the bounds so that the size limits are reached as well.
  std::string text(reinterpret_cast<const char*>(data), size);
  // A one-byte body grows to exactly 65540 bytes and a three-byte body to 65541, both past the
  // 65536 limit. A lone 0xFF leaves an empty body, so the text becomes empty.
  if (size > 0 && data[0] == 0xFF) {
    std::string repeated;
    // The body is a view into text, so the copies are gathered in a separate string and text is
    // replaced only after the loop.
    std::string_view body(text.data() + 1, text.size() - 1);
    while (!body.empty() && repeated.size() < 65540) repeated.append(body);
    text = repeated;
  }
  const std::string_view t = text;
  const bool is_bounded = bounded(t, 65536);

  require(ident::is_bounded_text(t) == is_bounded);
  require(ident::is_target_locator(t) == bounded(t, 8192));
  require(ident::is_namespaced_key(t) == ref_namespaced(t));
  require(ident::is_format_id(t) == ref_format_id(t));
  require(diagnostic::is_valid_code(t) == ref_code(t));

  auto view = [](const auto& v) { return std::string_view(v); };
  check_kept(module::check_source_id(text), t, is_bounded, view);
  check_kept(module::check_diagnostic_id(text), t, is_bounded, view);
  check_kept(module::check_history_id(text), t, is_bounded, view);
  check_kept(module::check_scenario_id(text), t, is_bounded, view);
  check_kept(module::check_history_note(text, "loss"), t, is_bounded, view);
  check_kept(ident::check_memory_source_name(text), t, is_bounded, view);
  check_kept(module::check_extension_key(text), t, ref_namespaced(t), view);
  check_kept(ident::FormatId::parse(text), t, ref_format_id(t), view);
  // The 255-byte limit belongs to the constructor alone; the predicate checked above is compared
  // without it.
  check_kept(ident::check_diagnostic_code(text), t, ref_code(t) && t.size() <= 255, view);

  // Split the input into two parts for the two-part checks and a details map.
  std::size_t cut = t.size() / 2;
  // With five bytes, a gets two and b three. With fewer than two bytes a is empty, so the pair has
  // to be refused.
  auto a = t.substr(0, cut), b = t.substr(cut);
  auto comp = ident::check_component_parts(a, b);
  require(comp.ok() == (bounded(a, 65536) && bounded(b, 65536)));
  if (!comp.ok()) check_one_refusal(comp);

  diagnostic::DetailMap details;
  for (auto piece : split(t.substr(0, 4096), ',')) details.emplace(std::string(piece), "null");
  auto checked = diagnostic::check_details(details);
  bool all_ok = details.size() <= 256;
  // The expectation is worked out from the map after insertion, not from the number of pieces. An
  // input such as "a,,b" puts in an empty key, which must be refused.
  for (const auto& [k, v] : details) all_ok = all_ok && bounded(k, 65536);
  require(checked.ok() == all_ok);
  if (!checked.ok()) check_one_refusal(checked);

  auto d = diagnostic::Diagnostic::from_entry(diagnostic::codes::READ_IO_OPEN, t.substr(0, 20000));
  require(d.message().size() <= diagnostic::kMaxMessageBytes);
  require(d.message().find_first_of("\r\n") == std::string::npos);
  // The message checks come first because d is moved from here.
  auto targeted = diagnostic::check_target(std::move(d), text);
  require(targeted.ok() == bounded(t, 8192));
  return 0;
}
