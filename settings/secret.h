// A credential held in memory: it is read where it is needed (reveal()), and has no conversion
// to text, no stream output and no comparison, so it cannot slip into a log line, a message or a
// test's failure output by accident. Its bytes are overwritten when it goes away; copies that
// the allocator made before (a string that grew) are beyond its reach.
#pragma once

#include <string>
#include <string_view>

namespace vh {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_(text) {}
  Secret(const Secret& other) = default;
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Wipe(); }

  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // For the one place that uses it (the relay server's credentials), never for text shown.
  std::string_view reveal() const { return text_; }

 private:
  void Wipe();
  std::string text_;
};

}  // namespace vh
