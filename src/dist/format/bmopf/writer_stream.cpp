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

void put_line(std::string& out, std::size_t depth) {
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
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Slot& s = slots_[order_[i]];
    const std::string_view key = key_of(order_[i]);
    if (i + 1 < n && key_of(order_[i + 1]) == key) continue;  // a later value replaces it
    if (!first) out.push_back(',');
    first = false;
    put_line(out, depth_ + 1);
    core::json::append_quoted(out, key);
    out.append(": ");
    out.append(values_, s.value_at, s.value_size);
  }
  put_line(out, depth_);
  out.push_back('}');
}

void insert_element(Context&, ElementTable& table, std::string_view kind, const std::string& name) {
  table.kind = kind;
  if (table.streamed_) {
    const std::size_t at = table.text_.size();
    table.fields.render(table.text_);
    table.entries_.push_back(ElementTable::Entry{name, at, table.text_.size() - at});
  } else {
    table.members.push_back(core::json::Member{name, table.fields.take_object()});
  }
  table.fields.clear();
}

std::string ElementTable::render_text(Context& context) {
  std::vector<std::size_t> kept =
      kept_positions(context, kind, entries_.size(),
                     [this](std::size_t i) -> const std::string& { return entries_[i].name; });
  std::string out;
  if (kept.empty()) return "{}";
  std::size_t size = 4;
  for (std::size_t i : kept) size += entries_[i].name.size() + entries_[i].size + 12;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (std::size_t i : kept) {
    if (!first) out.push_back(',');
    first = false;
    put_line(out, 2);
    core::json::append_quoted(out, entries_[i].name);
    out.append(": ");
    out.append(text_, entries_[i].at, entries_[i].size);
  }
  put_line(out, 1);
  out.push_back('}');
  entries_.clear();
  text_.clear();
  text_.shrink_to_fit();
  return out;
}

void ElementTable::place(Context& context, DocumentParts& document, std::string key) {
  if (streamed_)
    document.texts.emplace_back(std::move(key), render_text(context));
  else
    document.tree.insert_or_assign(std::move(key), finish(context));
}

void render_document(std::string& out, const JsonObject& tree,
                     std::vector<std::pair<std::string, std::string>>& texts) {
  std::sort(texts.begin(), texts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 2;
  for (const auto& [k, v] : texts) size += k.size() + v.size() + 8;
  out.reserve(out.size() + size + 4096);
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out.push_back(',');
    first = false;
    put_line(out, 1);
    core::json::append_quoted(out, key);
    out.append(": ");
  };
  auto t = texts.begin();
  for (const auto& m : tree) {
    for (; t != texts.end() && t->first < m.key; ++t) {
      member(t->first);
      out.append(t->second);
      std::string().swap(t->second);
    }
    member(m.key);
    // The tree's own rendering, one level deeper: strings hold no raw line
    // feed, so every line feed starts a line to indent.
    const std::string piece = core::json::to_pretty(m.value);
    std::size_t from = 0;
    for (std::size_t nl; (nl = piece.find('\n', from)) != std::string::npos; from = nl + 1) {
      out.append(piece, from, nl + 1 - from);
      out.append("  ");
    }
    out.append(piece, from, std::string::npos);
  }
  for (; t != texts.end(); ++t) {
    member(t->first);
    out.append(t->second);
  }
  if (first) {
    out.push_back('}');
    return;
  }
  put_line(out, 0);
  out.push_back('}');
}

}  // namespace kelvane::dist::format::bmopf::write
