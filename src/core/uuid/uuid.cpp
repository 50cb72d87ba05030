#include "core/uuid/uuid.hpp"

// The plain digest calls: the one-shot call looks the algorithm up under a
// lock on every identity.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include <cstring>
#include <string>

namespace kelvane::core::uuid {

namespace {

Uuid from_digest(const unsigned char* digest) {
  Uuid u;
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = digest[i];
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

// Messages up to this many bytes are padded in one buffer and hashed block
// by block: names are short, and the streaming calls cost more than the
// compression of their one or two blocks.
constexpr std::size_t kPaddedBytes = 192;
constexpr std::size_t kInlineMessage = kPaddedBytes - 9;

Uuid uuid5_streamed(const Uuid& ns, std::initializer_list<std::string_view> name_parts) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, ns.data(), ns.size());
  for (std::string_view part : name_parts) SHA1_Update(&ctx, part.data(), part.size());
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &ctx);
  return from_digest(digest);
}

}  // namespace

Uuid uuid5(const Uuid& ns, std::initializer_list<std::string_view> name_parts) {
  std::size_t length = ns.size();
  for (std::string_view part : name_parts) length += part.size();
  if (length > kInlineMessage) return uuid5_streamed(ns, name_parts);
  // The message, the 0x80 marker, zeros, and its bit length (big-endian)
  // in the last eight bytes of the last block.
  unsigned char block[kPaddedBytes];
  std::memcpy(block, ns.data(), ns.size());
  std::size_t at = ns.size();
  for (std::string_view part : name_parts) {
    if (!part.empty()) std::memcpy(block + at, part.data(), part.size());
    at += part.size();
  }
  const std::size_t total = (length + 8) / 64 * 64 + 64;
  block[at++] = 0x80;
  std::memset(block + at, 0, total - 8 - at);
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) block[total - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (std::size_t b = 0; b < total; b += 64) SHA1_Transform(&ctx, block + b);
  const SHA_LONG words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  unsigned char digest[SHA_DIGEST_LENGTH];
  for (int w = 0; w < 5; ++w)
    for (int i = 0; i < 4; ++i)
      digest[4 * w + i] = static_cast<unsigned char>(words[w] >> (24 - 8 * i));
  return from_digest(digest);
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
