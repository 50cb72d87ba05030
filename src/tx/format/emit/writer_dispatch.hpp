// Writing one balanced network in one transmission target: the format's
// writer, the refusals of the targets without a network writer, and the
// notes every writer shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/output/output.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

// A writer's bytes with its diagnostics and the fidelity it reports.
struct WriterOutput {
  std::string bytes;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  core::output::Fidelity fidelity = core::output::Fidelity::Canonical;
};

using WriterResult = TxResult<WriterOutput>;
// A network writer: the network and the options of its format. A writer
// that takes only a PSS/E revision is registered as it is and gets the
// revision of the options (0 when the format has none).
class NetworkWriter {
 public:
  using Function = WriterResult (*)(const network::BalancedNetwork& net,
                                    const WriterOptions& options);
  using RevisionFunction = WriterResult (*)(const network::BalancedNetwork& net,
                                            std::uint16_t revision);

  constexpr NetworkWriter() = default;
  constexpr NetworkWriter(std::nullptr_t) {}
  constexpr NetworkWriter(Function f) : function_(f) {}
  constexpr NetworkWriter(RevisionFunction f) : revision_function_(f) {}

  explicit operator bool() const { return function_ || revision_function_; }
  WriterResult operator()(const network::BalancedNetwork& net, const WriterOptions& options) const;

 private:
  Function function_ = nullptr;
  RevisionFunction revision_function_ = nullptr;
};

struct TransmissionWriters {
  // By EmitTargetKind. goc3-json, opfdata-json and cgmes have no entry here.
  std::array<NetworkWriter, kEmitTargetCount> writers{};
  // The PSS/E revision a RAW text's header states.
  TxResult<std::uint16_t> (*psse_header_revision)(std::string_view text) = nullptr;
  // The CGMES profile set writer: named files and findings.
  struct ProfileFile {
    std::string name;
    std::string bytes;
  };
  struct ProfileSet {
    std::vector<ProfileFile> files;
    std::vector<core::diagnostic::Diagnostic> findings;
  };
  TxResult<ProfileSet> (*cgmes)(const network::BalancedNetwork& net) = nullptr;
  // The PyPSA folder writer: named CSV files and diagnostics.
  TxResult<ProfileSet> (*pypsa_folder)(const network::BalancedNetwork& net) = nullptr;
};

// The writers of this build.
const TransmissionWriters& transmission_writers();

// Writes the network: the writer's own diagnostics first, then the shared
// notes of the target.
WriterResult emit_by_format(const network::BalancedNetwork& net, EmitTarget target,
                            const TransmissionWriters& writers = transmission_writers());

// The refusal of a target whose writer this build does not have.
TxError writer_unavailable_error(EmitTarget target);

}  // namespace kelvane::tx::format
