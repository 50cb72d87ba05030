/*
 * Cuts names without touching the file system. The extension and stem functions take the last
 * component first, then split it at the dot one shared helper finds. Results typed as views point
 * into the caller's name and last only as long as its storage.
 */
#include "tx/format/dispatch/source_names.hpp"

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format {
namespace {

// The position of the '.' that starts the extension of a component, or npos.
std::size_t extension_dot(std::string_view component) {
  std::size_t dot = component.rfind('.');
  // ".m" has no extension dot, while "a.b.m" splits at index 3.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

}  // namespace

std::optional<std::string_view> last_path_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    std::string_view part = name.substr(start, end - start);
    // Skipped parts leave the earlier one standing, so "a/b/./" gives "b". A ".." does replace it:
    // "a/.." ends in none, but "../a" gives "a".
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  auto component = last_path_component(name);
  if (!component) return std::nullopt;
  std::size_t dot = extension_dot(*component);
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = component->substr(dot + 1);
  if (ext.empty() || !core::text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::optional<std::string> name_extension_lower(std::string_view name) {
  auto ext = name_extension(name);
  if (!ext) return std::nullopt;
  return core::text::ascii_lower(*ext);
}

std::optional<std::string> case_stem(std::string_view name) {
  if (name.starts_with('<')) return std::nullopt;
  auto component = last_path_component(name);
  if (component) {
    std::size_t dot = extension_dot(*component);
    // A trailing dot still counts: "case." gives "case", though name_extension returns none for
    // it.
    if (dot != std::string_view::npos) {
      std::string_view stem = component->substr(0, dot);
      if (!core::text::is_valid_utf8(stem)) return std::nullopt;
      return std::string(stem);
    }
  }
  // Folders stay in the hint here: "dir/case9" is returned whole, where file_stem gives "case9".
  if (!core::text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> file_stem(std::string_view name) {
  auto component = last_path_component(name);
  if (!component) return std::nullopt;
  std::size_t dot = extension_dot(*component);
  std::string_view stem = dot == std::string_view::npos ? *component : component->substr(0, dot);
  if (!core::text::is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

bool is_geo_sidecar_name(std::string_view name) {
  constexpr std::string_view kSuffix = "geo.json";
  std::string lower = core::text::ascii_lower(name);
  if (lower == kSuffix) return true;
  // A longer name has a character before the suffix, so the index below cannot wrap. "x-geo.json"
  // has 10 characters, 8 of them suffix, so index 1, the '-', decides; "mygeo.json" fails on 'y'.
  if (lower.size() <= kSuffix.size() || !std::string_view(lower).ends_with(kSuffix)) return false;
  char before = lower[lower.size() - kSuffix.size() - 1];
  return before == '-' || before == '.' || before == '/' || before == '\\' || before == '_';
}

}  // namespace kelvane::tx::format
