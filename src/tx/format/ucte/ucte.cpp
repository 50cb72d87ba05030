/*
 * Translates between the one-character codes of UCTE-DEF and the network's countries, energy
 * sources and voltage levels, and builds the text forms of element identifiers. The node code
 * check leans on the country lookup, which reads a table built at compile time. Functions that
 * read node codes index bytes directly when the code is eight ASCII bytes, and otherwise go
 * through FixedLine to find characters. No mutable state is kept, so calls can come in any order.
 */
#include "tx/format/ucte/ucte.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvane::tx::format::ucte {

namespace {

struct CountryLetter {
  char letter;
  std::string_view code;
};

// The country letters, in the order of their countries.
constexpr std::array<CountryLetter, 37> kCountries{{
    {'O', "AT"}, {'A', "AL"}, {'B', "BE"}, {'V', "BG"}, {'W', "BA"}, {'3', "BY"}, {'S', "CH"},
    {'C', "CZ"}, {'D', "DE"}, {'K', "DK"}, {'E', "ES"}, {'F', "FR"}, {'5', "GB"}, {'G', "GR"},
    {'M', "HU"}, {'H', "HR"}, {'I', "IT"}, {'1', "LU"}, {'6', "LT"}, {'2', "MA"}, {'7', "MD"},
    {'Y', "MK"}, {'9', "NO"}, {'N', "NL"}, {'P', "PT"}, {'Z', "PL"}, {'R', "RO"}, {'4', "RU"},
    {'8', "SE"}, {'Q', "SK"}, {'L', "SI"}, {'T', "TR"}, {'U', "UA"}, {'0', "ME"}, {'J', "RS"},
    {'_', "KS"}, {'X', "XX"},
}};

// Slot c - '0' for the characters "0" to "_": the record number plus one,
// 0 for the characters that name no country.
constexpr std::array<std::uint8_t, 48> kSlots = [] {
  std::array<std::uint8_t, 48> slots{};
  for (std::size_t i = 0; i < kCountries.size(); ++i) {
    // 'O' is record 0 and lands in slot 31 as 1; '_' lands in slot 47, the last one. The plus one
    // keeps record 0 apart from an empty slot.
    slots[static_cast<std::size_t>(kCountries[i].letter - '0')] = static_cast<std::uint8_t>(i + 1);
  }
  return slots;
}();

}  // namespace

std::optional<std::string_view> country_of_code_char(char32_t c) {
  if (c < U'0' || c - U'0' >= kSlots.size()) return std::nullopt;
  const std::uint8_t slot = kSlots[c - U'0'];
  if (slot == 0) return std::nullopt;
  return kCountries[slot - 1u].code;
}

network::EnergySource energy_source_of_plant(char letter) {
  using network::EnergySource;
  switch (letter) {
    case 'H':
      return EnergySource::hydro;
    case 'N':
      return EnergySource::nuclear;
    case 'W':
      return EnergySource::wind;
    case 'L':
    case 'C':
    case 'G':
    case 'O':
      return EnergySource::thermal;
    default:
      return EnergySource::other;
  }
}

// Not an exact inverse of energy_source_of_plant: 'L', 'G' and 'O' read as thermal and come back
// as 'C'.
char plant_of_energy_source(network::EnergySource source) {
  using network::EnergySource;
  switch (source) {
    case EnergySource::hydro:
      return 'H';
    case EnergySource::nuclear:
      return 'N';
    case EnergySource::wind:
      return 'W';
    case EnergySource::thermal:
      return 'C';
    default:
      return 'F';
  }
}

namespace {

// Whether a text is eight ASCII bytes: then bytes are characters.
bool eight_ascii(std::string_view code) {
  if (code.size() != 8) return false;
  std::uint64_t w;
  std::memcpy(&w, code.data(), 8);
  // The mask picks the top bit of each byte, so the byte order of the machine does not matter.
  return (w & 0x8080'8080'8080'8080ULL) == 0;
}

}  // namespace

bool is_node_code(std::string_view code) {
  if (eight_ascii(code)) {
    return country_of_code_char(static_cast<unsigned char>(code[0])) && code[6] >= '0' &&
           code[6] <= '9';
  }
  // With multi-byte characters the seventh character need not be byte 6, so positions are counted
  // in characters.
  const FixedLine chars(code);
  if (chars.chars() != 8) return false;
  const std::string_view first = chars.at(1);
  const std::string_view seventh = chars.at(7);
  return first.size() == 1 && country_of_code_char(static_cast<unsigned char>(first[0])) &&
         seventh.size() == 1 && seventh[0] >= '0' && seventh[0] <= '9';
}

int level_digit(std::string_view code) {
  if (eight_ascii(code)) return code[6] >= '0' && code[6] <= '9' ? code[6] - '0' : 1;
  const FixedLine chars(code);
  const std::string_view seventh = chars.at(7);
  return seventh.size() == 1 && seventh[0] >= '0' && seventh[0] <= '9' ? seventh[0] - '0' : 1;
}

std::string element_display(const ElementId& id) {
  std::string out;
  out.reserve(id.node1.size() + id.node2.size() + 3);
  out += id.node1;
  out += ' ';
  out += id.node2;
  out += ' ';
  out += id.order;
  return out;
}

std::string element_key(const ElementId& id) {
  std::string key;
  key.reserve(id.node1.size() + id.node2.size() + 2);
  // The length of node 1 marks where it ends: without it "AB" with "C" and "A" with "BC" would
  // give one key.
  key += static_cast<char>(id.node1.size());
  key += id.node1;
  key += id.node2;
  key += id.order;
  return key;
}

network::ExtraValue number_extra(double value) {
  if (!std::isfinite(value)) return network::ExtraValue(nullptr);
  return network::ExtraValue(value);
}

int level_of_kv(double kv) {
  // Written as a negation so that NaN also takes digit 1.
  if (!(kv > 0)) return 1;
  if (kv < 27.0) return 7;
  if (kv > 750.0) return 0;
  int best = 0;
  double best_d = std::fabs(kv - kLevelKv[0]);
  // The digits do not follow voltage order (8 is 330 kV), so the whole table is scanned. 132 kV is
  // 12 from 120 and 18 from 150, giving 4.
  for (int d = 1; d < 10; ++d) {
    const double dist = std::fabs(kv - kLevelKv[static_cast<std::size_t>(d)]);
    // Strictly less, so a tie keeps the lower digit: 185 kV is 35 from both 220 and 150 and gives
    // 2.
    if (dist < best_d) {
      best = d;
      best_d = dist;
    }
  }
  return best;
}

}  // namespace kelvane::tx::format::ucte
