// The shared JSON layer: pull reader, value trees, typed mapping, writers.
//
// Decisions that hold for every caller:
// - Nesting: one allowance of 128 per document; at most 127 arrays and
//   objects read into values may be open at once, the 128th fails with
//   "recursion limit exceeded". Skipped values take none and nest freely.
// - Skipping checks the grammar only: no number range, no UTF-8 check of raw
//   bytes inside skipped strings, \u escapes need only four hex digits.
// - Numbers parsed from text are always finite ("number out of range"
//   beyond the largest double; the JIIDM value reader says "JSON number is
//   not finite"). Trees built in memory may hold non-finite floats; each
//   writer applies its policy (null, or the strings "NaN", "Infinity",
//   "-Infinity", which the stored-float readers accept back).
// - Found floats in failure texts ("floating point `x`") use the positional
//   form with ".0" for decimal exponents in [-5, 15] and the exponent form
//   without "+" otherwise; "-0" is "-0.0". Found strings use the quoted text
//   form of messages. A found null is "null", or "unit value" for readers
//   that ask for it.
// - Writers that only ask for "a decimal point or an exponent" use the
//   generic float form (exponent below 1e-6 or from 1e21); the stored
//   document (Ir) and the GO Challenge 3 solution (Goc3) have their own.
// - Positions: a failure at a byte is placed just behind it, at the end of
//   the text at its length; line = 1 + line feeds before, column = bytes
//   since the last line feed. Failures on trees carry none (line 0).
#pragma once

#include "core/json/error.hpp"
#include "core/json/float_text.hpp"
#include "core/json/mapping.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
