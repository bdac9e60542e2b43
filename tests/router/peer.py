#!/usr/bin/env python3
"""Raw peers for the router test, run inside its network namespaces; every wait is bounded.

  peer.py welcome HOST PORT     exit 0: the lobby's welcome (LIST: and IPLS:) arrived;
                                exit 3: connection refused; exit 1: anything else
  peer.py udp-recv PORT SECONDS prints the first datagram that arrives on PORT; exit 1 if none
  peer.py udp-send HOST PORT TEXT
"""
import socket
import sys
import time


def welcome(host, port):
    try:
        s = socket.create_connection((host, int(port)), timeout=3)
    except ConnectionRefusedError:
        print("refused")
        return 3
    except OSError as e:
        print("error", e)
        return 1
    data = b""
    deadline = time.monotonic() + 3
    s.settimeout(0.2)
    while data.count(b"\xff") < 2 and time.monotonic() < deadline:
        try:
            more = s.recv(4096)
        except socket.timeout:
            continue
        if not more:
            break
        data += more
    s.close()
    frames = data.split(b"\xff")
    print("frames", [f[:40] for f in frames if f])
    ok = any(f.startswith(b"LIST:") for f in frames) and any(f.startswith(b"IPLS:") for f in frames)
    return 0 if ok else 1


def udp_recv(port, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", int(port)))
    s.settimeout(float(seconds))
    print("listening", flush=True)
    try:
        data, sender = s.recvfrom(2048)
    except socket.timeout:
        print("nothing")
        return 1
    print("got", data.decode(errors="replace"), "from", sender[0], flush=True)
    return 0


def udp_send(host, port, text):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(text.encode(), (host, int(port)))
    return 0


if __name__ == "__main__":
    commands = {"welcome": welcome, "udp-recv": udp_recv, "udp-send": udp_send}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    sys.exit(commands[sys.argv[1]](*sys.argv[2:]))
