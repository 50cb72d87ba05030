/*
 * Takes a network and a target through a fixed series of refusals, then runs the target's driver
 * and gathers its diagnostics. The checks cover the write shape, the writer options, the base MVA,
 * the id range and the presence of buses, so a driver runs only on input that passed what its
 * format row demands. Afterwards the text parts are joined unless the caller keeps them, and the
 * shared losses are appended behind the writer's own notes.
 */
#include "tx/format/emit/writer_dispatch.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/num/format.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {
namespace {

// NaN fails the comparison and infinity fails the second test.
bool positive_finite(double v) {
  return v > 0 && std::isfinite(v);
}

// The first bus, area or zone number at or beyond 2^63, which a reader of
// signed 64-bit ids refuses; ids as such readers take them, doubles
// included, so one that rounds up to 2^63 counts too.
std::optional<std::string> id_beyond_2_63(const network::BalancedNetwork& net) {
  std::optional<std::string> found;
  auto check = [&](std::uint64_t v, std::string_view what) {
    // Doubles just below 2^63 lie 1024 apart, so 2^63 - 1 converts to exactly 2^63 and is refused,
    // while 2^63 - 1024 passes. Once one id is found, later calls return at once and the first
    // stays the one reported.
    if (found || static_cast<double>(v) < 9223372036854775808.0) return;
    found = std::string(what) + " " + core::num::u64_text(v) +
            " is outside the id range 0..2^63 that the format reads back";
  };
  const network::NetworkBody& nb = net.body();
  for (const network::Bus& b : nb.buses.get()) {
    check(b.id, "bus id");
    check(b.area, "bus area");
    check(b.zone, "bus zone");
  }
  for (const network::Area& a : nb.areas.get()) check(a.number, "area number");
  return found;
}

}  // namespace

TxError writer_unavailable_error(EmitTarget target) {
  return TxError(tx_error::WriteUnsupported{std::string(target.token())});
}

std::optional<TxError> no_buses_refusal(const network::BalancedNetwork& net,
                                        const FormatRow& row) {
  if (!net->buses->empty()) return std::nullopt;
  const network::DetailedConnectivity* d =
      net->detailed_connectivity ? &net->detailed_connectivity->get() : nullptr;
  // DC equipment only selects the wording of the refusal; it does not let the network through.
  const bool dc = d && (!d->dc_nodes.empty() || !d->dc_grounds.empty() || !d->dc_lines.empty() ||
                        !d->dc_switches.empty());
  const bool levels = d && !d->voltage_levels.empty();
  // A format whose reader takes voltage levels without buses for a case
  // carries them as they are.
  if (levels && row.voltage_levels_hold_a_case) return std::nullopt;
  const std::string label(row.label);
  return TxError::emit(label, "the network has no buses (" + label +
                                  (dc ? " cannot carry a network of DC equipment only)"
                                      : " cannot carry a network of voltage levels without buses)"));
}

WriterResult write_with_losses(const FormatDriver& driver, const network::BalancedNetwork& net,
                               const WriterOptions& options, const WriterFamily& family) {
  // The report lives in the wrapper, which hands it to the driver by reference and picks the
  // diagnostics member to render into.
  return with_losses_rendered(family, &WriterOutput::diagnostics, [&](LossReport& report) {
    return driver.write(net, options, report);
  });
}

WriterResult emit_by_format(const network::BalancedNetwork& net, EmitTarget target,
                            const FormatDrivers& drivers, bool keep_parts) {
  const FormatRow& row = target.row();
  // These shapes have no single-network writer, so they end before options or network are looked
  // at.
  if (row.write == WriteShape::Refused || row.write == WriteShape::ProfileSet) {
    return writer_unavailable_error(target);
  }
  const WriterOptions options = target.writer_options();
  if (auto refusal = writer_options_refusal(options)) {
    return TxError::emit(std::string(row.label), std::move(*refusal));
  }
  // The stricter need also rejects zero and negative bases; the other rejects just NaN and
  // infinities.
  if ((row.needs.positive_base_mva && !positive_finite(net->base_mva)) ||
      (row.needs.finite_base_mva && !std::isfinite(net->base_mva))) {
    return TxError(tx_error::InvalidBaseMva{net->base_mva});
  }
  if (row.needs.ids_below_2_63) {
    if (auto id = id_beyond_2_63(net)) return TxError::emit(std::string(row.label), *id);
  }
  if (auto refusal = no_buses_refusal(net, row)) return std::move(*refusal);
  const FormatDriver* driver = drivers.of(target.kind);
  // A target can be known to the registry and still have no driver, or a driver without a write
  // function, as one that only identifies sources.
  if (!driver || !driver->write) return writer_unavailable_error(target);
  WriterResult written = write_with_losses(*driver, net, options, target_family(target.kind));
  if (!written) return written;
  WriterOutput out = std::move(written).value();
  if (!keep_parts && !out.parts.empty()) {
    // The join must come before the parts are reset, because it reads them. Callers that did not
    // ask for parts thus find the text in `bytes`.
    out.bytes = out.parts.joined();
    out.parts = core::output::TextParts{};
  }
  // Then the losses every writer shares.
  shared_writer_losses(net, target).render(target_family(target.kind), out.diagnostics);
  return out;
}

}  // namespace kelvane::tx::format
