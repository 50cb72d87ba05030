// Helpers of the stored-document tests: encoding a value, the failure text
// of a decoding, the data-first twin of a document, a hand-made envelope and
// the compact body of a stored value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"

namespace kelvane::stored::stored_doc_test {

namespace json = core::json;

template <class T>
T ok(core::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().fmt_display();
  return std::move(*r);
}

inline std::string encoded(ModuleValue v) {
  auto text = encode_module(Module{std::move(v), {}, {}});
  EXPECT_TRUE(text.ok()) << text.error().fmt_display();
  return text.ok() ? *text : std::string();
}

// The message of a failed decoding (its position cut off), or "ok".
inline std::string failure(const std::string& doc) {
  auto m = decode_module(doc);
  if (m.ok()) return "ok";
  std::string text = m.error().fmt_display();
  auto at = text.find(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

inline std::string compact(const json::Value& v) {
  return json::to_text(v, json::WriteStyle{false, json::FloatForm::Ir, json::NonFinite::Strings,
                                           json::Escape::Standard});
}

// The document with every object's keys sorted: "data" comes before "type",
// so the value takes the data-first road.
inline std::string resorted(const std::string& doc) {
  auto v = json::parse_document(doc);
  EXPECT_TRUE(v.ok());
  return json::to_text(*v, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                            json::Escape::Standard});
}

// Serialise, restore on both roads, serialise again: the same bytes.
inline void expect_round_trip(ModuleValue v, std::string_view tag) {
  const std::string doc = encoded(std::move(v));
  ASSERT_NE(doc.find("\"type\": \"" + std::string(tag) + "\""), std::string::npos) << tag;
  for (const std::string& text : {doc, resorted(doc)}) {
    auto back = decode_module(text);
    ASSERT_TRUE(back.ok()) << tag << ": " << back.error().fmt_display();
    EXPECT_EQ(back->value.type_name(), tag);
    EXPECT_EQ(encoded(back->value), doc) << tag;
  }
}

inline std::string envelope(std::string_view type, std::string_view data, bool data_first) {
  std::string head = R"({"schema":"kvn-ir","version":2,"producer":{"name":"k","version":"1"},)";
  std::string t = "\"type\":\"" + std::string(type) + "\"";
  std::string d = "\"data\":" + std::string(data);
  return head + "\"value\":{" + (data_first ? d + "," + t : t + "," + d) + "}}";
}

// The body of the value of a document, compact, with keys sorted.
inline std::string body_of(const std::string& doc, std::string_view member = {}) {
  auto v = json::parse_document(doc);
  const json::Value* data = v->get("value")->get("data");
  if (!member.empty()) data = data->get(member);
  return compact(*data);
}

}  // namespace kelvane::stored::stored_doc_test
