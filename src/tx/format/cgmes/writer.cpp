// The CGMES 3.0 writer: element writers, identities and the stages that fill
// the four profile documents.
#include "tx/format/cgmes/writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/table/text_hasher.hpp"
#include "core/xml/escape.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/text/lists.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/psse/kept_fields.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;
using namespace std::string_view_literals;

// ---------------------------------------------------------------- text forms

namespace {

// Whether a text holds a character the documents escape; a plain loop, as
// the texts are short.
bool needs_escape(std::string_view text) {
  for (char c : text)
    if (c == '&' || c == '<' || c == '>') return true;
  return false;
}

}  // namespace

std::string escape_text(std::string_view text) {
  if (!needs_escape(text)) return std::string(text);
  return core::xml::escaped(text, core::xml::EscapeFor::text);
}

namespace {

// The text of a number, in `buf` or a literal.
std::string_view number_chars(double value, char (&buf)[400]) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; the largest double takes 309 digits.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

void append_number(std::string& out, double value) {
  char buf[400];
  out.append(number_chars(value, buf));
}

std::string number_text(double value) {
  std::string s;
  append_number(s, value);
  return s;
}

std::string name_based_mrid(std::string_view kind, std::string_view text) {
  return core::uuid::to_text(core::uuid::uuid5(core::uuid::kelvane_namespace(), {kind, ":", text}));
}

std::string uid_or_derived(std::string_view kind, std::string_view uid) {
  if (core::uuid::is_uuid_text(uid)) return std::string(uid);
  return name_based_mrid(kind, uid);
}

// ---------------------------------------------------------- element writers

namespace {

// One line put together in a buffer on the stack and appended once: a
// document grown piece by piece pays the string's bookkeeping per piece. A
// piece that does not fit goes to the document after what came before it.
// The document always has room for a whole buffer (made before any piece is
// taken), so the append at the end never allocates: a refused allocation
// is thrown by a piece, never by the destructor.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) { make_room(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { out_.append(buf_, size_); }
  Line& operator<<(std::string_view s) {
    if (s.size() > sizeof buf_ - size_) {
      out_.append(buf_, size_);
      size_ = 0;
      out_.append(s);
      make_room();
      return *this;
    }
    std::memcpy(buf_ + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }

 private:
  void make_room() {
    if (out_.capacity() - out_.size() < sizeof buf_) out_.reserve(out_.size() + sizeof buf_);
  }

  std::string& out_;
  std::size_t size_ = 0;
  char buf_[240];
};

void literal(CgmesDocument& doc, std::string_view property, std::string_view value) {
  Line line(doc.text);
  line << "    <cim:"sv << property << ">"sv;
  if (!needs_escape(value)) {
    line << value;
  } else {
    line << escape_text(value);
  }
  line << "</cim:"sv << property << ">\n"sv;
}

const CgmesIdentityAttributes* attributes_of(const CgmesDocument& doc, std::string_view id) {
  if (!doc.identity_metadata || doc.identity_metadata->empty()) return nullptr;
  auto it = doc.identity_metadata->find(id);
  return it == doc.identity_metadata->end() ? nullptr : &it->second;
}

}  // namespace

namespace {

// Opens an object and writes its source attributes; they are returned.
const CgmesIdentityAttributes* open_with_attributes(CgmesDocument& doc, std::string_view cls,
                                                    std::string_view id, bool about) {
  Line(doc.text) << "  <cim:"sv << cls << (about ? " rdf:about=\"#_"sv : " rdf:ID=\"_"sv) << id
                 << "\">\n"sv;
  if (about) return nullptr;
  const auto* a = attributes_of(doc, id);
  if (a) {
    if (a->name) literal(doc, "IdentifiedObject.name", *a->name);
    if (a->short_name) literal(doc, "IdentifiedObject.shortName", *a->short_name);
    if (a->is_fictitious) literal(doc, "IdentifiedObject.isFictitious", "true");
  }
  return a;
}

}  // namespace

void open_object(CgmesDocument& doc, std::string_view cls, std::string_view id, bool about) {
  open_with_attributes(doc, cls, id, about);
}

void open_named_object(CgmesDocument& doc, std::string_view cls, std::string_view id,
                       std::string_view default_name) {
  const auto* a = open_with_attributes(doc, cls, id, false);
  if (a && a->name) return;
  literal(doc, "IdentifiedObject.name", default_name);
}

void close_object(CgmesDocument& doc, std::string_view cls) {
  Line(doc.text) << "  </cim:"sv << cls << ">\n"sv;
}

void reference_property(CgmesDocument& doc, std::string_view property, std::string_view id) {
  Line(doc.text) << "    <cim:"sv << property << " rdf:resource=\"#_"sv << id << "\"/>\n"sv;
}

void resource_property(CgmesDocument& doc, std::string_view property, std::string_view prefix,
                       std::string_view target) {
  doc.text.append("    <cim:"sv).append(property).append(" rdf:resource=\""sv);
  doc.text.append(prefix).append(target).append("\"/>\n"sv);
}

void text_property(CgmesDocument& doc, std::string_view property, std::string_view text) {
  literal(doc, property, text);
}

void bool_property(CgmesDocument& doc, std::string_view property, bool value) {
  literal(doc, property, value ? "true" : "false");
}

void float_property(CgmesDocument& doc, std::string_view property, double value) {
  char buf[400];
  Line(doc.text) << "    <cim:"sv << property << ">"sv << number_chars(value, buf) << "</cim:"sv
                 << property << ">\n"sv;
}

void int_property(CgmesDocument& doc, std::string_view property, std::int32_t value) {
  literal(doc, property, std::to_string(value));
}

// ---------------------------------------------------------------- documents

std::string document_header(const CgmesNamespaces& ns, std::string_view profile,
                            std::string_view model, std::string_view description,
                            std::string_view time, const std::vector<std::string>& dependencies,
                            std::string_view authority) {
  std::string out;
  out.reserve(1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n";
  out.append("         xmlns:cim=\"").append(ns.cim).append("\"\n");
  out.append("         xmlns:").append(ns.prefix).append("=\"").append(ns.extension).append("\"\n");
  out += "         xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n";
  out.append("  <md:FullModel rdf:about=\"urn:uuid:").append(model).append("\">\n");
  const std::string t = escape_text(time);
  out.append("    <md:Model.scenarioTime>").append(t).append("</md:Model.scenarioTime>\n");
  out.append("    <md:Model.created>").append(t).append("</md:Model.created>\n");
  out.append("    <md:Model.description>")
      .append(escape_text(description))
      .append("</md:Model.description>\n");
  out += "    <md:Model.version>1</md:Model.version>\n";
  out.append("    <md:Model.profile>").append(profile).append("</md:Model.profile>\n");
  for (const auto& d : dependencies) {
    out.append("    <md:Model.DependentOn rdf:resource=\"urn:uuid:").append(d).append("\"/>\n");
  }
  out.append("    <md:Model.modelingAuthoritySet>")
      .append(authority)
      .append("</md:Model.modelingAuthoritySet>\n");
  out += "  </md:FullModel>\n";
  return out;
}

std::string wrap_document(const CgmesNamespaces& ns, std::string_view profile,
                          std::string_view model, std::string_view description,
                          std::string_view time, const std::vector<std::string>& dependencies,
                          std::string_view body) {
  std::string out = document_header(ns, profile, model, description, time, dependencies);
  out.reserve(out.size() + body.size() + kDocumentFooter.size());
  out.append(body);
  out.append(kDocumentFooter);
  return out;
}

// ------------------------------------------------------------- row helpers

// The local text of a table record: its uid, or its place.
std::string local_text(const std::optional<std::string>& uid, std::string key) {
  return uid ? *uid : std::move(key);
}
std::string one_bus_key(net::BusNumber bus, std::size_t index) {
  return std::to_string(bus) + "-" + std::to_string(index);
}
std::string two_bus_key(net::BusNumber from, net::BusNumber to, std::size_t index) {
  return std::to_string(from) + "-" + std::to_string(to) + "-" + std::to_string(index);
}

std::string record_name(const std::optional<std::string>& uid, std::string_view type,
                        std::size_t index) {
  if (uid) return *uid;
  return std::string(type) + " " + std::to_string(index + 1);
}

// A finite value, or a note and nothing written.
bool finite_or_note(Emission& e, std::string_view subject, std::string_view property,
                    double value) {
  if (std::isfinite(value)) return true;
  e.push(codes::EMIT_CGMES_NOT_A_NUMBER, std::string(subject) + ": " + std::string(property) +
                                             " is " + number_text(value) +
                                             ", which CGMES cannot state; the value was left out");
  return false;
}

void checked_float(Emission& e, CgmesDocument& doc, std::string_view subject,
                   std::string_view property, double value) {
  if (finite_or_note(e, subject, property, value)) float_property(doc, property, value);
}

const std::string& base_voltage(Emission& e, double kv) {
  return base_voltage_identity(e, kv);
}

// The container of a table record's equipment: its retained source
// container, else the voltage level of its terminal or bus.
std::string equipment_container(Emission& e, std::string_view type, std::string_view local,
                                net::BusNumber bus, const net::Terminal* first) {
  const std::string dflt = default_equipment_container(e, bus, first);
  return resolve_equipment_container(e, type, local, dflt).value_or(dflt);
}
std::string equipment_container(Emission& e, std::string_view type, std::string_view local,
                                net::BusNumber bus) {
  return equipment_container(e, type, local, bus, terminal_record(e, type, local, 1));
}

// The component identity of a table record.
std::string row_mrid(Emission& e, std::string_view type, std::string_view kind,
                     const std::string& local) {
  if (e.connectivity) {
    if (const std::string* found = e.connectivity->source_identity(type, local)) return *found;
  }
  return uid_or_derived(kind, local);
}

// ------------------------------------------------------------------- stages

namespace {

// Asks for the reserved room of a large document to sit on huge pages: it
// is then written with a few hundred page faults instead of one per 4 KiB.
void prefer_huge_pages(std::string& text) {
  if (text.capacity() >= 4 * core::memory::kHugePage)
    core::memory::advise_huge_pages(text.data(), text.capacity());
}

// Faults in, on a thread of its own, the pages the large documents are
// about to be written into, so that the writer does not stop at each first
// write of a page. The pages are only made present (their bytes are left
// as they are), so the thread may run while the documents are written; a
// document outgrowing its room moves, and its old pages are then populated
// in vain. Stopped and joined by `stop` or on destruction.
class PageFaulter {
 public:
  struct Range {
    char* data;
    std::size_t size;
  };
  explicit PageFaulter(std::vector<Range> ranges) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (ranges.empty()) return;
    try {
      thread_ = std::thread([this, ranges = std::move(ranges)] { run(ranges); });
    } catch (...) {
      // Without the thread the writer faults its pages itself.
    }
#else
    (void)ranges;
#endif
  }
  PageFaulter(const PageFaulter&) = delete;
  PageFaulter& operator=(const PageFaulter&) = delete;
  ~PageFaulter() { stop(); }
  // Ends the faulting once the documents are written.
  void stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // The ranges a step at a time, each the same share of its size, in the
  // proportions the writer fills them.
  void run(const std::vector<Range>& ranges) {
    constexpr std::size_t kSteps = 64;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t step = 0; step < kSteps; ++step) {
      for (const Range& r : ranges) {
        if (stop_.load(std::memory_order_relaxed)) return;
        const auto base = reinterpret_cast<std::uintptr_t>(r.data);
        const std::size_t share = r.size / kSteps;
        const std::uintptr_t from = (base + share * step + page - 1) & ~(page - 1);
        const std::uintptr_t to = step + 1 == kSteps ? base + r.size : base + share * (step + 1);
        if (to <= from) continue;
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return;
      }
    }
  }
#endif
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TxError emit_error(std::string message) {
  return TxError::emit("CGMES", std::move(message));
}

std::string voltage_level_mrid(net::BusNumber n) {
  return name_based_mrid("voltagelevel", std::to_string(n));
}

// The buses pypowsybl's bus view leaves out when each is written as a node
// of its own: a node is a bus there with a busbar section and a terminal,
// or with two terminals of which one is a branch's, while the source's bus
// (a bus-breaker bus) is one with any terminal. These get a busbar section.
std::vector<bool> buses_without_a_bus(const Emission& e) {
  const auto& n = *e.network.operator->();
  const net::Bus* first = n.buses->data();
  std::vector<std::uint8_t> terminals(n.buses->size()), branches(n.buses->size());
  const auto add = [&](net::BusNumber bus, bool branch) {
    auto it = e.buses_by_number.find(bus);
    if (it == e.buses_by_number.end()) return;
    const std::size_t i = static_cast<std::size_t>(it->second - first);
    if (terminals[i] < 2) ++terminals[i];
    branches[i] |= branch;
  };
  for (const auto& b : *n.branches)
    if (b.in_service) add(b.from, true), add(b.to, true);
  for (const auto& t : *n.transformers_3w)
    if (t.in_service)
      for (const auto& w : t.windings) add(w.bus, true);
  const auto injections = [&](const auto& rows) {
    for (const auto& r : rows)
      if (r.in_service) add(r.bus, false);
  };
  injections(*n.loads);
  injections(*n.generators);
  injections(*n.shunts);
  injections(*n.static_var_compensators);
  injections(*n.storage);
  for (const auto& h : *n.hvdc)
    if (h.in_service) add(h.from, false), add(h.to, false);
  std::vector<bool> bare(n.buses->size());
  for (std::size_t i = 0; i < bare.size(); ++i)
    bare[i] = terminals[i] > 0 && !(terminals[i] >= 2 && branches[i]);
  return bare;
}

// A bus of a network without detail: its substation, level, node and
// TopologicalNode, a busbar section where the bus needs one, and its voltage.
void write_bus_node(Emission& e, const net::Bus& bus, bool bare) {
  const std::string number = std::to_string(bus.id);
  const std::string& node = e.bus_topological_nodes.at(bus.id);
  const std::string& bv = base_voltage(e, bus.base_kv);
  const std::string sub = name_based_mrid("substation", number);
  const std::string vl = voltage_level_mrid(bus.id);
  const std::string cn = name_based_mrid("connectivity_node", "bus:" + number);
  const std::string name = bus.name ? *bus.name : number;
  open_named_object(e.eq, "Substation", sub, "S" + number);
  reference_property(e.eq, "Substation.Region", e.sub_region);
  close_object(e.eq, "Substation");
  open_named_object(e.eq, "VoltageLevel", vl, "VL" + number);
  reference_property(e.eq, "VoltageLevel.Substation", sub);
  reference_property(e.eq, "VoltageLevel.BaseVoltage", bv);
  const double kv = bus.base_kv;
  checked_float(e, e.eq, "bus " + number, "VoltageLevel.lowVoltageLimit", bus.vmin * kv);
  checked_float(e, e.eq, "bus " + number, "VoltageLevel.highVoltageLimit", bus.vmax * kv);
  close_object(e.eq, "VoltageLevel");
  // A boundary node is defined by the boundary set's document.
  const bool boundary = e.projection.boundary_buses.count(bus.id) != 0;
  if (!boundary) {
    open_named_object(e.eq, "ConnectivityNode", cn, "CN" + number);
    reference_property(e.eq, "ConnectivityNode.ConnectivityNodeContainer", vl);
    close_object(e.eq, "ConnectivityNode");
  }
  take_node(e, cn);

  open_named_object(e.tp, "TopologicalNode", node, name);
  reference_property(e.tp, "TopologicalNode.BaseVoltage", bv);
  reference_property(e.tp, "TopologicalNode.ConnectivityNodeContainer", vl);
  close_object(e.tp, "TopologicalNode");
  write_tp_node(e, "ConnectivityNode", cn, "ConnectivityNode.TopologicalNode", node);

  const double v = bus.vm * kv;
  if (finite_or_note(e, "bus " + number, "SvVoltage.v", v) &&
      finite_or_note(e, "bus " + number, "SvVoltage.angle", bus.va)) {
    const std::string sv = name_based_mrid("svvoltage", node);
    open_object(e.sv, "SvVoltage", sv, false);
    reference_property(e.sv, "SvVoltage.TopologicalNode", node);
    float_property(e.sv, "SvVoltage.v", v);
    float_property(e.sv, "SvVoltage.angle", bus.va);
    close_object(e.sv, "SvVoltage");
  }
  if (bare && !boundary) write_bus_section(e, number, vl, cn, node);
}

void write_buses(Emission& e) {
  const auto& net = e.network;
  const std::string region = name_based_mrid("region", "GR");
  e.sub_region = name_based_mrid("region", "SGR");
  e.default_substation = name_based_mrid("substation", "kelvane");
  open_named_object(e.eq, "GeographicalRegion", region, "GR");
  close_object(e.eq, "GeographicalRegion");
  open_named_object(e.eq, "SubGeographicalRegion", e.sub_region, "SGR");
  reference_property(e.eq, "SubGeographicalRegion.Region", region);
  close_object(e.eq, "SubGeographicalRegion");
  for (const auto& bus : *net->buses) base_voltage(e, bus.base_kv);
  if (e.connectivity) {
    for (const auto& l : e.connectivity->detail->voltage_levels) base_voltage(e, l.nominal_kv);
    for (const auto& [c, kv] : e.retained_container_bases) base_voltage(e, kv);
  }
  std::string frequency = name_based_mrid("frequency", "base");
  open_named_object(e.eq, "BaseFrequency", frequency, number_text(net->base_frequency) + " Hz");
  float_property(e.eq, "BaseFrequency.frequency", net->base_frequency);
  close_object(e.eq, "BaseFrequency");

  e.projection.lone_buses = buses_without_a_bus(e);
  std::vector<Section> sections;
  if (e.projection.detailed_topology) {
    // Nodes generated for buses come after the nodes of the detail, which
    // they may stand for: they are written as a batch of their own.
    sections = detailed_container_sections(e);
    auto nodes = detailed_node_sections(e);
    std::move(nodes.detail.begin(), nodes.detail.end(), std::back_inserter(sections));
    (void)write_sections(e, std::move(sections));
    sections = std::move(nodes.generated);
  } else {
    sections.push_back(rows_of(net->buses->size(), [](Emission& e, std::size_t begin,
                                                      std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        write_bus_node(e, (*e.network->buses)[i], e.projection.lone_buses[i]);
    }));
  }
  // No failure is possible here.
  (void)write_sections(e, std::move(sections));
  for (const auto& bus : *net->buses) {
    if (bus.evhi || bus.evlo) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "bus " + std::to_string(bus.id) +
                 ": emergency voltage band (evhi/evlo) has no CGMES slot");
    }
  }
}

