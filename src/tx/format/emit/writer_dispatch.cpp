#include "tx/format/emit/writer_dispatch.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::tx::format {
namespace {

bool positive_finite(double v) {
  return v > 0 && std::isfinite(v);
}

}  // namespace

TxError writer_unavailable_error(EmitTarget target) {
  return TxError(tx_error::WriteUnsupported{std::string(target.token())});
}

WriterResult emit_by_format(const network::BalancedNetwork& net, EmitTarget target,
                            const TransmissionWriters& writers) {
  switch (target.kind) {
    case EmitTargetKind::Goc3Json:
    case EmitTargetKind::OpfdataJson:
    case EmitTargetKind::Cgmes:
      return writer_unavailable_error(target);
    case EmitTargetKind::Psse:
      if (target.psse_revision < 33 || target.psse_revision > 35) {
        return TxError::emit("PSS/E .raw", "unsupported revision " +
                                               core::num::u64_text(target.psse_revision) +
                                               "; emission supports only revisions 33, 34, and 35");
      }
      [[fallthrough]];
    case EmitTargetKind::PsseRawx:
      if (!positive_finite(net->base_mva)) return TxError(tx_error::InvalidBaseMva{net->base_mva});
      break;
    default:
      break;
  }
  NetworkWriter writer = writers.writers[static_cast<std::size_t>(target.kind)];
  if (!writer) return writer_unavailable_error(target);
  WriterResult written = writer(net, target.psse_revision);
  if (!written) return written;
  WriterOutput out = std::move(written).value();
  for (const WriterNote& note : shared_writer_notes(net, target)) {
    out.diagnostics.push_back(note.to_diagnostic());
  }
  return out;
}

}  // namespace kelvane::tx::format
