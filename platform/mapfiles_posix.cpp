/*
 * Reads, creates, renames and removes single files in one folder through POSIX calls, and lists
 * the folder's names. Names arrive in Windows-1252: PathOf turns them into UTF-8 paths, and
 * FolderNames converts the other way. When a system call of the file operations fails, its errno
 * goes back to the caller as text from Reason. Fd owns the open descriptor, so an early return
 * closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "platform/mapfiles.h"

namespace vh {
namespace {

namespace fs = std::filesystem;

// Joining an absolute `name` would replace the folder, so the name must already be checked as
// plain.
std::string PathOf(std::string_view folder, std::string_view name) {
  return (fs::path(Utf8FromCp1252(folder)) / Utf8FromCp1252(name)).string();
}

std::string Reason(int error) {
  return std::strerror(error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and does not close the descriptor a second
  // time.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<std::string>> FolderNames(std::string_view folder) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(Utf8FromCp1252(folder)), ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(Cp1252FromUtf8(it->path().filename().string()));
  }
  return names;
}

FileRead ReadWholeFile(std::string_view folder, std::string_view name, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is checked
  // afterwards on the open descriptor, so it is that of the very file being read.
  const Fd fd(::open(PathOf(folder, name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {std::nullopt, Reason(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {std::nullopt, Reason(errno)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, "not a plain file"};
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return {std::nullopt, "too large"};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, Reason(errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since fstat, so the bound is checked again on what was really read;
    // at most one buffer beyond it is ever held.
    if (bytes.size() > maxBytes) return {std::nullopt, "too large"};
  }
  return {std::move(bytes), {}};
}

std::optional<std::string> CreateNewFile(std::string_view folder, std::string_view name,
                                         std::string_view bytes) {
  const std::string path = PathOf(folder, name);
  // O_EXCL fails when the name is taken, even by a dangling link, so the unlink below is reached
  // only for a file that this call made.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Reason(errno);
  std::string_view rest = bytes;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // Closed by hand because close can still report a write error. Release comes first so that the
  // destructor leaves the descriptor alone, and an earlier error is kept over this one.
  if (::close(fd.Release()) != 0 && error == 0) error = errno;
  if (error == 0) return std::nullopt;
  ::unlink(path.c_str());
  return Reason(error);
}

std::optional<std::string> RenameInFolder(std::string_view folder, std::string_view from,
                                          std::string_view to) {
  const std::string source = PathOf(folder, from), target = PathOf(folder, to);
  struct stat st {};
  // rename would silently replace an existing file. lstat does not follow links, so a dangling
  // link also counts as a taken name.
  if (::lstat(target.c_str(), &st) == 0) return Reason(EEXIST);
  if (::rename(source.c_str(), target.c_str()) != 0) return Reason(errno);
  return std::nullopt;
}

std::optional<std::string> RemoveFromFolder(std::string_view folder, std::string_view name) {
  if (::unlink(PathOf(folder, name).c_str()) != 0) return Reason(errno);
  return std::nullopt;
}

}  // namespace vh
