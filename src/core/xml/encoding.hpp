// Character encodings of XML input: UTF-8, the labels of the WHATWG Encoding
// Standard and fatal decoding of its single-byte encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core::xml {

// In the order of scripts/gen_xml_encodings.py.
enum class Encoding : std::uint8_t {
  Utf8,
  Utf16Le,
  Utf16Be,
  XUserDefined,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
};

// The canonical name ("UTF-8", "windows-1252", "x-user-defined", ...).
std::string_view encoding_name(Encoding e);

// Whether each byte is one character: the 28 single-byte tables and
// x-user-defined.
bool is_single_byte(Encoding e);

// The encoding a label names, by the standard's rule: ASCII white space
// around the label is removed and ASCII letters compare without case. So
// "ISO-8859-1", "latin1" and "us-ascii" name windows-1252. Unknown labels
// give nothing.
std::optional<Encoding> encoding_for_label(std::string_view label);

// Decodes `bytes` into UTF-8, appending to `out`. UTF-8 input is validated;
// single-byte input is mapped byte by byte. Fails (false) on the first
// invalid sequence or unmapped byte, setting `fault_index` to its offset.
// Multi-byte encodings other than UTF-8 are not decoded (false at 0).
bool decode_append(Encoding e, std::string_view bytes, std::string& out, std::size_t& fault_index);

namespace detail {
struct EncodingName {
  std::string_view name;
};
struct LabelEntry {
  std::string_view label;
  Encoding encoding;
};
extern const EncodingName kEncodingNames[];
extern const LabelEntry kLabels[];
extern const std::size_t kLabelCount;
extern const char16_t kSingleByteHigh[][128];
}  // namespace detail

}  // namespace kelvane::core::xml
