/*
 * Checks and sorts a list of artifacts, then either hands it back under a root name in memory or
 * puts it on disk. On the disk route, write_to_path creates missing parents, reserves a staging
 * name beside the target, writes and flushes the content there, moves it into place without
 * replacing anything and flushes the directories above. StagingPath owns the staging entry in
 * between: failures go through cleanup_staging, and mark_done must follow a commit so that the
 * destructor removes nothing. Later steps rely on the order and uniqueness that validate_inventory
 * sets up.
 */
#include "core/output/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/output/fs.hpp"
#include "core/source/os.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::output {

namespace codes = diagnostic::codes;
using source::UniqueFd;

namespace {

constexpr int kStagingAttempts = 32;
constexpr const char* kFallbackBase = "kelvane-output";
constexpr std::string_view kInvalidArtifactPath =
    "artifact paths must be bounded portable relative paths with slash separators";

Error os_failure(const diagnostic::DiagnosticInfo& entry, std::string message, const OsError& e) {
  std::error_code ec(e.code, std::system_category());
  return Error::from_registry(entry, message)
      .with_source(
          std::make_unique<error::IoCause>(ec, e.text ? std::string(e.text) : std::string()));
}

// No second slash is added: "/" and "x" give "/x", while "out" and "a/b" give "out/a/b". An empty
// dir leaves the name relative.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string s(dir);
  if (s.back() != '/') s += '/';
  s += name;
  return s;
}

bool is_normal_name(std::string_view last) {
  return !last.empty() && last != "." && last != "..";
}

}  // namespace

std::size_t TextParts::size() const noexcept {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  return n;
}

std::string TextParts::joined() const {
  std::string out;
  out.reserve(size());
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Checks only the path's form; the cross-platform rules are applied later, in validate_inventory.
Result<Artifact> Artifact::make(std::string path, std::string bytes) {
  auto p = artifact_path(std::move(path));
  if (!p) return std::move(p).error();
  return Artifact{std::move(bytes), std::move(*p)};
}

Result<Artifact> Artifact::make(std::string path, TextParts parts) {
  auto p = artifact_path(std::move(path));
  if (!p) return std::move(p).error();
  return Artifact{std::string(), std::move(*p), std::move(parts)};
}

std::string_view layout_text(OutputLayout layout) {
  return layout == OutputLayout::File ? "file" : "directory";
}

std::string_view fidelity_text(Fidelity fidelity) {
  return fidelity == Fidelity::ExactSameFormat ? "exact_same_format" : "canonical";
}

Result<OutputTarget> check_output_root(std::string name) {
  if (!is_portable_relative_path(name)) {
    return Error::from_registry(codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH, kInvalidArtifactPath);
  }
  if (!is_portable_across_platforms(name)) {
    return Error::from_registry(
        codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH,
        fmt::format("output root '{}' is not portable across platforms", name));
  }
  return OutputTarget(true, std::move(name));
}

// ---------------------------------------------------------------------------
// Staging guard and cleanup

StagingPath::~StagingPath() {
  // After a rename the staging name is gone, and after cleanup_staging a removal was already
  // tried, so a done guard leaves the path alone.
  if (done_) return;
  close_fd();
  (void)remove_tree(path_);
}

void StagingPath::close_fd() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Turns a second call into a no-op; the old number may by then belong to another open file.
    fd_ = -1;
  }
}

Error cleanup_staging(StagingPath& staging, Error failure) {
  staging.close_fd();
  // Removal is explicit here rather than left to the destructor, which drops errors. mark_done
  // follows whatever the result, so it is not tried twice.
  OsError e = remove_tree(staging.path());
  staging.mark_done();
  if (e.code == 0) return failure;
  std::string message = fmt::format("output failed and staging path '{}' could not be removed: {}",
                                    display_path(staging.path()), failure.fmt_display());
  Error lead = os_failure(codes::EMIT_IO_CLEANUP, std::move(message), e);
  // The cleanup error leads and the diagnostics of the original failure follow it, so neither is
  // lost.
  for (auto& d : std::move(failure).into_diagnostics()) lead.push(std::move(d));
  return lead;
}

// ---------------------------------------------------------------------------
// Writing

Result<void> write_artifact_file(int fd, const Artifact& artifact) {
  // bytes goes first, then the blocks of parts in order; the two make functions fill at most one
  // of them. The loop stops at the first error, and fd stays open for its owner.
  OsError e = write_all(fd, artifact.bytes.data(), artifact.bytes.size());
  for (std::size_t k = 0; e.code == 0 && k < artifact.parts.parts.size(); ++k)
    e = write_all(fd, artifact.parts.parts[k].data(), artifact.parts.parts[k].size());
  if (e.code != 0) {
    return os_failure(codes::EMIT_IO_WRITE,
                      fmt::format("cannot write output artifact '{}'", artifact.path), e);
  }
  // Must precede the commit: otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  e = flush_file(fd);
  if (e.code != 0) {
    return os_failure(codes::EMIT_IO_WRITE,
                      fmt::format("cannot flush output artifact '{}'", artifact.path), e);
  }
  return {};
}

