/*
 * Wraps Linux and POSIX file calls so that a failure comes back as an OsError value, with code 0
 * for success. The two exclusive commits give a finished staging path its final name and refuse a
 * name already taken; the two predicates sort their errors for the caller. Tree removal works
 * through directory descriptors, and directory creation climbs to missing ancestors by way of the
 * lexical split_parent.
 */
#include "core/output/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/source/limits.hpp"
#include "core/text/utf8.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace kelvane::core::output {

namespace {

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

bool is_target_exists(const OsError& e) {
  return e.text == nullptr && (e.code == EEXIST || e.code == EISDIR || e.code == ENOTEMPTY);
}

bool is_rename_unsupported(const OsError& e) {
  return e.text == nullptr &&
         (e.code == EINVAL || e.code == ENOTSUP || e.code == EOPNOTSUPP || e.code == ENOSYS);
}

OsError commit_exclusive(std::string_view staging, std::string_view target) {
  // c_str() would end at an embedded NUL and name a different file, so such paths are refused.
  if (has_nul(staging) || has_nul(target)) return OsError::invalid_input();
  std::string s(staging), t(target);
  int rc;
  do {
    rc = static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? OsError{} : OsError::last();
}

OsError link_exclusive(std::string_view staging, std::string_view target) {
  if (has_nul(staging) || has_nul(target)) return OsError::invalid_input();
  std::string s(staging), t(target);
  int rc;
  do {
    // Both names refer to the same file afterwards, and the caller removes the staging one. linkat
    // refuses directories, so this serves single files only.
    rc = ::linkat(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str(), 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? OsError{} : OsError::last();
}

OsError write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    std::size_t chunk = size < source::kMaxIoChunk ? size : source::kMaxIoChunk;
    // A write may take fewer bytes than asked, so the loop advances by n, not by chunk.
    ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError::last();
    }
    // Zero progress would otherwise loop forever.
    if (n == 0) return OsError::write_zero();
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

OsError flush_file(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? OsError{} : OsError::last();
}

OsError flush_directory_fd(int fd) {
  OsError e = flush_file(fd);
  // Some filesystems cannot flush a directory descriptor; their entries are
  // then as durable as they will get.
  if (e.code == EINVAL || e.code == ENOTSUP || e.code == EOPNOTSUPP || e.code == EROFS) return {};
  return e;
}

OsError flush_directory(std::string_view path) {
  if (has_nul(path)) return OsError::invalid_input();
  std::string p(path.empty() ? std::string_view(".") : path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError::last();
  source::UniqueFd owned(fd);
  return flush_directory_fd(fd);
}

OsError create_dir_all(std::string_view path, std::vector<std::string>* created) {
  if (path.empty()) return {};
  if (has_nul(path)) return OsError::invalid_input();
  std::string p(path);
  if (::mkdir(p.c_str(), 0777) == 0) {
    if (created) created->push_back(p);
    return {};
  }
  int err = errno;
  struct stat st;
  if (err == EEXIST) {
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return OsError::from_errno(EEXIST);
  }
  // Only a missing ancestor is worth a recursion. For "a/b/c" with just "a" present, mkdir fails
  // with ENOENT, the call for "a/b" creates and records it, and the second mkdir adds "a/b/c".
  if (err != ENOENT) return OsError::from_errno(err);
  std::string_view parent, last;
  split_parent(path, parent, last);
  // The parent of "/" is "/" again; stopping here ends the recursion.
  if (parent.empty() || parent == path) return OsError::from_errno(err);
  OsError pe = create_dir_all(parent, created);
  if (pe.code != 0) return pe;
  if (::mkdir(p.c_str(), 0777) == 0) {
    if (created) created->push_back(p);
    return {};
  }
  err = errno;
  // Another process may have created it in between; that counts as success but is not recorded in
  // created.
  if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return OsError::from_errno(err);
}

namespace {

// Removes everything inside the directory open at dir_fd (which it consumes).
OsError clear_directory(int dir_fd) {
  // On success the stream owns dir_fd and closedir closes it; on failure it must be closed by
  // hand.
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    OsError e = OsError::last();
    ::close(dir_fd);
    return e;
  }
  OsError first;
  while (true) {
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0 && first.code == 0) first = OsError::last();
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    // Tried as a non-directory first, which removes a symbolic link itself. EISDIR (Linux) or
    // EPERM (POSIX) then suggests a directory.
    if (::unlinkat(::dirfd(d), ent->d_name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (first.code == 0) first = OsError::last();
      continue;
    }
    int sub = ::openat(::dirfd(d), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (first.code == 0) first = OsError::last();
      continue;
    }
    OsError e = clear_directory(sub);
    // The earliest error is kept, since the ENOTEMPTY that follows from it below would hide the
    // cause.
    if (e.code != 0 && first.code == 0) first = e;
    if (::unlinkat(::dirfd(d), ent->d_name, AT_REMOVEDIR) != 0 && first.code == 0) {
      first = OsError::last();
    }
  }
  ::closedir(d);
  return first;
}

}  // namespace

OsError remove_tree(std::string_view path) {
  if (has_nul(path)) return OsError::invalid_input();
  std::string p(path);
  struct stat st;
  // lstat is used so that a link to a directory is unlinked and its target left alone.
  if (::lstat(p.c_str(), &st) != 0) return OsError::last();
  if (!S_ISDIR(st.st_mode)) {
    return ::unlink(p.c_str()) == 0 ? OsError{} : OsError::last();
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OsError::last();
  OsError e = clear_directory(fd);
  if (e.code != 0) return e;
  return ::rmdir(p.c_str()) == 0 ? OsError{} : OsError::last();
}

void split_parent(std::string_view path, std::string_view& parent, std::string_view& last) {
  // "a//b/" gives parent "a" and last "b"; "/a" gives "/" and "a"; "/" gives "/" and an empty
  // last. Both results are views into path and must not outlive its storage.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) {
    parent = {};
    last = p;
    return;
  }
  last = p.substr(slash + 1);
  std::string_view par = p.substr(0, slash);
  while (par.size() > 1 && par.back() == '/') par.remove_suffix(1);
  if (par.empty()) par = p.substr(0, 1);  // "/" itself
  parent = par;
}

}  // namespace kelvane::core::output

namespace kelvane::core::output {
std::string display_path(std::string_view path) {
  return text::lossy_utf8(path);
}
}  // namespace kelvane::core::output
