// One row per distribution format: what the conversion road knows of a
// format's written case.
#pragma once

#include <string_view>

#include "dist/emit/lower.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format {

struct DistFormatRow {
  model::DistSourceFormat format{};
  // The written case: a folder holding `artifact` and the writer's further
  // files, or the one file `artifact`.
  bool folder_output = false;
  std::string_view artifact{};
  // Whether an unchanged source of the format may be replayed when written
  // with these options.
  bool (*replays_under)(const emit::DistWriteOptions& options) = nullptr;
};

const DistFormatRow& dist_format_row(model::DistSourceFormat format);

}  // namespace kelvane::dist::format
