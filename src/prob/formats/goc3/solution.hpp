// The GO Challenge 3 solution document: its strict decoder and the checks
// the reader and the writer share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/reader.hpp"
#include "core/table/text_hasher.hpp"
#include "prob/formats/goc3/output_rows.hpp"

namespace kelvane::prob::formats::goc3 {

// Decodes the whole text (after any byte-order mark): every key required,
// unknown and repeated keys refused, each record an object or an array of
// its values in key order. Errors carry the reader's position.
core::json::Result<SolutionDocument> decode_solution_document(std::string_view text);
core::json::Result<std::vector<bool>> decode_status_list(core::json::Reader& r);

core::table::TextViewSet instance_uid_set(std::span<const std::string_view> uids);

// The first uid found twice across the labelled lists, as a message.
std::optional<std::string> check_unique_output_uids(
    std::span<const std::pair<std::string_view, std::span<const std::string_view>>> tables);

// Startup and shutdown statuses from the on statuses and each device's
// initial status.
core::Result<std::pair<scuc::StatusRows, scuc::StatusRows>> derive_startup_shutdown_status(
    std::span<const scuc::ScucDevice> devices, const scuc::StatusRows& on, std::size_t intervals);

// The document text in the pretty layout, with one trailing line feed.
std::string encode_solution_document(const SolutionDocument& doc);

}  // namespace kelvane::prob::formats::goc3
