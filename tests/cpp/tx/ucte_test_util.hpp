// Building UCTE-DEF records column by column for tests.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tx/format/ucte/writer.hpp"

namespace kelvane::testing {

// A record line: texts placed at 1-based columns.
inline std::string rec(std::initializer_list<std::pair<std::size_t, std::string_view>> fields) {
  std::string line;
  for (const auto& [col, text] : fields) tx::format::ucte::place_text(line, col, text);
  return line;
}

// A node record: code, type code and the first numbers of the record
// (voltage, loads, generation, limits), blank where the text is empty.
inline std::string node(std::string_view code, std::string_view type, std::string_view u = "",
                        std::string_view pl = "", std::string_view ql = "",
                        std::string_view pg = "", std::string_view qg = "",
                        std::string_view pmin = "", std::string_view pmax = "",
                        std::string_view qmin = "", std::string_view qmax = "") {
  return rec({{1, code},
              {23, "0"},
              {25, type},
              {27, u},
              {34, pl},
              {42, ql},
              {50, pg},
              {58, qg},
              {66, pmin},
              {74, pmax},
              {82, qmin},
              {90, qmax}});
}

}  // namespace kelvane::testing
