// Object tables keyed by identity fields and the typed field readers.
#include "tx/format/powerworld/map.hpp"

#include <cmath>

#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::powerworld::map {

const std::string_view* FieldRecord::find(std::string_view name) const {
  auto it = slots_->find(name);
  if (it == slots_->end() || it->second >= values_.size()) return nullptr;
  const auto& v = values_[it->second];
  return v ? &*v : nullptr;
}

namespace {
void append_key_text(std::string& key, std::string_view text) {
  const std::uint64_t n = text.size();
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key += text;
}
}  // namespace

void ObjectTable::merge_section(const aux::DataSection& section, bool create) {
  const auto& fields = section.fields;
  std::vector<std::vector<std::size_t>> columns(groups_.size());
  bool keyed = false;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (std::string_view name : groups_[g]) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].size() == name.size() && core::text::ascii_ieq(fields[i], name)) {
          columns[g].push_back(i);
          keyed = true;
          break;
        }
      }
    }
  }
  // The slot of each column, found once per section.
  std::vector<std::size_t> slot_of(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    slot_of[i] = slots_->try_emplace(fields[i], slots_->size()).first->second;
  std::string key;
  for (std::size_t row = 0; row < section.rows.size(); ++row) {
    const auto& values = section.rows[row].values;
    key.clear();
    if (!keyed) {
      key.push_back('P');
      const std::uint64_t pos = row;
      key.append(reinterpret_cast<const char*>(&pos), sizeof pos);
    } else {
      key.push_back('K');
      for (const auto& cols : columns) {
        std::string_view text;
        for (std::size_t c : cols) {
          std::string_view v = core::text::trim(values[c]);
          if (!v.empty()) {
            text = v;
            break;
          }
        }
        append_key_text(key, text);
      }
    }
    std::size_t at;
    if (auto it = index_.find(key); it != index_.end()) {
      at = it->second;
    } else if (create) {
      at = records_.size();
      records_.emplace_back(slots_.get());
      index_.emplace(key, at);
    } else {
      continue;
    }
    FieldRecord& record = records_[at];
    for (std::size_t i = 0; i < fields.size(); ++i) record.set(slot_of[i], values[i]);
  }
}

using Groups = std::vector<std::vector<std::string_view>>;

ObjectTable bus_table() {
  return ObjectTable(Groups{{"BusNum", "Number"}});
}
ObjectTable load_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"LoadID", "ID"}});
}
ObjectTable shunt_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"ShuntID", "ID"}});
}
ObjectTable generator_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"GenID", "ID"}});
}
ObjectTable branch_table() {
  return ObjectTable(Groups{{"BusNum", "BusNumFrom", "BusName_NomVolt"},
                            {"BusNum:1", "BusNumTo", "BusName_NomVolt:1"},
                            {"LineCircuit", "Circuit"}});
}

}  // namespace kelvane::tx::format::powerworld::map

namespace kelvane::tx::format::powerworld::aux {
namespace {

using core::text::trim;

TxError read_error(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

std::optional<double> parse_number(std::string_view text) {
  return core::text::parse_decimal(text, core::text::DecimalGrammar::Std, {.words = true});
}

TxError not_a_number(std::string_view name, std::string_view value) {
  return read_error("field " + std::string(name) + " " + core::text::quoted(value) +
                    " is not a number");
}

}  // namespace

std::optional<std::string_view> field_text(const FieldRecord& r, Names names) {
  for (std::string_view name : names) {
    if (const std::string_view* v = r.find(name)) {
      std::string_view t = trim(*v);
      if (t.empty()) return std::nullopt;
      return t;
    }
  }
  return std::nullopt;
}

TxResult<double> field_number(const FieldRecord& r, std::string_view name, double fallback) {
  const std::string_view* v = r.find(name);
  if (!v || v->empty()) return fallback;
  if (auto d = parse_number(trim(*v))) return *d;
  return not_a_number(name, *v);
}

TxResult<double> first_number(const FieldRecord& r, Names names, double fallback) {
  for (std::string_view name : names) {
    const std::string_view* v = r.find(name);
    if (!v || trim(*v).empty()) continue;
    return field_number(r, name, fallback);
  }
  return fallback;
}

TxResult<std::uint64_t> parse_bus_id(std::string_view name, std::string_view text) {
  auto d = parse_number(trim(text));
  if (!d) return not_a_number(name, text);
  const double v = *d;
  if (!std::isfinite(v) || v != std::trunc(v) || v < 0.0 || v > 4294967295.0)
    return read_error("field " + std::string(name) + " " + core::text::quoted(text) +
                      " is not a valid bus id (a whole number in 0..=4294967295)");
  return static_cast<std::uint64_t>(v);
}

TxResult<std::optional<std::uint64_t>> first_whole_number(const FieldRecord& r, Names names) {
  for (std::string_view name : names) {
    const std::string_view* v = r.find(name);
    if (!v) continue;
    std::string_view t = trim(*v);
    if (t.empty()) continue;
    auto id = parse_bus_id(name, t);
    if (!id) return std::move(id).error();
    return std::optional<std::uint64_t>(id.value());
  }
  return std::optional<std::uint64_t>();
}

TxResult<std::uint64_t> resolve_bus(const FieldRecord& r, Names number_names,
                                    std::string_view label_name, const LabelMap& labels) {
  auto number = first_whole_number(r, number_names);
  if (!number) return std::move(number).error();
  if (number.value()) return *number.value();
  if (auto label = field_text(r, {label_name})) {
    auto it = labels.find(std::string(*label));
    if (it != labels.end()) return it->second;
    return read_error("unknown BusName_NomVolt label " + core::text::quoted(*label));
  }
  std::string joined;
  for (std::string_view name : number_names) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return read_error("row missing a bus key (expected one of " + joined + " or " +
                    std::string(label_name) + ")");
}

TxResult<bool> field_in_service(const FieldRecord& r, Names names) {
  for (std::string_view name : names) {
    const std::string_view* v = r.find(name);
    if (!v) continue;
    std::string_view t = trim(*v);
    if (t.empty() || t == "1" || core::text::ascii_ieq(t, "closed")) return true;
    if (t == "0" || core::text::ascii_ieq(t, "open")) return false;
    return not_a_number(name, t);
  }
  return true;
}

void copy_fields_to_extras(const FieldRecord& r, Names names, network::Extras& extras) {
  for (std::string_view name : names) {
    const std::string_view* v = r.find(name);
    if (!v) continue;
    std::string_view t = trim(*v);
    if (t.empty()) continue;
    extras.insert_or_assign(std::string(name), core::json::Value(std::string(t)));
  }
}

}  // namespace kelvane::tx::format::powerworld::aux
