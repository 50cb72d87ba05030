// Referenced buffers, named child buffers and the listing of a directory
// source: every file is reached by descriptor-relative opens from the cached
// root descriptor, component by component, never through a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"
#include "core/output/paths.hpp"
#include "core/source/resolve.hpp"
#include "core/source/source.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::source {

namespace codes = diagnostic::codes;

namespace {

Error listing_allowance_error() {
  return Error::from_registry(
      codes::READ_IO_REFERENCE_BUDGET,
      fmt::format("the source directory holds more than {} entries", kMaxListingEntries));
}

// A refused symbolic link is reported as a request error, other failures as I/O errors built from
// the OS error. listing_io_error and subdirectory_open_error both go through here.
Error directory_io_error(std::string_view path, const OsError& e) {
  if (e.is_symlink_refusal()) {
    return Error::from_registry(
        codes::REQUEST_SOURCE_SYMLINK_REFUSED,
        fmt::format("source directory `{}` crosses a symbolic link", text::lossy_utf8(path)));
  }
  return os_failure(codes::READ_IO_METADATA,
                    fmt::format("cannot list source directory `{}`", text::lossy_utf8(path)), e);
}

Error listing_io_error(const std::vector<std::string>& components, const OsError& e) {
  return directory_io_error(join_components(components), e);
}

Error subdirectory_open_error(const std::vector<std::string>& components, std::string_view sub,
                              const OsError& e) {
  std::vector<std::string> all = components;
  all.emplace_back(sub);
  return directory_io_error(join_components(all), e);
}

// The cached root descriptor, opened on first use. The caller holds the lock.
Result<int> open_root(int& slot, const std::string& root_path) {
  // The slot keeps ownership; callers get a borrowed descriptor that they must not close.
  if (slot >= 0) return slot;
  auto fail = [&](const OsError& e) {
    return os_failure(codes::READ_IO_OPEN,
                      fmt::format("cannot open source `{}`", text::lossy_utf8(root_path)), e);
  };
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (root_path.find('\0') != std::string::npos) return fail(OsError::invalid_input());
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link only in the
    // path's last component.
    fd = ::open(root_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(OsError::last());
  // Holds the descriptor through the failing returns below. The slot is filled only after every
  // check, so a failed open is tried afresh on the next call.
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(OsError::last());
  if (!S_ISDIR(st.st_mode)) return fail(OsError::from_errno(ENOTDIR));
  OsError e = clear_nonblocking(fd);
  if (e.code != 0) return fail(e);
  slot = owned.release();
  return slot;
}

// Opens the file of a normalised name below the root descriptor, refusing a
// symbolic link at any component. The descriptor blocks as usual.
FdResult open_below(int root_fd, const std::vector<std::string>& name) {
  UniqueFd dir;  // the current directory when it is not the root
  int dir_fd = root_fd;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    FdResult next = open_component_at(dir_fd, name[i]);
    if (!next.ok()) return next;
    struct stat st;
    if (::fstat(next.fd.get(), &st) != 0) return FdResult{UniqueFd(), OsError::last()};
    if (!S_ISDIR(st.st_mode)) return FdResult{UniqueFd(), OsError::from_errno(ENOTDIR)};
    dir = std::move(next.fd);
    dir_fd = dir.get();
  }
  FdResult last = open_component_at(dir_fd, name.back());
  if (!last.ok()) return last;
  OsError e = clear_nonblocking(last.fd.get());
  if (e.code != 0) return FdResult{UniqueFd(), e};
  return last;
}

}  // namespace

