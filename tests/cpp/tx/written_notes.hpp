// A writer's output with the notes of the report it filled, rendered as the
// emit road renders them (its own notes, then its losses), for tests that
// look at both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::testing {

template <class Out>
struct Noted {
  Out out;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// `write(report)`'s output and the report's notes under `family`.
template <class Write>
auto noted(const core::diagnostic::WriterFamily& family, Write&& write) {
  tx::format::LossReport report;
  auto out = write(report);
  Noted<decltype(out)> result{std::move(out), {}};
  report.render(family, result.notes);
  return result;
}

// A text writer's text and its report's notes.
struct WrittenText {
  std::string text;
  std::vector<core::diagnostic::Diagnostic> notes;
};

template <class Write>
WrittenText written_text(const core::diagnostic::WriterFamily& family, Write&& write) {
  auto w = noted(family, write);
  return WrittenText{std::move(w.out.text), std::move(w.notes)};
}

// The same for a writer that may fail: its error, else its text and notes.
template <class Write>
tx::TxResult<WrittenText> written_text_or_error(const core::diagnostic::WriterFamily& family,
                                                Write&& write) {
  auto w = noted(family, write);
  if (!w.out.ok()) return std::move(w.out).error();
  return WrittenText{std::move(w.out.value().text), std::move(w.notes)};
}

}  // namespace kelvane::testing
