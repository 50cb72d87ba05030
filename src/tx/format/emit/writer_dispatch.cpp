#include "tx/format/emit/writer_dispatch.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/num/format.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {
namespace {

bool positive_finite(double v) {
  return v > 0 && std::isfinite(v);
}

// The first bus, area or zone number at or beyond 2^63, which a reader of
// signed 64-bit ids refuses; ids as such readers take them, doubles
// included, so one that rounds up to 2^63 counts too.
std::optional<std::string> id_beyond_2_63(const network::BalancedNetwork& net) {
  std::optional<std::string> found;
  auto check = [&](std::uint64_t v, std::string_view what) {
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
                                        std::string_view label) {
  if (!net->buses->empty()) return std::nullopt;
  return TxError::emit(std::string(label), "the network has no buses (" + std::string(label) +
                                               " cannot carry a network of DC equipment only)");
}

WriterResult write_with_losses(const FormatDriver& driver, const network::BalancedNetwork& net,
                               const WriterOptions& options, const WriterFamily& family) {
  return with_losses_rendered(family, &WriterOutput::diagnostics, [&](LossReport& report) {
    return driver.write(net, options, report);
  });
}

WriterResult emit_by_format(const network::BalancedNetwork& net, EmitTarget target,
                            const FormatDrivers& drivers, bool keep_parts) {
  const FormatRow& row = target.row();
  if (row.write == WriteShape::Refused || row.write == WriteShape::ProfileSet) {
    return writer_unavailable_error(target);
  }
  const WriterOptions options = target.writer_options();
  if (auto refusal = writer_options_refusal(options)) {
    return TxError::emit(std::string(row.label), std::move(*refusal));
  }
  if ((row.needs.positive_base_mva && !positive_finite(net->base_mva)) ||
      (row.needs.finite_base_mva && !std::isfinite(net->base_mva))) {
    return TxError(tx_error::InvalidBaseMva{net->base_mva});
  }
  if (row.needs.ids_below_2_63) {
    if (auto id = id_beyond_2_63(net)) return TxError::emit(std::string(row.label), *id);
  }
  if (auto refusal = no_buses_refusal(net, row.label)) return std::move(*refusal);
  const FormatDriver* driver = drivers.of(target.kind);
  if (!driver || !driver->write) return writer_unavailable_error(target);
  WriterResult written = write_with_losses(*driver, net, options, target_family(target.kind));
  if (!written) return written;
  WriterOutput out = std::move(written).value();
  if (!keep_parts && !out.parts.empty()) {
    out.bytes = out.parts.joined();
    out.parts = core::output::TextParts{};
  }
  // Then the losses every writer shares.
  shared_writer_losses(net, target).render(target_family(target.kind), out.diagnostics);
  return out;
}

}  // namespace kelvane::tx::format
