/*
 * Prompts, then reads a line while a scope object holds the terminal's echo off and restores the
 * saved settings on either return.
 */
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/console.h"

namespace vh {
namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() : active_(::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Enter still shows as a new line, so later output does not continue the prompt's.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

 private:
  // Must stay declared before `active_`, whose initializer fills it; the other way round, `{}`
  // would wipe the saved settings.
  termios saved_{};
  bool active_;
};

}  // namespace

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
  std::cerr << prompt << std::flush;
  EchoOff quiet;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vh
