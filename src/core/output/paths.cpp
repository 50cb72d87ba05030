#include "core/output/paths.hpp"

#include <atomic>

#include "core/diagnostic/codes.hpp"

namespace kelvane::core::output {

namespace {

// Decodes one UTF-8 scalar at text[i]; returns its length, or 0 when the
// sequence is malformed (overlong, surrogate, past U+10FFFF, truncated).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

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
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) return false;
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
    if (!seg.empty() && (seg.back() == ' ' || seg.back() == '.')) return false;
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
  return g_staging_counter.fetch_add(1, std::memory_order_relaxed);
}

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
