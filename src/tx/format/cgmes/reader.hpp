// The CGMES reader: RDF/XML documents decoded into fragments and headers,
// merged into one object store and assembled into a network.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/info.hpp"
#include "core/source/source.hpp"
#include "core/xml/tokenizer.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/cgmes/profile_set.hpp"
#include "tx/format/cgmes/store.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::cgmes {

// Pending findings, in queue order.
struct CgmesFindingSink {
  struct Finding {
    std::string message;
    const core::diagnostic::DiagnosticInfo* entry = nullptr;
  };
  std::vector<Finding> findings;
  const core::diagnostic::DiagnosticInfo* default_entry = nullptr;

  CgmesFindingSink();
  void add(std::string message, const core::diagnostic::DiagnosticInfo* entry = nullptr);
};

enum class CgmesRelease : std::uint8_t { Cgmes2415 = 0, Cgmes30 = 1 };
std::string_view release_name(CgmesRelease r);

struct FullModelHeader {
  std::optional<std::string> identity;
  std::vector<std::string> profiles;
  std::vector<std::string> dependencies;
  std::optional<std::string> authority;
  std::optional<std::string> description;
  std::optional<std::string> scenario_time;
  std::optional<std::string> created;
  std::optional<std::string> version;
  std::vector<CgmesProperty> unmapped;
  std::vector<std::string> nested_names;
};

// The fragments view the document's text and the arena's.
struct CgmesDecodedDocument {
  std::vector<CgmesFragmentText> fragments;
  std::optional<FullModelHeader> header;
  std::set<std::string> cim_namespaces;
  TextArena arena;
};

struct CgmesReadState {
  std::vector<CgmesRelease> releases;
  std::optional<std::string> case_date;
  std::optional<std::string> network_name;
  bool eq_declared = false;
  bool tp_declared = false;
  std::vector<std::vector<std::string>> profile_lists;
  std::vector<std::string> presentation_findings;
};

// The modeling authority this system states in the CGMES it writes.
std::string_view own_modeling_authority();

// Reads every document and assembles the network; the queued findings
// become diagnostics of the collector, also when the read fails.
TxResult<network::BalancedNetwork> cgmes_read(std::vector<CgmesDocument> documents,
                                              std::optional<std::string> case_name,
                                              collect::FindingCollector& collector);
TxResult<network::BalancedNetwork> cgmes_read_documents(std::vector<CgmesDocument> documents,
                                                        const std::optional<std::string>& case_name,
                                                        CgmesFindingSink& sink);

// A profile set from a source: its documents, then cgmes_read.
TxResult<network::BalancedNetwork> load_profile_set(const core::source::Source& source,
                                                    collect::FindingCollector& collector);

// One document into fragments and its header; the fragments view the
// document's text, which must outlive them.
TxResult<CgmesDecodedDocument> decode_document(const CgmesDocument& document);
TxResult<CgmesDecodedDocument> decode_document(CgmesDocument&& document) = delete;

// Merges the documents into a store without assembling a network: the
// document steps and the set-level checks up to the connectivity check.
struct CgmesMergedSet {
  CgmesObjectStore store;
  CgmesRelease release = CgmesRelease::Cgmes2415;
  bool calculated = false;
  std::optional<std::string> network_name;
  std::optional<std::string> case_date;
};
TxResult<CgmesMergedSet> merge_documents(std::vector<CgmesDocument> documents,
                                         CgmesFindingSink& sink);

namespace read {

std::string normalize_rdf_id(std::string_view text);
// The same, as a part of `text`.
std::string_view rdf_identity_part(std::string_view text);
std::string qualified_name(const core::xml::Namespace& ns, std::string_view local_name,
                           std::set<std::string>& cim_namespaces);

// Header steps.
void report_header(std::string_view document, const FullModelHeader& header,
                   CgmesFindingSink& sink);
void report_header_unmapped(std::string_view document, const FullModelHeader& header,
                            CgmesFindingSink& sink);
void retain_case_data(std::string_view document, const FullModelHeader& header,
                      CgmesReadState& state, CgmesFindingSink& sink);
// Whether the document is a presentation/dynamics document.
bool classify_profiles(std::string_view document, const FullModelHeader& header,
                       const std::vector<CgmesFragmentText>& fragments, CgmesReadState& state);
// Whether every profile the document declares is a boundary set profile.
bool boundary_document(const FullModelHeader& header);
// The note naming the boundary set objects the model defined again.
void report_restated_boundary_objects(const CgmesObjectStore& store, CgmesFindingSink& sink);

std::optional<TxError> check_connectivity_sufficiency(
    const CgmesObjectStore& store, const std::vector<std::vector<std::string>>& profile_lists,
    bool tp_declared, CgmesFindingSink& sink);

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