void write_island(Emission& e) {
  const auto& net = e.network;
  std::optional<std::string> reference;
  for (const auto& bus : *net->buses)
    if (bus.kind == net::BusType::ref && !reference) reference = e.bus_topological_nodes.at(bus.id);
  if (!reference) {
    e.push(codes::EMIT_CGMES_REFERENCE_MISSING,
           "the network has no reference bus; the TopologicalIsland names no angle reference");
  }
  if (net->buses->empty()) return;
  // Every written TopologicalNode once: buses that share one are listed once.
  core::table::TextViewSet listed;
  const std::string island = name_based_mrid("topological_island", "case");
  open_named_object(e.sv, "TopologicalIsland", island, "Island");
  if (reference) reference_property(e.sv, "TopologicalIsland.AngleRefTopologicalNode", *reference);
  for (const auto& bus : *net->buses) {
    const std::string& node = e.bus_topological_nodes.at(bus.id);
    if (listed.insert(node).second)
      reference_property(e.sv, "TopologicalIsland.TopologicalNodes", node);
  }
  close_object(e.sv, "TopologicalIsland");
}

void in_service(Emission& e, std::string_view cls, std::string_view id, bool value) {
  open_object(e.ssh, cls, id, true);
  bool_property(e.ssh, "Equipment.inService", value);
  close_object(e.ssh, cls);
}

// A rating's limit: permanent, or temporary for a number of seconds.
struct RatingDescriptor {
  const char* name;
  int seconds;  // 0 for the permanent limit
};
constexpr RatingDescriptor kRatingDescriptors[3] = {
    {"patl", 0}, {"tatl-1200", 1200}, {"tatl-60", 60}};

// The OperationalLimitType of a rating descriptor, written on first use.
const std::string& rating_limit_type(Emission& e, std::size_t descriptor) {
  const RatingDescriptor& r = kRatingDescriptors[descriptor];
  // A task names the type; the calling thread writes it when it joins the
  // task, in the order of first use.
  if (e.is_task()) {
    if (auto it = e.limit_types.find(r.seconds); it != e.limit_types.end()) return it->second;
    auto [it, fresh] = e.takings.limit_types.try_emplace(r.seconds);
    if (fresh) {
      it->second = name_based_mrid("limittype", r.name);
      e.takings.limit_type_order.push_back(descriptor);
    }
    return it->second;
  }
  auto [it, fresh] = e.limit_types.try_emplace(r.seconds);
  if (!fresh) return it->second;
  const bool permanent = r.seconds == 0;
  it->second = name_based_mrid("limittype", r.name);
  CgmesDocument& d = e.limit_types_eq;
  open_named_object(d, "OperationalLimitType", it->second, r.name);
  resource_property(d, "OperationalLimitType.direction", kCimNamespace,
                    "OperationalLimitDirectionKind.absoluteValue");
  d.text.append("    <eu:OperationalLimitType.kind rdf:resource=\"")
      .append(kExtensionNamespace)
      .append(permanent ? "LimitKind.patl" : "LimitKind.tatl")
      .append("\"/>\n");
  bool_property(d, "OperationalLimitType.isInfiniteDuration", permanent);
  if (!permanent) int_property(d, "OperationalLimitType.acceptableDuration", r.seconds);
  close_object(d, "OperationalLimitType");
  return it->second;
}

// The three ratings of a branch or winding as current limits at one
// terminal, one limit set per rating: rate_a permanent, rate_b for twenty
// minutes, rate_c for one. A rating of zero or below states no limit; a
// non-finite one is left out with a note.
void write_ratings(Emission& e, const std::string& set_text, std::string_view limit_label,
                   const std::string& terminal, std::string_view subject, double kv,
                   const double (&ratings)[3]) {
  static constexpr const char* kLabels[] = {"rate_a", "rate_b", "rate_c"};
  constexpr double kSqrt3 = 1.7320508075688772;
  CgmesDocument& d = e.limit_sets_eq;
  for (int k = 0; k < 3; ++k) {
    const double rate = ratings[k];
    if (!(rate > 0) && !std::isnan(rate)) continue;
    const double amps = rate * 1000 / (kv * kSqrt3);
    if (!finite_or_note(e, subject, kLabels[k], rate) ||
        !finite_or_note(e, subject, "CurrentLimit.normalValue", amps))
      continue;
    const RatingDescriptor& r = kRatingDescriptors[k];
    const std::string& type = rating_limit_type(e, k);
    const std::string text = set_text + ":" + r.name;
    const std::string set = name_based_mrid("limitset", text);
    open_object(d, "OperationalLimitSet", set, false);
    reference_property(d, "OperationalLimitSet.Terminal", terminal);
    close_object(d, "OperationalLimitSet");
    const std::string limit = name_based_mrid("limit", text);
    open_named_object(d, "CurrentLimit", limit, std::string(limit_label) + "-" + r.name);
    reference_property(d, "OperationalLimit.OperationalLimitSet", set);
    reference_property(d, "OperationalLimit.OperationalLimitType", type);
    float_property(d, "CurrentLimit.normalValue", amps);
    close_object(d, "CurrentLimit");
  }
}

