// File services of artifact output: exclusive commit, whole writes with a
// flush to stable storage, directory creation and removal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source/os.hpp"

namespace kelvane::core::output {

using source::OsError;

// Whether a failed rename or link means that the target already exists.
bool is_target_exists(const OsError& e);
// Whether a failed rename means that the filesystem has no exclusive rename.
bool is_rename_unsupported(const OsError& e);

// Moves the staging path to the target; fails when the target exists (it is
// never replaced).
OsError commit_exclusive(std::string_view staging, std::string_view target);

// Creates a hard link at the target to the staged file; fails when the target
// exists.
OsError link_exclusive(std::string_view staging, std::string_view target);

// Writes all bytes from the start, in calls of at most 2^31-1 bytes.
OsError write_all(int fd, const void* data, std::size_t size);

// Forces the file's data and metadata to stable storage.
OsError flush_file(int fd);

// Forces the entries of a directory to stable storage. Filesystems that
// cannot flush a directory are not an error.
OsError flush_directory(std::string_view path);
OsError flush_directory_fd(int fd);

// Creates the directory and every missing ancestor (0777 before the mask);
// appends each directory it created, outermost first, to `created`.
OsError create_dir_all(std::string_view path, std::vector<std::string>* created);

// Removes a file, or a directory and everything below it, without following
// symbolic links.
OsError remove_tree(std::string_view path);

// Lexical parent of a path (without its last component), or "" when it has
// none; and its last component.
void split_parent(std::string_view path, std::string_view& parent, std::string_view& last);

// The path for display: invalid UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

}  // namespace kelvane::core::output
