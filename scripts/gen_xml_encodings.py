#!/usr/bin/env python3
"""Writes src/core/xml/encoding_tables.cpp: the encoding labels of the WHATWG
Encoding Standard and the high halves (bytes 0x80 to 0xFF) of its 28
single-byte encodings. Run from the repository root; the output is committed.

The tables start from Python's codecs and apply the standard's differences:
windows-* code pages map their undefined bytes 0x80-0x9F to the C1 controls,
and a few code points of KOI8-U, windows-1255 and x-mac-cyrillic differ."""

import codecs
import pathlib

LABELS = {
    '866': 'IBM866',
    'ansi_x3.4-1968': 'windows-1252',
    'arabic': 'ISO-8859-6',
    'ascii': 'windows-1252',
    'asmo-708': 'ISO-8859-6',
    'big5': 'Big5',
    'big5-hkscs': 'Big5',
    'chinese': 'GBK',
    'cn-big5': 'Big5',
    'cp1250': 'windows-1250',
    'cp1251': 'windows-1251',
    'cp1252': 'windows-1252',
    'cp1253': 'windows-1253',
    'cp1254': 'windows-1254',
    'cp1255': 'windows-1255',
    'cp1256': 'windows-1256',
    'cp1257': 'windows-1257',
    'cp1258': 'windows-1258',
    'cp819': 'windows-1252',
    'cp866': 'IBM866',
    'csbig5': 'Big5',
    'cseuckr': 'EUC-KR',
    'cseucpkdfmtjapanese': 'EUC-JP',
    'csgb2312': 'GBK',
    'csibm866': 'IBM866',
    'csiso2022jp': 'ISO-2022-JP',
    'csiso2022kr': 'replacement',
    'csiso58gb231280': 'GBK',
    'csiso88596e': 'ISO-8859-6',
    'csiso88596i': 'ISO-8859-6',
    'csiso88598e': 'ISO-8859-8',
    'csiso88598i': 'ISO-8859-8-I',
    'csisolatin1': 'windows-1252',
    'csisolatin2': 'ISO-8859-2',
    'csisolatin3': 'ISO-8859-3',
    'csisolatin4': 'ISO-8859-4',
    'csisolatin5': 'windows-1254',
    'csisolatin6': 'ISO-8859-10',
    'csisolatin9': 'ISO-8859-15',
    'csisolatinarabic': 'ISO-8859-6',
    'csisolatincyrillic': 'ISO-8859-5',
    'csisolatingreek': 'ISO-8859-7',
    'csisolatinhebrew': 'ISO-8859-8',
    'cskoi8r': 'KOI8-R',
    'csksc56011987': 'EUC-KR',
    'csmacintosh': 'macintosh',
    'csshiftjis': 'Shift_JIS',
    'csunicode': 'UTF-16LE',
    'cyrillic': 'ISO-8859-5',
    'dos-874': 'windows-874',
    'ecma-114': 'ISO-8859-6',
    'ecma-118': 'ISO-8859-7',
    'elot_928': 'ISO-8859-7',
    'euc-jp': 'EUC-JP',
    'euc-kr': 'EUC-KR',
    'gb18030': 'gb18030',
    'gb2312': 'GBK',
    'gb_2312': 'GBK',
    'gb_2312-80': 'GBK',
    'gbk': 'GBK',
    'greek': 'ISO-8859-7',
    'greek8': 'ISO-8859-7',
    'hebrew': 'ISO-8859-8',
    'hz-gb-2312': 'replacement',
    'ibm819': 'windows-1252',
    'ibm866': 'IBM866',
    'iso-10646-ucs-2': 'UTF-16LE',
    'iso-2022-cn': 'replacement',
    'iso-2022-cn-ext': 'replacement',
    'iso-2022-jp': 'ISO-2022-JP',
    'iso-2022-kr': 'replacement',
    'iso-8859-1': 'windows-1252',
    'iso-8859-10': 'ISO-8859-10',
    'iso-8859-11': 'windows-874',
    'iso-8859-13': 'ISO-8859-13',
    'iso-8859-14': 'ISO-8859-14',
    'iso-8859-15': 'ISO-8859-15',
    'iso-8859-16': 'ISO-8859-16',
    'iso-8859-2': 'ISO-8859-2',
    'iso-8859-3': 'ISO-8859-3',
    'iso-8859-4': 'ISO-8859-4',
    'iso-8859-5': 'ISO-8859-5',
    'iso-8859-6': 'ISO-8859-6',
    'iso-8859-6-e': 'ISO-8859-6',
    'iso-8859-6-i': 'ISO-8859-6',
    'iso-8859-7': 'ISO-8859-7',
    'iso-8859-8': 'ISO-8859-8',
    'iso-8859-8-e': 'ISO-8859-8',
    'iso-8859-8-i': 'ISO-8859-8-I',
    'iso-8859-9': 'windows-1254',
    'iso-ir-100': 'windows-1252',
    'iso-ir-101': 'ISO-8859-2',
    'iso-ir-109': 'ISO-8859-3',
    'iso-ir-110': 'ISO-8859-4',
    'iso-ir-126': 'ISO-8859-7',
    'iso-ir-127': 'ISO-8859-6',
    'iso-ir-138': 'ISO-8859-8',
    'iso-ir-144': 'ISO-8859-5',
    'iso-ir-148': 'windows-1254',
    'iso-ir-149': 'EUC-KR',
    'iso-ir-157': 'ISO-8859-10',
    'iso-ir-58': 'GBK',
    'iso8859-1': 'windows-1252',
    'iso8859-10': 'ISO-8859-10',
    'iso8859-11': 'windows-874',
    'iso8859-13': 'ISO-8859-13',
    'iso8859-14': 'ISO-8859-14',
    'iso8859-15': 'ISO-8859-15',
    'iso8859-2': 'ISO-8859-2',
    'iso8859-3': 'ISO-8859-3',
    'iso8859-4': 'ISO-8859-4',
    'iso8859-5': 'ISO-8859-5',
    'iso8859-6': 'ISO-8859-6',
    'iso8859-7': 'ISO-8859-7',
    'iso8859-8': 'ISO-8859-8',
    'iso8859-9': 'windows-1254',
    'iso88591': 'windows-1252',
    'iso885910': 'ISO-8859-10',
    'iso885911': 'windows-874',
    'iso885913': 'ISO-8859-13',
    'iso885914': 'ISO-8859-14',
    'iso885915': 'ISO-8859-15',
    'iso88592': 'ISO-8859-2',
    'iso88593': 'ISO-8859-3',
    'iso88594': 'ISO-8859-4',
    'iso88595': 'ISO-8859-5',
    'iso88596': 'ISO-8859-6',
    'iso88597': 'ISO-8859-7',
    'iso88598': 'ISO-8859-8',
    'iso88599': 'windows-1254',
    'iso_8859-1': 'windows-1252',
    'iso_8859-15': 'ISO-8859-15',
    'iso_8859-1:1987': 'windows-1252',
    'iso_8859-2': 'ISO-8859-2',
    'iso_8859-2:1987': 'ISO-8859-2',
    'iso_8859-3': 'ISO-8859-3',
    'iso_8859-3:1988': 'ISO-8859-3',
    'iso_8859-4': 'ISO-8859-4',
    'iso_8859-4:1988': 'ISO-8859-4',
    'iso_8859-5': 'ISO-8859-5',
    'iso_8859-5:1988': 'ISO-8859-5',
    'iso_8859-6': 'ISO-8859-6',
    'iso_8859-6:1987': 'ISO-8859-6',
    'iso_8859-7': 'ISO-8859-7',
    'iso_8859-7:1987': 'ISO-8859-7',
    'iso_8859-8': 'ISO-8859-8',
    'iso_8859-8:1988': 'ISO-8859-8',
    'iso_8859-9': 'windows-1254',
    'iso_8859-9:1989': 'windows-1254',
    'koi': 'KOI8-R',
    'koi8': 'KOI8-R',
    'koi8-r': 'KOI8-R',
    'koi8-ru': 'KOI8-U',
    'koi8-u': 'KOI8-U',
    'koi8_r': 'KOI8-R',
    'korean': 'EUC-KR',
    'ks_c_5601-1987': 'EUC-KR',
    'ks_c_5601-1989': 'EUC-KR',
    'ksc5601': 'EUC-KR',
    'ksc_5601': 'EUC-KR',
    'l1': 'windows-1252',
    'l2': 'ISO-8859-2',
    'l3': 'ISO-8859-3',
    'l4': 'ISO-8859-4',
    'l5': 'windows-1254',
    'l6': 'ISO-8859-10',
    'l9': 'ISO-8859-15',
    'latin1': 'windows-1252',
    'latin2': 'ISO-8859-2',
    'latin3': 'ISO-8859-3',
    'latin4': 'ISO-8859-4',
    'latin5': 'windows-1254',
    'latin6': 'ISO-8859-10',
    'logical': 'ISO-8859-8-I',
    'mac': 'macintosh',
    'macintosh': 'macintosh',
    'ms_kanji': 'Shift_JIS',
    'shift-jis': 'Shift_JIS',
    'shift_jis': 'Shift_JIS',
    'sjis': 'Shift_JIS',
    'sun_eu_greek': 'ISO-8859-7',
    'tis-620': 'windows-874',
    'ucs-2': 'UTF-16LE',
    'unicode': 'UTF-16LE',
    'unicode-1-1-utf-8': 'UTF-8',
    'unicode20utf8': 'UTF-8',
    'unicodefeff': 'UTF-16LE',
    'unicodefffe': 'UTF-16BE',
    'us-ascii': 'windows-1252',
    'utf-16': 'UTF-16LE',
    'utf-16be': 'UTF-16BE',
    'utf-16le': 'UTF-16LE',
    'utf-8': 'UTF-8',
    'utf8': 'UTF-8',
    'visual': 'ISO-8859-8',
    'windows-1250': 'windows-1250',
    'windows-1251': 'windows-1251',
    'windows-1252': 'windows-1252',
    'windows-1253': 'windows-1253',
    'windows-1254': 'windows-1254',
    'windows-1255': 'windows-1255',
    'windows-1256': 'windows-1256',
    'windows-1257': 'windows-1257',
    'windows-1258': 'windows-1258',
    'windows-31j': 'Shift_JIS',
    'windows-874': 'windows-874',
    'windows-949': 'EUC-KR',
    'x-cp1250': 'windows-1250',
    'x-cp1251': 'windows-1251',
    'x-cp1252': 'windows-1252',
    'x-cp1253': 'windows-1253',
    'x-cp1254': 'windows-1254',
    'x-cp1255': 'windows-1255',
    'x-cp1256': 'windows-1256',
    'x-cp1257': 'windows-1257',
    'x-cp1258': 'windows-1258',
    'x-euc-jp': 'EUC-JP',
    'x-gbk': 'GBK',
    'x-mac-cyrillic': 'x-mac-cyrillic',
    'x-mac-roman': 'macintosh',
    'x-mac-ukrainian': 'x-mac-cyrillic',
    'x-sjis': 'Shift_JIS',
    'x-unicode20utf8': 'UTF-8',
    'x-user-defined': 'x-user-defined',
    'x-x-big5': 'Big5',
}

