// Element fields and the streamed document: elements rendered as they are
// completed, tables and the document assembled from their texts in key order.
// The text equals the two-space rendering of the document tree byte for byte.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/json/float_text.hpp"
#include "core/json/writer.hpp"
#include "core/memory/prefetch.hpp"
#include "core/num/shortest.hpp"
#include "core/table/hash.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace {

// A line feed and the indentation of up to 32 levels, copied at once.
constexpr std::string_view kLines =
    "\n                                                                ";

// Copies `n` bytes to `p` and returns their end. The short runs an element
// is made of (keys, separators, numbers, names) are copied inline, in at most
// two overlapping moves of one width. Inlined by force: left a call, it cost
// the streamed write of a 20,000-bus feeder 2 % more instructions.
[[gnu::always_inline]] inline char* put_bytes(char* p, const char* s, std::size_t n) {
  char* end = p + n;
  if (n > 32) {
    std::memcpy(p, s, n);
  } else if (n >= 16) {
    std::memcpy(p, s, 16);
    std::memcpy(end - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(p, s, 8);
    std::memcpy(end - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(p, s, 4);
    std::memcpy(end - 4, s + n - 4, 4);
  } else if (n > 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
  return end;
}

// Writes a line feed and the indentation of `depth` levels at `p` (room for
// 1 + 2 * depth bytes).
[[gnu::always_inline]] inline char* put_line(char* p, std::size_t depth) {
  if (depth <= 32) return put_bytes(p, kLines.data(), 1 + 2 * depth);
  *p++ = '\n';
  std::memset(p, ' ', 2 * depth);
  return p + 2 * depth;
}

void put_line(std::string& out, std::size_t depth) {
  if (depth <= 32) {
    out.append(kLines.data(), 1 + 2 * depth);
    return;
  }
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

// The room a quoted text may take.
std::size_t quoted_room(std::string_view s) { return 6 * s.size() + 2; }

}  // namespace

void TextBuffer::grow(std::size_t n) {
  std::size_t capacity = std::max(2 * capacity_, size_ + n);
  if (capacity < 256) capacity = 256;
  std::unique_ptr<char[]> next(new char[capacity]);
  if (size_ > 0) std::memcpy(next.get(), data_.get(), size_);
  data_ = std::move(next);
  capacity_ = capacity;
}

Fields::Fields(bool text, std::size_t depth) : text_(text), depth_(depth) {
  if (!text_) return;
  numbers_.reset(new NumberText[256]);
  // No finite number has these bits.
  for (std::size_t i = 0; i < 256; ++i) numbers_[i].bits = ~std::uint64_t{0};
}

void Fields::clear() {
  members_.clear();
  keys_.clear();
  values_.clear();
  slots_.clear();
}

char* Fields::put_number(char* p, double finite) {
  std::uint64_t bits;
  std::memcpy(&bits, &finite, sizeof bits);
  // The cache's entry: the top byte of the bits times the golden ratio,
  // which spreads numbers that differ in their low bits.
  NumberText& slot = numbers_[(bits * core::table::kGolden) >> 56];
  if (slot.bits == bits) return put_bytes(p, slot.text, slot.size);
  char buf[core::num::kLayoutBufferSize];
  const std::size_t n =
      core::num::write_layout(buf, finite, core::json::layout_of(core::json::FloatForm::Generic));
  std::memcpy(p, buf, n);
  if (n <= sizeof slot.text) {
    slot.bits = bits;
    std::memcpy(slot.text, buf, n);
    slot.size = static_cast<std::uint8_t>(n);
  }
  return p + n;
}

void Fields::begin_value(std::string_view key) {
  slots_.push_back(Slot{static_cast<std::uint32_t>(keys_.size()),
                        static_cast<std::uint32_t>(key.size()), values_.size(), 0});
  keys_.commit(put_bytes(keys_.room(key.size()), key.data(), key.size()));
}

void Fields::end_value() {
  Slot& s = slots_.back();
  s.value_size = values_.size() - s.value_at;
}

[[gnu::always_inline]] inline char* Fields::next_element(char* p, bool first) const {
  if (!first) *p++ = ',';
  return put_line(p, depth_ + 2);
}

[[gnu::always_inline]] inline char* Fields::close_array(char* p, bool empty) const {
  if (!empty) p = put_line(p, depth_ + 1);
  *p++ = ']';
  return p;
}

void Fields::number(std::string_view key, double finite) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(finite)});
    return;
  }
  begin_value(key);
  values_.commit(put_number(values_.room(kNumberRoom), finite));
  end_value();
}

void Fields::repeated(std::string_view key, double finite, std::size_t count) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(JsonArray(count, Json(finite)))});
    return;
  }
  begin_value(key);
  char number[kNumberRoom];
  const std::size_t n =
      count > 0 ? static_cast<std::size_t>(put_number(number, finite) - number) : 0;
  char* p = values_.room(1 + count * (element_room() + n) + close_room());
  *p++ = '[';
  for (std::size_t i = 0; i < count; ++i) {
    p = put_bytes(next_element(p, i == 0), number, n);
  }
  values_.commit(close_array(p, count == 0));
  end_value();
}

