#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tx/format/powermodels/rows.hpp"

namespace pm = kelvane::tx::format::powermodels;
namespace json = kelvane::core::json;

namespace {

json::Result<std::vector<pm::Entry>> table(const std::string& text, pm::RowType type) {
  json::Reader r(text);
  auto t = pm::read_table(r, type);
  if (t) {
    auto end = r.expect_end();
    if (!end) return std::move(end).error();
  }
  return t;
}

std::string fail(const std::string& text, pm::RowType type = pm::RowType::Branch) {
  auto t = table(text, type);
  EXPECT_FALSE(t.ok()) << text;
  return t.ok() ? std::string() : t.error().text();
}

pm::Row one(const std::string& record, pm::RowType type = pm::RowType::Branch) {
  auto t = table("{\"1\": " + record + "}", type);
  EXPECT_TRUE(t.ok()) << record << ": " << (t.ok() ? "" : t.error().display());
  if (!t.ok() || t->size() != 1) return {};
  return (*t)[0].row;
}

}  // namespace

TEST(PowerModelsRows, TableShapes) {
  for (const char* empty : {"{}", "[]", "[1, {\"a\": 2}]", "null", "true", "0", "\"none\""}) {
    auto t = table(empty, pm::RowType::Branch);
    ASSERT_TRUE(t.ok()) << empty;
    EXPECT_TRUE(t->empty()) << empty;
  }
  EXPECT_EQ(fail("[1,]"), "trailing comma");
  EXPECT_EQ(fail("{\"1\": null}"), "invalid type: unit value, expected struct BranchRow");
  EXPECT_EQ(fail("{\"1\": []}"), "invalid type: sequence, expected struct BranchRow");
  EXPECT_EQ(fail("{\"1\": 5}", pm::RowType::Bus),
            "invalid type: integer `5`, expected struct BusRow");
  auto two = table("{\"2\": {}, \"1\": {}, \"1\": {}}", pm::RowType::Load);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ((*two)[0].key, "2");
  EXPECT_EQ((*two)[2].key, "1");
  EXPECT_EQ((*two)[0].row.status("source_id"), false);
}

TEST(PowerModelsRows, FieldKinds) {
  auto r = one("{\"f_bus\": 1.0, \"t_bus\": 18446744073709551615, \"index\": -5}");
  EXPECT_FALSE(r.unsigned_int("f_bus"));
  EXPECT_EQ(r.unsigned_int("t_bus"), 18446744073709551615ull);
  EXPECT_EQ(r.integer("index"), -5);
  EXPECT_FALSE(one("{\"index\": -0}").integer("index"));
  EXPECT_FALSE(one("{\"index\": 9223372036854775808}").integer("index"));
  EXPECT_FALSE(one("{\"f_bus\": 18446744073709551616}").unsigned_int("f_bus"));
  EXPECT_EQ(one("{\"rate_a\": 100}").number("rate_a"), 100.0);
  EXPECT_FALSE(one("{\"rate_a\": \"100\"}").number("rate_a"));
  EXPECT_EQ(fail("{\"1\": {\"rate_a\": null, \"rate_a\": 5}}"), "duplicate field `rate_a`");
  for (const char* off : {"0", "0.0", "-0.0", "false"})
    EXPECT_EQ(one(std::string("{\"br_status\": ") + off + "}").status("br_status"), false) << off;
  for (const char* on : {"1", "2", "-1", "0.5", "true", "\"0\"", "[]", "{}"})
    EXPECT_EQ(one(std::string("{\"br_status\": ") + on + "}").status("br_status"), true) << on;
  EXPECT_FALSE(one("{\"br_status\": null}").status("br_status"));
  EXPECT_FALSE(one("{\"transformer\": 1}").status("transformer"));
  EXPECT_EQ(one("{\"source_id\": [\"branch\", 1]}").status("source_id"), true);
  EXPECT_EQ(one("{\"source_id\": null}").status("source_id"), false);
  EXPECT_EQ(one("{\"br\\u005fr\": 2}").number("br_r"), 2.0);
  auto x = one("{\"z\": 1, \"a\": null, \"z\": 2, \"BR_R\": 3}");
  ASSERT_EQ(x.extras.size(), 3u);
  EXPECT_EQ(x.extras.members()[0].key, "BR_R");
  EXPECT_TRUE(x.extras.find("a")->is_null());
  EXPECT_EQ(x.extras.find("z")->as_u64(), 2u);
  EXPECT_FALSE(x.number("br_r"));
}