double base_z(double kv, double base_mva) {
  return kv * kv / base_mva;
}

// A tap changer held at one step above neutral: the ratio or the phase
// shift of a winding that no source tap changer states.
void write_fixed_tap_changer(Emission& e, std::string_view cls, const std::string& id,
                             const std::string& name, const std::string& end, double neutral_u,
                             double increment, double x) {
  const bool phase = cls != "RatioTapChanger";
  open_named_object(e.eq, cls, id, name);
  int_property(e.eq, "TapChanger.lowStep", 0);
  int_property(e.eq, "TapChanger.highStep", 2);
  int_property(e.eq, "TapChanger.neutralStep", 0);
  int_property(e.eq, "TapChanger.normalStep", 1);
  float_property(e.eq, "TapChanger.neutralU", neutral_u);
  bool_property(e.eq, "TapChanger.ltcFlag", false);
  if (phase) {
    reference_property(e.eq, "PhaseTapChanger.TransformerEnd", end);
    float_property(e.eq, "PhaseTapChangerLinear.stepPhaseShiftIncrement", increment);
    if (std::isfinite(x)) {
      float_property(e.eq, "PhaseTapChangerLinear.xMin", x);
      float_property(e.eq, "PhaseTapChangerLinear.xMax", x);
    }
  } else {
    reference_property(e.eq, "RatioTapChanger.TransformerEnd", end);
    float_property(e.eq, "RatioTapChanger.stepVoltageIncrement", increment);
  }
  close_object(e.eq, cls);
  open_object(e.ssh, cls, id, true);
  int_property(e.ssh, "TapChanger.step", 1);
  bool_property(e.ssh, "TapChanger.controlEnabled", false);
  close_object(e.ssh, cls);
  open_object(e.sv, "SvTapStep", name_based_mrid("svtap", id), false);
  reference_property(e.sv, "SvTapStep.TapChanger", id);
  float_property(e.sv, "SvTapStep.position", 1);
  close_object(e.sv, "SvTapStep");
}


namespace {

// One branch row as the writer sees it: its identities, terminal records and
// labels, with the charging totals a line states.
struct BranchRow {
  const net::Branch& b;
  std::size_t index;
  std::string local, id, name, subject;
  const net::Terminal* rec1;
  const net::Terminal* rec2;
  double kv1, z1;
  double g_total = 0, b_total;
};

BranchRow branch_row(Emission& e, const net::Branch& b, std::size_t i) {
  std::string local = local_text(b.uid, two_bus_key(b.from, b.to, i));
  std::string id = row_mrid(e, "branch", "branch", local);
  BranchRow row{.b = b,
                .index = i,
                .local = local,
                .id = std::move(id),
                .name = b.name ? *b.name : record_name(b.uid, "branch", i),
                .subject = "branch " + record_name(b.uid, "branch", i),
                .rec1 = terminal_record(e, "branch", local, 1),
                .rec2 = terminal_record(e, "branch", local, 2),
                .kv1 = e.base_kv(b.from),
                .z1 = 0,
                .b_total = b.b};
  // A boundary line is stated on the base of its end in the network, as
  // a reading per-unitises it.
  if (e.projection.boundary_buses.count(b.from) && boundary_branch(e, b)) row.kv1 = e.base_kv(b.to);
  row.z1 = row.kv1 * row.kv1 / e.base_mva;
  if (b.charging) {
    row.g_total = b.charging->g_fr + b.charging->g_to;
    row.b_total = b.charging->b_fr + b.charging->b_to;
  }
  return row;
}

// The fields a source series compensator states beyond r and x.
constexpr std::string_view kSeriesFields[] = {
    "SeriesCompensator.r0", "SeriesCompensator.x0", "SeriesCompensator.varistorPresent",
    "SeriesCompensator.varistorRatedCurrent", "SeriesCompensator.varistorVoltageThreshold"};

// A source series compensator stays one unless it carries charging, which a
// CGMES SeriesCompensator has no place for: it is then a line, with a note.
bool kept_series_compensator(Emission& e, const BranchRow& row,
                             const net::ComponentMetadata* record) {
  const auto& b = row.b;
  const net::PropertyText* source_class = retained_text(record, "cgmes_class");
  if (!(source_class && *source_class == "SeriesCompensator")) return false;
  constexpr double kEps = 2.220446049250313e-16;
  const net::BranchCharging c = net::end_charging(b);
  const double ends[4] = {c.g_fr, c.b_fr, c.g_to, c.b_to};
  bool charged = false;
  for (double v : ends) charged |= !(std::abs(v) <= kEps);
  if (!charged) return true;
  std::string fields;
  for (auto f : kSeriesFields) {
    if (!retained_text(record, f)) continue;
    fields += (fields.empty() ? "unrepresented source fields: " : ", ") + std::string(f);
  }
  if (fields.empty()) fields = "no r0, x0, or varistor fields were present";
  e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
         "SeriesCompensator `" + row.local +
             "` has nonzero shunt charging and is written as ACLineSegment: "
             "positive-sequence r/x, charging, terminal connectivity, service status, and "
             "limits are preserved; the equipment class is projected; " +
             fields);
  return false;
}

// A line as an ACLineSegment (or its source SeriesCompensator): ohms and
// siemens on its base voltage, the charging split evenly between the ends.
// A line between buses of two base voltages states its ohms between them,
// its ends' equal siemens as the charging; one without charging whose ends
// differ in siemens is an EquivalentBranch, its ohms on its first end's base
// (the per-unit branch the format's reference tool reads from it).
void write_line_segment(Emission& e, const BranchRow& row, bool series,
                        const net::ComponentMetadata* record, std::string (&terminals)[2]) {
  const auto& b = row.b;
  const std::string& subject = row.subject;
  const bool equivalent = !series && equivalent_branch(e, b);
  const char* cls = series ? "SeriesCompensator" : equivalent ? "EquivalentBranch" : "ACLineSegment";
  const double kv2 = e.base_kv(b.to);
  OhmLine o{b.r * row.z1, b.x * row.z1};
  // A boundary line is stated on its network end's base alone (see the row).
  const bool two_levels = kv2 != row.kv1 && !boundary_branch(e, b) && !equivalent;
  if (two_levels) o = per_unit_line_in_ohms(b, row.kv1, kv2, e.base_mva);
  // An equivalent branch's charging is an EquivalentShunt at each end, the
  // three in one EquivalentNetwork: a reading folds the shunts back.
  const auto end_shunts = equivalent ? equivalent_end_shunts(b) : decltype(equivalent_end_shunts(b)){};
  std::string network;
  if (end_shunts[0] || end_shunts[1]) {
    network = name_based_mrid("equivalent_network", row.id);
    open_named_object(e.eq, "EquivalentNetwork", network, row.name);
    close_object(e.eq, "EquivalentNetwork");
  }
  open_named_object(e.eq, cls, row.id, row.name);
  if (!network.empty())
    reference_property(e.eq, "Equipment.EquipmentContainer", network);
  else if (auto c = resolve_equipment_container(e, "branch", row.local, std::nullopt))
    reference_property(e.eq, "Equipment.EquipmentContainer", *c);
  reference_property(e.eq, "ConductingEquipment.BaseVoltage", base_voltage(e, row.kv1));
  if (equivalent) {
    checked_float(e, e.eq, subject, "EquivalentBranch.r", o.r);
    checked_float(e, e.eq, subject, "EquivalentBranch.x", o.x);
  } else if (series) {
    checked_float(e, e.eq, subject, "SeriesCompensator.r", o.r);
    checked_float(e, e.eq, subject, "SeriesCompensator.x", o.x);
    for (auto f : kSeriesFields)
      if (const auto* v = retained_text(record, f)) text_property(e.eq, f, *v);
  } else if (const net::BoundaryLine* half = e.state.ties.record_of(row.local)) {
    // A tie line's half, in the ohms and siemens of its boundary line.
    checked_float(e, e.eq, subject, "ACLineSegment.r", half->resistance_ohm);
    checked_float(e, e.eq, subject, "ACLineSegment.x", half->reactance_ohm);
    checked_float(e, e.eq, subject, "ACLineSegment.bch", half->susceptance_siemens);
    if (half->conductance_siemens != 0)
      checked_float(e, e.eq, subject, "ACLineSegment.gch", half->conductance_siemens);
  } else {
    checked_float(e, e.eq, subject, "ACLineSegment.r", o.r);
    checked_float(e, e.eq, subject, "ACLineSegment.x", o.x);
    const double bch = two_levels ? o.b1 + o.b2 : row.b_total / row.z1;
    const double gch = two_levels ? o.g1 + o.g2 : row.g_total / row.z1;
    checked_float(e, e.eq, subject, "ACLineSegment.bch", bch);
    if (two_levels ? gch != 0 : row.g_total != 0)
      checked_float(e, e.eq, subject, "ACLineSegment.gch", gch);
  }
  close_object(e.eq, cls);
  terminals[0] = write_terminal(e, row.id, "branch", row.local, row.rec1, 1, b.from, b.in_service);
  terminals[1] = write_terminal(e, row.id, "branch", row.local, row.rec2, 2, b.to, b.in_service);
  in_service(e, cls, row.id, b.in_service);
  for (int k = 0; k < 2; ++k) {
    if (!end_shunts[k]) continue;
    const std::string end = std::to_string(k + 1);
    const std::string id = name_based_mrid("equivalent_shunt", row.id + ":" + end);
    const double kv = k == 0 ? row.kv1 : kv2;
    const double siemens = e.base_mva / (kv * kv);
    open_named_object(e.eq, "EquivalentShunt", id, row.name + " end " + end);
    reference_property(e.eq, "Equipment.EquipmentContainer", network);
    checked_float(e, e.eq, subject, "EquivalentShunt.b", end_shunts[k]->second * siemens);
    checked_float(e, e.eq, subject, "EquivalentShunt.g", end_shunts[k]->first * siemens);
    close_object(e.eq, "EquivalentShunt");
    write_terminal(e, id, "equivalent_shunt", row.local, nullptr, 1, k == 0 ? b.from : b.to,
                   b.in_service);
    in_service(e, "EquivalentShunt", id, b.in_service);
    write_sv_status(e, id, b.in_service);
  }
  if (!two_levels && !equivalent && b.charging &&
      (b.charging->b_fr != b.charging->b_to || b.charging->g_fr != b.charging->g_to)) {
    e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
           subject + ": unequal end charging was written as one line charging, split evenly");
  }
}

// The ratio and angle retained tap changers hold at their current steps, per
// end: the written ends and the changers' steps combine to the row's.
// The steps' impedance and admittance deviations are folded into the row
// on reading: the factors divide them out again, since the written ends
// state the values at the neutral step and the tables the deviations.
struct RetainedSteps {
  double rho[2] = {1, 1}, alpha[2] = {0, 0};
  double r = 1, x = 1, g = 1, b = 1;
  bool phase = false;
  void deviate(const net::TapChangerStep& step) {
    // A factor of zero is left out: the ends are divided by these.
    const auto factor = [](double percent) {
      const double f = net::step_deviation_factor(percent);
      return f != 0 ? f : 1.0;
    };
    r *= factor(step.resistance_deviation_percent);
    x *= factor(step.reactance_deviation_percent);
    g *= factor(step.conductance_deviation_percent);
    b *= factor(step.susceptance_deviation_percent);
  }
};

