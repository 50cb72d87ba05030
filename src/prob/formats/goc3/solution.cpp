// GO Challenge 3 solution documents: the strict decoder, the reader that
// lays a document out in an instance's element order, and the writer.
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/json/mapping.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "prob/formats/goc3/output_rows.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "prob/formats/goc3/solution.hpp"

namespace kelvane::prob::formats::goc3 {
namespace {

namespace codes = core::diagnostic::codes;
namespace json = core::json;
using core::Error;
using json::Field;
using json::Presence;
using json::Reader;
using json::RecordSpec;
using json::Status;
// Decodes solution document text and lays its values out as time-by-element rows in the order of
// an instance's uid lists. Constant field tables drive the decoding, with one record spec per
// table nested up to the whole document. The reader then takes the uid lists from the instance,
// and collect checks every table against its list and transposes one field at a time. Startup and
// shutdown rows are not in the document, so they are computed from the on statuses, which must be
// collected first. Text that does not decode and contents that do not fit the instance are
// reported under two different error codes.
constexpr Presence kReq = Presence::Required;

json::Result<std::vector<double>> read_floats(Reader& r) {
  return json::read_list(r, json::read_plain_f64);
}
json::Result<std::vector<std::int64_t>> read_steps(Reader& r) {
  return json::read_list(r, json::read_i64);
}
json::Result<std::string> read_uid(Reader& r) {
  return json::read_text(r);
}

}  // namespace

// Reads each entry as an integer and turns it into a bool, so any integer other than 0 and 1 is
// refused here and not rounded to true. An entry of 2 gives "status must be the integer 0 or 1,
// found 2". The writer prints statuses as the same two digits.
json::Result<std::vector<bool>> decode_status_list(Reader& r) {
  return json::read_list(r, [](Reader& rd) -> json::Result<bool> {
    auto v = json::read_i64(rd);
    if (!v) return std::move(v).error();
    if (*v != 0 && *v != 1) {
      // placed ties the message to the reader's position, so it has to be called on the reader
      // that has just consumed the number.
      return rd.placed("status must be the integer 0 or 1, found " + std::to_string(*v));
    }
    return *v == 1;
  });
}

namespace {

template <class R>
using Fields = std::span<const Field<R>>;

// Decodes one record of any row type into a default-constructed R. A row that fails part way is
// dropped, and the caller gets only the error.
template <class R>
json::Result<R> read_row(Reader& r, const RecordSpec<R>& spec) {
  R row;
  auto s = json::read_record(r, spec, row);
  if (!s) return std::move(s).error();
  return row;
}

// Builds one required field whose JSON key is the member's own name, through stringizing. Renaming
// a struct member therefore changes the key the decoder expects.
#define GOC3_F(R, key, reader)                  \
  Field<R> {                                    \
#key, kReq, &json::into < &R::key, &reader> \
  }

// The order of entries in these field arrays matters: a record may also be written as an array of
// its values in key order, so swapping vm and va would swap their meaning in that form.
const Field<BusOutput> kBusFields[] = {GOC3_F(BusOutput, uid, read_uid),
                                       GOC3_F(BusOutput, vm, read_floats),
                                       GOC3_F(BusOutput, va, read_floats)};
const RecordSpec<BusOutput> kBus{"struct BusOutput", kBusFields, true, true};
const Field<ShuntOutput> kShuntFields[] = {GOC3_F(ShuntOutput, uid, read_uid),
                                           GOC3_F(ShuntOutput, step, read_steps)};
const RecordSpec<ShuntOutput> kShunt{"struct ShuntOutput", kShuntFields, true, true};
// Same key order as the writer uses for a device. Every entry is required, so a document that
// leaves out even one reserve product fails to decode.
const Field<DeviceOutput> kDeviceFields[] = {
    GOC3_F(DeviceOutput, uid, read_uid),
    GOC3_F(DeviceOutput, on_status, decode_status_list),
    GOC3_F(DeviceOutput, p_on, read_floats),
    GOC3_F(DeviceOutput, q, read_floats),
    GOC3_F(DeviceOutput, p_reg_res_up, read_floats),
    GOC3_F(DeviceOutput, p_reg_res_down, read_floats),
    GOC3_F(DeviceOutput, p_syn_res, read_floats),
    GOC3_F(DeviceOutput, p_nsyn_res, read_floats),
    GOC3_F(DeviceOutput, p_ramp_res_up_online, read_floats),
    GOC3_F(DeviceOutput, p_ramp_res_down_online, read_floats),
    GOC3_F(DeviceOutput, p_ramp_res_up_offline, read_floats),
    GOC3_F(DeviceOutput, p_ramp_res_down_offline, read_floats),
    GOC3_F(DeviceOutput, q_res_up, read_floats),
    GOC3_F(DeviceOutput, q_res_down, read_floats)};
const RecordSpec<DeviceOutput> kDevice{"struct DeviceOutput", kDeviceFields, true, true};
const Field<AcLineOutput> kLineFields[] = {GOC3_F(AcLineOutput, uid, read_uid),
                                           GOC3_F(AcLineOutput, on_status, decode_status_list)};
const RecordSpec<AcLineOutput> kLine{"struct AcLineOutput", kLineFields, true, true};
const Field<TransformerOutput> kXfmrFields[] = {
    GOC3_F(TransformerOutput, uid, read_uid), GOC3_F(TransformerOutput, tm, read_floats),
    GOC3_F(TransformerOutput, ta, read_floats),
    GOC3_F(TransformerOutput, on_status, decode_status_list)};
const RecordSpec<TransformerOutput> kXfmr{"struct TransformerOutput", kXfmrFields, true, true};
const Field<DcLineOutput> kDcFields[] = {
    GOC3_F(DcLineOutput, uid, read_uid), GOC3_F(DcLineOutput, pdc_fr, read_floats),
    GOC3_F(DcLineOutput, qdc_fr, read_floats), GOC3_F(DcLineOutput, qdc_to, read_floats)};
const RecordSpec<DcLineOutput> kDc{"struct DcLineOutput", kDcFields, true, true};

// Reads a list of records. The spec is a template argument and not a parameter, so each
// instantiation is a plain function taking only a Reader, which is the shape json::into needs for
// its reader argument.
template <class R, const RecordSpec<R>& Spec>
json::Result<std::vector<R>> read_table(Reader& r) {
  return json::read_list(r, [](Reader& rd) { return read_row(rd, Spec); });
}

// Written out by hand because the comma inside read_table<BusOutput, kBus> would be taken as a
// macro argument separator by GOC3_F. The key strings must therefore be kept in step with the
// format by hand.
const Field<TimeSeriesOutput> kTsFields[] = {
    Field<TimeSeriesOutput>{"bus", kReq,
                            &json::into<&TimeSeriesOutput::bus, &read_table<BusOutput, kBus>>},
    Field<TimeSeriesOutput>{
        "shunt", kReq, &json::into<&TimeSeriesOutput::shunt, &read_table<ShuntOutput, kShunt>>},
    Field<TimeSeriesOutput>{"simple_dispatchable_device", kReq,
                            &json::into<&TimeSeriesOutput::simple_dispatchable_device,
                                        &read_table<DeviceOutput, kDevice>>},
    Field<TimeSeriesOutput>{
        "ac_line", kReq, &json::into<&TimeSeriesOutput::ac_line, &read_table<AcLineOutput, kLine>>},
    Field<TimeSeriesOutput>{"two_winding_transformer", kReq,
                            &json::into<&TimeSeriesOutput::two_winding_transformer,
                                        &read_table<TransformerOutput, kXfmr>>},
    Field<TimeSeriesOutput>{
        "dc_line", kReq, &json::into<&TimeSeriesOutput::dc_line, &read_table<DcLineOutput, kDc>>}};
const RecordSpec<TimeSeriesOutput> kTs{"struct TimeSeriesOutput", kTsFields, true, true};

// Binds kTs into a function that takes only a Reader, so that the document's single field can name
// it as its reader.
json::Result<TimeSeriesOutput> read_ts(Reader& r) {
  return read_row(r, kTs);
}

const Field<SolutionDocument> kDocFields[] = {Field<SolutionDocument>{
    "time_series_output", kReq, &json::into<&SolutionDocument::time_series_output, &read_ts>}};
const RecordSpec<SolutionDocument> kDoc{"struct SolutionDocument", kDocFields, true, true};

#undef GOC3_F

// Used for contents that decode but do not fit the instance, as opposed to the malformed-text code
// used when decoding itself fails.
Error invalid(std::string message) {
  return Error::from_registry(codes::READ_GOC3_INVALID_DOCUMENT, message);
}

// Expects a value already known not to be finite: any positive number would come out as "inf" and
// zero as "-inf".
std::string value_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// The six uid lists an instance gives a solution document, in the order
// bus, shunt, simple_dispatchable_device, ac_line, two_winding_transformer,
// dc_line.
struct UidLists {
  // Views into the instance's strings, so the instance must outlive them. Position k in a list
  // becomes column k of each output collected for that table.
  std::vector<std::string_view> bus, shunt, device, ac_line, transformer, dc_line;
};

// Fills out and returns nothing on success, or returns a message when a bus or dc line has no uid,
// in which case out is only partly filled. Elements without a uid cannot be matched to a document
// row.
std::optional<std::string> instance_uid_lists(const instance::AcScucInstance& inst, UidLists& out) {
  for (const auto& b : *inst.network->buses) {
    if (!b.uid) return std::string("the instance contains a bus without a uid");
    out.bus.push_back(*b.uid);
  }
  out.shunt = shunt_uids(inst);
  // One cost list holds both lines and transformers, and the component type splits it. Each half
  // keeps the order of the cost list, which is the same split the writer makes, so columns line up
  // in both directions.
  for (const auto& c : inst.inputs.branch_switching_costs) {
    if (c.id.component_type() == "branch") out.ac_line.push_back(c.id.local_id());
    if (c.id.component_type() == "transformer") out.transformer.push_back(c.id.local_id());
  }
  for (const auto& h : *inst.network->hvdc) {
    if (!h.uid) return std::string("the instance contains a dc_line without a uid");
    out.dc_line.push_back(*h.uid);
  }
  out.device = device_uids(inst);
  return std::nullopt;
}

// Turns one field of a table from a list per uid into a row per interval, with columns in the
// order of uids whatever the order of rows in the document. With uids a and b, three intervals, a
// = [1,2,3] and b = [4,5,6], the result is [[1,4],[2,5],[3,6]]. The table must name exactly the
// given uids, once each. An empty table with no uids is valid and yields one empty row per
// interval.
template <class Row, class T, class Get>
core::Result<std::vector<std::vector<T>>> collect(std::string_view table, std::string_view field,
                                                  const std::vector<Row>& rows,
                                                  std::span<const std::string_view> uids,
                                                  std::size_t intervals, Get get) {
  // The index holds pointers to elements of rows, so rows must not change while it is in use.
  core::table::TextViewMap<const Row*> index;
  index.reserve(rows.size());
  for (const Row& r : rows) {
    if (!index.emplace(r.uid, &r).second) {
      return invalid(std::string(table) + " contains duplicate uid `" + r.uid + "`");
    }
  }
  // Together with the duplicate check above and the omission check below, this makes the
  // document's uids and the instance's uids the same set, and it lets the lookup with at below
  // always succeed.
  const auto known = instance_uid_set(uids);
  for (const Row& r : rows) {
    if (!known.contains(r.uid)) {
      return invalid(std::string(table) + " names unknown uid `" + r.uid + "`");
    }
  }
  for (std::string_view uid : uids) {
    if (!index.contains(uid)) {
      return invalid(std::string(table) + " omits required uid `" + std::string(uid) + "`");
    }
  }
  std::vector<std::vector<T>> column(intervals);
  for (auto& row : column) row.reserve(uids.size());
  for (std::string_view uid : uids) {
    const auto& values = get(*index.at(uid));
    // The length must be checked before the copy, which indexes values up to intervals.
    if (values.size() != intervals) {
      return invalid(std::string(table) + " uid `" + std::string(uid) + "` field `" +
                     std::string(field) + "` carries " + std::to_string(values.size()) +
                     " values; the instance states " + std::to_string(intervals) + " intervals");
    }
    // Each uid adds exactly one value to every row, so all rows end with uids.size() entries.
    // Statuses are bools in the document and become 0 or 1 here.
    for (std::size_t t = 0; t < intervals; ++t) column[t].push_back(static_cast<T>(values[t]));
  }
  // Only double columns can hold NaN or an infinity, so integer and status columns skip the scan.
  // The reported indices are the interval and then the position in the instance's uid list, not
  // the row's place in the document.
  if constexpr (std::is_same_v<T, double>) {
    for (std::size_t t = 0; t < column.size(); ++t) {
      for (std::size_t k = 0; k < column[t].size(); ++k) {
        if (!std::isfinite(column[t][k])) {
          return invalid(std::string(table) + " field `" + std::string(field) + "` value [" +
                         std::to_string(t) + "][" + std::to_string(k) +
                         "] is not finite: " + value_text(column[t][k]));
        }
      }
    }
  }
  return column;
}

}  // namespace

// Holds views and not copies, so the strings behind uids must outlive the set. Repeated uids
// collapse into one entry without notice.
core::table::TextViewSet instance_uid_set(std::span<const std::string_view> uids) {
  core::table::TextViewSet out;
  out.reserve(uids.size());
  for (std::string_view u : uids) out.insert(u);
  return out;
}

// Uids must be unique across all tables together, not just within one. The map remembers the label
// under which each uid was first seen, so x in both bus and shunt is reported as repeated in bus
// and shunt, and a repeat inside one table names that table twice.
std::optional<std::string> check_unique_output_uids(
    std::span<const std::pair<std::string_view, std::span<const std::string_view>>> tables) {
  core::table::TextViewMap<std::string_view> seen;
  for (const auto& [label, uids] : tables) {
    for (std::string_view uid : uids) {
      auto [it, fresh] = seen.emplace(uid, label);
      if (!fresh) {
        return "GOC3 output uid `" + std::string(uid) + "` is repeated in " +
               std::string(it->second) + " and " + std::string(label);
      }
    }
  }
  return std::nullopt;
}

json::Result<SolutionDocument> decode_solution_document(std::string_view text) {
  Reader r(text);
  SolutionDocument doc;
  auto s = json::read_record(r, kDoc, doc);
  if (!s) return std::move(s).error();
  // Reading the record stops at its closing bracket, so this check is what refuses further content
  // after the document.
  auto end = r.expect_end();
  if (!end) return std::move(end).error();
  return doc;
}

// Compares each on status with the one before it. A device that starts on and then has statuses 0,
// 0, 1 gets shutdown 1, 0, 0 and startup 0, 0, 1. The columns of on must be in the order of
// devices, because k indexes both. The first result is startup and the second is shutdown.
core::Result<std::pair<scuc::StatusRows, scuc::StatusRows>> derive_startup_shutdown_status(
    std::span<const scuc::ScucDevice> devices, const scuc::StatusRows& on, std::size_t intervals) {
  if (on.size() != intervals) {
    return invalid("simple_dispatchable_device on_status carries " + std::to_string(on.size()) +
                   " time rows; the instance states " + std::to_string(intervals) + " intervals");
  }
  // Everything starts at 0, and an entry the loop does not reach stays that way.
  scuc::StatusRows up(intervals, std::vector<std::uint8_t>(devices.size(), 0));
  scuc::StatusRows down = up;
  for (std::size_t t = 0; t < intervals; ++t) {
    for (std::size_t k = 0; k < devices.size() && k < on[t].size(); ++k) {
      const bool cur = on[t][k] != 0;
      // The first interval has no earlier row, so the device's initial status stands in for it.
      const bool prev = t == 0 ? devices[k].initial_on_status : on[t - 1][k] != 0;
      // Startup needs off then on, and shutdown needs on then off, so at most one of the two is
      // set for a device in an interval.
      up[t][k] = cur && !prev;
      down[t][k] = !cur && prev;
    }
  }
  return std::pair{std::move(up), std::move(down)};
}

core::Result<solution::AcScucSolution> read_goc3_solution(
    std::shared_ptr<const instance::AcScucInstance> instance,
    const core::source::AcquiredBuffer& file) {
  std::string_view text = file.view();
  // Drops a single UTF-8 byte-order mark, which the JSON reader would otherwise meet as the first
  // characters. Positions in decoding errors count from after the mark.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto doc = decode_solution_document(text);
  if (!doc) {
    return Error::from_registry(codes::PARSE_GOC3_MALFORMED,
                                file.name() + ": " + doc.error().display());
  }
  const TimeSeriesOutput& ts = doc->time_series_output;
  const instance::AcScucInstance& inst = *instance;
  UidLists u;
  // Everything below matches against these lists, so an instance that cannot name its own buses or
  // dc lines is refused first.
  if (auto f = instance_uid_lists(inst, u)) return invalid(*f);
  const std::pair<std::string_view, std::span<const std::string_view>> tables[] = {
      {"bus", u.bus},
      {"shunt", u.shunt},
      {"simple_dispatchable_device", u.device},
      {"ac_line", u.ac_line},
      {"two_winding_transformer", u.transformer},
      {"dc_line", u.dc_line}};
  // This checks the instance's own lists, not the document's rows. It guarantees that no uid
  // occurs twice in a list passed to collect, which does not test that itself.
  if (auto f = check_unique_output_uids(tables)) return invalid(*f);
  const std::size_t n = inst.inputs.interval_durations.size();
  scuc::ScucNetworkOutputs net;
  scuc::ScucDeviceOutputs dev;
// Collects one field into target and returns from the enclosing function on the first failure. The
// field name serves both as the member to read and as the text in messages. rows[0] appears only
// inside decltype and is never evaluated, so an empty table is fine.
#define GOC3_COLLECT(target, T, table, list, field, rows)                                    \
  do {                                                                                       \
    auto c = collect<std::decay_t<decltype(rows[0])>, T>(                                    \
        table, #field, rows, list, n, [](const auto& r) -> const auto& { return r.field; }); \
    if (!c) return std::move(c).error();                                                     \
    target = std::move(*c);                                                                  \
  } while (0)
  // Each call repeats the uid checks for its table, so a bad table is reported at its first field.
  // The order of calls decides which of several problems the user sees.
  GOC3_COLLECT(net.bus_vm, double, "bus", u.bus, vm, ts.bus);
  GOC3_COLLECT(net.bus_va, double, "bus", u.bus, va, ts.bus);
  GOC3_COLLECT(net.shunt_step, std::int64_t, "shunt", u.shunt, step, ts.shunt);
  GOC3_COLLECT(net.ac_line_on_status, std::uint8_t, "ac_line", u.ac_line, on_status, ts.ac_line);
  constexpr std::string_view kX = "two_winding_transformer";
  GOC3_COLLECT(net.transformer_tm, double, kX, u.transformer, tm, ts.two_winding_transformer);
  GOC3_COLLECT(net.transformer_ta, double, kX, u.transformer, ta, ts.two_winding_transformer);
  GOC3_COLLECT(net.transformer_on_status, std::uint8_t, kX, u.transformer, on_status,
               ts.two_winding_transformer);
  GOC3_COLLECT(net.dc_line_pdc_fr, double, "dc_line", u.dc_line, pdc_fr, ts.dc_line);
  GOC3_COLLECT(net.dc_line_qdc_fr, double, "dc_line", u.dc_line, qdc_fr, ts.dc_line);
  GOC3_COLLECT(net.dc_line_qdc_to, double, "dc_line", u.dc_line, qdc_to, ts.dc_line);
  constexpr std::string_view kD = "simple_dispatchable_device";
  const auto& d = ts.simple_dispatchable_device;
  // The device on statuses come before the other device fields because the derivation below reads
  // them.
  GOC3_COLLECT(dev.on_status, std::uint8_t, kD, u.device, on_status, d);
  // Relies on u.device following the order of inst.inputs.devices, since the initial status is
  // looked up by position and not by uid.
  auto derived = derive_startup_shutdown_status(inst.inputs.devices, dev.on_status, n);
  if (!derived) return std::move(derived).error();
  dev.startup_status = std::move(derived->first);
  dev.shutdown_status = std::move(derived->second);
  GOC3_COLLECT(dev.p_on, double, kD, u.device, p_on, d);
  GOC3_COLLECT(dev.q, double, kD, u.device, q, d);
  GOC3_COLLECT(dev.p_reg_res_up, double, kD, u.device, p_reg_res_up, d);
  GOC3_COLLECT(dev.p_reg_res_down, double, kD, u.device, p_reg_res_down, d);
  GOC3_COLLECT(dev.p_syn_res, double, kD, u.device, p_syn_res, d);
  GOC3_COLLECT(dev.p_nsyn_res, double, kD, u.device, p_nsyn_res, d);
  GOC3_COLLECT(dev.p_ramp_res_up_online, double, kD, u.device, p_ramp_res_up_online, d);
  GOC3_COLLECT(dev.p_ramp_res_up_offline, double, kD, u.device, p_ramp_res_up_offline, d);
  GOC3_COLLECT(dev.p_ramp_res_down_online, double, kD, u.device, p_ramp_res_down_online, d);
  GOC3_COLLECT(dev.p_ramp_res_down_offline, double, kD, u.device, p_ramp_res_down_offline, d);
  GOC3_COLLECT(dev.q_res_up, double, kD, u.device, q_res_up, d);
  GOC3_COLLECT(dev.q_res_down, double, kD, u.device, q_res_down, d);
#undef GOC3_COLLECT
  // The shared pointer is given up only here, after the last use of inst and of the uid views that
  // point into it. The document has no field for a termination, so it is recorded as not reported.
  return solution::new_ac_scuc_solution(std::move(instance), solution::Termination::not_reported,
                                        std::move(net), std::move(dev), std::nullopt);
}

}  // namespace kelvane::prob::formats::goc3