TEST(PowerModelsRows, CostGroupAndRowSpecifics) {
  auto d =
      one("{\"model\": 2, \"ncost\": 2, \"cost\": [40, 0], \"other\": 1}", pm::RowType::Dcline);
  EXPECT_EQ(d.cost.ncost, 2u);
  EXPECT_EQ(d.cost.model->as_u64(), 2u);
  EXPECT_EQ(d.cost.cost->as_array().size(), 2u);
  ASSERT_EQ(d.extras.size(), 1u);
  EXPECT_FALSE(one("{\"ncost\": 2.0}", pm::RowType::Dcline).cost.ncost);
  EXPECT_EQ(fail("{\"1\": {\"cost\": 1, \"cost\": 2}}", pm::RowType::Gen),
            "duplicate field `cost`");
  auto g = one(
      "{\"gen_bus\": 4, \"pg\": 10, \"gen_status\": 1, \"model\": 2, \"ncost\": 3, \"cost\": "
      "[0.01, 20, 100], \"startup\": 0, \"shutdown\": 0, \"ramp_agc\": 5, \"source_id\": [\"gen\", "
      "1]}",
      pm::RowType::Gen);
  EXPECT_EQ(g.unsigned_int("gen_bus"), 4u);
  ASSERT_EQ(g.extras.size(), 2u);
  EXPECT_EQ(g.extras.members()[0].key, "ramp_agc");
  EXPECT_EQ(g.extras.members()[1].key, "source_id");
  EXPECT_EQ(g.cost.startup, 0.0);
  // Cost keys of a load stay in its extras.
  EXPECT_EQ(one("{\"cost\": [1, 2]}", pm::RowType::Load).extras.size(), 1u);
  auto b = one("{\"bus_i\": 1, \"name\": \"\", \"bus_type\": 3.0, \"area\": -1, \"status\": 0}",
               pm::RowType::Bus);
  EXPECT_EQ(b.text("name"), "");
  EXPECT_FALSE(b.integer("bus_type"));
  EXPECT_FALSE(b.unsigned_int("area"));
  EXPECT_EQ(b.extras.size(), 1u);
  EXPECT_FALSE(one("{\"name\": 12}", pm::RowType::Bus).text("name"));
  EXPECT_EQ(fail("{\"1\": {\"name\": 1, \"name\": null}}", pm::RowType::Bus),
            "duplicate field `name`");
  auto s = one("{\"state\": 0, \"status\": 1, \"thermal_rating\": 100}", pm::RowType::Switch);
  EXPECT_EQ(s.status("state"), false);
  EXPECT_EQ(s.status("status"), true);
}

TEST(PowerModelsRows, NestingAllowance) {
  auto nest = [](int depth) {
    std::string s(static_cast<std::size_t>(depth) * 2, ']');
    std::fill(s.begin(), s.begin() + depth, '[');
    return s;
  };
  // The table takes one level, the record one more; 127 open at once at most.
  EXPECT_TRUE(table("{\"1\": {\"x\": " + nest(125) + "}}", pm::RowType::Branch).ok());
  EXPECT_EQ(fail("{\"1\": {\"x\": " + nest(126) + "}}"), "recursion limit exceeded");
  EXPECT_EQ(fail("{\"1\": {\"rate_a\": " + nest(126) + "}}"), "recursion limit exceeded");
  EXPECT_TRUE(table("{\"1\": {\"source_id\": " + nest(5000) + "}}", pm::RowType::Branch).ok());
  EXPECT_TRUE(table("[" + nest(5000) + "]", pm::RowType::Branch).ok());
}

// Records of one table share one record's room and are stored flat: nothing
// of a record (fields, texts, extras, cost group) carries over to the next,
// whatever the key order, and the flat table reads back as the rows.
TEST(PowerModelsRows, FlatTableKeepsRecordsApart) {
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
    if (pm::row_fields(pm::RowType::Bus)[k].kind != json::FieldKind::Presence)
      EXPECT_EQ(t->slot(2, pm::FieldAt{k}).tag, 0) << k;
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
  const std::size_t n = 2 * pm::Table::kChunkRows + 7;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ",";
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