// The steps in force of one winding's retained tap changers, in slot 0.
RetainedSteps winding_steps(Emission& e, std::string_view local, int winding) {
  RetainedSteps s;
  if (const auto* r = tap_changer_record(e, local, winding, net::TapChangerKind::ratio)) {
    if (auto step = current_tap_step(*r)) {
      s.rho[0] = written_ratio(e, step->rho);
      s.deviate(*step);
    }
  }
  if (const auto* p = tap_changer_record(e, local, winding, net::TapChangerKind::phase)) {
    s.phase = true;
    // An asymmetrical or tabular phase step carries a ratio too.
    if (auto step = current_tap_step(*p)) {
      s.alpha[0] = 0.0 - step->alpha_degrees;  // kept steps state the IIDM angle
      if (std::isfinite(step->rho) && step->rho > 0) s.rho[0] *= written_ratio(e, step->rho);
      s.deviate(*step);
    }
  }
  return s;
}

RetainedSteps retained_steps(Emission& e, std::string_view local) {
  RetainedSteps s = winding_steps(e, local, 1);
  const RetainedSteps second = winding_steps(e, local, 2);
  s.rho[1] = second.rho[0];
  s.alpha[1] = second.alpha[0];
  s.phase = s.phase || second.phase;
  s.r *= second.r;
  s.x *= second.x;
  s.g *= second.g;
  s.b *= second.b;
  return s;
}

// Any other branch as a two-winding PowerTransformer: the ratio in end 1's
// rated voltage, the series impedance on end 1, a fixed phase tap changer
// for a shift no retained changer states.
std::optional<TxError> write_two_winding(Emission& e, const BranchRow& row,
                                         std::string (&terminals)[2]) {
  const auto& b = row.b;
  const std::string& subject = row.subject;
  const std::string& local = row.local;
  const std::string& id = row.id;
  const std::string& name = row.name;
  const double base = e.base_mva;
  const double kv1 = row.kv1, kv2 = e.base_kv(b.to);
  const double tap = b.tap == 0 ? 1.0 : b.tap;
  const RetainedSteps steps = retained_steps(e, local);
  const double rated1 =
      steps.rho[0] != 0 ? kv1 * tap * steps.rho[1] / steps.rho[0] : kv1 * tap;
  const double retained_shift = steps.alpha[0] - steps.alpha[1];
  if (steps.phase && std::abs(retained_shift - b.shift) > 1e-9) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           "branch " + std::to_string(row.index + 1) + " (" + std::to_string(b.from) + "-" +
               std::to_string(b.to) + "): fixed phase shift " + number_text(b.shift) +
               " degrees differs from the retained tap changer position value " +
               number_text(retained_shift) + " degrees; the tap changer definition was emitted");
  }
  const double zr = rated1 * rated1 / base;
  // A retained end 2 changer sits between the series impedance on end 1
  // and bus 2: a reading refers the impedance across it with the square of
  // its ratio, which the row already holds, so the written end states it
  // without.
  double across = steps.rho[1] * steps.rho[1];
  if (!std::isfinite(across) || !(across > 0)) across = 1.0;
  const double r1 = b.r / steps.r / across * zr, x1 = b.x / steps.x / across * zr;
  auto end1_r = transformer_end_mrid(e, local, id, 1);
  if (!end1_r.ok()) return std::move(end1_r).error();
  auto end2_r = transformer_end_mrid(e, local, id, 2);
  if (!end2_r.ok()) return std::move(end2_r).error();
  const std::string end1 = end1_r.value(), end2 = end2_r.value();
  open_named_object(e.eq, "PowerTransformer", id, name);
  reference_property(e.eq, "Equipment.EquipmentContainer",
                     equipment_container(e, "branch", local, b.from, row.rec1));
  close_object(e.eq, "PowerTransformer");
  terminals[0] = write_terminal(e, id, "branch", local, row.rec1, 1, b.from, b.in_service);
  terminals[1] = write_terminal(e, id, "branch", local, row.rec2, 2, b.to, b.in_service);
  // An end's object up to its rated voltage: its transformer, terminal,
  // number and base voltage.
  auto open_end = [&](const std::string& end, int number, double kv, double rated) {
    open_named_object(e.eq, "PowerTransformerEnd", end, name + " end " + std::to_string(number));
    reference_property(e.eq, "PowerTransformerEnd.PowerTransformer", id);
    reference_property(e.eq, "TransformerEnd.Terminal", terminals[number - 1]);
    int_property(e.eq, "TransformerEnd.endNumber", number);
    reference_property(e.eq, "TransformerEnd.BaseVoltage", base_voltage(e, kv));
    checked_float(e, e.eq, subject, "PowerTransformerEnd.ratedU", rated);
  };
  open_end(end1, 1, kv1, rated1);
  checked_float(e, e.eq, subject, "PowerTransformerEnd.r", r1);
  checked_float(e, e.eq, subject, "PowerTransformerEnd.x", x1);
  // End 1's admittance sits with the series impedance behind the ratio, on
  // end 1's rated voltage; end 2's at its bus, on the bus's base.
  // A source transformer's ends keep what each stated. Any other branch
  // has its charging on end 1: a CGMES two-winding transformer has one
  // magnetizing branch, and pypowsybl adds an end 2 admittance to end 1's
  // in siemens, as if stated on end 1's voltage.
  const double zb1 = zr;
  const bool own_ends = b.charging && is_power_transformer(e, local);
  const double end2_b = own_ends && b.charging->b_to != 0 ? b.charging->b_to : 0.0;
  const double end2_g = own_ends && b.charging->g_to != 0 ? b.charging->g_to : 0.0;
  checked_float(e, e.eq, subject, "PowerTransformerEnd.b",
                (end2_b != 0 ? b.charging->b_fr : row.b_total) / steps.b / zb1);
  checked_float(e, e.eq, subject, "PowerTransformerEnd.g",
                (end2_g != 0 ? b.charging->g_fr : row.g_total) / steps.g / zb1);
  close_object(e.eq, "PowerTransformerEnd");
  open_end(end2, 2, kv2, kv2);
  float_property(e.eq, "PowerTransformerEnd.r", 0);
  float_property(e.eq, "PowerTransformerEnd.x", 0);
  const double zb2 = kv2 > 0 ? base_z(kv2, base) : zr;
  checked_float(e, e.eq, subject, "PowerTransformerEnd.b", end2_b / steps.b / zb2);
  checked_float(e, e.eq, subject, "PowerTransformerEnd.g", end2_g / steps.g / zb2);
  close_object(e.eq, "PowerTransformerEnd");
  in_service(e, "PowerTransformer", id, b.in_service);
  if (b.shift != 0 && !steps.phase && finite_or_note(e, subject, "shift", b.shift)) {
    write_fixed_tap_changer(e, "PhaseTapChangerLinear", name_based_mrid("ptc", id),
                            name + "-shift", end1, rated1, b.shift, x1);
  }
  if (b.control) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           subject + ": the tap control was not written; the ratio is fixed at rated voltage");
  }
  return std::nullopt;
}

// The flows a solved branch states at the ends no terminal record states
// its own flow for, as SvPowerFlow of the written terminals.
void write_branch_flows(Emission& e, const BranchRow& row, const std::string (&terminals)[2]) {
  const auto& s = *row.b.solution;
  const std::pair<double, double> ends[] = {{s.pf, s.qf}, {s.pt, s.qt}};
  for (int k = 0; k < 2; ++k) {
    if ((k == 0 ? row.rec1 : row.rec2) != nullptr) continue;  // the record states its own flow
    if (!finite_or_note(e, row.subject, "SvPowerFlow.p", ends[k].first) ||
        !finite_or_note(e, row.subject, "SvPowerFlow.q", ends[k].second)) {
      continue;
    }
    const std::string& terminal = terminals[k];  // by number: no record
    const std::string flow = name_based_mrid("svpowerflow", terminal);
    open_object(e.sv, "SvPowerFlow", flow, false);
    reference_property(e.sv, "SvPowerFlow.Terminal", terminal);
    float_property(e.sv, "SvPowerFlow.p", ends[k].first);
    float_property(e.sv, "SvPowerFlow.q", ends[k].second);
    close_object(e.sv, "SvPowerFlow");
  }
}

}  // namespace

std::optional<TxError> write_branches(Emission& e, std::size_t begin, std::size_t end) {
  const auto& branches = *e.network->branches;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& b = branches[i];
    const BranchRow row = branch_row(e, b, i);
    const auto* record = row_metadata_record(e, "branch", row.local);
    const bool series = kept_series_compensator(e, row, record);
    // The identities of the two terminals, as written.
    std::string terminals[2];
    if (written_as_line(e, b, row.local)) {
      write_line_segment(e, row, series, record, terminals);
    } else if (auto err = write_two_winding(e, row, terminals)) {
      return err;
    }
    // Ratings the source states as limit groups are written with them.
    if (!has_source_limits(e, "branch", row.local, 0)) {
      const double ratings[3] = {b.rate_a, b.rate_b, b.rate_c};
      // A terminal record names the terminal's identity, else its number
      // does: as write_terminal gave it.
      write_ratings(e, row.id, "rate-" + std::to_string(i + 1), terminals[0], row.subject,
                    row.kv1, ratings);
    }
    if (b.solution) write_branch_flows(e, row, terminals);
    for (const auto& set : b.rating_sets) {
      e.push(codes::EMIT_CGMES_RATING_SET_DROPPED,
             row.subject + ": rating set `" + set.name + "` was not written");
    }
  }
  return std::nullopt;
}

// A transformer control mode in a note: the library's name in camel case
// (DcLineQuantity for dc_line_quantity).
std::string control_mode_text(net::TransformerControlMode m) {
  std::string out;
  bool word = true;
  for (char c : net::enum_text(m)) {
    if (c == '_') {
      word = true;
      continue;
    }
    out += word && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word = false;
  }
  return out;
}

