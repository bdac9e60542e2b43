/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, and
 * finds folders for the program's files. The order is fixed: permissions, content, flush to disk,
 * rename, then flush of the folder. Until the rename succeeds the target is untouched, and the
 * temporary file is removed on failure.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace vh {
namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

// A new file beside the target, removed again unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path_template)
      : path_(std::move(path_template)), fd_(::mkstemp(path_.data())) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes it and renames it over `target`; on failure errno holds the reason.
  bool CloseAndRenameTo(const std::filesystem::path& target) {
    // Giving up the descriptor first keeps the destructor from closing it again or unlinking the
    // path.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(path_.c_str(), target.c_str()) != 0) {
      // unlink may overwrite errno, which the caller reads for the reason.
      const int error = errno;
      ::unlink(path_.c_str());
      errno = error;
      return false;
    }
    return true;
  }

 private:
  // Declared before `fd_` because mkstemp writes the final name into it while `fd_` is
  // initialized.
  std::string path_;
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 6 of 10 bytes went out, the loop goes on with the other 4.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

mode_t NewFileMode() {
  // The mask can only be read by setting it, so it is put back at once. With 022 a new file gets
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> ReplaceFileContents(const std::filesystem::path& file,
                                               std::string_view bytes) {
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return Reason(EISDIR);
  // A rename would go over a read-only file; the user made it read-only to keep it as it is.
  if (exists && ::access(file.c_str(), W_OK) != 0) return Reason(errno);

  TemporaryFile temp(file.string() + ".XXXXXX");
  if (!temp.valid()) return Reason(errno);
  // mkstemp creates the file for its owner alone, so the old file's mode or the usual default is
  // set explicitly.
  if (::fchmod(temp.fd(), exists ? (old.st_mode & 07777) : NewFileMode()) != 0 ||
      !WriteAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0 || !temp.CloseAndRenameTo(file)) {
    return Reason(errno);
  }
  // The rename itself reaches the disk with its folder.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // A folder that cannot be opened is no failure: the new content is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

bool IsWritableFolder(const std::filesystem::path& folder) {
  // Creating a file takes both write and search permission on the folder.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::filesystem::path> UserConfigFolder() {
  std::filesystem::path base;
  // An unset, empty or relative value falls through to the next source.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    base = std::filesystem::path(entry->pw_dir) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "vesk-holvane";
}

}  // namespace vh
