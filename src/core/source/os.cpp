/*
 * Opens paths and single directory entries read-only, refusing a final symbolic link, and hands
 * the descriptor over in a UniqueFd that closes it when dropped. Failures come back as an OsError,
 * mostly taken from errno. open_directory_at builds on open_component_at, and both leave
 * O_NONBLOCK set, while open_no_follow clears it.
 */
#include "core/source/os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kelvane::core::source {

std::string OsError::message() const {
  if (text != nullptr) return text;
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(code) + ")";
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool is_portable_component(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    if (c == '\0' || c == '/' || c == ':' || c == '\\') return false;
  }
  return true;
}

OsError clear_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return OsError::last();
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return OsError::last();
  return {};
}

namespace {

constexpr int kNoFollowFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

int open_retrying(int dir_fd, const char* path, int flags) {
  int fd;
  do {
    fd = dir_fd == AT_FDCWD ? ::open(path, flags) : ::openat(dir_fd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FdResult open_no_follow(std::string_view path) {
  FdResult r;
  // c_str() would end at an inner NUL, and the system would open a shorter path than the one
  // given.
  if (path.find('\0') != std::string_view::npos) {
    r.error = OsError::invalid_input();
    return r;
  }
  std::string p(path);
  int fd = open_retrying(AT_FDCWD, p.c_str(), kNoFollowFlags);
  if (fd < 0) {
    r.error = OsError::last();
    return r;
  }
  UniqueFd owned(fd);
  OsError e = clear_nonblocking(fd);
  if (e.code != 0) {
    r.error = e;
    return r;
  }
  r.fd = std::move(owned);
  return r;
}

FdResult open_component_at(int dir_fd, std::string_view component) {
  FdResult r;
  // O_NOFOLLOW covers only the last component, so a text containing "/" could pass through a link
  // on the way; a single component cannot.
  if (!is_portable_component(component)) {
    r.error = OsError::invalid_input();
    return r;
  }
  std::string c(component);
  int fd = open_retrying(dir_fd, c.c_str(), kNoFollowFlags);
  if (fd < 0) {
    r.error = OsError::last();
    return r;
  }
  r.fd.reset(fd);
  return r;
}

FdResult open_directory_at(int dir_fd, std::string_view component) {
  FdResult r = open_component_at(dir_fd, component);
  if (!r.ok()) return r;
  struct stat st;
  if (::fstat(r.fd.get(), &st) != 0) {
    // errno is saved before reset(), because close may overwrite it.
    r.error = OsError::last();
    r.fd.reset();
    return r;
  }
  if (!S_ISDIR(st.st_mode)) {
    r.error = OsError::from_errno(ENOTDIR);
    r.fd.reset();
  }
  return r;
}

}  // namespace kelvane::core::source
