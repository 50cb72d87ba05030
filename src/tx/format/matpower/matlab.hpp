// Scanning of MATPOWER case text: the MATLAB subset that case files use.
//
// A MATPOWER case is a MATLAB function that assigns matrices to the fields of
// a struct `mpc`. This scanner is not a MATLAB interpreter: it finds the
// assignments `mpc.<name> = <value>` line by line, reads numeric matrices row
// by row and hands each row to a sink, and reads the scalar baseMVA and the
// bus-name cell array. Every position is a byte offset into the case text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx::format::matpower {

// A half-open byte range [start, end) of the case text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One assignment `mpc.<name> = ...` found by the block scan.
struct MatpowerBlock {
  std::string_view name;  // the identifier after "mpc."
  std::string_view text;  // raw text from the first byte of its first line to
                          // the end of the content of its last line
  std::size_t start = 0;  // offset of `text` in the case text
  // How many ';' `text` holds, when the block scan counted them as it
  // passed over the text (kUncounted else).
  std::size_t semicolons = kUncounted;
  static constexpr std::size_t kUncounted = ~std::size_t{0};
};

// The text of `line` before its comment. A '%' outside a quoted run starts a
// comment; an apostrophe or double quote opens a run that only the same
// character closes (so a transpose apostrophe quotes the rest of the line).
std::string_view strip_comment(std::string_view line);

// The case name: the stem when given, else the function name of the first
// "function ... = name" line, else "case".
std::string case_name(std::string_view text, std::optional<std::string_view> stem);

// Every assignment to a field of mpc, in text order.
std::vector<MatpowerBlock> scan_blocks(std::string_view text);
// The same scan taking every line by the general rules; the reference the
// passing over of plain lines is checked against.
std::vector<MatpowerBlock> scan_blocks_by_lines(std::string_view text);

// The first block whose name equals `name` exactly, or null.
const MatpowerBlock* find_block(const std::vector<MatpowerBlock>& blocks, std::string_view name);
const MatpowerBlock* find_bus_name_block(const std::vector<MatpowerBlock>& blocks);

// A strict matrix number: a decimal literal, "Inf"/"inf" with an optional sign,
// or "NaN"/"nan". Anything else is no number.
std::optional<double> parse_number(std::string_view token);

// A constant arithmetic cell such as "135/sqrt(3)" or "50/3": numbers, the
// operators + - * / ^, parentheses, sqrt and pi. Only text holding one of
// '*', '/', '^' or '(' is taken as an expression; anything else is none.
std::optional<double> eval_constant(std::string_view text);

// The permissive number grammar of the baseMVA scalar: optional sign, then a
// decimal literal or inf/infinity/nan in any letter case.
std::optional<double> parse_float_lenient(std::string_view text);

// Outcome of reading a baseMVA block.
struct BaseMvaOutcome {
  enum class Kind { Value, Missing, BadFloat } kind = Kind::Missing;
  double value = 0.0;
  std::string text;  // the unparseable value text for BadFloat
};
BaseMvaOutcome read_base_mva(const MatpowerBlock& block);

// Receives the rows of one matrix in order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Room for about `rows` rows; a hint only.
  virtual void reserve(std::size_t rows) = 0;
  // One non-empty row; `index` counts completed rows from 0. Returns false to
  // stop the read (the sink keeps its own failure).
  virtual bool row(std::span<const double> values, std::size_t index) = 0;
};

struct MatrixOutcome {
  enum class Kind { Ok, BadFloat, UnbalancedBrackets, Stopped } kind = Kind::Ok;
  std::size_t row = 0;   // the row being read at a BadFloat
  std::string token;     // the offending token of a BadFloat
  std::size_t rows = 0;  // rows completed
};

// Reads the numeric matrix of `block` into `sink`. `range` is set to the
// location of a failure (the row being built, the row and line holding a bad
// token, the whole block for unbalanced brackets) and cleared on success.
// `min_width` only bounds the initial reservation.
MatrixOutcome read_matrix(const MatpowerBlock& block, RowSink& sink,
                          std::optional<ByteRange>& range, std::size_t min_width = 1);
// The same read taking every line by the general rules; the reference the
// one-pass reading of plain lines is checked against.
MatrixOutcome read_matrix_by_lines(const MatpowerBlock& block, RowSink& sink,
                                   std::optional<ByteRange>& range, std::size_t min_width = 1);

// The quoted texts of `text` in order; a doubled quote inside a quoted text
// stands for one quote character; an unterminated one runs to the end.
std::vector<std::string> locate(std::string_view text);

// "baseMVA", "gencost", "storage" or "version" for exactly those names, else
// "(unknown)".
std::string_view section_name(std::string_view name);

}  // namespace kelvane::tx::format::matpower