// Each three-winding transformer as one PowerTransformer with three ends,
// each holding its star impedance; off-nominal ratios and phase shifts are
// fixed tap changers.
std::optional<TxError> write_transformers_3w(Emission& e, std::size_t begin, std::size_t end) {
  const auto& rows = *e.network->transformers_3w;
  const double base = e.base_mva;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& t = rows[i];
    // A winding out of service alone is written with its terminal open.
    const int leg_out = psse::winding_out_of_service(t);
    const std::string local = t.uid ? *t.uid : "transformer3w-" + std::to_string(i);
    const std::string id = uid_or_derived("transformer_3w", local);
    const std::string label = t.name ? *t.name : local;
    const std::string subject = "three winding transformer `" + local + "`";
    open_named_object(e.eq, "PowerTransformer", id, label);
    reference_property(e.eq, "Equipment.EquipmentContainer",
                       equipment_container(e, "branch", local, t.windings[0].bus));
    close_object(e.eq, "PowerTransformer");
    const auto& z = t.z;
    const double rs[3] = {(z[0].r + z[2].r - z[1].r) / 2, (z[0].r + z[1].r - z[2].r) / 2,
                          (z[1].r + z[2].r - z[0].r) / 2};
    const double xs[3] = {(z[0].x + z[2].x - z[1].x) / 2, (z[0].x + z[1].x - z[2].x) / 2,
                          (z[1].x + z[2].x - z[0].x) / 2};
    for (int k = 0; k < 3; ++k) {
      const auto& w = t.windings[k];
      const std::string winding = subject + " winding " + std::to_string(k + 1);
      if (w.control) {
        const auto& c = *w.control;
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               subject + " winding " + std::to_string(k + 1) + ": automatic transformer control " +
                   control_mode_text(c.mode) +
                   " (enabled=" + (c.enabled ? "true" : "false") + ", tap range " +
                   number_text(c.tap_min) + " to " + number_text(c.tap_max) + ", controlled band " +
                   number_text(c.band_min) + " to " + number_text(c.band_max) + ", " +
                   std::to_string(c.ntp) +
                   " positions) has no CGMES writer mapping and was not emitted");
      }
      auto end_r = transformer_end_mrid(e, local, id, k + 1);
      if (!end_r.ok()) return std::move(end_r).error();
      const std::string end = end_r.value();
      const double vk = e.base_kv(w.bus);
      const double rated = w.nominal_kv > 0 && std::isfinite(w.nominal_kv) ? w.nominal_kv : vk;
      const double rho = rated / vk;
      const double tap = rho > 0 ? w.tap / rho : w.tap;
      const double zk = base_z(rated, base);
      // The retained changers' steps in force: their ratio is the winding's
      // (a reading multiplies the end's by it), and their deviations stand
      // in their tables, not in the end's values too.
      const RetainedSteps kept = winding_steps(e, local, k + 1);
      const double r_end = rs[k] * zk / kept.r, x_end = xs[k] * zk / kept.x;
      const net::Terminal* record = terminal_record(e, "branch", local, k + 1);
      if (!record) record = terminal_record(e, "transformer_3w", local, k + 1);
      const std::string terminal = record && record->component
                                       ? mrid_by_metadata(e, *record->component)
                                       : terminal_identity_by_number(id, k + 1);
      open_named_object(e.eq, "PowerTransformerEnd", end, label + "-end" + std::to_string(k + 1));
      reference_property(e.eq, "PowerTransformerEnd.PowerTransformer", id);
      int_property(e.eq, "TransformerEnd.endNumber", k + 1);
      reference_property(e.eq, "TransformerEnd.Terminal", terminal);
      reference_property(e.eq, "TransformerEnd.BaseVoltage", base_voltage(e, vk));
      checked_float(e, e.eq, winding, "PowerTransformerEnd.ratedU", rated);
      checked_float(e, e.eq, winding, "PowerTransformerEnd.r", r_end);
      checked_float(e, e.eq, winding, "PowerTransformerEnd.x", x_end);
      if (k == 0) {
        if (t.mag_g != 0)
          checked_float(e, e.eq, winding, "PowerTransformerEnd.g", t.mag_g / kept.g / zk);
        checked_float(e, e.eq, winding, "PowerTransformerEnd.b", t.mag_b / kept.b / zk);
      } else {
        float_property(e.eq, "PowerTransformerEnd.b", 0);
      }
      close_object(e.eq, "PowerTransformerEnd");
      const auto* ratio = tap_changer_record(e, local, k + 1, net::TapChangerKind::ratio);
      const auto* phase = tap_changer_record(e, local, k + 1, net::TapChangerKind::phase);
      if (ratio) {
        if (current_tap_step(*ratio) && std::abs(kept.rho[0] - tap) > 1e-9) {
          e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
                 subject + " winding " + std::to_string(k + 1) + ": fixed tap ratio " +
                     number_text(tap) + " differs from the retained tap changer position value " +
                     number_text(kept.rho[0]) + "; the tap changer definition was emitted");
        }
      }
      if (phase) {
        if (auto step = current_tap_step(*phase);
            step && std::abs(-step->alpha_degrees - w.shift) > 1e-9) {
          e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
                 subject + " winding " + std::to_string(k + 1) + ": fixed phase shift " +
                     number_text(w.shift) +
                     " degrees differs from the retained tap changer position value " +
                     number_text(0.0 - step->alpha_degrees) +
                     " degrees; the tap changer definition was emitted");
        }
      }
      if (!ratio && std::abs(tap - 1) > 1e-12 && finite_or_note(e, winding, "tap", tap)) {
        write_fixed_tap_changer(
            e, "RatioTapChanger", name_based_mrid("rtc", id + ":" + std::to_string(k + 1)),
            label + "-ratio-" + std::to_string(k + 1), end, rated, (tap - 1) * 100, 0);
      }
      if (!phase && std::abs(w.shift) > 1e-12 && finite_or_note(e, winding, "shift", w.shift)) {
        write_fixed_tap_changer(
            e, "PhaseTapChangerLinear", name_based_mrid("ptc", id + ":" + std::to_string(k + 1)),
            label + "-phase-" + std::to_string(k + 1), end, rated, w.shift, x_end);
      }
      std::optional<net::Terminal> open_leg;
      if (k == leg_out && record && record->connected) {
        open_leg = *record;
        open_leg->connected = false;
      }
      write_terminal(e, id, "branch", local, open_leg ? &*open_leg : record, k + 1, w.bus,
                     t.in_service && k != leg_out);
      if (!has_source_limits(e, "branch", local, k + 1) &&
          !has_source_limits(e, "transformer_3w", local, k + 1)) {
        const double ratings[3] = {w.rate_a, w.rate_b, w.rate_c};
        write_ratings(e, id + ":" + std::to_string(k + 1),
                      "rate-3w-" + std::to_string(i + 1) + "-" + std::to_string(k + 1), terminal,
                      winding, vk, ratings);
      }
    }
    in_service(e, "PowerTransformer", id, t.in_service);
    write_sv_status(e, id, t.in_service);
  }
  return std::nullopt;
}

// The balanced switch table as breakers, unless the detail supplied its own
// switches.
void write_switches(Emission& e, std::size_t begin, std::size_t end) {
  if (e.connectivity && !e.connectivity->detail->switches.empty()) return;
  const auto& switches = *e.network->switches;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& sw = switches[i];
    const std::string key = two_bus_key(sw.from, sw.to, i);
    const std::string local = local_text(sw.uid, key);
    const std::string id =
        sw.uid && core::uuid::is_uuid_text(*sw.uid) ? *sw.uid : name_based_mrid("switch", local);
    const std::string subject = "switch `" + local + "`";
    open_named_object(e.eq, "Breaker", id, "switch" + key);
    reference_property(e.eq, "Equipment.EquipmentContainer",
                       equipment_container(e, "switch", local, sw.from));
    bool_property(e.eq, "Switch.normalOpen", !sw.closed);
    bool_property(e.eq, "Switch.retained", true);
    if (sw.current_rating) {
      checked_float(e, e.eq, subject, "Switch.ratedCurrent", *sw.current_rating);
    }
    close_object(e.eq, "Breaker");
    std::optional<net::Terminal> recs[2];
    const std::optional<double>* flows[2][2] = {{&sw.pf, &sw.qf}, {&sw.pt, &sw.qt}};
    std::string terminals[2];
    for (int k = 0; k < 2; ++k) {
      if (const auto* found = terminal_record(e, "switch", local, k + 1)) {
        recs[k] = *found;
        if (!recs[k]->active_power_mw) recs[k]->active_power_mw = *flows[k][0];
        if (!recs[k]->reactive_power_mvar) recs[k]->reactive_power_mvar = *flows[k][1];
      }
      terminals[k] = write_terminal(e, id, "switch", local, recs[k] ? &*recs[k] : nullptr, k + 1,
                                    k == 0 ? sw.from : sw.to, true);
    }
    for (int k = 0; k < 2; ++k) {
      if (!recs[k]) write_sv_power_flow(e, terminals[k], *flows[k][0], *flows[k][1]);
    }
    if (sw.thermal_rating) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "switch `" + local + "` thermal rating " + number_text(*sw.thermal_rating) +
                 " MVA was not emitted: CGMES Switch carries rated current, not an apparent "
                 "power limit");
    }
    open_object(e.ssh, "Breaker", id, true);
    bool_property(e.ssh, "Switch.open", !sw.closed);
    close_object(e.ssh, "Breaker");
  }
}

void note_unwritten(Emission& e) {
  const auto& n = e.network;
  auto each = [&](std::size_t count, std::string_view what) {
    for (std::size_t i = 0; i < count; ++i) {
      e.drop(std::string(what) + " " + std::to_string(i + 1) + " was not written");
    }
  };
  each(n->storage->size(), "storage unit");
  if (!n->areas->empty()) {
    e.push(codes::EMIT_CGMES_AREAS_DROPPED,
           std::to_string(n->areas->size()) + " area(s) were not written: CGMES 3.0 emits none");
  }
}

// Whether a task took what the tasks joined before it took: it then wrote
// from a state that was not the one writing in order gives.
bool taken_before(const TaskTakings& joined, const TaskTakings& t) {
  for (const auto& [bits, id] : t.base_voltages)
    if (joined.base_voltages.count(bits)) return true;
  for (const auto& id : t.node_list)
    if (joined.nodes.contains(id)) return true;
  for (const auto& id : t.controls)
    if (joined.controls.count(id)) return true;
  return false;
}

// Appends a task's documents and notes, and adds its takings to those of
// the tasks joined before it. The shared state is left as it is: tasks
// still running read it.
void join_task(Emission& e, Emission& task, TaskTakings& joined) {
  for (auto [to, from] : {std::pair{&e.eq, &task.eq}, std::pair{&e.tp, &task.tp},
                          std::pair{&e.ssh, &task.ssh}, std::pair{&e.sv, &task.sv}})
    to->text.append(from->text);
  // The limit sets go to the equipment document last: the task's text is
  // kept as it is, after what this thread wrote before it.
  if (!task.limit_sets_eq.text.empty()) {
    if (!e.limit_sets_eq.text.empty()) e.limit_set_parts.push_back(std::move(e.limit_sets_eq.text));
    e.limit_set_parts.push_back(std::move(task.limit_sets_eq.text));
    e.limit_sets_eq.text.clear();
  }
  e.source_limit_types.take(task.source_limit_types);
  e.notes.insert(e.notes.end(), std::make_move_iterator(task.notes.begin()),
                 std::make_move_iterator(task.notes.end()));
  auto& t = task.takings;
  joined.base_voltages.merge(t.base_voltages);
  for (const auto& id : t.node_list)
    if (t.nodes.contains(id) && joined.nodes.insert(id)) joined.node_list.push_back(id);
  joined.controls.merge(t.controls);
  auto& order = joined.limit_type_order;
  for (std::size_t descriptor : t.limit_type_order)
    if (std::find(order.begin(), order.end(), descriptor) == order.end())
      order.push_back(descriptor);
}

// Takes what the joined tasks took into the shared state, once no task
// runs: the limit types are written in the order of their first use.
void take_joined(Emission& e, TaskTakings& joined) {
  e.base_voltages.merge(joined.base_voltages);
  for (const auto& id : joined.node_list) e.emitted_connectivity_nodes.insert(id);
  e.written_controls.merge(joined.controls);
  for (std::size_t descriptor : joined.limit_type_order) rating_limit_type(e, descriptor);
  joined = TaskTakings{};
}

// Room for the EQ, TP, SSH and SV documents: a start, and the room of
// each unit or row.
constexpr std::size_t kDocumentRoom = 1024;

// Sections with fewer rows in all are written on this thread.
constexpr std::size_t kThreadedRowsFrom = 4096;
// The least rows of one task, unless the emission fixes them.
constexpr std::size_t kLeastTaskRows = 256;

std::size_t rows_in(const std::vector<Section>& sections) {
  std::size_t total = 0;
  for (const auto& s : sections) total += s.rows;
  return total;
}

// Whether `write_sections` writes these sections in order on this thread.
bool written_in_order(const Emission& e, const std::vector<Section>& sections) {
  const bool fixed = e.state.rows_per_task != 0;
  return e.is_task() || e.state.threads <= 1 || (!fixed && rows_in(sections) < kThreadedRowsFrom);
}

// A share of a section's rows written on a thread of its own, and how its
// writing ended.
struct SectionTask {
  std::size_t section, begin, end;
  std::unique_ptr<Emission> written;
  std::optional<TxError> failure;
  std::exception_ptr fault;
  std::atomic<bool> done{false};
};