Result<std::vector<std::string>> resolve_referenced_name(const std::vector<std::string>& base,
                                                         std::string_view name) {
  std::vector<std::string> out;
  switch (resolve_name_components(base, name, out)) {
    case NameStatus::Ok:
      return out;
    case NameStatus::NotRelative:
      return Error::from_registry(codes::REQUEST_SOURCE_INVALID_PATH,
                                  "a referenced name must be a nonempty bounded relative path");
    case NameStatus::EscapesRoot:
      return Error::from_registry(
          codes::REQUEST_SOURCE_ESCAPES_ROOT,
          fmt::format("referenced name `{}` resolves outside the acquisition root",
                      text::lossy_utf8(name)));
    case NameStatus::NotPortable:
      return Error::from_registry(
          codes::REQUEST_SOURCE_INVALID_PATH,
          fmt::format("referenced name `{}` is not a portable relative path",
                      text::lossy_utf8(name)));
    case NameStatus::NamesNothing:
      return Error::from_registry(
          codes::REQUEST_SOURCE_INVALID_PATH,
          fmt::format("referenced name `{}` does not name a file", text::lossy_utf8(name)));
    case NameStatus::TooDeep:
      break;
  }
  return Error::from_registry(codes::READ_IO_REFERENCE_BUDGET,
                              fmt::format("referenced name `{}` nests more than {} levels deep",
                                          text::lossy_utf8(name), kMaxNameComponents));
}

// Reads a file successfully at most once per root: a cached buffer is returned before any budget
// is checked. The lock is held through the read, so concurrent callers of one name get the same
// buffer and the counters stay in step. A failure leaves the cache and the counters unchanged, so
// it can be retried and uses up no allowance.
Result<BufferRef> acquire_referenced_file(const AcquisitionRoot& root,
                                          const std::vector<std::string>& name) {
  std::lock_guard<std::mutex> guard(root.mutex());
  AcquisitionLog& log = root.log();
  std::string key = join_components(name);
  if (auto it = log.acquired.find(key); it != log.acquired.end()) return it->second;
  if (log.count >= kMaxReferencedFiles) {
    return Error::from_registry(
        codes::READ_IO_REFERENCE_BUDGET,
        fmt::format("this source already acquired {} referenced files", kMaxReferencedFiles));
  }
  std::uint64_t limit = root.referenced_limit();
  // Clamped because the unsigned subtraction would wrap once more than the limit is used: with a
  // limit of 100, 70 bytes used leave 30, and 120 leave 0.
  std::uint64_t remaining = log.bytes > limit ? 0 : limit - log.bytes;
  auto root_fd = open_root(log.root_fd, root.path());
  if (!root_fd) return std::move(root_fd).error();

  FdResult file = open_below(*root_fd, name);
  if (!file.ok()) {
    if (file.error.is_symlink_refusal()) {
      return Error::from_registry(
          codes::REQUEST_SOURCE_SYMLINK_REFUSED,
          fmt::format("referenced file `{}` crosses a symbolic link", text::lossy_utf8(key)));
    }
    return os_failure(codes::READ_IO_OPEN,
                      fmt::format("cannot open referenced file `{}`", text::lossy_utf8(key)),
                      file.error);
  }
  auto bytes =
      read_budgeted(std::move(file.fd), key, ReadBudget{BudgetKind::Referenced, remaining, limit});
  if (!bytes) return std::move(bytes).error();
  auto id = module::check_source_id(key);
  if (!id) return std::move(id).error();
  std::vector<std::string> dir(name.begin(), name.end() - 1);
  // Read before the bytes are moved into the buffer.
  std::uint64_t length = bytes->size();
  BufferRef buffer = AcquiredBuffer::make(std::move(*id), key, std::move(*bytes), std::move(dir));
  log.count += 1;
  log.bytes += length;
  log.acquired.emplace(std::move(key), buffer);
  return buffer;
}

