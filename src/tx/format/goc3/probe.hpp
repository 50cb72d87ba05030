// The quick look at a GO Challenge 3 document that tells a problem file and
// a solution file from other JSON, and the format's driver: it identifies a
// folder holding such a file. The documents themselves are read above the
// transmission layer.
#pragma once

#include "core/error/error.hpp"
#include "core/source/source.hpp"

namespace kelvane::tx::format::goc3 {

// What a quick look at a JSON document tells about GO Challenge 3: which of
// the four top-level members hold a value other than null.
struct Goc3DocumentProbe {
  bool not_a_document = false;  // valid JSON of another shape
  bool network = false;
  bool time_series_input = false;
  bool reliability = false;
  bool time_series_output = false;

  bool is_problem() const { return !not_a_document && network && time_series_input && reliability; }
  bool is_solution() const { return !not_a_document && time_series_output; }
};

// Probes one buffer (one byte-order mark skipped). A syntax error, the end
// of the text or trailing text is PARSE.GOC3.MALFORMED "<name>: <error>".
core::Result<Goc3DocumentProbe> probe_goc3_document(const core::source::AcquiredBuffer& buffer);


}  // namespace kelvane::tx::format::goc3