void Fields::numbers(std::string_view key, const model::Floats& finite) {
  if (!text_) {
    JsonArray a;
    a.reserve(finite.size());
    for (double v : finite) a.emplace_back(v);
    members_.push_back(core::json::Member{std::string(key), Json(std::move(a))});
    return;
  }
  begin_value(key);
  char* p =
      values_.room(1 + finite.size() * (element_room() + kNumberRoom) + close_room());
  *p++ = '[';
  for (std::size_t i = 0; i < finite.size(); ++i)
    p = put_number(next_element(p, i == 0), finite[i]);
  values_.commit(close_array(p, finite.empty()));
  end_value();
}

void Fields::strings(std::string_view key, model::TextList texts) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), string_array(texts)});
    return;
  }
  begin_value(key);
  std::size_t room = 1 + close_room();
  for (const auto& t : texts) room += element_room() + quoted_room(t);
  char* p = values_.room(room);
  *p++ = '[';
  for (std::size_t i = 0; i < texts.size(); ++i)
    p = core::json::write_quoted(next_element(p, i == 0), texts[i]);
  values_.commit(close_array(p, texts.empty()));
  end_value();
}

void Fields::text(std::string_view key, std::string_view value) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(value)});
    return;
  }
  begin_value(key);
  values_.commit(core::json::write_quoted(values_.room(quoted_room(value)), value));
  end_value();
}

void Fields::boolean(std::string_view key, bool value) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(value)});
    return;
  }
  begin_value(key);
  const std::string_view word = value ? "true" : "false";
  values_.commit(put_bytes(values_.room(word.size()), word.data(), word.size()));
  end_value();
}

Json Fields::take_object() {
  JsonObject o;
  o.assign_unsorted(std::move(members_));
  members_.clear();
  return Json(std::move(o));
}

void Fields::render(TextBuffer& out) {
  const std::size_t n = slots_.size();
  if (n == 0) {
    char* p = out.room(2);
    *p++ = '{';
    *p++ = '}';
    out.commit(p);
    return;
  }
  const std::string_view keys(keys_.data(), keys_.size());
  bool same = keys == layout_keys_ && layout_sizes_.size() == n;
  for (std::size_t i = 0; same && i < n; ++i) same = layout_sizes_[i] == slots_[i].key_size;
  if (!same) {
    auto key_of = [&](std::uint32_t i) {
      return keys.substr(slots_[i].key_at, slots_[i].key_size);
    };
    order_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
    // Ties keep the order given, so the later of a repeated key comes last.
    const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); };
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t v = order_[i];
        std::size_t j = i;
        while (j > 0 && by_key(v, order_[j - 1])) {
          order_[j] = order_[j - 1];
          --j;
        }
        order_[j] = v;
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), by_key);
    }
    layout_keys_ = keys;
    layout_sizes_.resize(n);
    for (std::size_t i = 0; i < n; ++i) layout_sizes_[i] = slots_[i].key_size;
    layout_slots_.clear();
    layout_heads_.clear();
    layout_heads_at_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view key = key_of(order_[i]);
      if (i + 1 < n && key_of(order_[i + 1]) == key) continue;  // a later value replaces it
      layout_heads_at_.push_back(static_cast<std::uint32_t>(layout_heads_.size()));
      if (!layout_slots_.empty()) layout_heads_.push_back(',');
      put_line(layout_heads_, depth_ + 1);
      core::json::append_quoted(layout_heads_, key);
      layout_heads_.append(": ");
      layout_slots_.push_back(order_[i]);
    }
    layout_heads_at_.push_back(static_cast<std::uint32_t>(layout_heads_.size()));
  }
  std::size_t size = layout_heads_.size() + 2 * depth_ + 3;
  for (std::uint32_t i : layout_slots_) size += slots_[i].value_size;
  char* p = out.room(size);
  *p++ = '{';
  for (std::size_t i = 0; i < layout_slots_.size(); ++i) {
    const std::size_t h = layout_heads_at_[i];
    p = put_bytes(p, layout_heads_.data() + h, layout_heads_at_[i + 1] - h);
    const Slot& s = slots_[layout_slots_[i]];
    p = put_bytes(p, values_.data() + s.value_at, s.value_size);
  }
  p = put_line(p, depth_);
  *p++ = '}';
  out.commit(p);
}

