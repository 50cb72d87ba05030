/*
 * Writes JSON documents whose non-finite numbers become null, and reads two small shapes back from
 * a JSON reader. A document is written either whole, from one value, or piece by piece through
 * PrettyDocument, which gathers the names of nulled members as it goes and reports them in finish.
 * The two deserialize functions look at the kind of the next value before consuming it, so that a
 * wrong kind is reported by name.
 */
#include "tx/format/common/json_helpers.hpp"

#include <cmath>

#include "core/json/writer.hpp"

namespace kelvane::tx::format {
namespace {

namespace json = core::json;

std::string_view kind_text(json::Peek p) {
  switch (p) {
    case json::Peek::Null:
      return "null";
    case json::Peek::True:
    case json::Peek::False:
      return "a boolean";
    case json::Peek::String:
      return "a string";
    case json::Peek::Array:
      return "a sequence";
    case json::Peek::Object:
      return "a map";
    // Numbers land here too, along with the end of the input; callers that must tell the end apart
    // test for it first.
    default:
      return "a value";
  }
}

// The bytes and the collector's findings, with the NOT_A_NUMBER note after
// them when a member was written as null.
JsonBytes with_null_note(const core::diagnostic::WriterFamily& family, std::string bytes,
                         std::string note, collect::FindingCollector collector) {
  // An empty note means no member was nulled, and then no finding is added.
  if (!note.empty()) {
    collect::push_finding(collector, family[core::diagnostic::WriterKind::NotANumber],
                          std::move(note));
  }
  return JsonBytes{std::move(bytes), std::move(collector.findings)};
}

}  // namespace

JsonBytes write_json_nonfinite_as_null(const core::diagnostic::WriterFamily& family,
                                       const json::Value& document,
                                       collect::FindingCollector collector) {
  return with_null_note(family, json::to_pretty(document), json::non_finite_note(document),
                        std::move(collector));
}

void PrettyDocument::member(std::string_view key, const json::Value& v) {
  // A value that is itself written as null is noted under its own key; otherwise the names come
  // from the members nested within it.
  if (json::written_as_null(v))
    nulls_.insert(std::string(key));
  else
    json::add_null_member_names(v, nulls_);
  writer_.key(key);
  writer_.value(v);
}

void PrettyDocument::element(const json::Value& v) {
  // An element has no key of its own to note, so only names found inside it are gathered.
  json::add_null_member_names(v, nulls_);
  writer_.value(v);
}

std::string PrettyDocument::finish(NotePlace& notes) && {
  // The writer must hand over what it still holds before the text is resized and moved out. The
  // document is spent afterwards, which is why finish can be called only on an rvalue.
  writer_.flush();
  // The text grew by doubling: it is given back at its size, so the room it
  // never reached is not held for as long as the caller keeps the text.
  text_.shrink_to_fit();
  if (std::string note = json::non_finite_note(nulls_); !note.empty())
    notes(core::diagnostic::WriterKind::NotANumber, std::move(note));
  return std::move(text_);
}

std::string write_pretty_json(const json::Value& document) {
  return json::to_pretty(document);
}

json::Value position_value(double x, double y) {
  // Both places exist from the start, so a NaN or infinite coordinate leaves its element at the
  // default and the other keeps its position. With x = 3 and y infinite, only the first element is
  // set.
  json::Value::Array a(2);
  if (std::isfinite(x)) a[0] = json::Value(x);
  if (std::isfinite(y)) a[1] = json::Value(y);
  return json::Value(std::move(a));
}

json::Result<double> deserialize_f64(json::Reader& reader) {
  json::Peek p = reader.peek_kind();
  if (p == json::Peek::Number) {
    auto n = reader.read_number();
    if (!n) return std::move(n).error();
    return n->as_f64();
  }
  // Input that ends here is a syntax error, not a wrong type, so it is told apart before the kind
  // is named. A null is refused like any other kind that is not a number.
  if (p == json::Peek::End) return reader.fail_here(json::Syntax::EofValue);
  return reader.placed("invalid type: " + std::string(kind_text(p)) + ", expected f64");
}

// Accepts the struct as an object or as an array holding its one field. An object may lack
// `time_keys`, while an empty array is refused.
json::Result<ProbedSystem> deserialize_probed_system(json::Reader& reader) {
  ProbedSystem out;
  switch (reader.peek_kind()) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(reader.begin_object());
      bool first = true;
      bool seen = false;
      for (;;) {
        std::string_view key;
        auto more = reader.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        // Compared before the reader moves on, because `key` is only a view that the reader filled
        // in.
        const bool is_time_keys = key == "time_keys";
        KELVANE_JSON_TRY(reader.expect_colon());
        if (!is_time_keys) {
          // Unknown keys are passed over, repeated ones included; the duplicate test below
          // concerns `time_keys` alone.
          KELVANE_JSON_TRY(reader.skip_value());
          continue;
        }
        if (seen) return reader.placed("duplicate field `time_keys`");
        // Set before the value is looked at, so a second `time_keys` is refused even when the
        // first was null.
        seen = true;
        auto v = json::parse_value(reader);
        if (!v) return std::move(v).error();
        // A null leaves the field as it was made, the same outcome as leaving the key out.
        if (!v->is_null()) out.time_keys = std::move(*v);
      }
      KELVANE_JSON_TRY(reader.end_object());
      return out;
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(reader.begin_array());
      bool first = true;
      auto more = reader.next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) {
        return reader.placed("invalid length 0, expected struct ProbedSystem with 1 element");
      }
      auto v = json::parse_value(reader);
      if (!v) return std::move(v).error();
      // As in the object form, a null element leaves the field unset.
      if (!v->is_null()) out.time_keys = std::move(*v);
      KELVANE_JSON_TRY(reader.end_array());
      return out;
    }
    case json::Peek::End:
      return reader.fail_here(json::Syntax::EofValue);
    default:
      return reader.placed("invalid type: " + std::string(kind_text(reader.peek_kind())) +
                           ", expected struct ProbedSystem");
  }
}

}  // namespace kelvane::tx::format
