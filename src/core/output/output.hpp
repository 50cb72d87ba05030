// Artifact output: a writer's inventory of artifacts returned in memory under
// a root name, or written to the filesystem so that the target is either
// complete or absent. Writing goes to a hidden staging sibling, every file is
// flushed to stable storage, and the staging path is moved into place by a
// rename that never replaces an existing entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/output/paths.hpp"

namespace kelvane::core::output {

using diagnostic::Diagnostic;
using error::Error;
using error::Result;

// A finished text as the blocks it was written in, in order, kept alive by
// `owner`: its receiver copies the blocks once into its own storage instead
// of the writer joining them first.
struct TextParts {
  std::vector<std::string_view> parts;
  std::shared_ptr<const void> owner;

  bool empty() const noexcept { return parts.empty(); }
  std::size_t size() const noexcept;
  // The blocks joined.
  std::string joined() const;
};

// One entry of an inventory: a portable relative path and its bytes. The
// bytes are in `parts` instead when it is not empty (only in an output to a
// target that takes parts, see OutputTarget::taking_parts).
struct Artifact {
  std::string bytes;
  std::string path;
  TextParts parts{};

  // The artifact, or REQUEST.OUTPUT.INVALID_ARTIFACT_PATH when the path is
  // not a portable relative path.
  static Result<Artifact> make(std::string path, std::string bytes);
  static Result<Artifact> make(std::string path, TextParts parts);
};

enum class OutputLayout : std::uint8_t { File = 0, Directory = 1 };
enum class Fidelity : std::uint8_t { ExactSameFormat = 0, Canonical = 1 };

// "file" or "directory".
std::string_view layout_text(OutputLayout layout);
// "exact_same_format" or "canonical".
std::string_view fidelity_text(Fidelity fidelity);

// Where an inventory goes: a filesystem path (the final name of the file or
// directory), or memory under a root name.
class OutputTarget {
 public:
  static OutputTarget path(std::string path) { return OutputTarget(false, std::move(path)); }

  bool is_memory() const { return memory_; }
  // The filesystem path, or the memory root name.
  const std::string& text() const { return text_; }

  // The same target, whose receiver takes an artifact's bytes as TextParts;
  // without it, write_output joins them into `bytes`.
  OutputTarget taking_parts() && {
    takes_parts_ = true;
    return std::move(*this);
  }
  bool takes_parts() const { return takes_parts_; }

 private:
  OutputTarget(bool memory, std::string text) : memory_(memory), text_(std::move(text)) {}
  friend Result<OutputTarget> check_output_root(std::string name);

  bool memory_;
  bool takes_parts_ = false;
  std::string text_;
};

// A memory target with the name as root: a portable relative path, portable
// across platforms.
Result<OutputTarget> check_output_root(std::string name);

struct MemoryPlace {
  // With their final paths, in bytewise order of the artifact paths.
  std::vector<Artifact> artifacts;
};

struct PathPlace {
  std::string target;
  // The target itself (file layout) or the target joined with each artifact
  // path (directory layout), in bytewise order of the artifact paths.
  std::vector<std::string> written;
};

struct ArtifactOutput {
  std::vector<Diagnostic> diagnostics;
  std::variant<MemoryPlace, PathPlace> place;
  OutputLayout layout = OutputLayout::File;
  Fidelity fidelity = Fidelity::Canonical;
};

// Validates the inventory, then returns it in memory or writes it to the
// target. A failure writes nothing: no staging path and no target remain
// (created parent directories stay).
Result<ArtifactOutput> write_output(OutputTarget target, OutputLayout layout, Fidelity fidelity,
                                    std::vector<Artifact> artifacts,
                                    std::vector<Diagnostic> diagnostics);

// The guard of a staging path while it is written. Dropped without commit or
// cleanup, it closes its descriptor and removes the path, ignoring errors.
class StagingPath {
 public:
  StagingPath(std::string path, int fd, bool is_directory)
      : path_(std::move(path)), fd_(fd), is_directory_(is_directory) {}
  StagingPath(const StagingPath&) = delete;
  StagingPath& operator=(const StagingPath&) = delete;
  ~StagingPath();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  bool is_directory() const { return is_directory_; }
  void close_fd();
  void mark_done() { done_ = true; }

 private:
  std::string path_;
  int fd_;
  bool is_directory_;
  bool done_ = false;
};

// Writes the artifact's bytes from the start and flushes the file to stable
// storage. EMIT.IO.WRITE on failure.
Result<void> write_artifact_file(int fd, const Artifact& artifact);

// Closes the guard's descriptor and removes the staging path. Returns the
// failure unchanged, or led by EMIT.IO.CLEANUP when the removal failed.
Error cleanup_staging(StagingPath& staging, Error failure);

}  // namespace kelvane::core::output