// The sections' rows in tasks of `per_task` rows, section by section.
std::vector<SectionTask> section_tasks(const std::vector<Section>& sections,
                                       std::size_t per_task) {
  std::size_t count = 0;
  for (const auto& s : sections) count += (s.rows + per_task - 1) / per_task;
  std::vector<SectionTask> tasks(count);
  std::size_t k = 0;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    for (std::size_t b = 0; b < sections[s].rows; b += per_task, ++k) {
      tasks[k].section = s;
      tasks[k].begin = b;
      tasks[k].end = std::min(sections[s].rows, b + per_task);
    }
  }
  return tasks;
}

}  // namespace

std::optional<TxError> write_sections(Emission& e, std::vector<Section> sections) {
  // The rows in order, on this thread.
  auto in_order = [&]() -> std::optional<TxError> {
    for (auto& s : sections) {
      if (auto err = s.write(e, 0, s.rows)) return err;
    }
    return std::nullopt;
  };
  if (written_in_order(e, sections)) return in_order();
  const std::size_t total = rows_in(sections);
  const std::size_t threads = e.state.threads;
  const bool fixed = e.state.rows_per_task != 0;
  // Tasks of a few rows each: several per thread, so that threads ending
  // early take more.
  const std::size_t per_task =
      fixed ? e.state.rows_per_task
            : std::max(kLeastTaskRows, (total + 8 * threads - 1) / (8 * threads));
  std::vector<SectionTask> tasks = section_tasks(sections, per_task);
  // The documents of joined tasks, kept for the tasks after them: their
  // pages are present already.
  std::mutex spare_lock;
  std::vector<std::array<std::string, 4>> spares;
  // The tasks run on the other threads while this one joins them in order,
  // each as soon as it is written. A task starts only a few tasks ahead of
  // the joining, so that the documents of joined tasks are written again
  // rather than fresh memory.
  // A task's emission, its documents taken from the spares with the room
  // its section states per row; the limit sets, which few sections write,
  // grow as they are written.
  auto task_emission = [&](const SectionTask& t) {
    auto w = std::make_unique<Emission>(Emission::TaskOf{e});
    std::array<std::string, 4> texts;
    {
      std::lock_guard<std::mutex> hold(spare_lock);
      if (!spares.empty()) {
        texts = std::move(spares.back());
        spares.pop_back();
      }
    }
    const RowRoom& room = sections[t.section].room;
    CgmesDocument* docs[] = {&w->eq, &w->tp, &w->ssh, &w->sv};
    for (int k = 0; k < 4; ++k) {
      docs[k]->text = std::move(texts[k]);
      docs[k]->text.clear();
      if (room[k]) docs[k]->text.reserve(kDocumentRoom + (t.end - t.begin) * room[k]);
    }
    return w;
  };
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> joined_count{0};
  std::size_t lead = 2 * threads;
  // The writers besides this thread, which joins; with two threads both
  // write, as one writer alone would write in order plus a copy.
  const std::size_t writers = threads == 2 ? 2 : threads - 1;
  // A producer without room for its thread's storage leaves every task to
  // this thread, as a task never written.
  auto produce = [&] {
    if (!core::parallel::prepare_thread()) {
      for (SectionTask& t : tasks) {
        t.done.store(true, std::memory_order_release);
        t.done.notify_one();
      }
      return;
    }
    for_each_on_threads(tasks.size(), writers, [&](std::size_t i) {
      SectionTask& t = tasks[i];
      for (std::size_t j; i >= lead + (j = joined_count.load(std::memory_order_acquire));)
        joined_count.wait(j, std::memory_order_acquire);
      if (!stop.load(std::memory_order_relaxed)) {
        try {
          t.written = task_emission(t);
          t.failure = sections[t.section].write(*t.written, t.begin, t.end);
        } catch (...) {
          t.fault = std::current_exception();
        }
      }
      t.done.store(true, std::memory_order_release);
      t.done.notify_one();
    });
  };
  std::thread producer;
  try {
    producer = std::thread(produce);
  } catch (...) {
    // Without the thread the tasks are written first, then joined.
    lead = tasks.size();
    produce();
  }
  struct Finish {
    std::atomic<bool>& stop;
    std::atomic<std::size_t>& joined_count;
    std::thread& producer;
    void operator()() {
      stop.store(true, std::memory_order_relaxed);
      joined_count.store(~std::size_t{0} / 2, std::memory_order_release);
      joined_count.notify_all();
      if (producer.joinable()) producer.join();
    }
    ~Finish() { (*this)(); }
  } finish{stop, joined_count, producer};
  TaskTakings joined;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SectionTask& t = tasks[i];
    t.done.wait(false, std::memory_order_acquire);
    // A clash comes first: a task written from the wrong state may fail
    // where writing in order does not.
    if (t.written ? taken_before(joined, t.written->takings) : !t.fault) {
      // Never written, or written from a state the tasks before it changed:
      // written here, seeing what they took as taken.
      t.written = task_emission(t);
      t.written->joined_before = &joined;
      t.failure.reset();
      t.fault = nullptr;
      try {
        t.failure = sections[t.section].write(*t.written, t.begin, t.end);
      } catch (...) {
        t.fault = std::current_exception();
      }
    }
    if (t.fault) std::rethrow_exception(t.fault);
    if (t.failure) return std::move(t.failure);
    join_task(e, *t.written, joined);
    {
      auto& w = *t.written;
      std::array<std::string, 4> texts{std::move(w.eq.text), std::move(w.tp.text),
                                       std::move(w.ssh.text), std::move(w.sv.text)};
      t.written.reset();
      std::lock_guard<std::mutex> hold(spare_lock);
      spares.push_back(std::move(texts));
    }
    joined_count.fetch_add(1, std::memory_order_release);
    joined_count.notify_all();
  }
  finish();
  take_joined(e, joined);
  return std::nullopt;
}

TxResult<CgmesOutput> cgmes_write(const net::BalancedNetwork& input, LossReport& losses) {
  // The writing stages take threads only where processors are idle: on a
  // busy machine the tasks would wait and their joining cost for nothing.
  return cgmes_write_on_threads(input, std::min(worker_threads(), idle_processors()), 0, losses);
}

TxResult<CgmesOutput> cgmes_write(const net::BalancedNetwork& input) {
  return cgmes_write_on_threads(input, std::min(worker_threads(), idle_processors()), 0);
}

namespace {

// What the writer refuses before writing: a network that fails validation,
// one without buses, a voltage level without an exact positive base.
std::optional<TxError> check_writable(const net::BalancedNetwork& input) {
  // A network its reader already checked is not checked again.
  if (auto err = input.validated() ? std::nullopt : net::validate_network(input, "network")) {
    return emit_error("network validation failed before CGMES emission: " + err->display());
  }
  if (input->buses->empty()) {
    return emit_error(
        "the network has no buses; a CGMES profile set needs at least one "
        "TopologicalNode");
  }
  if (const auto& dc = input->detailed_connectivity) {
    for (const auto& l : (*dc)->voltage_levels) {
      if (!(l.nominal_kv > 0 && std::isfinite(l.nominal_kv))) {
        return emit_error("VoltageLevel " + text_of(l.component) +
                          " has nonpositive or nonfinite nominal_kv " + number_text(l.nominal_kv) +
                          "; CGMES emission requires an exact positive voltage base");
      }
    }
  }
  return std::nullopt;
}

// The buses without a usable nominal voltage, written at 1 kV (a CGMES
// BaseVoltage requires one): their count and first numbers.
struct BaseRepair {
  std::size_t buses = 0;
  std::string sample;
};

BaseRepair repair_bases(const net::BalancedNetwork& input, net::BalancedNetwork& repaired) {
  BaseRepair out;
  for (const auto& b : *input->buses) {
    if (!(b.base_kv > 0 && std::isfinite(b.base_kv))) {
      if (out.buses < 5) out.sample += (out.buses ? ", " : "") + std::to_string(b.id);
      if (out.buses == 5) out.sample += ", ...";
      ++out.buses;
    }
  }
  if (out.buses) {
    for (auto& b : repaired.make_mut().buses.mut())
      if (!(b.base_kv > 0 && std::isfinite(b.base_kv))) b.base_kv = 1.0;
  }
  return out;
}

// The notes of the substitutions made before writing, in their fixed order.
// The generator limits without a bound, written as the largest finite double.
struct UnboundedLimits {
  std::size_t reactive = 0, active = 0;
  std::string sample;  // the first generator with an unbounded active limit
};

void substitution_notes(Emission& e, const UnboundedLimits& unbounded, const BaseRepair& repair) {
  if (unbounded.reactive) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::to_string(unbounded.reactive) +
               " unbounded reactive limit(s) written as the largest finite double: a CGMES "
               "SynchronousMachine states minQ and maxQ as numbers and has no spelling for an "
               "absent bound, which is how PowSybl states one");
  }
  if (unbounded.active) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::to_string(unbounded.active) +
               " unbounded active power limit(s) (pmin, pmax) of generators written as the "
               "largest finite double: a CGMES GeneratingUnit states minOperatingP and "
               "maxOperatingP as numbers, and PowSybl reads no generator whose unit lacks "
               "maxOperatingP: generator " + unbounded.sample);
  }
  if (repair.buses) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::to_string(repair.buses) +
               " bus(es) state no nominal voltage; a CGMES BaseVoltage requires one, so each was "
               "written at 1 kV, on which the ohm, siemens, and kV values are computed: bus " +
               repair.sample);
  }
}

// Current ratings have no CGMES place beside the MVA ratings: a branch's
// source current limits are written as CurrentLimit values (read as CGMES,
// MVA ratings at the terminal's nominal voltage), other current ratings not.
void current_rating_note(Emission& e, const net::BalancedNetwork& net) {
  std::size_t count = 0;
  std::string sample;
  const auto& branches = *net->branches;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto& c = branches[i].current_ratings;
    if (!c || (c->c_rating_a == 0 && c->c_rating_b == 0 && c->c_rating_c == 0)) continue;
    if (count++ < 3) {
      const auto& b = branches[i];
      sample += (sample.empty() ? "" : ", ") + local_text(b.uid, two_bus_key(b.from, b.to, i));
    }
  }
  if (count == 0) return;
  e.push(codes::EMIT_CGMES_FIELD_DROPPED,
         std::to_string(count) +
             " branch(es): current ratings (c_rating_a, c_rating_b, c_rating_c) are not written "
             "as such: a CGMES limit set states a current limit per terminal, and a source's "
             "current limits are written as CurrentLimit values, which a CGMES reading states "
             "as MVA ratings (rate_a, rate_b, rate_c) (first: " + sample + ")");
}

// Room for the documents up front: pages never written are never touched,
// and growing by doubling would copy every byte again. The ranges returned
// are those worth faulting in ahead of the writer.
std::vector<PageFaulter::Range> reserve_documents(Emission& e, const net::BalancedNetwork& net) {
  std::vector<PageFaulter::Range> faulted;
  const auto& n = *net.operator->();
  std::size_t units = n.buses->size() + n.loads->size() + 2 * n.generators->size() +
                      n.shunts->size() + n.static_var_compensators->size() +
                      2 * n.branches->size() + 4 * n.transformers_3w->size() +
                      2 * n.switches->size();
  if (e.connectivity) {
    const auto& d = *e.connectivity->detail;
    units += d.terminals.size() + d.connectivity_nodes.size() + d.switches.size();
  }
  // What each document of such a network is about to fill, a little less
  // than is usual, so that no page is made present in vain.
  const std::size_t usual[] = {512, 160, 128, 32};
  CgmesDocument* docs[] = {&e.eq, &e.tp, &e.ssh, &e.sv};
  for (int k = 0; k < 4; ++k) {
    docs[k]->text.reserve(kDocumentRoom + kUnitRoom[k] * units);
    prefer_huge_pages(docs[k]->text);
    const std::size_t bytes = std::min(docs[k]->text.capacity(), usual[k] * units);
    if (bytes >= 4 * core::memory::kHugePage) faulted.push_back({docs[k]->text.data(), bytes});
  }
  return faulted;
}

