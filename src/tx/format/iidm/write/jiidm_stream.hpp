// IIDM JSON written as the XIIDM writer walks its elements: attributes typed
// by name and placed in the table's order, repeated children grouped into
// arrays under plural keys. The text is the one `xiidm_to_jiidm` makes of
// the same elements written as XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/iidm/write/writer.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::iidm {

class JiidmStream {
 public:
  explicit JiidmStream(std::string& out) : out_(out) {}

  // Opens an element (a qualified or local name); its attributes follow.
  void begin(std::string_view element);
  // A namespace the element declares (the root's extensions).
  void namespace_uri(std::string_view uri);
  // An attribute with its text as a document would hold it unescaped.
  void attribute(std::string_view name, std::string_view text);
  // An attribute holding the number text of a finite value.
  void number(std::string_view name, std::string_view text);
  // Ends the start tag: children and text may follow.
  void end_start();
  // The element's text; written after its attributes.
  void content(std::string_view text);
  // Closes the element opened last (after `end_start`).
  void end();
  // Closes an element without children or text.
  void end_empty() {
    end_start();
    end();
  }

  // The first conversion failure, if any.
  const std::optional<TxError>& error() const { return error_; }
  // Whether a child of some element joined an array its earlier siblings
  // had already closed: the stream cannot place it, the text is unusable.
  bool regrouped() const { return regrouped_; }

 private:
  struct Attr {
    std::string name;
    std::string text;
    std::size_t position = 0;
    std::uint8_t type = 0;
    bool number = false;
  };
  // An attribute name's place and type under one order row, remembered:
  // the writer names the same few attributes over and over.
  struct Known {
    std::size_t order = static_cast<std::size_t>(-1);
    std::string name;
    std::size_t position = 0;
    std::uint8_t type = 0;
  };
  struct Frame {
    std::string name;  // local name
    std::size_t order = 0;
    std::size_t level = 0;
    bool opened = false;
    std::string_view array;  // the array key open among its children
    std::vector<std::string_view> closed;
    std::vector<Attr> attrs;
    std::size_t n_attrs = 0;
    std::vector<std::string> namespaces;
  };

  Attr& next_attr(std::string_view name, std::string_view text);
  void entry(Frame& f, std::string_view key);
  void close_array(Frame& f);
  void fail(TxError e) {
    if (!error_) error_ = std::move(e);
  }

  std::string& out_;
  std::vector<Frame> frames_;
  std::vector<Known> known_ = std::vector<Known>(512);
  std::size_t depth_ = 0;
  std::optional<TxError> error_;
  bool regrouped_ = false;
};

// Writes the network as IIDM JSON through a `JiidmStream`, its notes and
// losses into `losses`. `regrouped` tells that the text is unusable (see
// `JiidmStream::regrouped`) and the document must be converted instead;
// such a write puts nothing in `losses`.
TxResult<XiidmOutput> jiidm_write_direct(const network::BalancedNetwork& net, bool& regrouped,
                                         LossReport& losses);

}  // namespace kelvane::tx::format::iidm
