// The XML tokenizer under every configuration: the first byte picks the
// options, the rest is the document. Every event is taken apart the way the
// readers do (namespaces, attributes, decoding, references).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/xml/tokenizer.hpp"

using namespace kelvane::core::xml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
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
  while (t.next(e)) {
    if (e.offset > doc.size() || e.raw.size() > doc.size()) __builtin_trap();
    switch (e.kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        (void)t.element_namespace(e.raw);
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
        (void)t.element_namespace(e.raw);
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
    if (e.kind == EventKind::Eof) break;
  }
  return 0;
}