namespace {

Result<void> validate_inventory(OutputLayout layout, std::vector<Artifact>& artifacts) {
  // Later code reads artifacts[0] without a check and relies on this.
  if (artifacts.empty() || (layout == OutputLayout::File && artifacts.size() > 1)) {
    return Error::from_registry(codes::REQUEST_OUTPUT_INVALID_LAYOUT,
                                layout == OutputLayout::Directory
                                    ? "a directory output must contain at least one artifact"
                                    : "a one file output must contain exactly one artifact");
  }
  // std::string compares as unsigned bytes, so this is the bytewise order promised for results. It
  // puts equal paths side by side for the duplicate test, allows the binary search below, and
  // tends to group files of one directory for write_directory_tree.
  std::stable_sort(artifacts.begin(), artifacts.end(),
                   [](const Artifact& a, const Artifact& b) { return a.path < b.path; });
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const std::string& path = artifacts[i].path;
    if (!is_portable_relative_path(path)) {
      return Error::from_registry(codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH,
                                  kInvalidArtifactPath);
    }
    if (!is_portable_across_platforms(path)) {
      return Error::from_registry(
          codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH,
          fmt::format("output artifact '{}' is not portable across platforms", path));
    }
    if (i > 0 && artifacts[i - 1].path == path) {
      return Error::from_registry(codes::REQUEST_OUTPUT_DUPLICATE_ARTIFACT,
                                  fmt::format("duplicate output artifact '{}'", path));
    }
  }
  auto less = [](const Artifact& a, std::string_view p) { return a.path < p; };
  // A path cannot be both a file and a directory. Comparing neighbours would miss this: "a", "a-b"
  // and "a/b" sort in that order because '-' is below '/'. So "a/b" looks up its prefix "a" by
  // binary search and finds the first entry.
  for (const Artifact& a : artifacts) {
    std::string_view path = a.path;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      std::string_view prefix = path.substr(0, slash);
      auto it = std::lower_bound(artifacts.begin(), artifacts.end(), prefix, less);
      if (it != artifacts.end() && it->path == prefix) {
        return Error::from_registry(
            codes::REQUEST_OUTPUT_INVALID_LAYOUT,
            fmt::format("output artifact '{}' is also a directory prefix", prefix));
      }
    }
  }
  return {};
}

Error collision(std::string_view target) {
  return Error::from_registry(
      codes::REQUEST_OUTPUT_COLLISION,
      fmt::format("output target '{}' already exists", display_path(target)));
}

