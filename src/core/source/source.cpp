/*
 * Acquires the bytes of a source and keeps them in shared immutable buffers. from_path takes its
 * limits from the environment and opens the path, then either reads a file whole through
 * read_budgeted and derives the root from its parent directory, or passes a directory to
 * from_directory, which reads no file. The in-memory constructors take their buffers ready made.
 * Construction ends in one SourceKind state that copies of a Source share, and acquired_buffers
 * reads the log in it under the root's mutex. Refusals are returned as registry errors, with the
 * system error attached as cause where there is one.
 */
#include "core/source/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"
#include "core/output/fs.hpp"
#include "core/source/resolve.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::source {

namespace codes = diagnostic::codes;

namespace {

const SourceId& input_id() {
  static const SourceId id = SourceId::trusted("/input");
  return id;
}

std::string lossy(std::string_view s) {
  return text::lossy_utf8(s);
}

}  // namespace

// The errno value becomes the error code of the cause. The context string is filled only for
// failures with a fixed text, and stays empty when the code says it all.
Error os_failure(const diagnostic::DiagnosticInfo& entry, std::string_view message,
                 const OsError& error) {
  std::error_code ec(error.code, std::system_category());
  std::string context = error.text != nullptr ? std::string(error.text) : std::string();
  return Error::from_registry(entry, message)
      .with_source(std::make_unique<error::IoCause>(ec, std::move(context)));
}

SourceId primary_buffer_id() {
  return input_id();
}

// Spare capacity is dropped here because the record is const once built and may be held for as
// long as a copy of the source lives.
std::shared_ptr<const AcquiredBuffer> AcquiredBuffer::make(SourceId id, std::string name,
                                                           Bytes bytes,
                                                           std::vector<std::string> directory) {
  name.shrink_to_fit();
  for (auto& c : directory) c.shrink_to_fit();
  directory.shrink_to_fit();
  return std::make_shared<const AcquiredBuffer>(std::move(id), std::move(name), std::move(bytes),
                                                std::move(directory));
}

// Runs when the last Source sharing the state is gone. A root_fd of -1 means that no directory
// descriptor is held, so there is nothing to close.
AcquisitionRoot::~AcquisitionRoot() {
  if (log_.root_fd >= 0) ::close(log_.root_fd);
}

// ---------------------------------------------------------------------------
// Budgets

Result<std::uint64_t> parse_byte_limit(std::string_view variable,
                                       std::optional<std::string_view> value) {
  // Unset and empty differ: an unset variable gives the default, while an empty value goes on to
  // parse_byte_count, which refuses it.
  if (!value) return kDefaultByteLimit;
  std::optional<std::uint64_t> n;
  if (text::is_valid_utf8(*value)) n = parse_byte_count(*value);
  if (!n) {
    return Error::from_registry(
        codes::REQUEST_SOURCE_INVALID_LIMIT,
        fmt::format("{} must be a positive decimal byte count within this platform's allocation "
                    "limit",
                    variable));
  }
  return *n;
}

Result<std::uint64_t> byte_limit_from_env(std::string_view variable) {
  // getenv needs a terminating NUL, which a string_view does not promise, hence the copy.
  std::string name(variable);
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return parse_byte_limit(variable, std::nullopt);
  return parse_byte_limit(variable, std::string_view(v));
}

Result<std::uint64_t> referenced_byte_limit(const Source& source) {
  // A file or directory source keeps the limit it was built with, so a later change of the
  // environment does not reach it.
  if (const AcquisitionRoot* root = source.root()) return root->referenced_limit();
  return byte_limit_from_env(kReferencedBytesVar);
}

// ---------------------------------------------------------------------------
// The bounded read