void insert_element(Context&, ElementTable& table, std::string_view kind, const std::string& name) {
  table.kind = kind;
  if (table.streamed_) {
    // Sized from the first elements once, so that the text is not copied as
    // it grows.
    constexpr std::size_t kSample = 32;
    if (table.entries_.size() == kSample && table.expected_ > 2 * kSample) {
      const std::size_t each = table.text_.size() / kSample + 1;
      table.text_.reserve(each * table.expected_ + each * table.expected_ / 16);
      table.entries_.reserve(table.expected_);
    }
    const std::size_t at = table.text_.size();
    table.fields.render(table.text_);
    table.entries_.push_back(StreamedTable::Entry{name, at, table.text_.size() - at});
  } else {
    table.members.push_back(core::json::Member{name, table.fields.take_object()});
  }
  table.fields.clear();
}

void ElementTable::place(Context& context, DocumentParts& document, std::string key) {
  if (!streamed_) {
    document.tree.insert_or_assign(std::move(key), finish(context));
    return;
  }
  std::vector<std::size_t> kept = kept_positions(
      context, kind, entries_.size(), [this](std::size_t i) { return entries_[i].name; });
  StreamedTable table;
  table.key = std::move(key);
  table.entries.reserve(kept.size());
  for (std::size_t i : kept) table.entries.push_back(entries_[i]);
  table.text = std::move(text_);
  entries_.clear();
  document.tables.push_back(std::move(table));
}

void sort_by_prefix(std::vector<KeyedName>& items) {
  std::vector<KeyedName> scratch;
  core::sort::radix_by_head(std::span<KeyedName>(items), scratch,
                            [](const KeyedName& k) { return k.prefix; });
}

namespace {

// The size of a streamed table's text at depth 1.
std::size_t table_size(const StreamedTable& t) {
  if (t.entries.empty()) return 2;
  std::size_t size = 4;
  for (const auto& e : t.entries) size += e.name.size() + e.size + 12;
  return size;
}

// Writes a streamed table's text at depth 1: the kept elements in name order.
void put_table(std::string& out, const StreamedTable& t) {
  if (t.entries.empty()) {
    out.append("{}");
    return;
  }
  out.push_back('{');
  // Elements lie in model order in the text, so that name order visits it
  // out of sequence: the text of an element a few entries ahead is fetched
  // while the present one is copied.
  constexpr std::size_t kAhead = 8;
  constexpr std::size_t kShortName = 64;
  char short_head[4 + 2 * 2 + 6 * kShortName + 2];
  std::string long_head;
  const std::size_t n = t.entries.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const StreamedTable::Entry& ahead = t.entries[i + kAhead];
      const char* text = t.text.data() + ahead.at;
      for (std::size_t line = 0; line < ahead.size; line += 64)
        core::memory::prefetch_read(text + line);
    }
    const StreamedTable::Entry& e = t.entries[i];
    char* head = short_head;
    if (e.name.size() > kShortName) {
      long_head.resize(4 + 2 * 2 + quoted_room(e.name));
      head = long_head.data();
    }
    char* p = head;
    if (i > 0) *p++ = ',';
    p = core::json::write_quoted(put_line(p, 2), e.name);
    *p++ = ':';
    *p++ = ' ';
    out.append(head, static_cast<std::size_t>(p - head));
    out.append(t.text.data() + e.at, e.size);
  }
  put_line(out, 1);
  out.push_back('}');
}

}  // namespace

void render_document(std::string& out, const JsonObject& tree, std::vector<StreamedTable>& tables) {
  std::sort(tables.begin(), tables.end(),
            [](const StreamedTable& a, const StreamedTable& b) { return a.key < b.key; });
  // The tree's own rendering of each member, one level deeper: strings hold
  // no raw line feed, so every line feed starts a line to indent.
  std::vector<std::string> pieces;
  pieces.reserve(tree.size());
  std::size_t size = 8;
  for (const auto& m : tree) {
    const std::string piece = core::json::to_pretty(m.value);
    std::string& deeper = pieces.emplace_back();
    deeper.reserve(piece.size() + piece.size() / 4);
    std::size_t from = 0;
    for (std::size_t nl; (nl = piece.find('\n', from)) != std::string::npos; from = nl + 1) {
      deeper.append(piece, from, nl + 1 - from);
      deeper.append("  ");
    }
    deeper.append(piece, from, std::string::npos);
    size += 3 * m.key.size() + deeper.size() + 8;
  }
  for (const auto& t : tables) size += 2 * t.key.size() + table_size(t) + 8;
  out.reserve(out.size() + size + 1);
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    put_line(out, 1);
    core::json::append_quoted(out, key);
    out.append(": ");
  };
  auto t = tables.begin();
  auto put_streamed = [&] {
    member(t->key);
    put_table(out, *t);
    t->text = TextBuffer();
    ++t;
  };
  std::size_t k = 0;
  for (const auto& m : tree) {
    while (t != tables.end() && t->key < m.key) put_streamed();
    member(m.key);
    out.append(pieces[k]);
    std::string().swap(pieces[k]);
    ++k;
  }
  while (t != tables.end()) put_streamed();
  if (first) {
    out.push_back('}');
    return;
  }
  put_line(out, 0);
  out.push_back('}');
}

}  // namespace kelvane::dist::format::bmopf::write
