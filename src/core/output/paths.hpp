// Path rules of emitted artifacts and of listed source entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kelvane::core::output {

inline constexpr std::size_t kMaxArtifactPathBytes = 4096;
inline constexpr std::size_t kMaxSegmentBytes = 255;

// 1 to 4096 bytes of valid UTF-8, not starting with "/", without NUL, ":",
// "\" or control characters (below U+0020 and U+007F to U+009F), whose
// "/"-separated segments are each 1 to 255 bytes and not "." or "..".
bool is_portable_relative_path(std::string_view text);

// No segment ends with a blank or a dot, and no segment's stem (the part
// before its first dot), compared ignoring ASCII case, is a name that some
// platforms reserve for devices: aux, con, nul, prn, com0-com9, lpt0-lpt9.
bool is_portable_across_platforms(std::string_view text);

// The path itself when it is a portable relative path, otherwise
// REQUEST.OUTPUT.INVALID_ARTIFACT_PATH.
error::Result<std::string> artifact_path(std::string path);

// The name of the staging sibling of an output target.
std::string staging_name(std::string_view base, std::int64_t pid, std::uint64_t n);

// The next value of the process-wide staging counter (starts at 0).
std::uint64_t next_staging_counter();

}  // namespace kelvane::core::output