// The equipment, from the detail's switching on, as one batch of tasks; then
// what joins the whole set: retained tap changers, source limit groups, the
// island, and the limit documents appended to the EQ.
std::optional<TxError> write_equipment(Emission& e, const net::BalancedNetwork& net) {
  {
    std::vector<Section> sections;
    SwitchTwins twins;
    if (e.connectivity) {
      sections = detailed_switching_sections(e, twins);
      sections.push_back(one_step(write_dc_model));
    }
    const auto& n = *net.operator->();
    sections.push_back(rows_of(n.loads->size(), write_loads));
    sections.push_back(rows_of(n.generators->size(), write_generators));
    sections.push_back(rows_of(n.storage->size(), write_storage_notes));
    sections.push_back(rows_of(n.shunts->size(), write_shunts));
    sections.push_back(rows_of(n.static_var_compensators->size(), write_static_var_compensators));
    sections.push_back(rows_of(n.switches->size(), write_switches));
    sections.push_back(rows_of(n.branches->size(), write_branches));
    sections.push_back(rows_of(n.transformers_3w->size(), write_transformers_3w));
    if (!n.hvdc->empty()) sections.push_back(one_step(write_hvdc_links));
    // The limit sets of the ratings, about 650 bytes for each of a
    // branch's or winding's three, as growing would copy them again; tasks
    // write their own.
    if (written_in_order(e, sections))
      e.limit_sets_eq.text.reserve(kDocumentRoom +
                                   2048 * (n.branches->size() + 3 * n.transformers_3w->size()));
    if (auto err = write_sections(e, std::move(sections))) return err;
  }
  if (auto err = write_retained_tap_changers(e)) return err;
  write_source_limit_groups(e);
  write_island(e);
  note_unwritten(e);
  e.eq.text += e.limit_types_eq.text;
  for (const std::string& part : e.limit_set_parts) e.eq.text += part;
  e.eq.text += e.limit_sets_eq.text;
  return std::nullopt;
}

// What completing the DC detail made, one note a kind.
void dc_completion_notes(Emission& e) {
  const auto& done = e.state.dc_completion;
  const std::pair<const DcCompletion::Counted*, std::string_view> made[] = {
      {&done.nodes,
       " DCTopologicalNode(s) hold DC terminals that name no DCNode, which CGMES EQ requires of "
       "a DC terminal: a DCNode was written on each, which those terminals name"},
      {&done.units,
       " DCConverterUnit(s) made for DC nodes and converters that state no DC equipment "
       "container, which a CGMES DCNode and converter need; each holds a converter and the "
       "nodes at its DC terminals, or one node no converter reaches"},
      {&done.ratings,
       " DC equipment record(s) state no rated DC voltage, which CGMES requires: written with "
       "the nominal voltage of their first DC node"},
      {&done.powers,
       " converter(s) state no active or reactive power at their point of common coupling, "
       "which a CGMES steady state hypothesis requires: written drawing their active power "
       "target and no reactive power"},
      {&done.modes,
       " CsConverter(s) state no operating mode, which CGMES requires: written as rectifier or "
       "inverter by the sign of their active power target"}};
  for (const auto& [counted, what] : made) {
    if (counted->count)
      e.push(codes::EMIT_CGMES_VALUE_DEFAULTED, std::to_string(counted->count) +
                                                    std::string(what) + " (first: " +
                                                    counted->sample + ")");
  }
}

// The one state of models split at boundary nodes observes equipment of
// every model.
void split_flow_note(Emission& e) {
  std::size_t solved = 0;
  std::string sample;
  const auto& branches = *e.network->branches;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (!branches[i].solution) continue;
    if (solved++ < 5)
      sample.append(sample.empty() ? "`" : ", `")
          .append(local_text(branches[i].uid, two_bus_key(branches[i].from, branches[i].to, i)))
          .append("`");
  }
  if (solved)
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "the one state variables document of those models has the boundary set's "
           "modelling authority set, so the SvPowerFlow of " +
               std::to_string(solved) + " branch(es) with solved flows (" + sample +
               (solved > 5 ? ", ..." : "") +
               ") observe equipment of another authority: a reader that maps a flow only "
               "onto equipment of its own authority reads those branches without flows");
}

// The boundary set, and the set split into models at the boundary nodes
// where tie lines' halves meet; false where some tie line's halves could not
// be written in two models (`together` names them).
bool write_boundary_models(Emission& e, CgmesOutput& out, const ModelSetHeaders& headers,
                           std::vector<std::string>& together) {
  write_boundary_set(e);
  e.eq_bd.text.append(kDocumentFooter);
  out.artifacts.push_back({headers.model_name + "_EQ_BD.xml", std::move(e.eq_bd.text)});
  std::vector<std::pair<std::string, std::string>> apart;
  for (const auto& t : e.state.ties.ties)
    apart.emplace_back(row_mrid(e, "branch", "branch", t.half1),
                       row_mrid(e, "branch", "branch", t.half2));
  // Halves meeting at a bus have their set points in their own models
  // only if they lie in two.
  const auto& node_ties = e.state.ties.node_ties;
  for (const auto& t : node_ties)
    apart.emplace_back(row_mrid(e, "branch", "branch", t.half1),
                       row_mrid(e, "branch", "branch", t.half2));
  // The other tie lines whose halves are lines of the network meeting at
  // a boundary node: a reader pairs none whose halves lie in one model.
  std::vector<std::string> at_bus;
  std::vector<bool> stating;  // whether the halves state set points
  if (e.connectivity && !e.connectivity->detail->tie_lines.empty()) {
    core::table::TextViewSet lines, noted;
    for (const auto& t : node_ties) noted.insert(t.tie);
    for (const auto& b : *e.network->branches)
      if (b.uid) lines.insert(*b.uid);
    core::table::TextViewSet states;
    for (const auto& b : e.connectivity->detail->boundary_lines)
      if (b.active_power_setpoint_mw != 0 || b.reactive_power_setpoint_mvar != 0)
        states.insert(b.component.local_id());
    for (const auto& t : e.connectivity->detail->tie_lines) {
      const std::string_view h1 = t.boundary_line1.local_id(), h2 = t.boundary_line2.local_id();
      if (noted.count(t.component.local_id()) || !lines.count(h1) || !lines.count(h2) ||
          e.state.ties.halves.count(std::string(h1)))
        continue;
      apart.emplace_back(row_mrid(e, "branch", "branch", std::string(h1)),
                         row_mrid(e, "branch", "branch", std::string(h2)));
      at_bus.push_back(text_of(t.component));
      stating.push_back(states.count(h1) || states.count(h2));
    }
  }
  std::vector<std::size_t> joined;
  const bool split = split_models(out.artifacts, headers, boundary_injection_lines(e), apart,
                                  joined);
  const std::size_t n_ties = e.state.ties.ties.size(), n_paired = n_ties + node_ties.size();
  std::vector<std::string> unpaired;
  bool unstated = false;
  for (std::size_t k : joined) {
    if (k >= n_paired) {
      unpaired.push_back(at_bus[k - n_paired]);
      unstated = unstated || stating[k - n_paired];
    } else
      together.push_back(k < n_ties ? e.state.ties.ties[k].tie : node_ties[k - n_ties].tie);
  }
  if (!together.empty()) return false;
  if (!unpaired.empty())
    e.drop(std::to_string(unpaired.size()) +
           " tie line(s) have their two halves in one model, their network ends being one "
           "bus or joined by other equipment; a CGMES reader pairs the lines at a boundary "
           "node across models only, so it reads each as two unpaired boundary lines, no tie "
           "line" +
           (unstated ? ", and the halves' set points (p0, q0), which its load flow would "
                       "count for unpaired lines, are not written"
                     : "") +
           ": " + core::text::backticked_with_more(unpaired, 5));
  if (split) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           "the network is written as " + std::to_string((out.artifacts.size() - 2) / 3) +
               " models joined at boundary nodes, each with its own modelling authority set, "
               "so that a reader pairs the lines meeting there as tie lines; the boundary set "
               "holds the reference data they share, and the first model at a boundary node "
               "states its topological node");
    split_flow_note(e);
  }
  return true;
}

// One write of the set, with the tie lines `ties` names written as their
// halves; `together` gets the tie lines whose halves were not written in
// two models.
TxResult<CgmesOutput> write_set(const net::BalancedNetwork& repaired, const BaseRepair& repair,
                                const UnboundedLimits& unbounded, TieHalves ties,
                                std::size_t threads, std::size_t rows_per_task,
                                std::vector<std::string>& together, NotePlace& notes,
                                LossReport& losses) {
  Emission e(repaired);
  e.state.ties = std::move(ties);
  e.state.threads = std::max<std::size_t>(threads, 1);
  e.state.rows_per_task = rows_per_task;
  e.base_mva =
      repaired->base_mva > 0 && std::isfinite(repaired->base_mva) ? repaired->base_mva : 100.0;
  for (const auto& b : *repaired->buses) e.buses_by_number.try_emplace(b.id, &b);
  substitution_notes(e, unbounded, repair);
  current_rating_note(e, repaired);
  for (const auto& b : *repaired->buses) {
    e.bus_topological_nodes.try_emplace(
        b.id, b.uid ? uid_or_derived("bus", *b.uid) : name_based_mrid("bus", std::to_string(b.id)));
  }
  build_connectivity_view(e);
  distinct_topological_nodes(e);
  dc_completion_notes(e);
  retained_detail_notes(e);
  build_projection(e);
  boundary_line_notes(e);
  if (auto err = check_node_containers(e)) return std::move(*err);
  for (CgmesDocument* d :
       {&e.eq, &e.tp, &e.ssh, &e.sv, &e.limit_types_eq, &e.limit_sets_eq, &e.eq_bd}) {
    d->identity_metadata = &e.identity_metadata;
  }

  // The model headers open the documents; the bodies are written after them.
  const std::string case_name = repaired->name.empty() ? "case" : repaired->name;
  const std::string model_name = "kelvane_" + name_based_mrid("model_set", case_name);
  const bool has_date = repaired->case_metadata && repaired->case_metadata->case_date;
  const std::string date =
      has_date ? *repaired->case_metadata->case_date : std::string(kDefaultCaseDate);
  auto model = [&](std::string_view abbr) {
    return name_based_mrid("model", model_name + ":" + std::string(abbr));
  };
  const std::string eq_model = model("EQ"), tp_model = model("TP"), ssh_model = model("SSH"),
                    sv_model = model("SV");
  const CgmesNamespaces ns;
  PageFaulter faulter(reserve_documents(e, repaired));
  // Boundary nodes are the boundary set's, which the equipment depends on.
  const bool boundary =
      !e.projection.boundary_nodes.empty() || !e.projection.boundary_line_buses.empty();
  std::vector<std::string> eq_dependencies;
  if (boundary) {
    eq_dependencies.push_back(model("EQ_BD"));
    e.eq_bd.text += document_header(ns, kEqBoundaryProfile, eq_dependencies.back(), case_name,
                                    date, {});
  }
  e.eq.text += document_header(ns, kEqProfile, eq_model, case_name, date, eq_dependencies);
  e.tp.text += document_header(ns, kTpProfile, tp_model, case_name, date, {eq_model});
  e.ssh.text += document_header(ns, kSshProfile, ssh_model, case_name, date, {eq_model});
  e.sv.text += document_header(ns, kSvProfile, sv_model, case_name, date, {tp_model, ssh_model});

  write_buses(e);
  if (auto err = write_equipment(e, repaired)) return std::move(*err);
  faulter.stop();

  if (!has_date) {
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "case date is absent; CGMES Model.scenarioTime and Model.created use "
           "2000-01-01T00:00:00Z");
  }
  CgmesOutput out;
  const char* abbrs[] = {"_EQ.xml", "_TP.xml", "_SSH.xml", "_SV.xml"};
  CgmesDocument* docs[] = {&e.eq, &e.tp, &e.ssh, &e.sv};
  for (int k = 0; k < 4; ++k) {
    docs[k]->text.append(kDocumentFooter);
    out.artifacts.push_back({model_name + abbrs[k], std::move(docs[k]->text)});
  }
  if (boundary) {
    const ModelSetHeaders headers{model_name, case_name, date, model("EQ_BD")};
    if (!write_boundary_models(e, out, headers, together)) return out;
  }
  if (std::abs(repaired->base_mva - 100.0) > 1e-9) {
    e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
           "system base " + number_text(repaired->base_mva) +
               " MVA: CGMES carries no MVA base, so a reparse lands per-unit values on 100 MVA");
  }
  round_trip_losses(e, losses);
  if (auto err = check_generated_documents(out.artifacts)) return std::move(*err);
  for (WriterNote& n : e.notes) notes(n.kind, std::move(n.message));
  return out;
}

