// Sources: the bytes of a case, acquired once from a path, a directory or
// memory within byte budgets and without following symbolic links, and held
// in shared immutable buffers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/info.hpp"
#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/ident/text.hpp"
#include "core/source/bytes.hpp"
#include "core/source/limits.hpp"
#include "core/source/os.hpp"

namespace kelvane::core::source {

using error::Error;
using error::Result;
using ident::FormatId;
using ident::SourceId;

// One acquired buffer of a source: shared and immutable once built.
class AcquiredBuffer {
 public:
  // Builds the shared record; `name` and `directory` are kept as given.
  static std::shared_ptr<const AcquiredBuffer> make(SourceId id, std::string name, Bytes bytes,
                                                    std::vector<std::string> directory);

  // "/input" for every primary buffer; the normalised relative name otherwise.
  const SourceId& id() const { return id_; }
  // The source's name for a primary buffer; the normalised relative name
  // otherwise.
  const std::string& name() const { return name_; }
  const Bytes& bytes() const { return bytes_; }
  std::string_view view() const { return bytes_.view(); }
  std::size_t size() const { return bytes_.size(); }
  // The components of the directory that holds the buffer, relative to the
  // acquisition root; empty for a primary buffer.
  const std::vector<std::string>& directory() const { return directory_; }

  AcquiredBuffer(SourceId id, std::string name, Bytes bytes, std::vector<std::string> directory)
      : id_(std::move(id)),
        name_(std::move(name)),
        bytes_(std::move(bytes)),
        directory_(std::move(directory)) {}

 private:
  SourceId id_;
  std::string name_;
  Bytes bytes_;
  std::vector<std::string> directory_;
};

using BufferRef = std::shared_ptr<const AcquiredBuffer>;
using BufferMap = std::map<std::string, BufferRef, std::less<>>;

// The mutable part of a file or directory source, guarded by its root's lock.
struct AcquisitionLog {
  std::optional<std::vector<std::string>> listing;
  BufferMap acquired;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  int root_fd = -1;
};

// What bounds every further acquisition of a file or directory source.
class AcquisitionRoot {
 public:
  AcquisitionRoot(std::string path, std::uint64_t referenced_limit, bool explicit_root = false)
      : path_(std::move(path)), referenced_limit_(referenced_limit), explicit_(explicit_root) {}
  AcquisitionRoot(const AcquisitionRoot&) = delete;
  AcquisitionRoot& operator=(const AcquisitionRoot&) = delete;
  ~AcquisitionRoot();

  // The canonical absolute directory.
  const std::string& path() const { return path_; }
  std::uint64_t referenced_limit() const { return referenced_limit_; }
  // Whether the caller named this root rather than it being derived.
  bool is_explicit() const { return explicit_; }

  std::mutex& mutex() const { return mutex_; }
  // The log; only while mutex() is held.
  AcquisitionLog& log() const { return log_; }

 private:
  std::string path_;
  std::uint64_t referenced_limit_;
  mutable std::mutex mutex_;
  mutable AcquisitionLog log_;
  bool explicit_;
};

struct MemoryKind {
  BufferRef primary;
  BufferMap supplied;
};

struct FileKind {
  FileKind(std::string root_path, std::uint64_t limit, BufferRef primary_, bool explicit_root)
      : root(std::move(root_path), limit, explicit_root), primary(std::move(primary_)) {}
  AcquisitionRoot root;
  BufferRef primary;
};

struct DirectoryKind {
  DirectoryKind(std::string root_path, std::uint64_t limit) : root(std::move(root_path), limit) {}
  AcquisitionRoot root;
};

using SourceKind = std::variant<MemoryKind, FileKind, DirectoryKind>;

// The value handed to readers. Copies share the state and its acquisition log.
class Source {
 public:
  // Acquires a file, or opens a directory, named by an operating-system path.
  static Result<Source> from_path(std::string_view path);
  // An in-memory source of one buffer. No budget applies.
  static Result<Source> from_memory(std::string name, Bytes bytes);
  static Result<Source> from_memory(std::string name, std::vector<std::uint8_t> bytes) {
    return from_memory(std::move(name), Bytes::from_vector(std::move(bytes)));
  }
  // An in-memory source whose primary buffer names other buffers supplied
  // with it. Each supplied name is resolved like a referenced name; a name that
  // resolves like an earlier one is refused.
  static Result<Source> from_memory_with(std::string name, Bytes primary,
                                         std::vector<std::pair<std::string, Bytes>> supplied);
  // A directory source; used by from_path.
  static Result<Source> from_directory(std::shared_ptr<const std::string> name,
                                       std::string_view path, std::uint64_t referenced_limit);
  // The same file source around another acquisition root, which the caller
  // names (a canonical directory); its log starts empty.
  Result<Source> with_explicit_root(std::string_view root_path) const;