// The name is resolved from the root, as the base is empty. An in-memory source answers only from
// the buffers supplied to it; other sources go through the root's cache and budget.
Result<BufferRef> Source::referenced_buffer(std::string_view name) const {
  auto resolved = resolve_referenced_name({}, name);
  if (!resolved) return std::move(resolved).error();
  if (const auto* m = std::get_if<MemoryKind>(state_.get())) {
    std::string key = join_components(*resolved);
    if (auto it = m->supplied.find(key); it != m->supplied.end()) return it->second;
    return Error::from_registry(
               codes::REQUEST_SOURCE_UNKNOWN_BUFFER,
               fmt::format("referenced buffer `{}` was not supplied to this in-memory source", key))
        .retain_source(*this);
  }
  auto buffer = acquire_referenced_file(*root(), *resolved);
  if (!buffer) return std::move(buffer).error().retain_source(*this);
  return buffer;
}

// Uses the same cache and budget as referenced_buffer, but only for a directory source; other
// sources are refused before the name is looked at.
Result<BufferRef> Source::child_buffer(std::string_view name) const {
  if (!is_directory()) {
    return Error::from_registry(codes::REQUEST_SOURCE_DIRECTORY_REQUIRED,
                                "named child buffers require a directory source")
        .retain_source(*this);
  }
  auto resolved = resolve_referenced_name({}, name);
  if (!resolved) return std::move(resolved).error().retain_source(*this);
  auto buffer = acquire_referenced_file(*root(), *resolved);
  if (!buffer) return std::move(buffer).error().retain_source(*this);
  return buffer;
}

