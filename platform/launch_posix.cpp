// Linux: the game is a Windows program, so a file that begins with "MZ" is run through Wine, as
// Linux players run it; anything else (a native build, a script) is executed directly.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "base/commandline.h"
#include "base/game.h"
#include "base/text.h"
#include "platform/launch.h"

extern char** environ;

namespace vh {
namespace {

bool IsWindowsExecutable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[2] = {};
  return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::optional<std::string> FindInPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.push_back('/');
    candidate.append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::string ErrnoText(int code) {
  return std::strerror(code);
}

// Starts `program` through a short-lived middle process that is reaped here at once, so the game
// belongs to init (or the nearest subreaper) and never lingers as this process's zombie, and
// nothing here waits for the game itself. Returns the reason when it did not start.
//
// Whether execve ran is told through a pipe that closes on its own when it does (close-on-exec)
// and otherwise carries its errno: without it a missing or unrunnable file would pass for a
// started game. Reading ends as soon as the game's process has run execve, so this waits for no
// more than the two forks.
std::optional<std::string> SpawnDetached(const std::string& program,
                                         const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return ErrnoText(errno);
  // fd 3 in the game's process: the one descriptor kept past the closing of the others.
  constexpr int kReportFd = 3;

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return ErrnoText(code);
  }
  if (middle == 0) {
    // Other threads may hold locks: from here on, async-signal-safe calls only.
    const pid_t game = ::fork();
    if (game != 0) {
      if (game < 0) {
        const int code = errno;
        [[maybe_unused]] const auto n = ::write(report[1], &code, sizeof code);
      }
      ::_exit(game < 0 ? 1 : 0);
    }
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (report[1] != kReportFd) {
      ::dup3(report[1], kReportFd, O_CLOEXEC);
    }
    // The lobby's sockets must not outlive the lobby inside the game.
    if (::close_range(kReportFd + 1, ~0U, 0) != 0) {
      for (int fd = kReportFd + 1; fd < 4096; ++fd) ::close(fd);
    }
    ::execve(program.c_str(), argv.data(), environ);
    const int code = errno;
    [[maybe_unused]] const auto n = ::write(kReportFd, &code, sizeof code);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) return ErrnoText(code);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return W("o processo intermediário terminou com o estado ") + std::to_string(status);
  }
  return std::nullopt;
}

}  // namespace

std::string GameExecutablePath(std::string_view folder) {
  return std::string(folder) + "/" + std::string(kGameExecutable);
}

std::optional<std::string> EnterFolder(std::string_view folder) {
  if (::chdir(Utf8FromCp1252(folder).c_str()) == 0) return std::nullopt;
  return ErrnoText(errno);
}

std::optional<std::string> StartGame(std::string_view exePath, std::string_view arguments) {
  const std::string exe = Utf8FromCp1252(exePath);
  std::string program = exe;
  std::vector<std::string> args;
  if (IsWindowsExecutable(exe)) {
    const auto wine = FindInPath("wine");
    if (!wine) return W("é um programa do Windows, e não há wine no PATH");
    program = *wine;
    args.emplace_back("wine");
  }
  args.push_back(exe);
  for (const std::string& a : SplitArguments(arguments)) args.push_back(Utf8FromCp1252(a));
  return SpawnDetached(program, args);
}

}  // namespace vh
