// What every transformation pass shares: the identity of its new history
// entry and history notes cleaned so that the entry setters accept them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/module/records.hpp"

namespace kelvane::transform {

// The identity for a new history entry: the operation identity itself when
// no existing entry holds it, else "<operation>-<k>" for the first k >= 2
// that is free. Never fails.
std::string allocate_history_id(const std::vector<core::module::HistoryEntry>& history,
                                std::string_view operation);

// One note made acceptable to the history setters: NUL bytes become U+FFFD,
// a note over 65536 bytes is cut at a character boundary at or before byte
// 65524 and ends " [truncated]", an empty note is replaced by a fixed text.
std::string sanitize_history_note(std::string_view note);

// At most 256 notes, each sanitised: past 256 the first 255 are kept and the
// last says how many more `what` ("assumptions" or "losses") were elided.
std::vector<std::string> cap_history_notes(const std::vector<std::string>& notes,
                                           std::string_view what);

}  // namespace kelvane::transform
