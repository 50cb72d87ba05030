// Codecs and tables that records of several tables share: component
// identities (a record of two texts, checked when it is built), optional
// ones, references to one terminal of one piece of equipment, and case
// metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvane/stored/codecs.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/records.hpp"

namespace kelvane::stored {

namespace net = tx::network;
namespace json = core::json;

// The identity a blank record holds until its identity is read.
inline const net::ComponentId& placeholder_id() {
  static const net::ComponentId id = *net::ComponentId::checked("x", "x");
  return id;
}

struct CidText {
  std::string component_type;
  std::string local_id;
};

}  // namespace kelvane::stored

namespace kelvane::stored::engine {
template <>
struct TableOf<stored::CidText> {
  static constexpr Col<stored::CidText> cols[] = {
      col<&stored::CidText::component_type, Text>("component_type"),
      col<&stored::CidText::local_id, Text>("local_id"),
  };
  static constexpr Table<stored::CidText> table{"struct ComponentId", cols};
};
}  // namespace kelvane::stored::engine

namespace kelvane::stored {

inline constexpr std::string_view kIdPart =
    "a component identity part of 1 to 65536 bytes without NUL";

inline json::Error bad_id_part(const CidText& t) {
  const std::string& bad =
      net::ComponentId::valid_part(t.component_type) ? t.local_id : t.component_type;
  return json::Error(json::msg::invalid_value(json::Found::string(bad), kIdPart));
}

// The written form of an identity, {"component_type": <a type the model
// defines>, "local_id": <text>}, read without copying the type; none for
// any other text, with the reader back where it was.
inline std::optional<net::ComponentId> written_cid(engine::Reader& r) {
  const auto back = r.checkpoint();
  bool first = true;
  auto give_up = [&] {
    r.rewind(back);
    return std::nullopt;
  };
  if (r.peek() != '{' || !r.begin_object().ok() || !r.take_key(first, "component_type") ||
      !r.expect_colon().ok())
    return give_up();
  auto type = r.read_str();
  if (!type.ok()) return give_up();
  const net::ComponentId::ModelType model = net::ComponentId::model_type(*type);
  if (!model || !r.take_key(first, "local_id") || !r.expect_colon().ok()) return give_up();
  auto local = r.read_str();
  if (!local.ok() || !net::ComponentId::valid_part(*local)) return give_up();
  net::ComponentId id = net::ComponentId::of_valid_part(model, *local);
  if (r.peek() != '}' || !r.end_object().ok()) return give_up();
  return id;
}

struct Cid {
  using T = net::ComponentId;
  static engine::Result<T> read(engine::Reader& r) {
    if (auto id = written_cid(r)) return std::move(*id);
    auto t = engine::Rec<CidText>::read(r);
    if (!t.ok()) return std::move(t).error();
    if (!net::ComponentId::valid_part(t->component_type) ||
        !net::ComponentId::valid_part(t->local_id)) {
      json::Error e = bad_id_part(*t);
      r.place(e);
      return e;
    }
    return *net::ComponentId::checked_owned(t->component_type, std::move(t->local_id));
  }
  static engine::Result<T> read_buf(engine::Buf& b) {
    auto t = engine::Rec<CidText>::read_buf(b);
    if (!t.ok()) return std::move(t).error();
    if (!net::ComponentId::valid_part(t->component_type) ||
        !net::ComponentId::valid_part(t->local_id))
      return bad_id_part(*t);
    return *net::ComponentId::checked_owned(t->component_type, std::move(t->local_id));
  }
  static void write(engine::Writer& w, const T& x) {
    w.begin_object();
    w.key("component_type");
    w.string(x.component_type());
    w.key("local_id");
    w.string(x.local_id());
    w.end_object();
  }
  static engine::Tree tree(const T& x) {
    engine::Tree::Object o;
    o.insert_or_assign("component_type", engine::Tree(x.component_type()));
    o.insert_or_assign("local_id", engine::Tree(x.local_id()));
    return engine::Tree(std::move(o));
  }
  static bool resolve(const T&, engine::Ptr p) {
    return p.empty() || (p.size() == 1 && (p[0] == "component_type" || p[0] == "local_id"));
  }
};

// An optional identity: null reads as none.
using OptCid = engine::Opt<Cid, net::OptionalComponentId>;
// The same held behind a pointer.
using OptBoxCid = engine::OptBox<Cid>;

}  // namespace kelvane::stored

namespace kelvane::stored::engine {
KELVANE_BLANK_TABLE(net::TerminalReference, (R{stored::placeholder_id(), 0}),
                    "struct TerminalReference", KELVANE_COLS(stored::Cid, equipment),
                    KELVANE_COLS(U8, terminal));

KELVANE_TABLE(net::CaseMetadata, "struct CaseMetadata",
              KELVANE_COLS_WITH((Opt<Text>, Mark::Defaulted, Put::OmitAbsent), case_date),
              KELVANE_COLS_WITH((Opt<I32>, Mark::Defaulted, Put::OmitAbsent), forecast_distance),
              KELVANE_COLS_WITH((Opt<Text>, Mark::Defaulted, Put::OmitAbsent), source_model_format,
                                minimum_validation_level));

}  // namespace kelvane::stored::engine
