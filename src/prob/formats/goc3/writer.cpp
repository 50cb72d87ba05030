// Writing an AC unit-commitment solution as a GO Challenge 3 solution
// document, after checking that it covers the instance's network exactly.
#include <cmath>
#include <set>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/json/writer.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "prob/formats/goc3/solution.hpp"

namespace kelvane::prob::formats::goc3 {
namespace {

namespace codes = core::diagnostic::codes;
namespace json = core::json;
using core::Error;
using Identity = std::pair<std::string, std::string>;  // component type, local identifier

// Checks a solution against its instance and network, then prints it as indented JSON text. The
// work runs in stages that rely on each other: the instance's component lists must match the
// network, then every output column must have the right shape and finite values, then uids must be
// present and unique. Only after that are rows built per uid and handed to the encoder, which does
// no checking of its own. The first problem found ends the run with a shape mismatch error, and no
// partial text is returned.
Error shape(std::string message) {
  return Error::from_registry(codes::BUILD_SOLUTION_SHAPE_MISMATCH, message);
}

std::string slash(const Identity& id) {
  return id.first + "/" + id.second;
}

// A branch with both tap and shift exactly zero is a plain line, and anything else is a
// transformer, so tap 1.0 with shift 0.0 counts as a transformer. The answer has to agree with the
// component type the instance gives the same branch, or coverage reports a mismatch.
bool is_transformer(const tx::network::Branch& b) {
  return b.tap != 0.0 || b.shift != 0.0;
}

// One coverage section: the instance's identities against the network's.
struct NetworkElement {
  // Must be spelled like the instance's component type, since it forms half of the identity being
  // compared.
  std::string_view kind;
  // Points into the network's own record and is not owned. The optional may be empty, which
  // coverage reports.
  const std::optional<std::string>* uid;
};

// Compares two lists of identities as sets, so their order does not matter, and returns a message
// for the first problem or nothing when they match. Repeats on either side are errors, and they
// have to be caught while the sets are filled because a set would hide them.
std::optional<std::string> coverage(std::string_view label, const std::vector<Identity>& listed,
                                    const std::vector<NetworkElement>& held) {
  std::set<Identity> a;
  for (const Identity& id : listed) {
    if (!a.insert(id).second) {
      return "GOC3 output " + std::string(label) + " table repeats component " + slash(id);
    }
  }
  std::set<Identity> b;
  for (const NetworkElement& e : held) {
    // Tests the optional behind the pointer, not the pointer. It must come before the double
    // dereference below.
    if (!*e.uid) {
      return "GOC3 output " + std::string(label) + " table requires every " + std::string(e.kind) +
             " to have a uid";
    }
    Identity id{std::string(e.kind), **e.uid};
    if (!b.insert(id).second) return "the instance network repeats " + slash(id);
  }
  // These point into the two sets above, which are not changed again before the message is built.
  const Identity* missing = nullptr;
  const Identity* unexpected = nullptr;
  // The sets are sorted by type and then identifier, so the element named is the smallest one and
  // the message does not depend on input order. With branch/b1 and branch/b3 listed but branch/b1
  // and branch/b2 in the network, the message says branch/b2 is missing and branch/b3 is
  // unexpected.
  for (const Identity& id : b) {
    if (!a.contains(id)) {
      missing = &id;
      break;
    }
  }
  for (const Identity& id : a) {
    if (!b.contains(id)) {
      unexpected = &id;
      break;
    }
  }
  const std::string head = "GOC3 output " + std::string(label) + " table ";
  if (missing && unexpected) {
    return head + "is missing " + slash(*missing) + " and contains unexpected " +
           slash(*unexpected);
  }
  if (missing) return head + "is missing " + slash(*missing);
  if (unexpected) return head + "contains unexpected " + slash(*unexpected);
  return std::nullopt;
}

// Requires one row per interval and one value per element in each row. A table with no elements
// still needs all its rows, each of them empty.
template <class T>
std::optional<std::string> check_rows(std::string_view column, const scuc::TimeRows<T>& rows,
                                      std::size_t intervals, std::size_t width) {
  if (rows.size() != intervals) {
    return std::string(column) + " carries " + std::to_string(rows.size()) +
           " time rows; GOC3 output requires " + std::to_string(intervals);
  }
  for (std::size_t t = 0; t < rows.size(); ++t) {
    if (rows[t].size() != width) {
      return std::string(column) + " time row " + std::to_string(t) + " carries " +
             std::to_string(rows[t].size()) + " values; GOC3 output requires " +
             std::to_string(width);
    }
  }
  return std::nullopt;
}

// Call only with a value that has failed isfinite, because a finite number would be labelled as an
// infinity.
std::string non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// Pretty layout: two spaces per level.
class Out {
 public:
  // The whole document accumulates here, and item callbacks append to it directly between the
  // separators that list writes.
  std::string text;
  void indent(int level) { text.append(static_cast<std::size_t>(level) * 2, ' '); }
  // Writes k as it stands, without escaping, so it suits only fixed key names. Uid values go
  // through append_quoted instead.
  void key(int level, std::string_view k) {
    indent(level);
    text += '"';
    text += k;
    text += "\": ";
  }
  template <class List, class Item>
  void list(int level, std::string_view k, const List& values, Item item, bool last) {
    // Puts each value on its own line one level deeper than the key, and an empty list on the
    // key's line as []. JSON allows no trailing comma, so last must be true for the final field of
    // a record and false for the others.
    key(level, k);
    if (values.empty()) {
      text += "[]";
    } else {
      text += "[\n";
      for (std::size_t i = 0; i < values.size(); ++i) {
        indent(level + 1);
        item(values[i]);
        text += i + 1 < values.size() ? ",\n" : "\n";
      }
      indent(level);
      text += ']';
    }
    text += last ? "\n" : ",\n";
  }
  void floats(int level, std::string_view k, const std::vector<double>& v, bool last = false) {
    list(
        level, k, v, [&](double x) { json::append_float(text, x, json::FloatForm::Found); }, last);
  }
  // Prints the digits 1 and 0 and not true and false, because decode_status_list accepts only
  // integers.
  void statuses(int level, std::string_view k, const std::vector<bool>& v, bool last = false) {
    list(
        level, k, v, [&](bool x) { text += x ? '1' : '0'; }, last);
  }
  // Ends with a comma, so at least one more field must follow the uid in every record.
  void uid(int level, const std::string& u) {
    key(level, "uid");
    json::append_quoted(text, u);
    text += ",\n";
  }
};

// Writes one table at the third nesting level, with each row as an object that starts with its
// uid. The body writes the remaining fields and must pass last = true on its final one. The last
// parameter here concerns the comma after the table itself.
template <class Row, class Body>
void table(Out& o, std::string_view name, const std::vector<Row>& rows, Body body, bool last) {
  o.key(2, name);
  if (rows.empty()) {
    o.text += last ? "[]\n" : "[],\n";
    return;
  }
  o.text += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    o.indent(3);
    o.text += "{\n";
    o.uid(4, rows[i].uid);
    body(rows[i]);
    o.indent(3);
    o.text += i + 1 < rows.size() ? "},\n" : "}\n";
  }
  o.indent(2);
  o.text += last ? "]\n" : "],\n";
}

}  // namespace

