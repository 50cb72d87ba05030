#include "kelvane/transform/frame.hpp"

#include <algorithm>
#include <set>

#include "core/text/utf8.hpp"

namespace kelvane::transform {

std::string allocate_history_id(const std::vector<core::module::HistoryEntry>& history,
                                std::string_view operation) {
  if (history.empty()) return std::string(operation);
  std::vector<std::string_view> ids;
  ids.reserve(history.size());
  for (const auto& entry : history) ids.push_back(entry.id.view());
  std::sort(ids.begin(), ids.end());
  const auto taken = [&](std::string_view id) {
    return std::binary_search(ids.begin(), ids.end(), id);
  };
  if (!taken(operation)) return std::string(operation);
  for (std::uint64_t k = 2;; ++k) {
    std::string candidate(operation);
    candidate += '-';
    candidate += std::to_string(k);
    if (!taken(candidate)) return candidate;
  }
}

std::string sanitize_history_note(std::string_view note) {
  constexpr std::size_t kMax = 65536;
  constexpr std::size_t kCut = 65524;
  constexpr std::string_view kTruncated = " [truncated]";
  std::string out;
  out.reserve(note.size());
  for (char c : note) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  if (out.size() > kMax) {
    out.resize(core::text::char_boundary_at_or_below(out, kCut));
    out += kTruncated;
  }
  if (out.empty()) out = "(an empty note was elided)";
  return out;
}

std::vector<std::string> cap_history_notes(const std::vector<std::string>& notes,
                                           std::string_view what) {
  constexpr std::size_t kMaxNotes = 256;
  std::vector<std::string> out;
  const std::size_t kept = notes.size() <= kMaxNotes ? notes.size() : kMaxNotes - 1;
  out.reserve(std::min(notes.size(), kMaxNotes));
  for (std::size_t i = 0; i < kept; ++i) out.push_back(sanitize_history_note(notes[i]));
  if (notes.size() > kMaxNotes)
    out.push_back(std::to_string(notes.size() - kept) + " more " + std::string(what) + " elided");
  return out;
}

}  // namespace kelvane::transform