// An unpaired boundary line whose generation holds no output and regulates
// no voltage is written as the boundary line it is: the EquivalentInjection
// at its boundary point carries its set points, and the generator standing
// for that generation is not written (pypowsybl's XIIDM saves of UCTE files
// give each X-node line such a generation, which made it a line to a bus of
// its own with a load and a generator, no boundary line). The loss noted.
void drop_idle_boundary_generation(net::BalancedNetwork& network, LossReport& losses) {
  if (!network->detailed_connectivity) return;
  const auto& d = **network->detailed_connectivity;
  if (d.boundary_lines.empty()) return;
  const core::table::TextViewSet halves = net::tie_line_half_ids(d);
  core::table::TextViewMap<std::size_t> generator_at;
  const auto& generators = *network->generators;
  for (std::size_t i = 0; i < generators.size(); ++i)
    if (const auto& uid = generators[i].uid) generator_at.emplace(*uid, i);
  std::vector<std::size_t> lines, idle;
  for (std::size_t k = 0; k < d.boundary_lines.size(); ++k) {
    const auto& b = d.boundary_lines[k];
    if (!b.calculation_generator || !b.calculation_load ||
        halves.count(b.component.local_id()))
      continue;
    const auto at = generator_at.find(b.calculation_generator->local_id());
    if (at == generator_at.end()) continue;
    const net::Generator& g = generators[at->second];
    if (g.pg != 0 || g.qg != 0 || g.voltage_regulation_on) continue;
    lines.push_back(k);
    idle.push_back(at->second);
  }
  if (lines.empty()) return;
  std::vector<std::string> first;
  for (std::size_t k = 0; k < lines.size() && k < 5; ++k)
    first.push_back(text_of(d.boundary_lines[lines[k]].component));
  auto& body = network.make_mut();
  auto& detail = body.detailed_connectivity->mut();
  for (const std::size_t k : lines) detail.boundary_lines[k].calculation_generator.reset();
  std::sort(idle.begin(), idle.end());
  auto& units = body.generators.mut();
  for (std::size_t k = idle.size(); k-- > 0;)
    units.erase(units.begin() + static_cast<std::ptrdiff_t>(idle[k]));
  losses.add_note(WriterKind::RecordDropped, "generator", "generation", lines.size(),
                  std::to_string(lines.size()) +
                      " boundary line(s) state generation of no output that regulates no "
                      "voltage; each is written as its line to a boundary point with its set "
                      "points there, and its generator (limits, regulation off) is not written: " +
                      core::text::backticked_with_more(first, 5));
}

}  // namespace

TxResult<CgmesOutput> cgmes_write_on_threads(const net::BalancedNetwork& input,
                                             std::size_t threads, std::size_t rows_per_task,
                                             LossReport& losses) {
  if (auto err = check_writable(input)) return std::move(*err);
  // The notes of the write that is kept come before every loss.
  NotePlace notes(losses);
  net::BalancedNetwork repaired = input;
  const BaseRepair repair = repair_bases(input, repaired);
  drop_idle_boundary_generation(repaired, losses);
  separate_boundary_points(repaired, losses);
  UnboundedLimits unbounded;
  for (std::size_t i = 0; i < input->generators->size(); ++i) {
    const auto& g = (*input->generators)[i];
    unbounded.reactive += std::isinf(g.qmin) + std::isinf(g.qmax);
    const std::size_t active = std::isinf(g.pmin) + std::isinf(g.pmax);
    if (active && unbounded.active == 0) unbounded.sample = g.uid ? *g.uid : one_bus_key(g.bus, i);
    unbounded.active += active;
  }
  // Tie lines are written as their halves, in two models; those whose two
  // sides nothing but tie lines keeps apart are then kept whole, and the
  // set written again without splitting them.
  core::table::TextHashSet whole;
  const auto points = place_boundary_injections(repaired);
  for (;;) {
    net::BalancedNetwork written = repaired;
    TieHalves ties = split_tie_lines(written, whole);
    ties.injection_points = points;
    place_node_set_points(written, ties, whole);
    const bool any = !ties.ties.empty() || !ties.node_set_points.empty();
    std::vector<std::string> together;
    // A write that is not kept (`together` names tie lines) stops before
    // its notes and losses.
    auto out = write_set(any ? written : repaired, repair, unbounded, std::move(ties), threads,
                         rows_per_task, together, notes, losses);
    if (together.empty() || !out) return out;
    whole.insert(together.begin(), together.end());
  }
}

TxResult<CgmesOutput> cgmes_write_on_threads(const net::BalancedNetwork& input,
                                             std::size_t threads, std::size_t rows_per_task) {
  LossReport losses;
  return cgmes_write_on_threads(input, threads, rows_per_task, losses);
}

bool boundary_branch(const Emission& e, const net::Branch& b) {
  const auto& at = e.projection.boundary_buses;
  return !at.empty() && (at.count(b.from) != 0) != (at.count(b.to) != 0);
}

namespace {

// Whether a line between buses of two base voltages has ends of equal
// admittance in siemens, the one charging an ACLineSegment states: a line
// read from one does; a per-unit line of no charging does not (its ends
// carry the current the voltage difference drives).
bool even_ends_in_siemens(const net::Branch& b, double v1, double v2, double base_mva) {
  if (!(v1 > 0 && v2 > 0 && std::isfinite(v1) && std::isfinite(v2))) return false;
  const OhmLine o = per_unit_line_in_ohms(b, v1, v2, base_mva);
  const double z = std::hypot(o.r, o.x);
  const double series = z > 0 ? (std::abs(1 - v2 / v1) + std::abs(1 - v1 / v2)) / z : 0.0;
  const double scale = std::hypot(o.g1, o.b1) + std::hypot(o.g2, o.b2) + series;
  return std::hypot(o.g1 - o.g2, o.b1 - o.b2) <= 1e-9 * scale;
}

}  // namespace

bool equivalent_branch(const Emission& e, const net::Branch& b) {
  if (!(b.tap == 0 && b.shift == 0 && !b.control) || boundary_branch(e, b)) return false;
  const double v1 = e.base_kv(b.from), v2 = e.base_kv(b.to);
  if (!(v1 > 0 && v2 > 0 && std::isfinite(v1) && std::isfinite(v2))) return false;
  // A line of one base voltage whose ends differ (PSS/E line shunts, an
  // IIDM line's b1 and b2) keeps them as an EquivalentBranch's end shunts:
  // an ACLineSegment splits its charging evenly.
  if (v1 == v2) {
    if (!b.charging) return false;
    const auto& c = *b.charging;
    const double scale = std::hypot(c.g_fr, c.b_fr) + std::hypot(c.g_to, c.b_to);
    return std::hypot(c.g_fr - c.g_to, c.b_fr - c.b_to) > 1e-9 * scale;
  }
  return !even_ends_in_siemens(b, v1, v2, e.base_mva);
}

std::array<std::optional<std::pair<double, double>>, 2> equivalent_end_shunts(
    const net::Branch& b) {
  // Charging below the rounding of the series admittance (a line read from
  // ohms and siemens that carry only the voltage difference) is none.
  const double z = std::hypot(b.r, b.x);
  const double tolerance = 1e-9 * (1 + (z > 0 ? 1 / z : 0.0));
  const net::BranchCharging c = net::end_charging(b);
  const std::pair<double, double> ends[2] = {{c.g_fr, c.b_fr}, {c.g_to, c.b_to}};
  std::array<std::optional<std::pair<double, double>>, 2> out;
  for (int k = 0; k < 2; ++k)
    if (!(std::abs(ends[k].first) <= tolerance && std::abs(ends[k].second) <= tolerance))
      out[k] = ends[k];
  return out;
}

namespace {

// Whether the source's reading states every line's ratio as 0, so that a
// stated ratio of 1 is a transformer's: an IIDM, PSS/E, UCTE or CGMES
// transformer of equal rated voltages, an IEEE CDF transformer record. A
// MATPOWER case (and the formats like it) states 1 for lines too, which
// the format's readers take as lines.
bool stated_ratio_marks_transformer(const Emission& e) {
  switch (e.network->source_format) {
    case net::SourceFormat::xiidm:
    case net::SourceFormat::jiidm:
    case net::SourceFormat::psse:
    case net::SourceFormat::psse_rawx:
    case net::SourceFormat::cgmes:
    case net::SourceFormat::ucte:
    case net::SourceFormat::ieee_cdf:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool plain_line(const Emission& e, const net::Branch& b) {
  const double tap = b.tap == 0 ? 1.0 : b.tap;
  if (!(tap == 1.0 && b.shift == 0 && !b.control)) return false;
  if (boundary_branch(e, b)) return true;
  if (b.tap != 0 && stated_ratio_marks_transformer(e)) return false;
  const double v1 = e.base_kv(b.from), v2 = e.base_kv(b.to);
  return v1 == v2 || (b.tap == 0 && even_ends_in_siemens(b, v1, v2, e.base_mva)) ||
         equivalent_branch(e, b);
}

bool written_as_line(const Emission& e, const net::Branch& b, std::string_view local) {
  return plain_line(e, b) && !is_power_transformer(e, local);
}

// A busbar section on a bus's node, connected.
void write_bus_section(Emission& e, const std::string& number, const std::string& vl,
                       const std::string& cn, const std::string& node) {
  const std::string id = name_based_mrid("busbar_section", number);
  const std::string terminal = name_based_mrid("terminal", "busbar_section:" + number);
  open_named_object(e.eq, "BusbarSection", id, "BBS" + number);
  reference_property(e.eq, "Equipment.EquipmentContainer", vl);
  close_object(e.eq, "BusbarSection");
  open_named_object(e.eq, "Terminal", terminal, "T1");
  reference_property(e.eq, "Terminal.ConductingEquipment", id);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", 1);
  reference_property(e.eq, "Terminal.ConnectivityNode", cn);
  close_object(e.eq, "Terminal");
  write_tp_node(e, "Terminal", terminal, "Terminal.TopologicalNode", node);
  write_terminal_connected(e, "Terminal", terminal, true);
}

bool lone_bus(const Emission& e, net::BusNumber n) {
  const auto& lone = e.projection.lone_buses;
  auto it = e.buses_by_number.find(n);
  if (it == e.buses_by_number.end()) return false;
  const std::size_t i = static_cast<std::size_t>(it->second - e.network->buses->data());
  return i < lone.size() && lone[i];
}

}  // namespace kelvane::tx::format::cgmes::write
