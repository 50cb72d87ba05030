// Writing a balanced network as a CGMES 3.0 profile set: the equipment,
// topology, steady state hypothesis and state variables documents, with
// deterministic identities that keep the source's own, and a note for every
// loss.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/table/hash.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::cgmes::write {

// The name, short name and fictitious flag an object carries from its source.
struct CgmesIdentityAttributes {
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  bool is_fictitious = false;
};
// The library's text hash, for identity-keyed standard containers looked up
// by string views without building a string.
struct IdentityHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return core::table::hash_text(s); }
};
using CgmesIdentityMetadata =
    std::unordered_map<std::string, CgmesIdentityAttributes, IdentityHash, std::equal_to<>>;

// One profile document being written: its body only; the header and the
// closing line are added when it is finished.
struct CgmesDocument {
  std::string text;
  const CgmesIdentityMetadata* identity_metadata = nullptr;
};

struct CgmesArtifact {
  std::string name;
  std::string content;
};

struct CgmesOutput {
  std::vector<CgmesArtifact> artifacts;  // EQ, TP, SSH, SV, and EQ_BD when boundary nodes are written
};

// The fixed texts of the documents.
inline constexpr std::string_view kCimNamespace = "http://iec.ch/TC57/CIM100#";
inline constexpr std::string_view kExtensionPrefix = "eu";
inline constexpr std::string_view kExtensionNamespace = "http://iec.ch/TC57/CIM100-European#";
inline constexpr std::string_view kEqProfile = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
inline constexpr std::string_view kTpProfile = "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0";
inline constexpr std::string_view kEqBoundaryProfile =
    "http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0";
inline constexpr std::string_view kSshProfile =
    "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0";
inline constexpr std::string_view kSvProfile = "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0";
inline constexpr std::string_view kDefaultCaseDate = "2000-01-01T00:00:00Z";

struct CgmesNamespaces {
  std::string_view cim = kCimNamespace;
  std::string_view prefix = kExtensionPrefix;
  std::string_view extension = kExtensionNamespace;
};

// Writes the four documents and checks that they form one closed set.
// Fails with an Emit error labelled "CGMES".
// The notes go to `losses` (EMIT.CGMES.*), in push order, then what reads
// back otherwise, element by element.
TxResult<CgmesOutput> cgmes_write(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
TxResult<CgmesOutput> cgmes_write(const network::BalancedNetwork& net);

// Checks that four generated documents are well-formed XML and form one
// closed graph: identities defined once, references and model dependencies
// resolved.
std::optional<TxError> check_generated_documents(const std::vector<CgmesArtifact>& artifacts);

// Text forms.
std::string escape_text(std::string_view text);
// The shortest text that reads back as the same double, never with an
// exponent ("100", "0.0000001", "-0").
std::string number_text(double value);
void append_number(std::string& out, double value);

// The version 5 identity of "kind:text" under Kelvane's namespace.
std::string name_based_mrid(std::string_view kind, std::string_view text);
// A source text kept as it is when it reads as a UUID, else the name-based
// identity of kind and text.
std::string uid_or_derived(std::string_view kind, std::string_view uid);

// Element writers; each appends one or more whole lines.
void open_object(CgmesDocument& doc, std::string_view cls, std::string_view id, bool about);
void open_named_object(CgmesDocument& doc, std::string_view cls, std::string_view id,
                       std::string_view default_name);
void close_object(CgmesDocument& doc, std::string_view cls);
void reference_property(CgmesDocument& doc, std::string_view property, std::string_view id);
void resource_property(CgmesDocument& doc, std::string_view property, std::string_view prefix,
                       std::string_view target);
void text_property(CgmesDocument& doc, std::string_view property, std::string_view text);
void bool_property(CgmesDocument& doc, std::string_view property, bool value);
void float_property(CgmesDocument& doc, std::string_view property, double value);
void int_property(CgmesDocument& doc, std::string_view property, std::int32_t value);

// The text of a document before its body and after it.
std::string document_header(const CgmesNamespaces& namespaces, std::string_view profile,
                            std::string_view model, std::string_view description,
                            std::string_view time, const std::vector<std::string>& dependencies,
                            std::string_view authority = core::uuid::kKelvaneUrl);
inline constexpr std::string_view kDocumentFooter = "</rdf:RDF>\n";

// One whole document: declaration, root, model header, body, closing line.
std::string wrap_document(const CgmesNamespaces& namespaces, std::string_view profile,
                          std::string_view model, std::string_view description,
                          std::string_view time, const std::vector<std::string>& dependencies,
                          std::string_view body);

}  // namespace kelvane::tx::format::cgmes::write
