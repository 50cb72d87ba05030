/*
 * Reads single PowerModels tables into typed rows and checks which JSON values each kind of field
 * accepts, what becomes an extra, and how repeats, nesting and failures are treated. The early
 * tests use the keyed rows of read_table; later ones use the flat table, whose slots are addressed
 * by row and field position. The last test prints both the flat table and a slower reference
 * reading of the same text into strings and demands that they agree. That reference depends on the
 * cost keys, and for generators the capability keys before them, standing at the end of the row's
 * field list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "tx/format/powermodels/rows.hpp"

namespace pm = kelvane::tx::format::powermodels;
namespace json = kelvane::core::json;

namespace {

// Text after the table counts as a failure too. The end is checked once the table itself has read,
// so the first error is the one returned.
json::Result<std::vector<pm::Entry>> table(const std::string& text, pm::RowType type) {
  json::Reader r(text);
  auto t = pm::read_table(r, type);
  if (t) {
    auto end = r.expect_end();
    if (!end) return std::move(end).error();
  }
  return t;
}

// Gives the message without its line and column; tests that care about the position use display()
// instead.
std::string fail(const std::string& text, pm::RowType type = pm::RowType::Branch) {
  auto t = table(text, type);
  EXPECT_FALSE(t.ok()) << text;
  return t.ok() ? std::string() : t.error().text();
}

// Wraps a record as a table with one entry. On failure it returns an empty row, so the caller's
// own expectations go on without indexing into nothing.
pm::Row one(const std::string& record, pm::RowType type = pm::RowType::Branch) {
  auto t = table("{\"1\": " + record + "}", type);
  EXPECT_TRUE(t.ok()) << record << ": " << (t.ok() ? "" : t.error().display());
  if (!t.ok() || t->size() != 1) return {};
  return (*t)[0].row;
}

}  // namespace

TEST(PowerModelsRows, TableShapes) {
  // A value that is not an object reads as an empty table, whatever an array holds. Its syntax
  // still counts, as the trailing comma below shows.
  for (const char* empty : {"{}", "[]", "[1, {\"a\": 2}]", "null", "true", "0", "\"none\""}) {
    auto t = table(empty, pm::RowType::Branch);
    ASSERT_TRUE(t.ok()) << empty;
    EXPECT_TRUE(t->empty()) << empty;
  }
  EXPECT_EQ(fail("[1,]"), "trailing comma");
  // The leniency ends at the table: inside an object, each record has to be an object itself, and
  // null is no exception.
  EXPECT_EQ(fail("{\"1\": null}"), "invalid type: unit value, expected struct BranchRow");
  EXPECT_EQ(fail("{\"1\": []}"), "invalid type: sequence, expected struct BranchRow");
  EXPECT_EQ(fail("{\"1\": 5}", pm::RowType::Bus),
            "invalid type: integer `5`, expected struct BusRow");
  // Records keep the document's order and repeated keys are not merged, so three entries give
  // three rows.
  auto two = table("{\"2\": {}, \"1\": {}, \"1\": {}}", pm::RowType::Load);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ((*two)[0].key, "2");
  EXPECT_EQ((*two)[2].key, "1");
  // A presence field reads as false when its key is absent, whereas other fields then have no
  // value.
  EXPECT_EQ((*two)[0].row.status("source_id"), false);
}

TEST(PowerModelsRows, FieldKinds) {
  auto r = one("{\"f_bus\": 1.0, \"t_bus\": 18446744073709551615, \"index\": -5}");
  // Integer fields look at how the number is written: 1.0 gives no value, while the largest
  // unsigned 64-bit integer is still exact.
  EXPECT_FALSE(r.unsigned_int("f_bus"));
  EXPECT_EQ(r.unsigned_int("t_bus"), 18446744073709551615ull);
  EXPECT_EQ(r.integer("index"), -5);
  // Negative zero is not taken as an integer. The next two values are one past the signed and one
  // past the unsigned 64-bit range, and give no value rather than wrapping.
  EXPECT_FALSE(one("{\"index\": -0}").integer("index"));
  EXPECT_FALSE(one("{\"index\": 9223372036854775808}").integer("index"));
  EXPECT_FALSE(one("{\"f_bus\": 18446744073709551616}").unsigned_int("f_bus"));
  EXPECT_EQ(one("{\"rate_a\": 100}").number("rate_a"), 100.0);
  EXPECT_FALSE(one("{\"rate_a\": \"100\"}").number("rate_a"));
  // The repeat is refused although the first value was null, so a null still marks the key as
  // seen.
  EXPECT_EQ(fail("{\"1\": {\"rate_a\": null, \"rate_a\": 5}}"), "duplicate field `rate_a`");
  for (const char* off : {"0", "0.0", "-0.0", "false"})
    EXPECT_EQ(one(std::string("{\"br_status\": ") + off + "}").status("br_status"), false) << off;
  // Whatever is neither zero, false nor null counts as on, including the string "0" and empty
  // containers.
  for (const char* on : {"1", "2", "-1", "0.5", "true", "\"0\"", "[]", "{}"})
    EXPECT_EQ(one(std::string("{\"br_status\": ") + on + "}").status("br_status"), true) << on;
  EXPECT_FALSE(one("{\"br_status\": null}").status("br_status"));
  // Unlike br_status, this field does not take a number: 1 leaves it without a value.
  EXPECT_FALSE(one("{\"transformer\": 1}").status("transformer"));
  EXPECT_EQ(one("{\"source_id\": [\"branch\", 1]}").status("source_id"), true);
  EXPECT_EQ(one("{\"source_id\": null}").status("source_id"), false);
  // Keys are matched after their escapes are decoded, so the escaped underscore still finds br_r.
  EXPECT_EQ(one("{\"br\\u005fr\": 2}").number("br_r"), 2.0);
  // Extras are sorted by key and a repeated key keeps its last value. Matching respects case, so
  // BR_R is an extra and leaves br_r unset; upper case sorts first.
  auto x = one("{\"z\": 1, \"a\": null, \"z\": 2, \"BR_R\": 3}");
  ASSERT_EQ(x.extras.size(), 3u);
  EXPECT_EQ(x.extras.members()[0].key, "BR_R");
  EXPECT_TRUE(x.extras.find("a")->is_null());
  EXPECT_EQ(x.extras.find("z")->as_u64(), 2u);
  EXPECT_FALSE(x.number("br_r"));
  // Many unlisted keys, repeated out of order: each once, the last kept.
  std::string many = "{";
  // As i grows, (i * 3) % 7 runs through all seven remainders, so twenty members give seven
  // distinct keys, plus "a" makes eight.
  for (int i = 0; i < 20; ++i)
    many += "\"k" + std::to_string((i * 3) % 7) + "\": " + std::to_string(i) + ", ";
  auto m = one(many + "\"a\": true}");
  ASSERT_EQ(m.extras.size(), 8u);
  EXPECT_EQ(m.extras.members()[0].key, "a");
  // The last seven values of i hit each remainder once, so these are the values that must survive.
  // For example, i = 13 gives k4, which i = 6 had written before.
  for (int i = 13; i < 20; ++i)
    EXPECT_EQ(m.extras.find("k" + std::to_string((i * 3) % 7))->as_u64(), std::uint64_t(i)) << i;
}

TEST(PowerModelsRows, CostGroupAndRowSpecifics) {
  auto d =
      one("{\"model\": 2, \"ncost\": 2, \"cost\": [40, 0], \"other\": 1}", pm::RowType::Dcline);
  EXPECT_EQ(d.cost().ncost, 2u);
  EXPECT_EQ(d.cost().model->as_u64(), 2u);
  EXPECT_EQ(d.cost().cost->as_array().size(), 2u);
  ASSERT_EQ(d.extras.size(), 1u);
  EXPECT_FALSE(one("{\"ncost\": 2.0}", pm::RowType::Dcline).cost().ncost);
  EXPECT_EQ(fail("{\"1\": {\"cost\": 1, \"cost\": 2}}", pm::RowType::Gen),
            "duplicate field `cost`");
  auto g = one(
      "{\"gen_bus\": 4, \"pg\": 10, \"gen_status\": 1, \"model\": 2, \"ncost\": 3, \"cost\": "
      "[0.01, 20, 100], \"startup\": 0, \"shutdown\": 0, \"ramp_agc\": 5, \"source_id\": [\"gen\", "
      "1]}",
      pm::RowType::Gen);
  EXPECT_EQ(g.unsigned_int("gen_bus"), 4u);
  EXPECT_EQ(g.number("ramp_agc"), 5.0);
  // For generators source_id is not a listed field, as it is for branches, so its whole value
  // lands in the extras.
  ASSERT_EQ(g.extras.size(), 1u);
  EXPECT_EQ(g.extras.members()[0].key, "source_id");
  EXPECT_EQ(g.cost().startup, 0.0);
  // A capability key given twice keeps its last value; a cost key given
  // twice is refused once the record is read.
  EXPECT_FALSE(one("{\"apf\": 1, \"apf\": \"x\"}", pm::RowType::Gen).number("apf"));
  EXPECT_EQ(one("{\"apf\": \"x\", \"apf\": 2}", pm::RowType::Gen).number("apf"), 2.0);
  {
    json::Reader r("{\"1\": {\"cost\": 1, \"ncost\": 1, \"ncost\": 2, \"cost\": 2}}");
    auto t = pm::read_table(r, pm::RowType::Gen);
    ASSERT_FALSE(t.ok());
    // Both cost keys repeat. The error names ncost, whose repeat comes first, but column 51 is the
    // last value of the record, because the refusal waits until the members are read.
    EXPECT_EQ(t.error().display(), "duplicate field `ncost` at line 1 column 51");
  }
  // Cost keys of a load stay in its extras.
  EXPECT_EQ(one("{\"cost\": [1, 2]}", pm::RowType::Load).extras.size(), 1u);
  auto b = one("{\"bus_i\": 1, \"name\": \"\", \"bus_type\": 3.0, \"area\": -1, \"status\": 0}",
               pm::RowType::Bus);
  // An empty name is a value of its own, distinct from an absent one.
  EXPECT_EQ(b.text("name"), "");
  EXPECT_FALSE(b.integer("bus_type"));
  EXPECT_FALSE(b.unsigned_int("area"));
  // The single extra is the status, which is not listed for buses. Listed keys with unusable
  // values, such as the area of -1, are not moved to the extras.
  EXPECT_EQ(b.extras.size(), 1u);
  EXPECT_FALSE(one("{\"name\": 12}", pm::RowType::Bus).text("name"));
  EXPECT_EQ(fail("{\"1\": {\"name\": 1, \"name\": null}}", pm::RowType::Bus),
            "duplicate field `name`");
  // State and status are kept as separate fields here; choosing between them is left to the code
  // that uses the row.
  auto s = one("{\"state\": 0, \"status\": 1, \"thermal_rating\": 100}", pm::RowType::Switch);
  EXPECT_EQ(s.status("state"), false);
  EXPECT_EQ(s.status("status"), true);
}

TEST(PowerModelsRows, NestingAllowance) {
  // Builds depth opening brackets followed by as many closing ones: the string starts as all
  // closers and its first half is overwritten.
  auto nest = [](int depth) {
    std::string s(static_cast<std::size_t>(depth) * 2, ']');
    std::fill(s.begin(), s.begin() + depth, '[');
    return s;
  };
  // The table takes one level, the record one more; 127 open at once at most.
  EXPECT_TRUE(table("{\"1\": {\"x\": " + nest(125) + "}}", pm::RowType::Branch).ok());
  EXPECT_EQ(fail("{\"1\": {\"x\": " + nest(126) + "}}"), "recursion limit exceeded");
  EXPECT_EQ(fail("{\"1\": {\"rate_a\": " + nest(126) + "}}"), "recursion limit exceeded");
  // The depth limit does not apply where the value is not kept: a presence field needs just the
  // key, and an array in place of the table is skipped.
  EXPECT_TRUE(table("{\"1\": {\"source_id\": " + nest(5000) + "}}", pm::RowType::Branch).ok());
  EXPECT_TRUE(table("[" + nest(5000) + "]", pm::RowType::Branch).ok());
}

// Records of one table share one record's room and are stored flat: nothing
// of a record (fields, texts, extras, cost group) carries over to the next,
// whatever the key order, and the flat table reads back as the rows.
TEST(PowerModelsRows, FlatTableKeepsRecordsApart) {
  // Record 2 has fewer fields in another order, record 3 has none, record 4 has values of the
  // wrong kind, and record 5 repeats the first with a new number. A value left over from an
  // earlier record would show in one of them.
  const std::string text =
      "{\"1\": {\"bus_i\": 4, \"name\": \"a\", \"vm\": 1.05, \"zz\": [1], \"index\": -2},"
      " \"2\": {\"vm\": 0.95, \"bus_i\": 5},"
      " \"3\": {},"
      " \"4\": {\"name\": \"b\\u00e9\", \"bus_i\": 6.5, \"vm\": \"x\", \"index\": 3, \"q\": null},"
      " \"5\": {\"bus_i\": 7, \"name\": \"a\", \"vm\": 1.05, \"zz\": [1], \"index\": -2}}";
  json::Reader r(text);
  auto t = pm::read_flat_table(r, pm::RowType::Bus);
  ASSERT_TRUE(t.ok()) << t.error().display();
  ASSERT_EQ(t->size(), 5u);
  constexpr auto vm = pm::field_at(pm::RowType::Bus, "vm");
  constexpr auto name = pm::field_at(pm::RowType::Bus, "name");
  constexpr auto bus_i = pm::field_at(pm::RowType::Bus, "bus_i");
  constexpr auto index = pm::field_at(pm::RowType::Bus, "index");
  EXPECT_EQ(t->get<double>(0, vm), 1.05);
  EXPECT_EQ(t->text(0, name), "a");
  EXPECT_EQ(t->get<std::int64_t>(0, index), -2);
  EXPECT_EQ(t->get<double>(1, vm), 0.95);
  EXPECT_FALSE(t->text(1, name));
  EXPECT_FALSE(t->get<std::int64_t>(1, index));
  EXPECT_TRUE(t->extras[1].empty());
  for (std::size_t k = 0; k < t->width; ++k)
    if (pm::row_fields(pm::RowType::Bus)[k].kind != json::FieldKind::Presence) {
      EXPECT_EQ(t->slot(2, pm::FieldAt{k}).tag, 0) << k; }
  // The escape decodes to one character of two UTF-8 bytes.
  EXPECT_EQ(t->text(3, name), "b\xC3\xA9");
  EXPECT_FALSE(t->get<std::uint64_t>(3, bus_i));
  EXPECT_FALSE(t->get<double>(3, vm));
  EXPECT_EQ(t->extras[3].size(), 1u);
  EXPECT_EQ(t->get<std::uint64_t>(4, bus_i), 7u);
  EXPECT_EQ(t->text(4, name), "a");
  // The rows read_table gives are the flat table's rows.
  json::Reader again(text);
  auto rows = pm::read_table(again, pm::RowType::Bus);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), t->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].key, t->keys[i]);
    EXPECT_EQ((*rows)[i].row.fields, t->row(i).fields) << i;
    EXPECT_EQ((*rows)[i].row.extras.size(), t->extras[i].size()) << i;
  }
}

// A table longer than one chunk of slots keeps every row's own fields.
TEST(PowerModelsRows, FlatTableAcrossChunks) {
  std::string text = "{";
  // Two full chunks and seven more rows, so that rows on both sides of each chunk boundary and in
  // a partly filled chunk are read back.
  const std::size_t n = 2 * pm::Table::kChunkRows + 7;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ",";
    // Every third row gets an extra, so a shift between the extras and the slots would show. The
    // halves are exact in binary, which allows exact comparison below.
    text += "\"" + std::to_string(i) + "\": {\"pd\": " + std::to_string(i) + ".5, \"load_bus\": " +
            std::to_string(i) + (i % 3 ? "" : ", \"x\": 1") + "}";
  }
  text += "}";
  json::Reader r(text);
  auto t = pm::read_flat_table(r, pm::RowType::Load);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->size(), n);
  constexpr auto pd = pm::field_at(pm::RowType::Load, "pd");
  constexpr auto bus = pm::field_at(pm::RowType::Load, "load_bus");
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(t->get<double>(i, pd), static_cast<double>(i) + 0.5) << i;
    ASSERT_EQ(t->get<std::uint64_t>(i, bus), i) << i;
    ASSERT_EQ(t->extras[i].size(), i % 3 ? 0u : 1u) << i;
  }
}

namespace {

// Generator and DC line records as they were read before their capability
// and cost keys were listed: those keys kept with the unlisted members, the
// cost group taken out of them before the closing brace (a cost key given
// twice refused there), capabilities found among the rest (the last of a
// repeated key counting). The reference for the listed keys' repeat rules.
constexpr std::string_view kCaps[] = {"pc1",      "pc2",     "qc1min",  "qc1max",
                                      "qc2min",   "qc2max",  "ramp_agc", "ramp_10",
                                      "ramp_30",  "ramp_q",  "apf"};
constexpr std::string_view kCostKeys[] = {"model", "ncost", "startup", "shutdown", "cost"};

// Hexadecimal floating point shows a double exactly, so two readings that differ in the last bit
// or in the sign of zero print differently.
std::string number_text(std::optional<double> v) {
  if (!v) return "-";
  char b[40];
  std::snprintf(b, sizeof b, "%a", *v);
  return b;
}

std::string value_text(const std::optional<json::Value>& v) {
  return v ? json::to_compact(*v) : "-";
}

std::string group_text(const pm::CostFields& c) {
  return value_text(c.model) + " " + (c.ncost ? std::to_string(*c.ncost) : "-") + " " +
         number_text(c.startup) + " " + number_text(c.shutdown) + " " + value_text(c.cost);
}

std::string by_kept_members(const std::string& text, pm::RowType type) {
  const auto all = pm::row_fields(type);
  // The row's field list ends with the five cost keys, after the capability keys for generators.
  // Cutting both off leaves the fields this reading treats as listed; reordering that list would
  // break the split.
  const std::size_t listed = all.size() - 5 - (type == pm::RowType::Gen ? std::size(kCaps) : 0);
  const json::OpenRecordSpec spec(pm::row_spec(type).name(), all.first(listed));
  std::string out;
  pm::CostFields cost;
  json::Object extras;
  json::Reader r(text);
  json::Status st = json::read_open_table(
      r, spec,
      [&](json::OpenRecord& rec) -> json::Status {
        // The group is shared by all records, so it is cleared for each one; otherwise record 2
        // would inherit costs from record 1.
        cost = {};
        bool seen[5] = {};
        json::KeptMembers rest;
        for (auto& [k, v] : rec.kept) {
          const auto at = std::find(std::begin(kCostKeys), std::end(kCostKeys), k);
          if (at == std::end(kCostKeys)) {
            rest.emplace_back(k, std::move(v));
            continue;
          }
          const std::size_t which = static_cast<std::size_t>(at - std::begin(kCostKeys));
          // Members are visited in document order, so the first key to repeat is the one named,
          // whatever its place in the key list.
          if (seen[which]) return json::Error("duplicate field `" + k + "`");
          seen[which] = true;
          // The numbers follow the order of kCostKeys: 0 is model, 1 ncost, 2 startup, 3 shutdown
          // and 4 cost. The two lists have to change together.
          if (which == 0 && !v.is_null()) cost.model = v;
          if (which == 1 && v.kind() == json::Kind::U64) cost.ncost = v.as_u64();
          if (which == 2) cost.startup = v.is_number() ? std::optional(v.number_f64()) : std::nullopt;
          if (which == 3) cost.shutdown = v.is_number() ? std::optional(v.number_f64()) : std::nullopt;
          if (which == 4 && !v.is_null()) cost.cost = v;
        }
        extras = json::kept_object(std::move(rest));
        return json::Status{};
      },
      [&](std::string key, json::OpenRecord& rec) -> json::Status {
        out += key + ":";
        // Printing the index of the variant's alternative makes a difference in kind visible even
        // where no number is printed.
        for (std::size_t i = 0; i < listed; ++i)
          out += " " + std::to_string(rec.fields[i].index()) +
                 (std::holds_alternative<double>(rec.fields[i])
                      ? number_text(std::get<double>(rec.fields[i]))
                      : "");
        json::Object left;
        std::vector<json::Object::Member> members;
        for (const auto& m : extras.members()) {
          // For generators the capability keys are printed as fields, so they must not appear
          // among the extras too. A DC line does not list them, and there they stay.
          if (type == pm::RowType::Gen &&
              std::find(std::begin(kCaps), std::end(kCaps), m.key) != std::end(kCaps))
            continue;
          members.push_back(m);
        }
        left.assign_unsorted(std::move(members));
        if (type == pm::RowType::Gen) {
          // Printed in the order of kCaps, which has to match the field order of the generator
          // row, since the other reading prints by position.
          for (std::string_view c : kCaps) {
            const json::Value* v = extras.find(c);
            out += " " + number_text(v && v->is_number() ? std::optional(v->number_f64())
                                                         : std::nullopt);
          }
        }
        out += " | " + group_text(cost) + " | " + json::to_compact(json::Value(left)) + "\n";
        return json::Status{};
      });
  if (st) st = r.expect_end();
  // A failure replaces all rows printed so far, because the flat reading has no rows to show once
  // it fails.
  return st ? out : "failed: " + st.error().display();
}

std::string by_listed_keys(const std::string& text, pm::RowType type) {
  json::Reader r(text);
  auto t = pm::read_flat_table(r, type);
  json::Status st = t ? r.expect_end() : json::Status(std::move(t).error());
  std::string out;
  if (t) {
    const std::size_t caps = type == pm::RowType::Gen ? std::size(kCaps) : 0;
    // Splits the width the same way as the reference, so both print the same fields in the same
    // order.
    const std::size_t listed = t->width - 5 - caps;
    for (std::size_t i = 0; i < t->size(); ++i) {
      const pm::Row row = t->row(i);
      out += t->keys[i] + ":";
      for (std::size_t k = 0; k < listed; ++k)
        out += " " + std::to_string(row.fields[k].index()) +
               (std::holds_alternative<double>(row.fields[k])
                    ? number_text(std::get<double>(row.fields[k]))
                    : "");
      for (std::size_t k = listed; k < listed + caps; ++k)
        out += " " + number_text(t->get<double>(i, pm::FieldAt{k}));
      out += " | " + group_text(row.cost()) + " | " + json::to_compact(json::Value(row.extras)) +
             "\n";
    }
  }
  return st ? out : "failed: " + st.error().display();
}

}  // namespace

// Capability and cost keys read as listed fields give the rows, extras, cost
// groups, failure texts and positions that keeping them with the unlisted
// members gave: repeated, escaped, null and odd values, repeats before later
// failures, every prefix of a record and a replacement byte at every place.
TEST(PowerModelsRows, ListedCostAndCapabilityKeysReadAsKeptOnes) {
  const std::string head =
      "{\"1\": {\"gen_bus\": 1, \"pg\": 2.5, \"model\": 2, \"ncost\": 3, \"cost\": [1, 2.5, 0], "
      "\"startup\": 0, \"shutdown\": 1.5, \"pc1\": 1, \"apf\": 0.5, \"ramp_10\": 3, "
      "\"source_id\": [\"gen\", 1], \"f_bus\": 2},\n";
  // The first tail completes a valid document and is the base for the cuts and replacements below.
  // In raw strings the unicode escapes reach the JSON reader undecoded, so escaped and plain
  // spellings of a key can be mixed.
  const std::vector<std::string> tails = {
      R"("2": {"gen_bus": 2, "pg": 1, "model": 1, "ncost": 2, "cost": [0, 1, 2, 3], "startup": 1, "shutdown": 0, "pc1": 2, "apf": 1, "ramp_10": 1, "source_id": ["gen", 2], "f_bus": 3}})",
      R"("2": {"pc1": 1, "pc1": 2, "apf": "x", "apf": 3, "ramp_q": [1], "ramp_q": null}})",
      R"("2": {"cost": [1], "cost": [2]}})",
      R"("2": {"cost": [1], "model": 2, "model": 1, "cost": [2]}})",
      R"("2": {"ncost": 1, "ncost": 2, "pg": 1, "pg": 2}})",
      R"("2": {"ncost": 1, "ncost": 2, "pg": 1 "x": 2}})",
      R"("2": {"startup": 1, "startup": 2, "shutdown": 1, "shutdown": 1,}})",
      R"("2": {"\u0063ost": [1], "cost": [2]}})",
      R"("2": {"\u0070c1": 1, "pc\u0031": 2}})",
      R"("2": {"model": null, "cost": null, "ncost": -1, "startup": "1", "shutdown": true}})",
      R"("2": {"model": "x", "cost": {"a": [1]}, "ncost": 2.0, "startup": 1e5, "shutdown": -0}})",
      R"("2": {"model": 18446744073709551616, "ncost": 18446744073709551615, "startup": 1e400}})",
      R"("2": {"pc2": [[[[1]]]], "qc1min": {}, "qc1max": false, "qc2min": -1e-3, "qc2max": 7}})",
      R"("2": {"ramp_agc": 1, "ramp_30": 2, "ramp_agc": 3, "cost": [1, 2], "cost": 5, "ramp_30": 1}})",
      R"("2": {"cost": [1, 2], "cost": [1, 2)",
      R"("2": {"cost": [1, 2], "model": 2, "model": )",
      R"("2": {"pc1": 1, "pc1": )",
      R"("2": 5})",
  };
  auto check = [](const std::string& text) {
    for (pm::RowType type : {pm::RowType::Gen, pm::RowType::Dcline})
      ASSERT_EQ(by_listed_keys(text, type), by_kept_members(text, type)) << text;
  };
  std::size_t failures = 0;
  for (const std::string& tail : tails) {
    check(head + tail);
    failures += by_kept_members(head + tail, pm::RowType::Gen).find("failed: ") != std::string::npos;
  }
  // Makes sure enough of the tails really fail, so that error texts and positions are compared and
  // not merely rows.
  EXPECT_GE(failures, 9u);
  const std::string doc = head + tails[0];
  // The bound is inclusive: the cuts run from the empty text to the whole document.
  for (std::size_t n = 0; n <= doc.size(); ++n) check(doc.substr(0, n));
  for (std::size_t at = 0; at < doc.size(); ++at) {
    for (char c : std::string_view(",:\"}]{[ 1-x\\\n", 13)) {
      // Each trial starts from a fresh copy, so it differs from the valid document in at most one
      // byte.
      std::string t = doc;
      t[at] = c;
      check(t);
    }
  }
}
