// The reference relay: the least a lobby relay can do on this machine. One epoll loop forwards
// every 0xFF-terminated frame to every other connection, with no parsing, no copies beyond a
// frame split across reads, and TCP_NODELAY on every connection.
//
//   vh-bench-minirelay PORT      prints "ready" once it listens; ends on SIGTERM
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include "bench/orphan.h"

namespace {

struct Peer {
  std::string partial;  // a frame whose terminator has not arrived yet
  std::string backlog;  // bytes the kernel would not take yet
};

volatile sig_atomic_t stopping = 0;

// Write readiness is watched only while a backlog waits, so an idle socket never wakes the loop.
void Watch(int ep, int fd, const Peer& peer) {
  epoll_event e{EPOLLIN | (peer.backlog.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT)),
                {.fd = fd}};
  epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
}

void Queue(int fd, Peer& peer, const char* data, std::size_t size) {
  if (peer.backlog.empty()) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent == size) return;
    data += sent;
    size -= sent;
  }
  peer.backlog.append(data, size);
}

void Flush(int fd, Peer& peer) {
  while (!peer.backlog.empty()) {
    const ssize_t n = send(fd, peer.backlog.data(), peer.backlog.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    peer.backlog.erase(0, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  vh::bench::EndWithParent();
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  signal(SIGTERM, [](int) { stopping = 1; });
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  const int ep = epoll_create1(0);
  epoll_event ev{EPOLLIN, {.fd = listener}};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<int, Peer> peers;
  char buf[64 * 1024];
  epoll_event events[64];
  while (!stopping) {
    const int n = epoll_wait(ep, events, 64, 200);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event ce{EPOLLIN, {.fd = c}};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
          peers[c];
        }
        continue;
      }
      auto self = peers.find(fd);
      if (self == peers.end()) continue;
      if (events[i].events & EPOLLOUT) {
        Flush(fd, self->second);
        Watch(ep, fd, self->second);
      }
      if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      const ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) {
        close(fd);
        peers.erase(self);
        continue;
      }
      if (got < 0) continue;
      // Everything up to the last terminator goes out now; the rest waits for its end.
      const void* last = memrchr(buf, 0xFF, static_cast<std::size_t>(got));
      std::string& partial = self->second.partial;
      if (last == nullptr) {
        partial.append(buf, static_cast<std::size_t>(got));
        continue;
      }
      const std::size_t whole = static_cast<const char*>(last) - buf + 1;
      const char* out = buf;
      std::size_t outSize = whole;
      std::string joined;
      if (!partial.empty()) {
        joined = std::move(partial);
        joined.append(buf, whole);
        out = joined.data();
        outSize = joined.size();
      }
      partial.assign(buf + whole, static_cast<std::size_t>(got) - whole);
      for (auto& [other, peer] : peers) {
        if (other == fd) continue;
        Queue(other, peer, out, outSize);
        if (!peer.backlog.empty()) Watch(ep, other, peer);
      }
    }
  }
  for (auto& [fd, peer] : peers) close(fd);
  close(listener);
  close(ep);
  return 0;
}