Result<Bytes> read_budgeted(UniqueFd fd, std::string_view name, const ReadBudget& budget) {
  // Type and size are taken from the open descriptor and not from the name, so they describe the
  // very file that is read below even if the name is replaced meanwhile.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return os_failure(codes::READ_IO_METADATA,
                      fmt::format("cannot inspect source buffer `{}`", lossy(name)),
                      OsError::last());
  }
  // The read below relies on st_size as the full length, which only a regular file gives; a FIFO
  // or a device could also block or never end.
  if (!S_ISREG(st.st_mode)) {
    return Error::from_registry(
        codes::REQUEST_SOURCE_NOT_A_FILE,
        fmt::format("source buffer `{}` is not a regular file", lossy(name)));
  }
  std::uint64_t size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  // The test uses max, but the referenced refusal reports limit. With max 30 and limit 100, a file
  // of 31 bytes is refused and the message names 100.
  if (size > budget.max) {
    if (budget.kind == BudgetKind::Primary) {
      return Error::from_registry(
          codes::READ_IO_PRIMARY_BUDGET,
          fmt::format("primary source `{}` exceeds its {} byte limit", lossy(name), budget.max));
    }
    return Error::from_registry(
        codes::READ_IO_REFERENCE_BUDGET,
        fmt::format("referenced file `{}` would take this source past its {} byte acquisition "
                    "budget",
                    lossy(name), budget.limit));
  }
  Bytes::Buffer data;
  // An empty file needs no allocation. Its data stays null, which must not be mistaken for a
  // refused allocation, so the null check sits inside this branch.
  if (size > 0) {
    if (size <= kMaxAllocation && size <= SIZE_MAX) {
      data = Bytes::allocate(static_cast<std::size_t>(size));
    }
    if (!data) {
      return Error::from_registry(
                 codes::READ_IO_ALLOCATION_REFUSED,
                 fmt::format("cannot reserve {} bytes for source buffer `{}`", size, lossy(name)))
          .with_source(std::make_unique<error::AllocationCause>(
              fmt::format("memory allocation of {} bytes failed", size)));
    }
  }
  // The narrowing cannot lose bits: a size above SIZE_MAX leaves data null and has returned
  // already.
  std::size_t want = static_cast<std::size_t>(size);
  std::size_t got = 0;
  bool grew = false;
  // Reads until end of file, since one read may deliver less than was asked. For a size of 5, the
  // loop fills 5 bytes and then asks for one more: a result of 0 confirms the length, and a result
  // of 1 sets grew. If the file ends after 3 bytes, the loop stops with got at 3, and the length
  // check after it refuses the file.
  while (true) {
    std::uint8_t probe;
    std::uint8_t* dst;
    std::size_t ask;
    if (got < want) {
      dst = data.get() + got;
      // A file of 3221225472 bytes is asked for as 2147483647 bytes and then, if that read is
      // filled, 1073741825.
      ask = want - got < kMaxIoChunk ? want - got : kMaxIoChunk;
    } else {
      // One byte past the size tells a file that grew from one that did not.
      dst = &probe;
      ask = 1;
    }
    ssize_t n = ::read(fd.get(), dst, ask);
    if (n < 0) {
      // An interrupted read moved nothing, so got stays as it is and the same request is repeated.
      if (errno == EINTR) continue;
      return os_failure(codes::READ_IO_READ,
                        fmt::format("cannot read source buffer `{}`", lossy(name)),
                        OsError::last());
    }
    if (n == 0) break;
    // At this point the byte went into probe, not into data, so it must not be added to got.
    if (got >= want) {
      grew = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (grew || got != want) {
    return Error::from_registry(
        codes::READ_IO_SOURCE_CHANGED,
        fmt::format("source buffer `{}` changed length while it was read", lossy(name)));
  }
  // Ownership of the allocation passes to the result; for an empty file that is a null buffer with
  // length 0.
  return Bytes::adopt(std::move(data), want);
}

// ---------------------------------------------------------------------------
// Paths

Result<std::string> canonical_parent(std::string_view path) {
  std::string_view parent, last;
  output::split_parent(path, parent, last);
  // A bare file name has no parent part and stands for the current directory; realpath would fail
  // on an empty string.
  std::string p = parent.empty() ? std::string(".") : std::string(parent);
  // realpath would stop at an inner NUL and resolve a shorter path, so such a path is refused with
  // the fixed invalid-input error.
  if (p.find('\0') != std::string::npos) {
    return os_failure(codes::READ_IO_METADATA, fmt::format("cannot open source `{}`", lossy(p)),
                      OsError::invalid_input());
  }
  // Given a null buffer, realpath allocates the result with malloc, so it is copied into a string
  // and released with free.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) {
    return os_failure(codes::READ_IO_METADATA, fmt::format("cannot open source `{}`", lossy(p)),
                      OsError::last());
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Error source_open_error(const diagnostic::DiagnosticInfo& entry, std::string_view path,
                        const OsError& error) {
  return os_failure(entry, fmt::format("cannot open source `{}`", lossy(path)), error);
}

// ---------------------------------------------------------------------------
// Construction

Result<Source> Source::from_path(std::string_view path) {
  if (path.empty()) {
    return Error::from_registry(codes::REQUEST_SOURCE_INVALID_PATH, "source path cannot be empty");
  }
  // Both limits are read before the path is opened, so a malformed variable fails the call
  // whatever the path names, even the referenced limit for a file that refers to no other.
  auto primary_limit = byte_limit_from_env(kPrimaryBytesVar);
  if (!primary_limit) return std::move(primary_limit).error();
  auto referenced_limit = byte_limit_from_env(kReferencedBytesVar);
  if (!referenced_limit) return std::move(referenced_limit).error();

  // The lossy name serves messages and the source's name only. System calls get the original path,
  // because replacing invalid UTF-8 could make it name another file.
  auto name = std::make_shared<const std::string>(lossy(path));
  FdResult opened = open_no_follow(path);
  if (!opened.ok()) {
    if (opened.error.is_symlink_refusal()) {
      return Error::from_registry(codes::REQUEST_SOURCE_SYMLINK_REFUSED,
                                  fmt::format("source `{}` is a symbolic link", *name));
    }
    // A directory arrives at from_directory in one of two ways: here, when the open itself reports
    // EISDIR, or further down, when the open succeeds and fstat shows a directory.
    if (opened.error.text == nullptr && opened.error.code == EISDIR) {
      return from_directory(name, path, *referenced_limit);
    }
    return source_open_error(codes::READ_IO_OPEN, path, opened.error);
  }
  // The size test leaves "/" alone. A path such as "link//" is trimmed to "link" for the check,
  // and "//" to "/".
  if (path.size() > 1 && path.back() == '/') {
    // A trailing slash makes the system follow a final symbolic link even
    // under O_NOFOLLOW; the name without it must not be a link either.
    std::string bare(path);
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    struct stat lst;
    if (::lstat(bare.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      return Error::from_registry(codes::REQUEST_SOURCE_SYMLINK_REFUSED,
                                  fmt::format("source `{}` is a symbolic link", *name));
    }
  }
  struct stat st;
  if (::fstat(opened.fd.get(), &st) != 0) {
    OsError e = OsError::last();
    return source_open_error(codes::READ_IO_METADATA, path, e);
  }
  if (S_ISDIR(st.st_mode)) {
    opened.fd.reset();
    return from_directory(name, path, *referenced_limit);
  }
  // For a primary file the accepted size and the reported limit are the same number. The
  // descriptor is moved in, so it is closed when the read ends, whether or not it succeeded.
  auto bytes = read_budgeted(std::move(opened.fd), *name,
                             ReadBudget{BudgetKind::Primary, *primary_limit, *primary_limit});
  if (!bytes) return std::move(bytes).error();
  // Names that the primary buffer refers to are resolved below this directory. It is the parent in
  // the path as written, brought to canonical form.
  auto root = canonical_parent(path);
  if (!root) return std::move(root).error();
  BufferRef primary = AcquiredBuffer::make(input_id(), *name, std::move(*bytes), {});
  // The state is built in place because AcquisitionRoot can be neither copied nor moved. The index
  // has to match the variant order, which is_memory, is_file and is_directory test as 0, 1 and 2.
  auto state = std::make_shared<SourceKind>(std::in_place_index<1>, std::move(*root),
                                            *referenced_limit, std::move(primary), false);
  return Source(std::move(name), std::move(state));
}

// The path must name a directory. from_path has established that before it calls; realpath alone
// would accept a file as well.
Result<Source> Source::from_directory(std::shared_ptr<const std::string> name,
                                      std::string_view path, std::uint64_t referenced_limit) {
  std::string p(path);
  if (p.find('\0') != std::string::npos) {
    return source_open_error(codes::READ_IO_METADATA, path, OsError::invalid_input());
  }
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return source_open_error(codes::READ_IO_METADATA, path, OsError::last());
  std::string canonical(resolved);
  std::free(resolved);
  auto state =
      std::make_shared<SourceKind>(std::in_place_index<2>, std::move(canonical), referenced_limit);
  return Source(std::move(name), std::move(state));
}

Result<Source> Source::from_memory(std::string name, Bytes bytes) {
  auto checked = ident::check_memory_source_name(std::move(name));
  if (!checked) return std::move(checked).error();
  // The checked name is used from here on, since the original was moved into the check.
  auto shared_name = std::make_shared<const std::string>(std::move(*checked));
  BufferRef primary = AcquiredBuffer::make(input_id(), *shared_name, std::move(bytes), {});
  auto state =
      std::make_shared<SourceKind>(std::in_place_index<0>, MemoryKind{std::move(primary), {}});
  return Source(std::move(shared_name), std::move(state));
}

Result<Source> Source::from_memory_with(std::string name, Bytes primary_bytes,
                                        std::vector<std::pair<std::string, Bytes>> supplied) {
  auto checked = ident::check_memory_source_name(std::move(name));
  if (!checked) return std::move(checked).error();
  auto shared_name = std::make_shared<const std::string>(std::move(*checked));
  MemoryKind kind;
  kind.primary = AcquiredBuffer::make(input_id(), *shared_name, std::move(primary_bytes), {});
  // Counts supplied buffers without the primary one: 4096 are accepted and 4097 refused, before a
  // single name is resolved.
  if (supplied.size() > kMaxReferencedFiles) {
    return Error::from_registry(
        codes::READ_IO_REFERENCE_BUDGET,
        fmt::format("this source already acquired {} referenced files", kMaxReferencedFiles));
  }
  for (auto& [buffer_name, bytes] : supplied) {
    auto resolved = resolve_referenced_name({}, buffer_name);
    if (!resolved) return std::move(resolved).error();
    std::string key = join_components(*resolved);
    // Duplicates are judged by the normalised key, not by the spelling supplied, and the first one
    // refuses the whole source instead of replacing the earlier buffer.
    if (kind.supplied.count(key) != 0) {
      return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                  fmt::format("buffer `{}` is supplied twice", key));
    }
    auto id = module::check_source_id(key);
    if (!id) return std::move(id).error();
    // Dropping the last component needs a nonempty list, which a successful resolution guarantees.
    // The components "mesh" and "a.txt" leave the directory {"mesh"}.
    std::vector<std::string> dir(resolved->begin(), resolved->end() - 1);
    kind.supplied.emplace(
        key, AcquiredBuffer::make(std::move(*id), key, std::move(bytes), std::move(dir)));
  }
  auto state = std::make_shared<SourceKind>(std::in_place_index<0>, std::move(kind));
  return Source(std::move(shared_name), std::move(state));
}

// Builds a new state and leaves this source untouched. The primary buffer is shared rather than
// read again, and the referenced limit is carried over rather than taken from the environment;
// acquisitions logged under the old root are not.
Result<Source> Source::with_explicit_root(std::string_view root_path) const {
  const auto* file = std::get_if<FileKind>(state_.get());
  if (file == nullptr) {
    return Error::from_registry(codes::REQUEST_SOURCE_INVALID_PATH,
                                "an acquisition root can only be named for a file source");
  }
  std::string p(root_path);
  // A root path with an inner NUL never reaches realpath, so errno would say nothing about it; the
  // error is chosen by the same test below.
  char* resolved = p.find('\0') == std::string::npos ? ::realpath(p.c_str(), nullptr) : nullptr;
  if (resolved == nullptr) {
    OsError e = p.find('\0') == std::string::npos ? OsError::last() : OsError::invalid_input();
    return source_open_error(codes::READ_IO_METADATA, root_path, e);
  }
  std::string canonical(resolved);
  std::free(resolved);
  auto state = std::make_shared<SourceKind>(std::in_place_index<1>, std::move(canonical),
                                            file->root.referenced_limit(), file->primary, true);
  Source s(name_, std::move(state));
  // The constructor leaves the declared format unset, so it has to be copied across by hand.
  s.declared_format_ = declared_format_;
  return s;
}

// ---------------------------------------------------------------------------
// Buffers

const AcquisitionRoot* Source::root() const {
  // The pointer refers into the shared state and is valid only while some Source holding that
  // state is alive.
  if (const auto* f = std::get_if<FileKind>(state_.get())) return &f->root;
  if (const auto* d = std::get_if<DirectoryKind>(state_.get())) return &d->root;
  return nullptr;
}

Result<BufferRef> Source::primary_buffer() const {
  if (const auto* m = std::get_if<MemoryKind>(state_.get())) return m->primary;
  if (const auto* f = std::get_if<FileKind>(state_.get())) return f->primary;
  return Error::from_registry(codes::REQUEST_SOURCE_DIRECTORY_REQUIRED,
                              "a directory source has no implicit primary buffer")
      .retain_source(*this);
}

// Returns a snapshot: the shared pointers are copied out, so the caller can use the buffers after
// the lock is released and does not see later acquisitions. The caller must not hold the root's
// mutex, which is not recursive.
std::vector<BufferRef> Source::acquired_buffers() const {
  std::vector<BufferRef> out;
  // An in-memory source has no log and its map does not change after construction, so no lock is
  // taken.
  if (const auto* m = std::get_if<MemoryKind>(state_.get())) {
    out.reserve(1 + m->supplied.size());
    out.push_back(m->primary);
    for (const auto& [k, b] : m->supplied) out.push_back(b);
    return out;
  }
  const AcquisitionRoot* r = root();
  // The root cannot be null here, because the memory case has returned and the other two kinds
  // each have one.
  std::lock_guard<std::mutex> guard(r->mutex());
  const auto& acquired = r->log().acquired;
  out.reserve(acquired.size() + 1);
  if (const auto* f = std::get_if<FileKind>(state_.get())) out.push_back(f->primary);
  // The map is ordered by name, which gives the bytewise order after the primary buffer.
  for (const auto& [k, b] : acquired) out.push_back(b);
  return out;
}

std::string_view strip_utf8_bom(const AcquiredBuffer& buffer) {
  // The result is a view without ownership, so the buffer has to outlive it.
  return text::strip_one_bom(buffer.view());
}

Bytes strip_utf8_bom_bytes(const AcquiredBuffer& buffer) {
  // With a mark at the front of a 10-byte buffer, n is 3 and the slice covers the 7 bytes after
  // it; without one, n is 0 and the slice covers the whole buffer.
  std::size_t n = text::one_bom_length(buffer.view());
  return buffer.bytes().slice(n, buffer.size() - n);
}

std::string Source::fmt_debug() const {
  std::string s = "Source { name: ";
  text::append_quoted(s, *name_);
  s += ", is_directory: ";
  s += is_directory() ? "true" : "false";
  s += ", declared_format: ";
  if (declared_format_) {
    s += "Some(";
    text::append_quoted(s, declared_format_->view());
    s += ")";
  } else {
    s += "None";
  }
  s += ", acquired_buffer_count: ";
  // The count includes the primary buffer. The call takes the root's mutex for a file or directory
  // source, so this text must not be built while that lock is held.
  s += std::to_string(acquired_buffers().size());
  s += ", .. }";
  return s;
}

}  // namespace kelvane::core::source
