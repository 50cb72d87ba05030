/*
 * Records in the writer's losses the model content that the PMD document does not carry, one entry
 * per dropped profile or field. It builds no output and changes no table; it only walks the tables
 * and adds loss codes.
 */
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "dist/format/pmd/write.hpp"

namespace kelvane::dist::format::pmd::write {

namespace codes = core::diagnostic::codes;

void report_unwritten_values(PmdWriter& writer, const model::MulticonductorNetworkTables& t) {
  for (const auto& p : t.control_profiles) {
    // The first curve present names the kind, so a profile with both volt_var and volt_watt is
    // recorded once, as volt_var.
    const std::string_view kind = p.volt_var       ? "volt_var"
                                  : p.volt_watt    ? "volt_watt"
                                  : p.power_factor ? "power_factor"
                                                   : "name";
    writer.losses.add(codes::EMIT_PMD_RECORD_DROPPED, "control profile", kind,
                      "curve has no ENGINEERING table; the profile is dropped from the output",
                      p.name);
  }
  // The line code object holds the matrices and current and power limits.
  for (const auto& lc : t.linecodes)
    for (const auto& m : lc.extras)
      if (!m.key.starts_with("pmd_") && m.key != "units")
        writer.losses.add(codes::EMIT_PMD_FIELD_DROPPED, "linecode", m.key,
                          "has no ENGINEERING line code field; dropped", lc.name);
  // A location with no kind, or with kind Source, adds no entry.
  for (const auto& b : t.buses)
    if (b.location && b.location->kind && *b.location->kind != model::DistLocationKind::Source)
      writer.losses.add(codes::EMIT_PMD_FIELD_DROPPED, "bus", "location",
                        "kind has no ENGINEERING field (lon and lat are written); dropped",
                        b.id);
  // report_dropped_extras skips this key, so this loop is what records it; dropping either half
  // would lose the entry or double it.
  for (const auto& x : t.transformers)
    if (x.extras.find("bmopf_subtype"))
      writer.losses.add(codes::EMIT_PMD_FIELD_DROPPED, "transformer", "bmopf_subtype",
                        "has no ENGINEERING field (the windings state the shape); dropped",
                        x.name);
}

}  // namespace kelvane::dist::format::pmd::write
