// The RAWX tables that map onto RAW sections: field lists in record order,
// the fields written quoted, and the RAW section each one-line table reads
// from. Declared once; the reader renders rows into record lines with these
// lists and the writer turns record lines back into rows.
#pragma once

#include <string_view>
#include <vector>

namespace kelvane::tx::format::psse_rawx {

using FieldList = std::vector<std::string_view>;

struct LineTable {
  std::string_view name;     // RAWX table
  std::string_view section;  // RAW section name (upper case)
  FieldList fields;
  FieldList string_fields;
};

// The one-line tables: those of the network's records in section order of a
// revision 35 case (bus to swshunt), then `facts`.
const std::vector<LineTable>& line_tables();
const LineTable& line_table(std::string_view name);

// The 27 fields of transformer winding n (1 to 3).
FieldList winding_fields(int n);
// Transformer record lines 1 and 2, and every known transformer field (114).
const FieldList& transformer_line1();
const FieldList& transformer_line2();
const FieldList& transformer_fields();
inline const FieldList kTransformerStrings{"ckt", "name", "vecgrp"};

// Two-terminal DC record lines and all 48 fields.
const FieldList& dc_line1();
const FieldList& dc_rectifier();
const FieldList& dc_inverter();
const FieldList& dc_fields();
inline const FieldList kDcLine1Strings{"name", "met"};
inline const FieldList kDcRectifierStrings{"idr"};
inline const FieldList kDcInverterStrings{"idi"};
inline const FieldList kDcStrings{"name", "met", "idr", "idi"};

// VSC DC line record lines (the converter lines of revision 35) and all 43
// fields.
const FieldList& vsc_line1();
const FieldList& vsc_converter(int n);  // n = 1 or 2
const FieldList& vsc_fields();
inline const FieldList kVscStrings{"name"};
inline const FieldList kVscConverterStrings{};

}  // namespace kelvane::tx::format::psse_rawx
