// The XML tokenizer under every configuration: the first byte picks the
// options, the rest is the document. Every event is taken apart the way the
// readers do (namespaces, attributes, decoding, references). The attributes
// the tokenizer kept with a tag must be those its text gives when read
// again (after the next tag, when the reader reads the text).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/tokenizer.hpp"

using namespace kelvane::core::xml;

namespace {

// Drives one Tokenizer over the document until Eof or until next returns false, and traps on a
// mismatch so that the run ends in a crash. For a start or empty tag, the attributes the tokenizer
// kept are copied to kept and a second reader over the same tag waits in again; same_as_kept
// compares the two when the next such tag arrives. Local names and namespaces are also worked out
// a second way from the raw name and must agree.
bool same_namespace(const Namespace& a, const Namespace& b) {
  return a.state == b.state && a.uri == b.uri && a.prefix == b.prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A first byte of 5, binary 101, sets trim_text and require_closed; a one-byte input still runs,
  // on an empty document.
  const std::uint8_t flags = data[0];
  TokenizerOptions opt;
  opt.trim_text = flags & 1;
  opt.check_end_names = flags & 2;
  opt.require_closed = flags & 4;
  opt.detect_encoding = flags & 8;
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  Tokenizer t(doc, opt);
  Event e;
  std::string out;
  std::size_t fault = 0;
  std::vector<Attribute> kept;
  std::optional<AttributeReader> again;
  const auto same_as_kept = [&] {
    Attribute a;
    std::size_t i = 0;
    for (; again->next(a); ++i) {
      if (i >= kept.size()) __builtin_trap();
      const Attribute& k = kept[i];
      // Pointers are compared, not characters, so both lists must view the same bytes of the
      // document; equal text elsewhere does not count.
      if (a.name.data() != k.name.data() || a.name.size() != k.name.size() ||
          a.value.data() != k.value.data() || a.value.size() != k.value.size() ||
          a.offset != k.offset || a.has_reference != k.has_reference)
        __builtin_trap();
    }
    if (i != kept.size() || again->error()) __builtin_trap();
    again.reset();
  };
  while (t.next(e)) {
    if (e.offset > doc.size() || e.raw.size() > doc.size()) __builtin_trap();
    switch (e.kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        // Has to run before kept is refilled below, as the waiting reader belongs to the earlier
        // tag.
        if (again) same_as_kept();
        if (const KeptAttributes* k = t.tag_attributes(e)) {
          kept.clear();
          for (std::size_t i = 0; i < k->size(); ++i) {
            const auto& [name, value] = k->begin()[i];
            kept.push_back(Attribute{name, value, static_cast<std::size_t>(name.data() - doc.data()),
                                     k->has_reference(i)});
          }
          again.emplace(t.attributes(e));
        }
        // With no colon, find gives npos and npos + 1 wraps to 0, so the whole name is expected;
        // p:row gives 2 and so row.
        if (e.local_name() != e.raw.substr(e.raw.find(':') + 1)) __builtin_trap();
        if (!same_namespace(t.element_namespace(e), t.element_namespace(e.raw))) __builtin_trap();
        auto attrs = t.attributes(e);
        Attribute a;
        while (attrs.next(a)) {
          (void)t.attribute_namespace(a.name);
          out.clear();
          (void)unescape_append(a.value, out, fault);
        }
        break;
      }
      case EventKind::End:
        if (e.local_name() != e.raw.substr(e.raw.find(':') + 1)) __builtin_trap();
        if (!same_namespace(t.element_namespace(e), t.element_namespace(e.raw))) __builtin_trap();
        break;
      case EventKind::Text:
      case EventKind::CData:
        out.clear();
        (void)t.decode(e.raw, out, fault);
        break;
      case EventKind::Reference:
        (void)decode_char_reference(e.raw);
        break;
      case EventKind::Declaration: {
        std::optional<std::string_view> label;
        XmlError err;
        if (Tokenizer::declaration_encoding(e, label, err) && label)
          (void)encoding_for_label(*label);
        break;
      }
      default:
        break;
    }
    // Eof comes as an event for which next returned true, so the loop needs its own exit here.
    if (e.kind == EventKind::Eof) break;
  }
  return 0;
}
