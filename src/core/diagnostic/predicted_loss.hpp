// Losses a read predicts: content a reader did not model, kept only where a
// later write can carry it (an echo of the source, or a fresh write of the
// source's own format). The reader's finding stays as it is; a write that
// carries the content withdraws the prediction (adds nothing), and one that
// drops it confirms it with a note of its own, after its other notes.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/info.hpp"

namespace kelvane::core::diagnostic {

// Which writes carry what a predicting finding names.
enum class PredictionCarrier : std::uint8_t {
  Echo,        // only an unchanged echo of the retained source
  SameFormat,  // any write of the source's own format (the content sits in extras it replays)
};

// The carrier of a read finding that predicts a loss on write, or none when
// the finding predicts none: READ.PSSE.SECTION_UNSUPPORTED, and the
// RETAINED_SOURCE_ONLY findings of the readers whose content survives in the
// retained source only (IEEE CDF, PowerWorld, Vexil, UCTE: echo; UCTE's
// special transformer descriptions, which its fresh output replays from the
// extras: same format), and the IIDM findings of what a fresh XIIDM output
// omits or an element not mapped (echo).
std::optional<PredictionCarrier> predicted_loss_carrier(const Diagnostic& finding);

// Confirms the predictions of `read` that a write drops: the write of
// `family` ("EMIT.<SUBJECT>.<KIND>"), an echo of the source when `echo`.
// One RECORD_DROPPED warning of the family per prediction, in read order,
// appended to `out`: "dropped by this write (predicted on reading as <code>):
// <the finding's message>". A write that carries the content adds nothing.
void confirm_predicted_losses(std::span<const Diagnostic> read, const WriterFamily& family,
                              bool echo, std::vector<Diagnostic>& out);

}  // namespace kelvane::core::diagnostic
