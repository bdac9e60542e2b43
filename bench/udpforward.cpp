// The reference for the host's relay of the game's traffic: the least a forwarder of datagrams
// can do on this machine. One blocking UDP socket; a datagram's first byte names the player it is
// for, its second the player who sent it, and the forwarder sends it on as it is to the address
// that player's first datagram came from.
//
//   vh-bench-udpforward PORT [ADDRESS]   prints "ready" once bound (to ADDRESS, loopback by
//                                        default); ends on SIGTERM
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/orphan.h"

int main(int argc, char** argv) {
  vh::bench::EndWithParent();
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s PORT [ADDRESS]\n", argv[0]);
    return 2;
  }
  // No SA_RESTART: SIGTERM ends the blocking receive.
  struct sigaction stop {};
  stop.sa_handler = [](int) {};
  sigaction(SIGTERM, &stop, nullptr);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (argc == 3 && inet_pton(AF_INET, argv[2], &addr.sin_addr) != 1) {
    std::fprintf(stderr, "not an IPv4 address: %s\n", argv[2]);
    return 2;
  }
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // By number; a player is known from its first datagram on.
  sockaddr_in players[256] = {};
  bool known[256] = {};
  unsigned char buf[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) break;
    if (n < 2) continue;
    if (!known[buf[1]]) {
      known[buf[1]] = true;
      players[buf[1]] = from;
    }
    if (!known[buf[0]]) continue;
    sendto(fd, buf, static_cast<std::size_t>(n), 0,
           reinterpret_cast<const sockaddr*>(&players[buf[0]]), sizeof players[buf[0]]);
  }
  close(fd);
  return 0;
}
