// Mutated writer output on both reading roads. The input is a document; the
// data-first twin moves "data" before "type" in the value's envelope. The
// roads agree up to their known differences: a document the tag-first road
// reads is read by the data-first road into the same module, unless the
// capture finds a number out of range or nesting too deep in a value that
// the tag-first road skips. (The data-first road also takes integer tags and
// the {"token": {}} form, which the tag-first road refuses.)
// Seeds: fuzz/corpus/ir, written by fuzz/make_ir_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"

using namespace kelvane;
namespace json = core::json;

namespace {

// The document with the envelope's members reordered data first, or empty
// when the text is no JSON object with such an envelope.
std::string data_first(std::string_view text) {
  json::Reader r(text);
  auto doc = json::parse_ordered(r);
  if (!doc.ok() || !r.expect_end().ok() || !doc->is_object()) return {};
  bool moved = false;
  for (auto& m : doc->as_object()) {
    if (m.key != "value" || !m.value.is_object()) continue;
    auto& members = m.value.as_object().members();
    if (members.size() == 2 && members[0].key == "type" && members[1].key == "data") {
      std::swap(members[0], members[1]);
      moved = true;
    }
  }
  if (!moved) return {};
  std::string out;
  {
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                         json::Escape::Standard});
    w.value(*doc);
  }
  return out;
}

bool capture_only(const std::string& message) {
  return message.find("number out of range") != std::string::npos ||
         message.find("recursion limit exceeded") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string twin = data_first(text);
  if (twin.empty()) return 0;
  auto a = stored::decode_module(text);
  auto b = stored::decode_module(twin);
  if (a.ok()) {
    if (!b.ok()) {
      if (capture_only(b.error().fmt_display())) return 0;
      std::abort();
    }
    auto ea = stored::encode_module(*a);
    auto eb = stored::encode_module(*b);
    if (!ea.ok() || !eb.ok() || *ea != *eb) std::abort();
  }
  return 0;
}
