// Name-based (version 5, SHA-1) UUIDs and the four accepted UUID text forms.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// The standard URL namespace (6ba7b811-9dad-11d1-80b4-00c04fd430c8).
inline constexpr Uuid kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The URL whose version 5 UUID (in the URL namespace) is Kelvane's own
// namespace. It is also the modeling authority Kelvane writes into CGMES
// headers; changing it changes every generated identity.
inline constexpr std::string_view kKelvaneUrl = "https://kelvane.org/cgmes";

// The version 5 UUID of `name` (its bytes as given) in `ns`.
Uuid uuid5(const Uuid& ns, std::string_view name);
// The same for a name given in consecutive parts (no joined copy is made).
Uuid uuid5(const Uuid& ns, std::initializer_list<std::string_view> name_parts);

// Kelvane's namespace: uuid5(kUrlNamespace, kKelvaneUrl), computed once
// (thread-safe).
const Uuid& kelvane_namespace();

// The 36-character hyphenated text with lower-case digits (8-4-4-4-12).
std::string to_text(const Uuid& u);
void append_text(std::string& out, const Uuid& u);

// The hyphenated text of uuid5(kelvane_namespace(), name).
std::string name_uuid(std::string_view name);

// Parses one of the four accepted forms, digits of either case: 32
// hexadecimal digits; the hyphenated 8-4-4-4-12 form; that form in braces;
// that form behind "urn:uuid:" (exact case). Anything else gives nothing.
std::optional<Uuid> parse(std::string_view text);
inline bool is_uuid_text(std::string_view text) {
  return parse(text).has_value();
}

}  // namespace kelvane::core::uuid