// Writes every artifact below the staging directory, creating directories
// without following links, then flushes each directory it wrote into.
Result<void> write_directory_tree(const std::string& staging,
                                  const std::vector<Artifact>& artifacts) {
  int root;
  do {
    root = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (root < 0 && errno == EINTR);
  if (root < 0) {
    return os_failure(codes::EMIT_IO_WRITE,
                      fmt::format("cannot create directory for artifact '{}'", artifacts[0].path),
                      OsError::last());
  }
  UniqueFd root_fd(root);
  // Directories written into, by relative path, with an open descriptor of
  // the most recent one (artifacts are sorted, so siblings share it).
  std::set<std::string> directories{""};
  std::string cached_dir;
  UniqueFd cached_fd;
  for (const Artifact& a : artifacts) {
    std::string_view path = a.path;
    std::size_t slash = path.rfind('/');
    std::string dir =
        slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    int dir_fd = root_fd.get();
    if (!dir.empty()) {
      if (dir != cached_dir || !cached_fd.valid()) {
        // Walks dir one component at a time, each opened relative to the one before. For "a/b" the
        // first round handles "a" (end 1, start 2), the second "b" (end 3, start 4), and 4 > 3
        // ends the loop.
        UniqueFd cur;
        int cur_fd = root_fd.get();
        std::size_t start = 0;
        while (start <= dir.size()) {
          std::size_t end = dir.find('/', start);
          if (end == std::string::npos) end = dir.size();
          std::string comp = dir.substr(start, end - start);
          start = end + 1;
          // EEXIST is normal when an earlier artifact made the same directory; the openat below
          // fails if the entry is a link or a file instead.
          if (::mkdirat(cur_fd, comp.c_str(), 0777) != 0 && errno != EEXIST) {
            return os_failure(codes::EMIT_IO_WRITE,
                              fmt::format("cannot create directory for artifact '{}'", a.path),
                              OsError::last());
          }
          int next =
              ::openat(cur_fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (next < 0) {
            return os_failure(codes::EMIT_IO_WRITE,
                              fmt::format("cannot create directory for artifact '{}'", a.path),
                              OsError::last());
          }
          // Closes the previous component's descriptor, so it must come after the openat that used
          // it as cur_fd.
          cur.reset(next);
          cur_fd = next;
          // Intermediate levels are recorded too, since "a" holds the entry for "b" even when no
          // file lies directly in it.
          directories.insert(dir.substr(0, end));
        }
        cached_fd = std::move(cur);
        cached_dir = dir;
      }
      dir_fd = cached_fd.get();
    }
    std::string name(file);
    int fd;
    do {
      // O_EXCL fails on any existing entry, for example when "A" and "a" are one name on a
      // filesystem that ignores case.
      fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return os_failure(codes::EMIT_IO_WRITE,
                        fmt::format("cannot create output artifact '{}'", a.path), OsError::last());
    }
    UniqueFd file_fd(fd);
    auto written = write_artifact_file(fd, a);
    if (!written) return written;
  }
  cached_fd.reset();
  for (const std::string& dir : directories) {
    // owned closes its descriptor in each round, so the root is duplicated to leave root_fd open.
    int fd = dir.empty() ? ::dup(root_fd.get())
                         : ::openat(root_fd.get(), dir.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    OsError e = fd < 0 ? OsError::last() : OsError{};
    UniqueFd owned(fd);
    if (e.code == 0) e = flush_directory_fd(fd);
    if (e.code != 0) {
      return os_failure(codes::EMIT_IO_WRITE,
                        fmt::format("cannot flush output directory '{}'", dir.empty() ? "." : dir),
                        e);
    }
  }
  return {};
}

Result<void> commit(StagingPath& staging, const std::string& target, OutputLayout layout) {
  // The kernel checks and renames in one step, so a target created since the early lstat is still
  // refused.
  OsError e = commit_exclusive(staging.path(), target);
  if (e.code == 0) return {};
  if (is_target_exists(e)) return collision(target);
  if (is_rename_unsupported(e)) {
    // Directories cannot be hard-linked, so the fallback below is open to files only.
    if (layout == OutputLayout::Directory) {
      return os_failure(
          codes::EMIT_IO_COMMIT,
          fmt::format("this filesystem has no rename that refuses an existing entry; a directory "
                      "output at '{}' cannot be committed without risking replacement of a "
                      "concurrently created target",
                      display_path(target)),
          e);
    }
    OsError l = link_exclusive(staging.path(), target);
    // The target is complete now; a leftover staging name does not turn this into a failure.
    if (l.code == 0) {
      (void)remove_tree(staging.path());
      return {};
    }
    if (is_target_exists(l)) return collision(target);
    return os_failure(codes::EMIT_IO_COMMIT,
                      fmt::format("this filesystem cannot commit '{}' without risking replacement "
                                  "of a concurrently created target",
                                  display_path(target)),
                      l);
  }
  return os_failure(codes::EMIT_IO_COMMIT,
                    fmt::format("cannot move complete staging output '{}' into '{}'",
                                display_path(staging.path()), display_path(target)),
                    e);
}

Result<ArtifactOutput> write_to_path(const std::string& target, OutputLayout layout,
                                     Fidelity fidelity, std::vector<Artifact> artifacts,
                                     std::vector<Diagnostic> diagnostics) {
  if (target.empty()) {
    return Error::from_registry(codes::REQUEST_OUTPUT_INVALID_LAYOUT,
                                "output path cannot be empty");
  }
  if (target.find('\0') != std::string::npos) {
    // The system cannot name such a path; refuse it before the disk is touched.
    return os_failure(codes::EMIT_IO_STAGING, "cannot create sibling output staging path",
                      OsError::invalid_input());
  }
  std::string_view parent, last;
  split_parent(target, parent, last);
  std::vector<std::string> created;
  // created lists just the directories made here, which the final flush needs; they stay if a
  // later step fails.
  if (!parent.empty()) {
    OsError e = create_dir_all(parent, &created);
    if (e.code != 0) {
      return os_failure(codes::EMIT_IO_STAGING,
                        fmt::format("cannot create output parent '{}'", display_path(parent)), e);
    }
  }
  struct stat st;
  // Refuses early, before any content is written. lstat also counts a dangling link as existing;
  // other lstat errors are left for later steps to meet.
  if (::lstat(target.c_str(), &st) == 0) return collision(target);

  // Staging sits beside the target because a rename cannot cross filesystems.
  std::string staging_dir = parent.empty() ? std::string(".") : std::string(parent);
  std::string base = is_normal_name(last) && text::is_valid_utf8(last) ? std::string(last)
                                                                       : std::string(kFallbackBase);
  bool is_dir = layout == OutputLayout::Directory;
  std::string staging_path;
  int staging_fd = -1;
  bool chosen = false;
  // A fresh counter value gives each attempt another name, so leftovers of an earlier process with
  // the same pid are stepped over through EEXIST.
  for (int attempt = 0; attempt < kStagingAttempts && !chosen; ++attempt) {
    std::uint64_t n = next_staging_counter();
    staging_path = join(staging_dir, staging_name(base, ::getpid(), n));
    int rc;
    if (is_dir) {
      // mkdir and O_EXCL both fail on an existing name, so success reserves it. Success is 0 for
      // mkdir and a descriptor for open, hence the test for rc >= 0 below.
      rc = ::mkdir(staging_path.c_str(), 0777);
    } else {
      do {
        rc = ::open(staging_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (rc < 0 && errno == EINTR);
      staging_fd = rc;
    }
    if (rc >= 0) {
      chosen = true;
    } else if (errno != EEXIST) {
      return os_failure(codes::EMIT_IO_STAGING, "cannot create sibling output staging path",
                        OsError::last());
    }
  }
  if (!chosen) {
    return Error::from_registry(codes::EMIT_IO_STAGING,
                                "could not choose an unused sibling output staging path");
  }
  // Until mark_done, leaving this function by any route removes the staging entry. A directory has
  // no descriptor to hold, hence -1.
  StagingPath guard(staging_path, is_dir ? -1 : staging_fd, is_dir);

  Result<void> written;
  if (is_dir) {
    written = write_directory_tree(staging_path, artifacts);
  } else {
    written = write_artifact_file(guard.fd(), artifacts[0]);
    guard.close_fd();
  }
  if (!written) return cleanup_staging(guard, std::move(written).error());
  auto committed = commit(guard, target, layout);
  if (!committed) return cleanup_staging(guard, std::move(committed).error());
  // Comes before the flush, since the target is in place and a flush error must not trigger a
  // removal.
  guard.mark_done();

  // The rename (and any parent created for it) reaches stable storage only
  // when the directories that hold the new entries are flushed.
  OsError flushed = flush_directory(staging_dir);
  // Innermost first, the parent of each created directory is flushed. For target "x/y/out" with
  // both parents new, staging_dir "x/y" comes first, then "x" for the entry "y", then "." for the
  // entry "x".
  for (auto it = created.rbegin(); it != created.rend() && flushed.code == 0; ++it) {
    std::string_view p, l;
    split_parent(*it, p, l);
    flushed = flush_directory(p.empty() ? std::string_view(".") : p);
  }
  if (flushed.code != 0) {
    return os_failure(codes::EMIT_IO_COMMIT,
                      fmt::format("output '{}' was moved into place but its directory could not "
                                  "be flushed to stable storage",
                                  display_path(target)),
                      flushed);
  }

  ArtifactOutput out;
  out.diagnostics = std::move(diagnostics);
  out.layout = layout;
  out.fidelity = fidelity;
  PathPlace place;
  place.target = target;
  if (is_dir) {
    place.written.reserve(artifacts.size());
    for (const Artifact& a : artifacts) place.written.push_back(join(target, a.path));
  } else {
    place.written.push_back(target);
  }
  out.place = std::move(place);
  return out;
}

}  // namespace

Result<ArtifactOutput> write_output(OutputTarget target, OutputLayout layout, Fidelity fidelity,
                                    std::vector<Artifact> artifacts,
                                    std::vector<Diagnostic> diagnostics) {
  // Runs for both kinds of target and sorts artifacts in place, so a bad inventory is refused
  // before the disk is touched.
  auto valid = validate_inventory(layout, artifacts);
  if (!valid) return std::move(valid).error();
  if (!target.is_memory()) {
    return write_to_path(target.text(), layout, fidelity, std::move(artifacts),
                         std::move(diagnostics));
  }
  // A receiver that did not ask for parts finds all content in bytes. Clearing parts also lets go
  // of its owner, so the text is not held twice.
  if (!target.takes_parts()) {
    for (Artifact& a : artifacts) {
      if (a.parts.empty()) continue;
      a.bytes = a.parts.joined();
      a.parts = TextParts{};
    }
  }
  const std::string& root = target.text();
  if (layout == OutputLayout::File) {
    // In file layout the root replaces the artifact's own path.
    artifacts[0].path = root;
  } else {
    for (Artifact& a : artifacts) {
      // Both halves passed this check already, but together they may exceed the length limit.
      auto p = artifact_path(root + "/" + a.path);
      if (!p) return std::move(p).error();
      a.path = std::move(*p);
    }
  }
  ArtifactOutput out;
  out.diagnostics = std::move(diagnostics);
  out.layout = layout;
  out.fidelity = fidelity;
  out.place = MemoryPlace{std::move(artifacts)};
  return out;
}

}  // namespace kelvane::core::output
