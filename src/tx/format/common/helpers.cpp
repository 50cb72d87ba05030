#include "tx/format/common/helpers.hpp"

#include <algorithm>

#include "core/ident/ident.hpp"
#include "core/output/paths.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::format {

std::string replace_line_breaks(std::string text, std::initializer_list<char32_t> listed,
                                char32_t replacement) {
  auto replaced = core::text::replace_line_breaks(text, listed, replacement);
  return replaced ? std::move(*replaced) : std::move(text);
}

core::Result<core::format::FormatId> parse_format_id(std::string_view text) {
  return core::format::FormatId::parse(text);
}

core::Result<std::string> time_point_label(std::string label) {
  auto checked = core::ident::check_time_point_label(std::move(label));
  if (checked.ok()) checked->shrink_to_fit();
  return checked;
}

core::Result<std::string> artifact_path_from_string(std::string path) {
  return core::output::artifact_path(std::move(path));
}

core::Result<std::string> artifact_path_from_str(std::string_view path) {
  return core::output::artifact_path(std::string(path));
}

namespace {

std::string line_text(std::uint64_t line, std::string_view message) {
  std::string out = "line ";
  out += std::to_string(line);
  out += ": ";
  out += message;
  return out;
}

}  // namespace

namespace ucte {
TxError line_error(std::uint64_t line, std::string message) {
  return TxError::format_read("UCTE-DEF .uct", line_text(line, message));
}
TxError line_error_str(std::uint64_t line, std::string_view message) {
  return TxError::format_read("UCTE-DEF .uct", line_text(line, message));
}
}  // namespace ucte

namespace powerworld::aux {
TxError line_error(std::string message, std::uint64_t a, std::uint64_t b) {
  return TxError::format_read("PowerWorld .aux", line_text(std::min(a, b), message));
}
TxError line_error_str(std::string_view message, std::uint64_t a, std::uint64_t b) {
  return TxError::format_read("PowerWorld .aux", line_text(std::min(a, b), message));
}
}  // namespace powerworld::aux

namespace pandapower {
TxError read_error(std::string_view message) {
  return TxError::format_read("pandapower JSON", std::string(message));
}
}  // namespace pandapower

namespace xiidm {
TxError read_error(std::string_view message) {
  return TxError::format_read("XIIDM XML", std::string(message));
}
}  // namespace xiidm

namespace pypsa {
TxError no_snapshots_error() {
  return TxError::format_read("PyPSA CSV", "`snapshots.csv` states no snapshots");
}
}  // namespace pypsa

namespace rawx {

TxError substation_error(std::string_view message) {
  return TxError::format_read("PSS/E RAWX 35", std::string(message));
}

namespace {
TxResult<network::ComponentId> wrap(core::Result<network::ComponentId> r) {
  if (r.ok()) return std::move(r).value();
  return substation_error(r.error().fmt_display());
}
}  // namespace

TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local_id) {
  return wrap(network::ComponentId::create(component_type, local_id));
}

TxResult<network::ComponentId> component_id_from_strings(std::string_view component_type,
                                                         std::string local_id) {
  return wrap(network::ComponentId::from_strings(component_type, std::move(local_id)));
}

}  // namespace rawx

}  // namespace kelvane::tx::format
