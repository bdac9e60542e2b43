#!/usr/bin/env python3
"""The address the host gives the others, read where the others read it.

    own_address.py EXPECTED GAME-FOLDER

Runs beside the whole program (already started, on the current display) in the network that the
other players are on. Clicks HOST, reads the address that the lobby shows for the others to type
as a player copies it from its field (a click, Ctrl+A, Ctrl+C, the clipboard), joins the lobby as
a raw peer on EXPECTED and reads the IPLS: of its welcome, then clicks "Iniciar o jogo!" and reads the network file that
the match start writes into GAME-FOLDER. Every check names what it saw; every wait is bounded;
exits non-zero at the first check that fails.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from program_run import (HOST_BUTTON, START_BUTTON, TITLE, Failure, Window, check,  # noqa: E402
                         find_window, wait_until, xdotool)

PORT = 8501
FF = b"\xff"
# The address field (app/form1.cpp, HostIP), its middle: shown with the lobby.
HOST_IP_FIELD = (528 + 52, 296 + 9)


def copied_address(window):
    """The field's text as the clipboard gets it, or None while there is none."""
    window.click(*HOST_IP_FIELD)
    xdotool("key", "--clearmodifiers", "ctrl+a")
    xdotool("key", "--clearmodifiers", "ctrl+c")
    time.sleep(0.3)
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                         timeout=10)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


def observe(faults, condition, what):
    """A check whose failure does not stop the run: the later ones still say what they see."""
    print("ok:" if condition else "WRONG:", what, flush=True)
    if not condition:
        faults.append(what)


class Peer:
    """A raw lobby peer: connects to the host's own address, reads frames."""

    def __init__(self, address, seconds):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.sock = socket.create_connection((address, PORT), timeout=3)
                break
            except OSError as error:
                if time.monotonic() > deadline:
                    raise Failure("no lobby on %s:%d (%s)" % (address, PORT, error))
                time.sleep(0.3)
        self.buffer = b""
        self.frames = []

    def send(self, frame):
        self.sock.sendall(frame + FF)

    def wait_for(self, predicate, seconds=15):
        deadline = time.monotonic() + seconds
        seen = 0
        while True:
            for frame in self.frames[seen:]:
                if predicate(frame):
                    return frame
            seen = len(self.frames)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buffer += data
            *complete, self.buffer = self.buffer.split(FF)
            self.frames += complete

    def close(self):
        self.sock.close()


def main():
    expected, game_folder = sys.argv[1], os.path.abspath(sys.argv[2])
    wid = find_window(TITLE, 60)
    check(wid, "the main window opens")
    window = Window(wid)
    # The lobby shows the address, once HOST has opened it (and the greeting's pause is over).
    time.sleep(2)  # the first activation: address, settings, map list
    window.click(*HOST_BUTTON)
    shown = wait_until(lambda: copied_address(window), 15, 0.5)
    faults = []
    observe(faults, shown == expected, "the lobby shows %s as this player's address (shows %r)"
            % (expected, shown))
    peer = Peer(expected, 20)
    try:
        ipls = peer.wait_for(lambda f: f.startswith(b"IPLS:"))
        observe(faults, ipls == ("IPLS:%s," % expected).encode("cp1252"),
                "the welcome's IPLS: gives %s (got %r)" % (expected, ipls))
        mine = peer.sock.getsockname()[0]
        peer.send(b"NICK:Bia")
        time.sleep(1.5)  # nothing answers NICK: on its own connection
        window.click(*START_BUTTON)
        check(peer.wait_for(lambda f: f == b"INIT:JOGO"), "the peer gets INIT:JOGO")
        path = os.path.join(game_folder, "holvanenet.txt")
        check(wait_until(lambda: os.path.exists(path), 15), "the network file is written")
        with open(path, "rb") as f:
            network = f.read()
        want = ("interface %s:8500\r\nmode peer\r\nallow %s:8500\r\n" % (expected, mine))
        observe(faults, network == want.encode("cp1252"),
                "holvanenet.txt says %r (says %r)" % (want, network))
    finally:
        peer.close()
    if faults:
        raise Failure("; ".join(faults))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure, flush=True)
        sys.exit(1)
