#include "core/uuid/uuid.hpp"

// The plain digest calls: the one-shot call looks the algorithm up under a
// lock on every identity.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include <string>

namespace kelvane::core::uuid {

Uuid uuid5(const Uuid& ns, std::initializer_list<std::string_view> name_parts) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, ns.data(), ns.size());
  for (std::string_view part : name_parts) SHA1_Update(&ctx, part.data(), part.size());
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &ctx);
  Uuid u;
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = digest[i];
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

Uuid uuid5(const Uuid& ns, std::string_view name) {
  return uuid5(ns, {name});
}

const Uuid& kelvane_namespace() {
  static const Uuid ns = uuid5(kUrlNamespace, kKelvaneUrl);
  return ns;
}

void append_text(std::string& out, const Uuid& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Formatted in place and appended once: a string grown a character at a
  // time costs more than the digits.
  char text[36];
  char* p = text;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[u[i] >> 4];
    *p++ = kHex[u[i] & 0x0F];
  }
  out.append(text, sizeof text);
}

std::string to_text(const Uuid& u) {
  std::string out;
  out.reserve(36);
  append_text(out, u);
  return out;
}

std::string name_uuid(std::string_view name) {
  return to_text(uuid5(kelvane_namespace(), name));
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with hyphens exactly at 8, 13, 18 and 23 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view t, bool hyphenated) {
  Uuid u{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (t[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(t[i]);
    if (v < 0) return std::nullopt;
    u[digit / 2] = static_cast<std::uint8_t>(u[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return u;
}

}  // namespace

std::optional<Uuid> parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

}  // namespace kelvane::core::uuid