# Encodings in the order of the Encoding enum of encoding.hpp.
ENCODINGS = [
    "UTF-8", "UTF-16LE", "UTF-16BE", "x-user-defined",
    "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
    "ISO-8859-7", "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13",
    "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R", "KOI8-U", "macintosh",
    "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
    "x-mac-cyrillic",
    "GBK", "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "replacement",
]
FIRST_SINGLE_BYTE = ENCODINGS.index("IBM866")
LAST_SINGLE_BYTE = ENCODINGS.index("x-mac-cyrillic")

CODEC = {"IBM866": "cp866", "ISO-8859-8-I": "iso8859_8", "KOI8-R": "koi8_r", "KOI8-U": "koi8_u",
         "macintosh": "mac_roman", "windows-874": "cp874", "x-mac-cyrillic": "mac_cyrillic"}
PATCH = {"KOI8-U": {0xAE: 0x045E, 0xBE: 0x040E},
         "windows-1255": {0xCA: 0x05BA},
         "x-mac-cyrillic": {0xA2: 0x0490, 0xB6: 0x0491, 0xFF: 0x20AC}}


def high_half(name):
    codec = CODEC.get(name)
    if codec is None:
        codec = name.lower().replace("iso-8859-", "iso8859_").replace("windows-", "cp")
    out = []
    for b in range(0x80, 0x100):
        try:
            cp = ord(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            cp = b if name.startswith("windows-") and b < 0xA0 else 0xFFFF
        out.append(PATCH.get(name, {}).get(b, cp))
    return out


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    lines = ["// Generated by scripts/gen_xml_encodings.py; do not edit.", "// clang-format off",
             '#include "core/xml/encoding.hpp"', "", "namespace kelvane::core::xml::detail {", "",
             "const EncodingName kEncodingNames[] = {"]
    lines += [f'    {{"{n}"}},' for n in ENCODINGS]
    lines += ["};", "", "const LabelEntry kLabels[] = {"]
    for label, name in sorted(LABELS.items()):
        lines.append(f'    {{"{label}", static_cast<Encoding>({ENCODINGS.index(name)})}},')
    lines += ["};", f"const std::size_t kLabelCount = {len(LABELS)};", "",
              "const char16_t kSingleByteHigh[][128] = {"]
    for name in ENCODINGS[FIRST_SINGLE_BYTE:LAST_SINGLE_BYTE + 1]:
        vals = high_half(name)
        lines.append(f"    // {name}")
        lines.append("    {")
        for i in range(0, 128, 8):
            lines.append("        " + " ".join(f"0x{v:04X}," for v in vals[i:i + 8]))
        lines.append("    },")
    lines += ["};", "", "}  // namespace kelvane::core::xml::detail", ""]
    (root / "src/core/xml/encoding_tables.cpp").write_text("\n".join(lines))


if __name__ == "__main__":
    main()
