// Element fields and the streamed document: elements rendered as they are
// completed, tables and the document assembled from their texts in key order.
// The text equals the two-space rendering of the document tree byte for byte.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/json/float_text.hpp"
#include "core/json/writer.hpp"
#include "core/num/shortest.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace {

// A line feed and the indentation of up to 32 levels, appended at once.
constexpr std::string_view kLines =
    "\n                                                                ";

void put_line(std::string& out, std::size_t depth) {
  if (depth <= 32) {
    out.append(kLines.data(), 1 + 2 * depth);
    return;
  }
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

void put_float(std::string& out, double finite) {
  char buf[core::num::kLayoutBufferSize];
  out.append(buf, core::num::write_layout(buf, finite,
                                          core::json::layout_of(core::json::FloatForm::Generic)));
}

}  // namespace

Fields::Fields(bool text, std::size_t depth) : text_(text), depth_(depth) {}

void Fields::clear() {
  members_.clear();
  keys_.clear();
  values_.clear();
  slots_.clear();
}

void Fields::begin_value(std::string_view key) {
  slots_.push_back(Slot{static_cast<std::uint32_t>(keys_.size()),
                        static_cast<std::uint32_t>(key.size()), values_.size(), 0});
  keys_.append(key);
}

void Fields::end_value() {
  Slot& s = slots_.back();
  s.value_size = values_.size() - s.value_at;
}

void Fields::open_array() {
  values_.push_back('[');
}

void Fields::next_element(bool first) {
  if (!first) values_.push_back(',');
  put_line(values_, depth_ + 2);
}

void Fields::close_array() {
  if (values_.back() == '[') {
    values_.push_back(']');
    return;
  }
  put_line(values_, depth_ + 1);
  values_.push_back(']');
}

void Fields::number(std::string_view key, double finite) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(finite)});
    return;
  }
  begin_value(key);
  put_float(values_, finite);
  end_value();
}

void Fields::repeated(std::string_view key, double finite, std::size_t count) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(JsonArray(count, Json(finite)))});
    return;
  }
  begin_value(key);
  open_array();
  if (count > 0) {
    char buf[core::num::kLayoutBufferSize];
    const std::size_t n =
        core::num::write_layout(buf, finite, core::json::layout_of(core::json::FloatForm::Generic));
    for (std::size_t i = 0; i < count; ++i) {
      next_element(i == 0);
      values_.append(buf, n);
    }
  }
  close_array();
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
  open_array();
  for (std::size_t i = 0; i < finite.size(); ++i) {
    next_element(i == 0);
    put_float(values_, finite[i]);
  }
  close_array();
  end_value();
}

void Fields::strings(std::string_view key, const std::vector<std::string>& texts) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), string_array(texts)});
    return;
  }
  begin_value(key);
  open_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    next_element(i == 0);
    core::json::append_quoted(values_, texts[i]);
  }
  close_array();
  end_value();
}

void Fields::text(std::string_view key, std::string_view value) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(value)});
    return;
  }
  begin_value(key);
  core::json::append_quoted(values_, value);
  end_value();
}

void Fields::boolean(std::string_view key, bool value) {
  if (!text_) {
    members_.push_back(core::json::Member{std::string(key), Json(value)});
    return;
  }
  begin_value(key);
  values_.append(value ? "true" : "false");
  end_value();
}

Json Fields::take_object() {
  JsonObject o;
  o.assign_unsorted(std::move(members_));
  members_.clear();
  return Json(std::move(o));
}

void Fields::render(std::string& out) {
  const std::size_t n = slots_.size();
  if (n == 0) {
    out.append("{}");
    return;
  }
  bool same = keys_ == layout_keys_ && layout_sizes_.size() == n;
  for (std::size_t i = 0; same && i < n; ++i) same = layout_sizes_[i] == slots_[i].key_size;
  if (!same) {
    auto key_of = [this](std::uint32_t i) {
      return std::string_view(keys_).substr(slots_[i].key_at, slots_[i].key_size);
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
    layout_keys_ = keys_;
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
  const std::size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  *p++ = '{';
  for (std::size_t i = 0; i < layout_slots_.size(); ++i) {
    const std::size_t h = layout_heads_at_[i], hn = layout_heads_at_[i + 1] - h;
    std::memcpy(p, layout_heads_.data() + h, hn);
    p += hn;
    const Slot& s = slots_[layout_slots_[i]];
    std::memcpy(p, values_.data() + s.value_at, s.value_size);
    p += s.value_size;
  }
  *p++ = '\n';
  std::memset(p, ' ', 2 * depth_);
  p += 2 * depth_;
  *p++ = '}';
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
  std::vector<std::size_t> kept =
      kept_positions(context, kind, entries_.size(),
                     [this](std::size_t i) -> const std::string& { return entries_[i].name; });
  StreamedTable table;
  table.key = std::move(key);
  table.entries.reserve(kept.size());
  for (std::size_t i : kept) table.entries.push_back(std::move(entries_[i]));
  table.text = std::move(text_);
  entries_.clear();
  document.tables.push_back(std::move(table));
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
  bool first = true;
  for (const auto& e : t.entries) {
    if (!first) out.push_back(',');
    first = false;
    put_line(out, 2);
    core::json::append_quoted(out, e.name);
    out.append(": ");
    out.append(t.text, e.at, e.size);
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
    std::string().swap(t->text);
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
