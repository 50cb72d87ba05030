// The GO Challenge 3 driver: a folder is the format's when one of its JSON
// files is a problem or a solution document.
#include "core/text/text.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/goc3/probe.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::goc3 {
namespace {

bool holds_goc3_document(const core::source::Source& source, const std::string& entry) {
  auto ext = name_extension(entry);
  if (!ext || !core::text::ascii_ieq(*ext, "json")) return false;
  auto buffer = source.child_buffer(entry);
  if (!buffer) return false;
  auto p = probe_goc3_document(**buffer);
  return p && (p->is_problem() || p->is_solution());
}

Identify identify_goc3_folder(const SourceView& view) {
  if (!view.source.is_directory()) return Identify::No;
  auto entries = view.source.list_entries();
  if (!entries) return Identify::No;
  for (const std::string& entry : *entries) {
    if (holds_goc3_document(view.source, entry)) return Identify::Yes;
  }
  return Identify::No;
}

}  // namespace

constinit const FormatDriver kDriver{.identify = identify_goc3_folder};

}  // namespace kelvane::tx::format::goc3
