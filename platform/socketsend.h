// A send and a receive on a socket that never wait: what the system takes or holds at once; and
// small sends that leave at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Returns how many leading bytes of `bytes` the system took on socket `fd`: all of a small frame
// when the socket's send buffer has room, 0 when it has none; nothing when the socket has failed
// (the peer has gone or reset the connection).
std::optional<std::size_t> SendNow(std::intptr_t fd, std::string_view bytes);

// Appends to `into` every byte that the system holds for socket `fd` right now, and returns how
// many it appended. Stops at the first empty read, end of stream or failure; never waits.
std::size_t ReceiveNow(std::intptr_t fd, std::string& into);

// Switches Nagle's algorithm off on the connected TCP socket `fd` (TCP_NODELAY), so that a small
// send leaves at once instead of waiting for the peer to acknowledge the one before it. The
// system's reason when it refuses.
[[nodiscard]] std::optional<std::string> SendSmallWritesAtOnce(std::intptr_t fd);

// The system's own calls, one source per system; socketsend.cpp builds the two above from them.
namespace system_socket {
// One send of at most `bytes.size()` bytes that never waits: how many the system took, 0 when
// it took none for now (the buffer is full, or a signal came), nothing when the socket failed.
std::optional<std::size_t> SendOnce(std::intptr_t fd, std::string_view bytes);
// One receive into `chunk` that never waits: how many bytes came; 0 when none are held, at the
// end of the stream and on failure alike.
std::size_t ReceiveOnce(std::intptr_t fd, char* chunk, std::size_t size);
}  // namespace system_socket

}  // namespace vh
