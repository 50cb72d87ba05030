/*
 * Decides which artifact paths are acceptable and makes staging names. One check covers form, the
 * other names that cause trouble on some platforms, and artifact_path wraps the first as a Result.
 * The checks are pure string work; the only state is a process-wide counter that keeps staging
 * names apart.
 */
#include "core/output/paths.hpp"

#include <atomic>

#include "core/diagnostic/codes.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::output {

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view lower_word) {
  if (a.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower_word[i]) return false;
  }
  return true;
}

bool is_reserved_stem(std::string_view stem) {
  if (iequals(stem, "aux") || iequals(stem, "con") || iequals(stem, "nul") ||
      iequals(stem, "prn")) {
    return true;
  }
  // "COM7" is reserved, while "com10" has five characters and is not matched.
  if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
    std::string_view head = stem.substr(0, 3);
    return iequals(head, "com") || iequals(head, "lpt");
  }
  return false;
}

}  // namespace

bool is_portable_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxArtifactPathBytes) return false;
  if (text.front() == '/') return false;
  // The whole text must be valid UTF-8 without colon, backslash or control characters before it is
  // split at slashes.
  std::size_t i = 0;
  while (i < text.size()) {
    const core::text::Utf8Step step = core::text::decode_utf8(text, i);
    if (step.status != core::text::Utf8Step::Status::Valid) return false;
    const char32_t cp = step.code_point;
    const std::size_t len = step.length;
    if (cp == 0 || cp == U':' || cp == U'\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      return false;
    }
    i += len;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view seg = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The test for an empty segment catches "a//b" and a trailing slash as in "a/".
    if (seg.empty() || seg.size() > kMaxSegmentBytes || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool is_portable_across_platforms(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view seg = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Windows drops trailing spaces and dots, so "a." would end up as "a".
    if (!seg.empty() && (seg.back() == ' ' || seg.back() == '.')) return false;
    // The part before the first dot decides: "nul.tar.gz" has the stem "nul" and is refused.
    if (is_reserved_stem(seg.substr(0, seg.find('.')))) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

error::Result<std::string> artifact_path(std::string path) {
  if (!is_portable_relative_path(path)) {
    return error::Error::from_registry(
        diagnostic::codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH,
        "artifact paths must be bounded portable relative paths with slash separators");
  }
  return path;
}

namespace {
std::atomic<std::uint64_t> g_staging_counter{0};
}

std::uint64_t next_staging_counter() {
  // Relaxed order is enough: the values must differ, but they order no other memory.
  return g_staging_counter.fetch_add(1, std::memory_order_relaxed);
}

// Base "out.bin", pid 4321 and n 7 give ".out.bin.kelvane-tmp-4321-7". The pid separates running
// processes, n the calls within one.
std::string staging_name(std::string_view base, std::int64_t pid, std::uint64_t n) {
  std::string s;
  s.reserve(base.size() + 48);
  s += '.';
  s += base;
  s += ".kelvane-tmp-";
  s += std::to_string(pid);
  s += '-';
  s += std::to_string(n);
  return s;
}

}  // namespace kelvane::core::output
