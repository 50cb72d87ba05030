// The losses that many transmission writers share, reported the same way in
// every format: each note is a message under one kind of the writer's own
// family of EMIT codes ("EMIT.<FAMILY>.<KIND>", the registry's writer
// families).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format {

class LossReport;

using core::diagnostic::WriterFamily;
using core::diagnostic::WriterKind;

// The family a transmission target writes its notes under (UNSUPPORTED for
// the targets without a writer of their own).
const WriterFamily& target_family(EmitTargetKind target);

// One note of a writer: the entry of `kind` in `family`, with a message.
struct WriterNote {
  const WriterFamily* family = nullptr;
  WriterKind kind = WriterKind::FieldDropped;
  std::string message;

  const core::diagnostic::DiagnosticInfo& entry() const { return (*family)[kind]; }
  // The warning made from the entry with the message.
  core::diagnostic::Diagnostic to_diagnostic() const;
  friend bool operator==(const WriterNote&, const WriterNote&) = default;
};

// The notes added after every successful write of `target`, in their order:
// element relabeled, reference missing, base frequency, coordinates,
// dropped on write (each only for the targets that get it). A loss that
// only one writer has is that writer's own note.
std::vector<WriterNote> shared_writer_notes(const network::BalancedNetwork& net, EmitTarget target);

// The values the source left unstated (IIDM's equipment level leaves set
// points out) that a format writing a number for each writes as the read's
// default: one VALUE_DEFAULTED entry per element kind and field, counting
// the elements and naming the first.
void note_unstated_values(const network::BalancedNetwork& net, LossReport& report);

// The parts of a network that a grid exchange format cannot carry, as one
// message, or nothing when there are none.
std::optional<std::string> note_dropped_on_write(const network::BalancedNetwork& net,
                                                 std::string_view label);

// The AREAS_DROPPED message of a writer that writes no area table, or
// nothing.
std::optional<std::string> note_area_records_dropped(const network::BalancedNetwork& net,
                                                     std::string_view label, bool writes_bus_area);

// The EXTRAS_DROPPED message of a writer that replays only the extras named
// in `replayed`: how many elements state other extras, the first six keys in
// byte order and " that no <record> record holds; dropped"; nothing when no
// element states one.
std::optional<std::string> note_extras_not_replayed(const network::BalancedNetwork& net,
                                                    std::span<const std::string_view> replayed,
                                                    std::string_view record);

// One RATING_SET_DROPPED message per rating set beyond rate_a, rate_b and
// rate_c, in branch order.
std::vector<std::string> note_rating_sets_dropped(const std::vector<network::Branch>& branches,
                                                  std::string_view label);

// Buses without a usable nominal voltage: their count and the ids of the
// first five ("1, 2, 3, 4, 5, ..." when there are more).
struct SampleNames {
  std::size_t count = 0;
  std::string sample;
};
std::optional<SampleNames> join_sample_names(const std::vector<network::Bus>& buses);

// Infinite reactive limits of generators, storage and HVDC links (NaN is not
// counted), and their replacement by the largest finite value of the same
// sign (tables copied on write).
std::size_t count_infinite_limits(const network::BalancedNetwork& net);
void clamp_infinite_limits(network::BalancedNetwork& net);

}  // namespace kelvane::tx::format
