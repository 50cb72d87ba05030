#pragma once
// Text forms of the one-byte enumerations of the network records.
//
// Each enumeration declares its table of (value, text) pairs once, through
// `EnumTexts<E>`; `enum_text` and `enum_from_text` read that table.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvane::tx::network {

template <class E>
struct EnumTexts;  // specialised per enumeration: static constexpr `entries`

template <class E>
constexpr std::string_view enum_text(E value) {
  for (const auto& [v, t] : EnumTexts<E>::entries)
    if (v == value) return t;
  return {};
}

template <class E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [v, t] : EnumTexts<E>::entries)
    if (t == text) return v;
  return std::nullopt;
}

// The byte value of an enumeration.
template <class E>
constexpr std::uint8_t enum_byte(E value) {
  return static_cast<std::uint8_t>(value);
}

template <class E>
constexpr std::optional<E> enum_from_byte(std::uint8_t byte) {
  for (const auto& [v, t] : EnumTexts<E>::entries)
    if (static_cast<std::uint8_t>(v) == byte) return v;
  return std::nullopt;
}

}  // namespace kelvane::tx::network