namespace {

// One directory on the current path of the walk, with its subdirectories not yet visited and the
// open descriptor through which they are reached.
struct Frame {
  std::vector<std::string> components;
  std::vector<std::string> subdirectories;
  UniqueFd fd;
};

// Lists one directory into `listing`, collecting its subdirectories.
Result<void> list_one(int dir_fd, const std::vector<std::string>& components,
                      std::vector<std::string>& listing, std::size_t pending,
                      std::vector<std::string>& subdirectories) {
  // The allowance covers listed files plus directories still to be visited. At least one place
  // must be left, which also keeps the subtraction below from wrapping.
  if (listing.size() + pending > kMaxListingEntries - 1) return listing_allowance_error();
  // closedir also closes the descriptor given to fdopendir, and the caller needs its own to open
  // subdirectories, so the stream gets a duplicate.
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return listing_io_error(components, OsError::last());
  DIR* stream = ::fdopendir(dup);
  if (stream == nullptr) {
    // Saved before close, which may overwrite errno.
    OsError e = OsError::last();
    ::close(dup);
    return listing_io_error(components, e);
  }
  std::size_t allowance = kMaxListingEntries - (listing.size() + pending);
  struct Entry {
    std::string name;
    bool is_dir;
  };
  std::vector<Entry> taken;
  bool exhausted = false;
  OsError failure;
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* ent = ::readdir(stream);
    if (ent == nullptr) {
      if (errno != 0) failure = OsError::last();
      break;
    }
    std::string_view entry_name(ent->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    // Names that are not UTF-8 are left out silently and do not count against the allowance.
    if (!text::is_valid_utf8(entry_name)) continue;
    // Reached only when there is an entry beyond the allowance, so a directory that fills it
    // exactly passes. The error waits until the stream is closed.
    if (taken.size() >= allowance) {
      exhausted = true;
      break;
    }
    bool is_dir = false;
    // A symbolic link counts as a file here, even if it points to a directory, so the walk does
    // not descend through it.
    if (ent->d_type == DT_DIR) {
      is_dir = true;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(stream), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    taken.push_back(Entry{std::string(entry_name), is_dir});
  }
  ::closedir(stream);
  if (exhausted) return listing_allowance_error();
  if (failure.code != 0) return listing_io_error(components, failure);

  for (auto& entry : taken) {
    if (listing.size() + pending + subdirectories.size() > kMaxListingEntries - 1) {
      return listing_allowance_error();
    }
    if (entry.is_dir) {
      // With N as the limit, N - 2 components here give the subdirectory N - 1 and a file in it N,
      // the deepest name allowed. A directory any deeper is refused even when it is empty.
      if (components.size() > kMaxNameComponents - 2) {
        return Error::from_registry(
            codes::READ_IO_REFERENCE_BUDGET,
            fmt::format("the source directory nests more than {} levels deep", kMaxNameComponents));
      }
      subdirectories.push_back(std::move(entry.name));
      continue;
    }
    std::vector<std::string> all = components;
    all.push_back(std::move(entry.name));
    auto path = output::artifact_path(join_components(all));
    if (!path) return std::move(path).error();
    listing.push_back(std::move(*path));
  }
  return {};
}

// Walks the tree depth first with an explicit stack; the first directory that cannot be opened or
// listed ends the walk with its error. For a root with a file f and directories a and b, f is
// listed, both directories become pending, and whichever was read last is visited first.
Result<std::vector<std::string>> compute_listing(int root_fd) {
  int first;
  do {
    // Opening `.` gives a separate directory position, so reading does not move that of the cached
    // root descriptor, which a duplicate would share.
    first = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (first < 0 && errno == EINTR);
  if (first < 0) {
    return os_failure(codes::READ_IO_METADATA, "cannot list the source directory root",
                      OsError::last());
  }
  std::vector<std::string> listing;
  std::size_t pending = 0;
  std::vector<Frame> stack;
  std::vector<std::string> current_components;
  UniqueFd current(first);
  while (true) {
    std::vector<std::string> subdirectories;
    auto listed = list_one(current.get(), current_components, listing, pending, subdirectories);
    if (!listed) return std::move(listed).error();
    pending += subdirectories.size();
    // current_components and current are moved from here and get new values before the loop comes
    // round.
    stack.push_back(
        Frame{std::move(current_components), std::move(subdirectories), std::move(current)});
    // The next directory: the last remaining subdirectory of the top frame.
    while (!stack.empty() && stack.back().subdirectories.empty()) stack.pop_back();
    if (stack.empty()) break;
    Frame& top = stack.back();
    std::string sub = std::move(top.subdirectories.back());
    top.subdirectories.pop_back();
    // Opened relative to the parent's descriptor, which its frame keeps until no subdirectory is
    // left. The number of stacked descriptors thus grows with depth, not with the number of
    // directories.
    FdResult opened = open_directory_at(top.fd.get(), sub);
    if (!opened.ok()) return subdirectory_open_error(top.components, sub, opened.error);
    current_components = top.components;
    current_components.push_back(std::move(sub));
    current = std::move(opened.fd);
    // No longer waiting: from here on its own entries count instead.
    pending -= 1;
  }
  // readdir gives no particular order; sorting makes the result repeatable for the same tree.
  std::sort(listing.begin(), listing.end());
  return listing;
}

}  // namespace

Result<std::vector<std::string>> Source::list_entries() const {
  if (const auto* m = std::get_if<MemoryKind>(state_.get())) {
    std::vector<std::string> names;
    names.reserve(m->supplied.size());
    for (const auto& [k, b] : m->supplied) {
      auto id = module::check_source_id(k);
      if (!id) return std::move(id).error();
      names.push_back(k);
    }
    return names;
  }
  if (is_file()) {
    return Error::from_registry(codes::REQUEST_SOURCE_DIRECTORY_REQUIRED,
                                "entry listing requires a directory source")
        .retain_source(*this);
  }
  const AcquisitionRoot& r = *root();
  std::lock_guard<std::mutex> guard(r.mutex());
  AcquisitionLog& log = r.log();
  // A successful listing is kept for the root, so later changes in the directory do not show up. A
  // failed one is not stored and is computed again on the next call.
  if (log.listing) return *log.listing;
  auto root_fd = open_root(log.root_fd, r.path());
  if (!root_fd) return std::move(root_fd).error();
  auto listing = compute_listing(*root_fd);
  if (!listing) return std::move(listing).error();
  log.listing = *listing;
  return listing;
}

}  // namespace kelvane::core::source
