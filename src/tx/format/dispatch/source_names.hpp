// What the read road learns from a source's name: the last path component,
// its extension, the case-name hint handed to the text readers, and the
// sidecar naming of geographic layers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::tx::format {

// The last ordinary component of a "/"-separated name: empty components and
// "." are passed over; none when there is no component or the last is "..".
std::optional<std::string_view> last_path_component(std::string_view name);

// The text after the last '.' of the last component, when that '.' is not
// the component's first character; none when there is no such text, when it
// is empty or when it is not valid UTF-8.
std::optional<std::string_view> name_extension(std::string_view name);
// The same, with ASCII letters lower-cased.
std::optional<std::string> name_extension_lower(std::string_view name);

// The case-name hint of the transmission readers: none for a name beginning
// with '<'; the last component without its extension when it has one (none
// when that is not valid UTF-8); otherwise the whole name.
std::optional<std::string> case_stem(std::string_view name);

// The last component without its extension, or the whole component when it
// has none (a leading dot starts no extension); none when there is no
// component or the stem is not valid UTF-8.
std::optional<std::string> file_stem(std::string_view name);

// A geographic sidecar by its name: "geo.json", or a name ending in
// "geo.json" right after one of '-', '.', '/', '\' or '_' (ASCII letter case
// ignored).
bool is_geo_sidecar_name(std::string_view name);

}  // namespace kelvane::tx::format