  const std::string& name() const { return *name_; }
  const std::shared_ptr<const std::string>& shared_name() const { return name_; }
  const SourceKind& kind() const { return *state_; }
  bool is_memory() const { return state_->index() == 0; }
  bool is_file() const { return state_->index() == 1; }
  bool is_directory() const { return state_->index() == 2; }
  // The acquisition root of a file or directory source, nullptr in memory.
  const AcquisitionRoot* root() const;

  const std::optional<FormatId>& declared_format() const { return declared_format_; }
  void set_declared_format(std::optional<FormatId> format) { declared_format_ = std::move(format); }

  // The primary buffer; a directory source has none.
  Result<BufferRef> primary_buffer() const;
  // The primary buffer (when there is one), then every buffer acquired or
  // supplied beyond it, in bytewise order of their names.
  std::vector<BufferRef> acquired_buffers() const;

  // A file that the primary buffer names, relative to the acquisition root.
  Result<BufferRef> referenced_buffer(std::string_view name) const;
  // A named file of a directory source.
  Result<BufferRef> child_buffer(std::string_view name) const;
  // The relative paths of the files of a directory source, in bytewise order;
  // computed once.
  Result<std::vector<std::string>> list_entries() const;

  // Source { name: …, is_directory: …, declared_format: …, acquired_buffer_count: …, .. }
  std::string fmt_debug() const;

 private:
  Source(std::shared_ptr<const std::string> name, std::shared_ptr<SourceKind> state)
      : name_(std::move(name)), state_(std::move(state)) {}

  std::shared_ptr<const std::string> name_;
  std::shared_ptr<SourceKind> state_;
  std::optional<FormatId> declared_format_;
};

enum class BudgetKind { Primary, Referenced };

// The argument of the bounded read: the largest accepted size, and the whole
// referenced budget (named in the refusal of a referenced file).
struct ReadBudget {
  BudgetKind kind = BudgetKind::Primary;
  std::uint64_t max = 0;
  std::uint64_t limit = 0;
};

// The referenced limit of a file or directory source; for an in-memory source
// the limit that KELVANE_MAX_REFERENCED_BYTES gives now.
Result<std::uint64_t> referenced_byte_limit(const Source& source);

// The buffer's bytes without a leading UTF-8 byte-order mark (one only).
std::string_view strip_utf8_bom(const AcquiredBuffer& buffer);
Bytes strip_utf8_bom_bytes(const AcquiredBuffer& buffer);

// A byte limit from a variable's value (nothing when unset): 1073741824 when
// unset, otherwise ASCII digits only, 1 to 9223372036854775807.
Result<std::uint64_t> parse_byte_limit(std::string_view variable,
                                       std::optional<std::string_view> value);
// The same for the variable's value in the process environment now.
Result<std::uint64_t> byte_limit_from_env(std::string_view variable);

// Reads a whole regular file from the descriptor (consumed) into one
// allocation of its size, refusing a size above budget.max before any byte
// is read and a file that changes length while it is read.
Result<Bytes> read_budgeted(UniqueFd fd, std::string_view name, const ReadBudget& budget);

// The canonical form of the path's lexical parent ("." when it has none).
Result<std::string> canonical_parent(std::string_view path);

// "cannot open source `{path}`" from the entry, with the error as cause.
Error source_open_error(const diagnostic::DiagnosticInfo& entry, std::string_view path,
                        const OsError& error);

// The identity "/input" of every primary buffer.
SourceId primary_buffer_id();

// A name resolved against the base components: 1 to 64 portable components.
Result<std::vector<std::string>> resolve_referenced_name(const std::vector<std::string>& base,
                                                         std::string_view name);

// Acquires the file of a normalised name below the root, once.
Result<BufferRef> acquire_referenced_file(const AcquisitionRoot& root,
                                          const std::vector<std::string>& name);

// An Error of the entry and message with an operating-system cause.
Error os_failure(const diagnostic::DiagnosticInfo& entry, std::string_view message,
                 const OsError& error);

}  // namespace kelvane::core::source