// Writes the tables and fields in the order in which the decoder's field tables list them. Keys
// are spelled out here separately from those tables, so a new field must be added in both places.
std::string encode_solution_document(const SolutionDocument& doc) {
  const TimeSeriesOutput& ts = doc.time_series_output;
  Out o;
  o.text.reserve(128);
  o.text += "{\n";
  o.key(1, "time_series_output");
  o.text += "{\n";
  table(
      o, "bus", ts.bus,
      [&](const BusOutput& r) {
        o.floats(4, "vm", r.vm);
        o.floats(4, "va", r.va, true);
      },
      false);
  table(
      o, "shunt", ts.shunt,
      [&](const ShuntOutput& r) {
        o.list(
            4, "step", r.step, [&](std::int64_t s) { json::append_i64(o.text, s); }, true);
      },
      false);
  table(
      o, "simple_dispatchable_device", ts.simple_dispatchable_device,
      [&](const DeviceOutput& r) {
        o.statuses(4, "on_status", r.on_status);
        o.floats(4, "p_on", r.p_on);
        o.floats(4, "q", r.q);
        o.floats(4, "p_reg_res_up", r.p_reg_res_up);
        o.floats(4, "p_reg_res_down", r.p_reg_res_down);
        o.floats(4, "p_syn_res", r.p_syn_res);
        o.floats(4, "p_nsyn_res", r.p_nsyn_res);
        o.floats(4, "p_ramp_res_up_online", r.p_ramp_res_up_online);
        o.floats(4, "p_ramp_res_down_online", r.p_ramp_res_down_online);
        o.floats(4, "p_ramp_res_up_offline", r.p_ramp_res_up_offline);
        o.floats(4, "p_ramp_res_down_offline", r.p_ramp_res_down_offline);
        o.floats(4, "q_res_up", r.q_res_up);
        o.floats(4, "q_res_down", r.q_res_down, true);
      },
      false);
  table(
      o, "ac_line", ts.ac_line,
      [&](const AcLineOutput& r) { o.statuses(4, "on_status", r.on_status, true); }, false);
  table(
      o, "two_winding_transformer", ts.two_winding_transformer,
      [&](const TransformerOutput& r) {
        o.floats(4, "tm", r.tm);
        o.floats(4, "ta", r.ta);
        o.statuses(4, "on_status", r.on_status, true);
      },
      false);
  // The final table, hence last = true. A table added after it would need this changed to false.
  table(
      o, "dc_line", ts.dc_line,
      [&](const DcLineOutput& r) {
        o.floats(4, "pdc_fr", r.pdc_fr);
        o.floats(4, "qdc_fr", r.qdc_fr);
        o.floats(4, "qdc_to", r.qdc_to, true);
      },
      true);
  // Closes the time_series_output object and then the document, leaving one line feed at the end.
  o.text += "  }\n}\n";
  // The text is a member of a local and not a local itself, so without the explicit move it would
  // be copied.
  return std::move(o.text);
}

