/*
 * Adapts the core text, identifier and path checks to the format readers and writers, and builds
 * their labelled read errors.
 */
#include "tx/format/common/helpers.hpp"

#include "core/ident/ident.hpp"
#include "core/output/paths.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::format {

std::string replace_line_breaks(std::string text, std::initializer_list<char32_t> listed,
                                char32_t replacement) {
  auto replaced = core::text::replace_line_breaks(text, listed, replacement);
  // An empty result means nothing had to be replaced, so the caller's string is moved out rather
  // than copied.
  return replaced ? std::move(*replaced) : std::move(text);
}

core::Result<core::ident::FormatId> parse_format_id(std::string_view text) {
  return core::ident::FormatId::parse(text);
}

core::Result<std::string> time_point_label(std::string label) {
  auto checked = core::ident::check_time_point_label(std::move(label));
  // Only a label that passed the check exists to be shrunk; a failed result is returned with its
  // error untouched.
  if (checked.ok()) checked->shrink_to_fit();
  return checked;
}

core::Result<std::string> artifact_path_from_string(std::string path) {
  return core::output::artifact_path(std::move(path));
}

core::Result<std::string> artifact_path_from_str(std::string_view path) {
  return core::output::artifact_path(std::string(path));
}

TxError line_error(std::string_view label, std::uint64_t line, std::string_view message) {
  std::string out = "line ";
  out += std::to_string(line);
  out += ": ";
  out += message;
  return TxError::format_read(std::string(label), std::move(out));
}

TxResult<network::ComponentId> labelled_id(std::string_view label,
                                           core::Result<network::ComponentId> id) {
  // The result is taken by value, so a good identity can be moved out of it.
  if (id.ok()) return std::move(id).value();
  return TxError::format_read(std::string(label), id.error().fmt_display());
}

}  // namespace kelvane::tx::format
