// The relay server's messages as a hostile server sends them: a stream cut into messages by
// their length, each read, every getter asked, its integrity checked. Nothing may read past the
// bytes given (the sanitizers watch), and what is read must agree with the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lobby/stun.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stun = vh::stun;
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (!stream.empty()) {
    const stun::Frame frame = stun::NextFrame(stream);
    if (frame.kind != stun::Frame::kComplete) {
      Check(frame.kind == stun::Frame::kBroken || frame.size == 0 || frame.size > stream.size());
      break;
    }
    Check(frame.size >= stun::kHeaderSize && frame.size <= stun::kMaxMessageSize);
    const std::string_view bytes = stream.substr(0, frame.size);
    stream.remove_prefix(frame.size);
    std::string why;
    const std::optional<stun::Message> message = stun::Parse(bytes, &why);
    if (!message) {
      Check(!why.empty());
      continue;
    }
    std::size_t carried = 0;
    for (const stun::Message::Item& item : message->attributes) carried += 4 + item.value.size();
    Check(carried <= bytes.size() - stun::kHeaderSize);
    Check(!message->integrityAt || *message->integrityAt + 24 <= bytes.size());
    for (const std::uint16_t type : {stun::kXorMappedAddress, stun::kXorRelayedAddress,
                                     stun::kXorPeerAddress, stun::kLifetime, stun::kConnectionId}) {
      message->XorAddress(type);
      message->Uint32(type);
    }
    if (const auto error = message->Error()) Check(error->code >= 300 && error->code <= 699);
    stun::CheckIntegrity(bytes, *message, "key");
  }
  return 0;
}