core::Result<std::string> write_goc3_output(const solution::AcScucSolution& solution) {
  const instance::AcScucInstance& inst = *solution.instance;
  const auto& in = inst.inputs;
  const auto& net = inst.network;
  // Copies the type and local identifier of each entry into owned strings, so the lists can be
  // compared with identities built from the network.
  auto ids = [](const auto& entries) {
    std::vector<Identity> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.emplace_back(e.id.component_type(), e.id.local_id());
    return out;
  };
  {
    std::vector<NetworkElement> devices, shunts, branches, transformers;
    for (const auto& g : *net->generators) devices.push_back({"generator", &g.uid});
    for (const auto& l : *net->loads) devices.push_back({"load", &l.uid});
    for (const auto& s : *net->shunts) shunts.push_back({"shunt", &s.uid});
    // Every branch is expected to have a switching cost under its own kind, and a transformer is
    // also expected to have a control entry, so transformers go into both lists.
    for (const auto& b : *net->branches) {
      const bool x = is_transformer(b);
      branches.push_back({x ? "transformer" : "branch", &b.uid});
      if (x) transformers.push_back({"transformer", &b.uid});
    }
    // Buses and dc lines need no such comparison, because their uids and counts are taken from the
    // network directly further down.
    if (auto f = coverage("simple_dispatchable_device", ids(in.devices), devices)) return shape(*f);
    if (auto f = coverage("shunt", ids(in.shunts), shunts)) return shape(*f);
    if (auto f = coverage("AC line and transformer switching cost", ids(in.branch_switching_costs),
                          branches)) {
      return shape(*f);
    }
    if (auto f = coverage("two_winding_transformer control", ids(in.transformer_controls),
                          transformers)) {
      return shape(*f);
    }
  }
  const std::size_t n = in.interval_durations.size();
  std::size_t lines = 0, xfmrs = 0;
  // Counts the two kinds with the same tests that later pick their uids, so the widths checked
  // equal the lengths of line_uids and xfmr_uids.
  for (const auto& c : in.branch_switching_costs) {
    lines += c.id.component_type() == "branch";
    xfmrs += c.id.component_type() == "transformer";
  }
  const auto& no = solution.network_outputs;
  const auto& dv = solution.device_outputs;
  // Checks the shape first and then each value. The message gives interval and column, as in
  // bus.vm[2][0] for the first bus in the third interval.
  auto floats = [&](std::string_view name, const scuc::TimeRows<double>& col,
                    std::size_t width) -> std::optional<std::string> {
    if (auto f = check_rows(name, col, n, width)) return f;
    for (std::size_t t = 0; t < col.size(); ++t) {
      for (std::size_t k = 0; k < col[t].size(); ++k) {
        if (!std::isfinite(col[t][k])) {
          return std::string(name) + "[" + std::to_string(t) + "][" + std::to_string(k) +
                 "] is not finite: " + non_finite(col[t][k]);
        }
      }
    }
    return std::nullopt;
  };
  const std::size_t buses = net->buses->size(), dcs = net->hvdc->size(), devs = in.devices.size();
  std::optional<std::string> f;
  constexpr std::string_view kD = "simple_dispatchable_device.";
  // Pairs each device column with its name so that one loop can check them all. A column left out
  // here would reach the document without a shape or finiteness check.
  const std::pair<std::string_view, const scuc::TimeRows<double>*> device_floats[] = {
      {"p_on", &dv.p_on},
      {"q", &dv.q},
      {"p_reg_res_up", &dv.p_reg_res_up},
      {"p_reg_res_down", &dv.p_reg_res_down},
      {"p_syn_res", &dv.p_syn_res},
      {"p_nsyn_res", &dv.p_nsyn_res},
      {"p_ramp_res_up_online", &dv.p_ramp_res_up_online},
      {"p_ramp_res_down_online", &dv.p_ramp_res_down_online},
      {"p_ramp_res_up_offline", &dv.p_ramp_res_up_offline},
      {"p_ramp_res_down_offline", &dv.p_ramp_res_down_offline},
      {"q_res_up", &dv.q_res_up},
      {"q_res_down", &dv.q_res_down}};
  // Each assignment stores a message or nothing, and the chain stops at the first message, so f
  // holds that one when the branch is taken.
  if ((f = floats("bus.vm", no.bus_vm, buses)) || (f = floats("bus.va", no.bus_va, buses)) ||
      (f = check_rows("shunt.step", no.shunt_step, n, in.shunts.size())) ||
      (f = check_rows("ac_line.on_status", no.ac_line_on_status, n, lines)) ||
      (f = floats("two_winding_transformer.tm", no.transformer_tm, xfmrs)) ||
      (f = floats("two_winding_transformer.ta", no.transformer_ta, xfmrs)) ||
      (f = check_rows("two_winding_transformer.on_status", no.transformer_on_status, n, xfmrs)) ||
      (f = floats("dc_line.pdc_fr", no.dc_line_pdc_fr, dcs)) ||
      (f = floats("dc_line.qdc_fr", no.dc_line_qdc_fr, dcs)) ||
      (f = floats("dc_line.qdc_to", no.dc_line_qdc_to, dcs)) ||
      (f = check_rows("simple_dispatchable_device.on_status", dv.on_status, n, devs))) {
    return shape(*f);
  }
  for (const auto& [field, col] : device_floats) {
    if ((f = floats(std::string(kD) + std::string(field), *col, devs))) return shape(*f);
  }
  // Views into the instance and its network, which the solution keeps alive through its instance
  // pointer. Their order must match the order of the output columns, since rows are built by
  // position.
  std::vector<std::string_view> bus_uids, dc_uids, line_uids, xfmr_uids;
  for (const auto& b : *net->buses) {
    if (!b.uid) return shape("the instance contains a bus without a uid");
    bus_uids.push_back(*b.uid);
  }
  for (const auto& h : *net->hvdc) {
    if (!h.uid) return shape("the instance contains a dc_line without a uid");
    dc_uids.push_back(*h.uid);
  }
  for (const auto& c : in.branch_switching_costs) {
    if (c.id.component_type() == "branch") line_uids.push_back(c.id.local_id());
    if (c.id.component_type() == "transformer") xfmr_uids.push_back(c.id.local_id());
  }
  const auto sh = shunt_uids(inst);
  const auto dev = device_uids(inst);
  const std::pair<std::string_view, std::span<const std::string_view>> tables[] = {
      {"bus", bus_uids},
      {"shunt", sh},
      {"simple_dispatchable_device", dev},
      {"ac_line", line_uids},
      {"two_winding_transformer", xfmr_uids},
      {"dc_line", dc_uids}};
  // Coverage compares type and identifier together, so a branch b1 and a transformer b1 pass it as
  // different components. The document shows only the uid, and this check refuses the pair as
  // repeated in ac_line and two_winding_transformer.
  if (auto r = check_unique_output_uids(tables)) return shape(*r);
  SolutionDocument doc;
  auto& ts = doc.time_series_output;
  // The row builders run only now, when every column is known to have one row per interval and one
  // value per uid.
  ts.bus = bus_output_rows(bus_uids, 0, no);
  ts.shunt = shunt_output_rows(sh, 0, no);
  ts.simple_dispatchable_device = device_output_rows(dev, 0, dv);
  ts.ac_line = ac_line_output_rows(line_uids, 0, no);
  ts.two_winding_transformer = transformer_output_rows(xfmr_uids, 0, no);
  ts.dc_line = dc_line_output_rows(dc_uids, 0, no);
  return encode_solution_document(doc);
}

}  // namespace kelvane::prob::formats::goc3
