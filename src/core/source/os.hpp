// Thin wrappers over the file services that source acquisition and artifact
// output use: opening without following a final symbolic link, opening
// relative to a directory descriptor, and an owned descriptor.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::core::source {

// An operating-system failure: an errno value, or one of the few failures that
// have no errno of their own and carry a fixed text instead.
struct OsError {
  int code = 0;
  const char* text = nullptr;  // when set, shown instead of strerror(code)

  static OsError from_errno(int e) { return OsError{e, nullptr}; }
  static OsError last() { return OsError{errno, nullptr}; }
  // A path or component that cannot be handed to the system (NUL byte, not a
  // portable component).
  static OsError invalid_input() { return OsError{EINVAL, "invalid input"}; }
  // A write call that accepted nothing.
  static OsError write_zero() { return OsError{EIO, "failed to write whole buffer"}; }

  bool is_symlink_refusal() const { return text == nullptr && (code == ELOOP || code == EMLINK); }
  std::string message() const;
};

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A descriptor or the failure that prevented it.
struct FdResult {
  UniqueFd fd;
  OsError error;
  bool ok() const { return fd.valid(); }
};

// Whether a text can name one entry inside a directory: nonempty, not "." or
// "..", and free of NUL, "/", ":" and "\".
bool is_portable_component(std::string_view text);

// Removes O_NONBLOCK from the descriptor's status flags.
OsError clear_nonblocking(int fd);

// Opens a path read-only without following a final symbolic link and without
// blocking on a FIFO or device; the returned descriptor blocks as usual.
FdResult open_no_follow(std::string_view path);

// Opens one portable component relative to a directory descriptor, without
// following a symbolic link and without blocking; the descriptor stays
// non-blocking.
FdResult open_component_at(int dir_fd, std::string_view component);

// As open_component_at, but only a directory is returned (ENOTDIR otherwise).
FdResult open_directory_at(int dir_fd, std::string_view component);

}  // namespace kelvane::core::source
