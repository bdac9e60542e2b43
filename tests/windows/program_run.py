#!/usr/bin/env python3
"""The Windows program as players use it, under Wine with its X11 driver on the current display.

    program_run.py RELEASE-FOLDER STANDIN-EXE LOBBY-PROCESS PICTURES-FOLDER WORK-FOLDER

RELEASE-FOLDER is the deployed program (vesk-holvane.exe with its DLLs); the run uses a copy of it,
with a settings file beside the copy, and a game folder holding STANDIN-EXE as duke3d_w32.exe.
LOBBY-PROCESS is the Linux build's vh-lobby-process, which hosts the lobby of the second run.
Wine's prefix (WINEPREFIX) is made and ended by the caller; PULSE_SERVER names the sound server
whose default sink's monitor is recorded. The three views are saved as PICTURES-FOLDER/windows-*.png.

Every wait is bounded, every process started here is ended by its id; exits non-zero on the first
check that fails, saying which.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import wave
import zlib

PORT = 8501
TITLE = "Vesk Holvane v1.0"
APP_TITLE = "Vesk Holvane"  # message boxes
CLIENT_W, CLIENT_H = 640, 319
FF = b"\xff"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_until(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def cp1252(text):
    return text.encode("cp1252")


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


# The script also runs against the Linux build (a folder holding `vesk-holvane`), which checks the
# script itself: the same clicks and checks, the game's stand-in then started through Wine.
NATIVE = False


def program_path(path):
    return os.path.abspath(path) if NATIVE else windows_path(path)


# --- The X display: finding the window, clicking, typing, photographing ---------------------------

def xdotool(*args, timeout=20):
    out = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    return out.stdout.strip() if out.returncode == 0 else None


def find_window(title, seconds):
    def found():
        ids = xdotool("search", "--onlyvisible", "--name", "^" + title + "$")
        return ids.split()[0] if ids else None
    return wait_until(found, seconds, 0.5)


class Window:
    """A top-level window of the Windows program; positions are in its client area."""

    def __init__(self, wid, client_w=CLIENT_W, client_h=CLIENT_H):
        self.wid = wid
        geometry = {}
        for line in xdotool("getwindowgeometry", "--shell", wid).splitlines():
            key, _, value = line.partition("=")
            geometry[key] = int(value)
        self.x, self.y = geometry["X"], geometry["Y"]
        self.width, self.height = geometry["WIDTH"], geometry["HEIGHT"]
        # Borders left, right and below are alike; the caption and the menu bar are above.
        border = (self.width - client_w) // 2
        self.client_x = self.x + border
        self.client_y = self.y + self.height - border - client_h

    def click(self, x, y):
        xdotool("mousemove", "--sync", str(self.client_x + x), str(self.client_y + y))
        time.sleep(0.2)
        xdotool("click", "1")
        time.sleep(0.3)

    def type_line(self, text):
        xdotool("type", "--delay", "60", text)
        xdotool("key", "Return")

    def picture(self):
        return Picture.take(self.x, self.y, self.width, self.height)

    def client_picture(self, left, top, width, height):
        """A rectangle of the client area, as the window holds it now."""
        return Picture.take(self.client_x - self.x + left, self.client_y - self.y + top, width,
                            height, self.wid)

    def own_picture(self):
        return Picture.take(0, 0, self.width, self.height, self.wid)


class Picture:
    """Pixels of the screen, from xwd."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows  # rows of (r, g, b) bytes

    @staticmethod
    def take(x, y, width, height, wid=None):
        """The screen's rectangle, or with WID that window's own (its coordinates): Xvfb without a
        window manager showed a dialog's area of the screen black while the dialog itself held
        its drawing."""
        source = ["-id", wid] if wid else ["-root"]
        data = subprocess.run(["xwd", *source, "-silent"], capture_output=True,
                              timeout=30, check=True).stdout
        fields = struct.unpack(">25I", data[:100])
        header_size, _, _, depth, screen_w, screen_h = fields[:6]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        colours = fields[19]
        # Pixels of bits_per_pixel (24 or 32 on a 24-bit screen), rows of bytes_per_line.
        size = bits_per_pixel // 8
        if depth != 24 or size not in (3, 4):
            raise Failure("xwd: expected a 24-bit screen, got %r" % (fields,))
        pixels = data[header_size + colours * 12:]
        rows = []
        for row in range(y, min(y + height, screen_h)):
            at = row * bytes_per_line
            line = pixels[at + x * size:at + min(x + width, screen_w) * size]
            rgb = bytearray(len(line) // size * 3)
            if byte_order == 0:  # least significant byte first: blue, green, red
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::size], line[1::size], line[0::size]
            else:
                rgb[0::3], rgb[1::3], rgb[2::3] = (line[size - 3::size], line[size - 2::size],
                                                   line[size - 1::size])
            rows.append(bytes(rgb))
        return Picture(min(width, screen_w - x), len(rows), rows)

    def save_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        raw = b"".join(b"\x00" + row for row in self.rows)
        png = (b"\x89PNG\r\n\x1a\n" +
               chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path + ".partial", "wb") as f:
            f.write(png)
        os.replace(path + ".partial", path)

    def bright_rows(self, left, top, width, height):
        """Rows of the rectangle (picture coordinates) that hold white text on black."""
        found = []
        for r in range(top, top + height):
            row = self.rows[r]
            for c in range(left, left + width):
                if min(row[c * 3], row[c * 3 + 1], row[c * 3 + 2]) > 160:
                    found.append(r)
                    break
        return found


    def inked_columns(self, other=None, margin=60):
        """Columns that hold a pixel unlike the background (the rectangle's commonest colour), or
        unlike the same pixel of OTHER, a picture of the same size: text, not the flat fill of an
        empty box (a caret is one column)."""
        if other is None:
            counts = {}
            for row in self.rows:
                for c in range(0, len(row), 3):
                    counts[row[c:c + 3]] = counts.get(row[c:c + 3], 0) + 1
            fill = max(counts, key=counts.get)
            other = Picture(self.width, self.height, [fill * self.width] * self.height)
        columns = set()
        for row, base in zip(self.rows, other.rows):
            for c in range(min(len(row), len(base)) // 3):
                if max(abs(row[c * 3 + i] - base[c * 3 + i]) for i in range(3)) > margin:
                    columns.add(c)
        return len(columns)


def text_lines(rows):
    """Counts runs of adjacent rows: one run per line of text."""
    runs, previous = 0, None
    for r in rows:
        if previous is None or r > previous + 1:
            runs += 1
        previous = r
    return runs


# --- Raw lobby peers from Linux --------------------------------------------------------------------

class Peer:
    # The host listens only once its greeting's pause is over, which under Wine on a loaded
    # machine can be several seconds after the click: a refused connection is tried again.
    LISTEN_WAIT = 30

    def __init__(self, local_address):
        deadline = time.monotonic() + self.LISTEN_WAIT
        while True:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.bind((local_address, 0))
            self.sock.settimeout(10)
            try:
                self.sock.connect(("127.0.0.1", PORT))
                break
            except ConnectionRefusedError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise Failure("the host listens within %d s of HOST" % self.LISTEN_WAIT)
                time.sleep(0.2)
        self.buffer = b""
        self.frames = []

    def send(self, frame):
        self.sock.sendall(frame + FF)

    def wait_for(self, predicate, seconds=15):
        """Reads frames until one satisfies `predicate`; returns it, or None."""
        deadline = time.monotonic() + seconds
        seen = 0
        while True:
            while seen < len(self.frames):
                if predicate(self.frames[seen]):
                    return self.frames[seen]
                seen += 1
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

    def drop(self):
        # A reset, as when the player's machine loses its network: the host sees an error.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


# --- Sound: the greeting in a recording of the sink's monitor -------------------------------------

class Recorder:
    RATE = 11025

    def __init__(self, path):
        self.path = path
        self.file = open(path, "wb")
        self.process = subprocess.Popen(
            ["parecord", "--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le",
             "--rate=%d" % self.RATE, "--channels=1", "--latency-msec=20"],
            stdout=self.file, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
        self.file.close()
        with open(self.path, "rb") as f:
            data = f.read()
        return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


def envelope(samples, frame=110):
    """The loudness in 10 ms pieces."""
    return [sum(abs(s) for s in samples[i:i + frame]) / frame
            for i in range(0, len(samples) - frame + 1, frame)]


def clip_samples(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 1 or w.getnchannels() != 1:
            raise Failure("%s: expected 8-bit mono" % path)
        return [(b - 128) * 256 for b in w.readframes(w.getnframes())]


def best_match(recorded, clip):
    """The best normalised correlation of the clip's envelope anywhere in the recording's."""
    a, b = envelope(recorded), envelope(clip)
    if len(a) < len(b) or not any(b):
        return 0.0
    nb = sum(x * x for x in b) ** 0.5
    best = 0.0
    for offset in range(len(a) - len(b) + 1):
        piece = a[offset:offset + len(b)]
        na = sum(x * x for x in piece) ** 0.5
        if na > 0:
            best = max(best, sum(x * y for x, y in zip(piece, b)) / (na * nb))
    return best


# --- The program -----------------------------------------------------------------------------------

class Program:
    def __init__(self, folder, work, env=None):
        self.folder = folder
        self.log_path = os.path.join(work, "wine-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "wb")
        command = ([os.path.join(folder, "vesk-holvane")] if NATIVE else
                   ["wine", os.path.join(folder, "vesk-holvane.exe")])
        self.process = subprocess.Popen(
            ["timeout", "-k", "10", "300", *command], env=env,
            cwd=work, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)

    def sound_lines(self):
        """The program's own lines about its sound, from its standard error (Wine's and Qt's
        lines are left out)."""
        with open(self.log_path, "rb") as f:
            text = f.read().decode("cp1252" if not NATIVE else "utf-8", "replace")
        return [line.rstrip("\r") for line in text.split("\n") if line.startswith("Som ")]

    def end(self, window=None):
        """Closes the program through its menu (Arquivo, Sair: Alt+X), or ends it by its id."""
        if window is not None and self.process.poll() is None:
            xdotool("windowfocus", "--sync", window.wid)
            xdotool("key", "alt+x")
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                pass
        closed = self.process.poll() is not None
        if not closed:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)
        self.log.close()
        return closed


def write_settings(folder, nick, game_folder):
    # The program would otherwise ask this machine's router for port forwards once it hosts or
    # joins, and look for lobbies with broadcasts on this machine's networks from the start panel:
    # the run keeps its traffic on loopback (the LAN search runs in namespaces, discovery_run.sh).
    text = ("[Principal]\r\nNick=%s\r\nPasta=%s\r\n[Rede]\r\nRoteador=0\r\nDescoberta=0\r\n"
            % (nick, program_path(game_folder)))
    with open(os.path.join(folder, "ruzazezu.ini"), "wb") as f:
        f.write(cp1252(text))


def game_record(game_folder):
    path = os.path.join(game_folder, "duke3d_w32.record")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        lines = f.read().decode("cp1252").splitlines()
    return lines if len(lines) >= 3 else None


def game_window_gone():
    return xdotool("search", "--name", "^Duke Nukem 3D$") in (None, "")


# Places in the client area (centres of the controls).
HOST_BUTTON = (216 + 104, 126 + 19)
JOIN_BUTTON = (347 + 37, 181 + 10)
START_BUTTON = (263 + 56, 296 + 10)
BACK_BUTTON = (259 + 60, 189 + 11)
CHAT_INPUT = (8 + 270, 216 + 11)
MAP_LIST_TOP = (512 + 60, 24 + 6)  # the map list's first entry, "(none)"
SELECT_MAP_BUTTON = (512 + 60, 188 + 10)  # "Seleciona mapa"
PLAYER_LIST = (11, 27, 107, 179)  # inside the frame Windows draws
CHAT_LOG = (131, 27, 337, 179)  # inside the frame, without the scroll bar
# The settings dialog: its client area, and inside the edit boxes' frames.
DIALOG_TITLE = "Configurações"
DIALOG_W, DIALOG_H = 272, 97
PASTA_TEXT = (8 + 3, 24 + 3, 185 - 6, 21 - 6)
NICK_TEXT = (8 + 3, 64 + 3, 185 - 6, 21 - 6)
NICK_BOX = (8 + 92, 64 + 10)
OK_BUTTON = (200 + 33, 65 + 10)
# Text covers this many columns of a box at least ("Bia" at 11 pixels, some 17); an empty box's
# caret, one.
TEXT_COLUMNS = 8


def host_run(program_folder, game_folder, pictures, work):
    print("--- the Windows program hosts; raw peers from Linux join", flush=True)
    write_settings(program_folder, "Ana", game_folder)
    program = Program(program_folder, work)
    window = None
    peers = []
    try:
        started = time.monotonic()
        wid = find_window(TITLE, 120)
        check(wid, "the main window opens (%.1f s)" % (time.monotonic() - started))
        time.sleep(3)  # the first activation: address, settings, map list
        window = Window(wid)
        window.picture().save_png(os.path.join(pictures, "windows-start-panel.png"))

        recorder = Recorder(os.path.join(work, "greeting.raw"))
        time.sleep(1.5)
        window.click(*HOST_BUTTON)
        time.sleep(6)  # the greeting and its pause
        recorded = recorder.stop()

        a = Peer("127.0.0.2")
        peers.append(a)
        listed = a.wait_for(lambda f: f.startswith(b"LIST:"))
        check(listed == b"LIST:Ana,", "the host welcomes a peer with LIST:Ana, (got %r)" % listed)
        ipls = a.wait_for(lambda f: f.startswith(b"IPLS:"))
        check(ipls is not None and ipls.count(b",") == 1, "then with IPLS: (got %r)" % ipls)
        host_address = ipls[5:-1].decode("cp1252")
        a.send(b"NICK:Bia")
        time.sleep(1.5)  # nothing answers NICK: on its own connection
        b = Peer("127.0.0.3")
        peers.append(b)
        listed = b.wait_for(lambda f: f.startswith(b"LIST:"))
        check(listed == b"LIST:Ana,Bia,", "a second peer sees the first in LIST: (got %r)" % listed)
        ipls = b.wait_for(lambda f: f.startswith(b"IPLS:"))
        check(ipls == cp1252("IPLS:%s,127.0.0.2," % host_address), "and in IPLS: (got %r)" % ipls)
        b.send(b"NICK:Caio")
        entr = a.wait_for(lambda f: f.startswith(b"ENTR:"))
        check(entr == b"ENTR:Caio,127.0.0.3", "the first peer gets ENTR: (got %r)" % entr)

        # Windows-1252 both ways: a line with letters outside ASCII, the en dash among them
        # (0x96, a letter that Latin-1 does not have), relayed byte for byte.
        line = cp1252("TEXT:Bia: Olá, ação – já é café às três")
        a.send(line)
        got = b.wait_for(lambda f: f.startswith(b"TEXT:"))
        check(got == line, "the host relays a Windows-1252 line byte for byte (got %r)" % got)
        window.click(*CHAT_INPUT)
        window.type_line("bora jogar")
        for peer, name in ((a, "first"), (b, "second")):
            got = peer.wait_for(lambda f: f.startswith(b"TEXT:Ana"))
            check(got == b"TEXT:Ana: bora jogar",
                  "a line typed on the host reaches the %s peer (got %r)" % (name, got))
        time.sleep(1)
        lobby = window.picture()
        lobby.save_png(os.path.join(pictures, "windows-lobby.png"))
        ox, oy = window.client_x - window.x, window.client_y - window.y
        players = text_lines(lobby.bright_rows(ox + PLAYER_LIST[0], oy + PLAYER_LIST[1],
                                               PLAYER_LIST[2], PLAYER_LIST[3]))
        check(players == 3, "the host's player list shows three names (saw %d)" % players)

        # The match: the host's game starts at once, in the game folder, with the network file.
        window.click(*START_BUTTON)
        for peer in (a, b):
            check(peer.wait_for(lambda f: f == b"INIT:JOGO"), "the peers get INIT:JOGO")
        record = wait_until(lambda: game_record(game_folder), 60, 0.2)
        check(record, "the stand-in game was started")
        command = record[1]
        check(command.endswith("/c1 /i1 -name Ana /m -net holvanenet.txt"),
              "its command line (%r)" % command)
        check(record[2].rstrip("\\").lower() == windows_path(game_folder).lower(),
              "its current folder is the game folder (%r)" % record[2])
        with open(os.path.join(game_folder, "holvanenet.txt"), "rb") as f:
            network = f.read()
        expected = cp1252("interface %s:8500\r\nmode peer\r\nallow 127.0.0.2:8500\r\n"
                          "allow 127.0.0.3:8500\r\n" % host_address)
        check(network == expected, "holvanenet.txt (%r)" % network)
        check(find_window("Duke Nukem 3D", 60), "the stand-in opened its window")
        time.sleep(1)
        window.picture().save_png(os.path.join(pictures, "windows-launch-screen.png"))

        window.click(*BACK_BUTTON)
        check(wait_until(lambda: os.path.exists(os.path.join(game_folder, "duke3d_w32.closed")),
                         30), "\"Voltar ao chat\" asks the game's window to close")
        check(wait_until(game_window_gone, 30), "the game's window is gone")
        got = a.wait_for(lambda f: f.startswith(b"TEXT:Ana voltou"))
        check(got == cp1252("TEXT:Ana voltou ao chat."), "the peers hear of the return")

        # A player whose connection breaks drops out; the other is told.
        a.drop()
        got = b.wait_for(lambda f: f.startswith(b"TEXT: Bia"))
        check(got == cp1252("TEXT: Bia caiu. (timeout)"), "a dropped player's notice (%r)" % got)
        check(b.wait_for(lambda f: f == b"SAIU:Bia"), "and SAIU:Bia")

        # The greeting: one of the first seven clips, in the sink's monitor.
        clips = os.path.join(os.path.dirname(__file__), "..", "..", "assets", "clips")
        names = sorted(n for n in os.listdir(clips) if n.endswith(".wav"))[:7]
        peak = max((abs(s) for s in recorded), default=0)
        scores = [best_match(recorded, clip_samples(os.path.join(clips, n))) for n in names]
        print("greeting: peak %d, best envelope match %.2f (%s)" %
              (peak, max(scores), names[scores.index(max(scores))]), flush=True)
        # Exact plays match at 0.95 or more; a busy machine's underruns cost some.
        check(peak > 2000 and max(scores) > 0.75, "the greeting clip is heard")
    finally:
        for peer in peers:
            peer.close()
        closed = program.end(window)
    check(closed, "the program closes from its menu (Alt+X)")
    with open(os.path.join(program_folder, "ruzazezu.ini"), "rb") as f:
        settings = f.read()
    check(b"Nick=Ana" in settings, "the settings file beside it was written back")


# --- The sound output failing --------------------------------------------------------------------

class OwnSoundServer:
    """A PulseAudio server with a null sink, apart from the one the run records; ended by its id."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse-%d" % os.getpid())
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "home"))
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        self.address = "unix:" + os.path.join(self.dir, "run", "native")
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        self.log = open(os.path.join(self.dir, "log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=%s"
             % os.path.join(self.dir, "run", "native"),
             "--load=module-null-sink sink_name=vh_own"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.ready = wait_until(lambda: self.pactl("info") is not None, 10)

    def pactl(self, *args):
        try:
            out = subprocess.run(["pactl", *args], env=dict(os.environ, PULSE_SERVER=self.address),
                                 capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return out.stdout if out.returncode == 0 else None

    def playing(self):
        return bool((self.pactl("list", "short", "sink-inputs") or "").strip())

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.log.close()


def wine_audio_driver(driver):
    """Sets Wine's audio driver list for the programs started from now on (None: Wine's own)."""
    if NATIVE:
        return
    key = "HKCU\\Software\\Wine\\Drivers"
    if driver is None:
        subprocess.run(["wine", "reg", "delete", key, "/v", "Audio", "/f"], capture_output=True,
                       timeout=60)
    else:
        subprocess.run(["wine", "reg", "add", key, "/v", "Audio", "/d", driver, "/f"],
                       capture_output=True, timeout=60, check=True)


def silent_runs(program_folder, game_folder, work):
    """The program hosts and relays whatever its sound output does, and says once why it is
    silent. Under Wine with its PulseAudio driver and no server, the device list cannot be had
    (the program crashed there about a second after its window appeared); with Wine's own driver
    list and no server, no output is listed (no ALSA card either on a test machine); a server
    killed while the greeting plays is the third case. A device that fails on open cannot be
    arranged from outside: the program opens the default device right after listing it."""
    write_settings(program_folder, "Ana", game_folder)
    nowhere = "unix:" + os.path.join(work, "no-sound-server-here")
    cases = [("Wine's PulseAudio driver, no server", "pulse", False,
              "nenhuma" if NATIVE else "lista de sa"),
             ("Wine's own driver list, no server", None, False, "nenhuma sa"),
             ("the server killed while the greeting plays", "pulse", True, "parou")]
    for name, driver, own_server, says in cases:
        print("--- the sound fails: %s" % name, flush=True)
        wine_audio_driver(driver)
        server = OwnSoundServer(work) if own_server else None
        program = None
        window = None
        peers = []
        closed = False
        try:
            if server is not None:
                check(server.ready, "a sound server of the case's own answers")
            env = dict(os.environ, PULSE_SERVER=server.address if server else nowhere)
            program = Program(program_folder, work, env)
            wid = find_window(TITLE, 120)
            check(wid, "the main window opens")
            time.sleep(3)
            window = Window(wid)
            window.click(*HOST_BUTTON)
            if server is not None:
                check(wait_until(server.playing, 30), "the program's stream plays on the server")
                server.kill()
            time.sleep(2)
            check(program.process.poll() is None, "the program still runs (exit code %r)"
                  % program.process.poll())
            a = Peer("127.0.0.2")
            peers.append(a)
            check(a.wait_for(lambda f: f.startswith(b"IPLS:")), "it welcomes a peer")
            a.send(b"NICK:Bia")
            b = Peer("127.0.0.3")
            peers.append(b)
            check(b.wait_for(lambda f: f.startswith(b"IPLS:")), "and a second one")
            b.send(b"NICK:Caio")
            check(a.wait_for(lambda f: f.startswith(b"ENTR:Caio")), "the first hears of the second")
            line = cp1252("TEXT:Bia: go ready rock, e o som?")
            a.send(line)
            check(b.wait_for(lambda f: f.startswith(b"TEXT:Bia")) == line,
                  "the host relays a chat line")
            # A sink that stops pulling is noticed after 3 s.
            check(wait_until(program.sound_lines, 10), "a line says why there is no sound")
        finally:
            for peer in peers:
                peer.close()
            if program is not None:
                closed = program.end(window)
            if server is not None:
                server.kill()
            wine_audio_driver(None)
        check(closed, "the program closes from its menu (Alt+X)")
        lines = program.sound_lines()
        check(len(lines) == 1 and lines[0].startswith("Som desligado: ") and says in lines[0],
              "one line on standard error says why (%r)" % lines)


def settings_dialog_run(program_folder, game_folder, pictures, work):
    """The settings dialog (Alt+C) draws what its boxes hold: the stored folder and nickname, and
    what is typed into the nickname and into the password box. The boxes are photographed; text
    must cover some columns of a box, where an empty box is one flat colour and a caret."""
    print("--- the settings dialog draws its text", flush=True)
    write_settings(program_folder, "Ana", game_folder)
    program = Program(program_folder, work)
    window = None

    def gone(title):
        return wait_until(lambda: not xdotool("search", "--onlyvisible", "--name",
                                               "^" + title + "$"), 15, 0.3)

    try:
        wid = find_window(TITLE, 120)
        check(wid, "the main window opens")
        time.sleep(3)  # the first activation: address, settings, map list
        window = Window(wid)
        xdotool("windowfocus", "--sync", window.wid)
        xdotool("key", "alt+c")
        shown = find_window(DIALOG_TITLE, 30)
        check(shown, "Alt+C opens the settings dialog")
        time.sleep(1.5)  # drawn whole
        dialog = Window(shown, DIALOG_W, DIALOG_H)
        dialog.own_picture().save_png(os.path.join(pictures, "windows-settings.png"))
        stored = (dialog.client_picture(*PASTA_TEXT).inked_columns(),
                  dialog.client_picture(*NICK_TEXT).inked_columns())
        check(min(stored) >= TEXT_COLUMNS, "it shows the stored folder and nickname (%d and %d "
              "columns of text)" % stored)

        dialog.click(*NICK_BOX)
        xdotool("key", "ctrl+a", "BackSpace")
        time.sleep(1)
        empty = dialog.client_picture(*NICK_TEXT)
        check(empty.inked_columns() <= 1, "the emptied nickname box is blank but for the caret "
              "(%d columns)" % empty.inked_columns())
        xdotool("type", "--delay", "60", "Bia")
        time.sleep(1)
        typed = dialog.client_picture(*NICK_TEXT)
        columns = (typed.inked_columns(), typed.inked_columns(empty))
        check(min(columns) >= TEXT_COLUMNS, "what is typed into the nickname shows (%d columns of "
              "text, %d unlike the empty box)" % columns)

        # A reserved nickname asks for the password in an input box of the system's font.
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "60", "duke")
        asked = find_window("Digite a senha", 30)
        check(asked, "a reserved nickname asks for the password")
        time.sleep(1.5)
        box = Window(asked, 0, 0)
        before = box.own_picture()
        xdotool("type", "--delay", "60", "abcd")
        time.sleep(1)
        masked = box.own_picture().inked_columns(before)
        check(masked >= TEXT_COLUMNS, "what is typed into the password box shows, masked "
              "(%d columns changed)" % masked)
        xdotool("key", "Return")  # a wrong password
        told = find_window(APP_TITLE, 30)
        check(told, "a wrong password is told")
        time.sleep(1)
        xdotool("windowfocus", "--sync", told)
        xdotool("key", "Return")
        check(gone(APP_TITLE), "the message closes")
        dialog.click(*OK_BUTTON)
        check(gone(DIALOG_TITLE), "OK closes the dialog")
    finally:
        closed = program.end(window)
    check(closed, "the program closes from its menu (Alt+X)")
    with open(os.path.join(program_folder, "ruzazezu.ini"), "rb") as f:
        settings = f.read()
    check(b"Nick=Bastard" in settings, "the nickname the dialog kept is saved (%r)" % settings)


def join_run(program_folder, game_folder, lobby_process, pictures, work):
    print("--- the Windows program joins the Linux program's lobby", flush=True)
    for name in ("duke3d_w32.record", "duke3d_w32.closed", "holvanenet.txt"):
        path = os.path.join(game_folder, name)
        if os.path.exists(path):
            os.remove(path)
    write_settings(program_folder, "Bruno", game_folder)
    host = subprocess.Popen([lobby_process, "host", str(PORT)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, encoding="utf-8",
                            start_new_session=True)

    # The host process also says every new chat-log line as "log ...", whenever one comes, and
    # when it clicked HOST ("host-clicked ..."): the answers to our commands are the other lines.
    def host_answer():
        while True:
            line = host.stdout.readline()
            if not line.startswith(("log ", "host-clicked ")):
                return line

    def host_says(command):
        if command:
            host.stdin.write(command + "\n")
            host.stdin.flush()
        return host_answer().rstrip("\n")

    def host_shows():
        host.stdin.write("show\n")
        host.stdin.flush()
        lines = []
        while True:
            line = host_answer()
            if not line or line.rstrip("\n") == "shown":
                return lines
            lines.append(line.rstrip("\n"))

    program = None
    window = None
    try:
        check(host_says(None) == "ready", "the Linux program hosts on port %d" % PORT)
        program = Program(program_folder, work)
        wid = find_window(TITLE, 120)
        check(wid, "the Windows program opens")
        time.sleep(3)
        window = Window(wid)
        window.click(*JOIN_BUTTON)  # IPtoJOIN reads 127.0.0.1 from the start
        joined = wait_until(lambda: "player Bruno" in host_shows(), 30, 1)
        check(joined, "the Linux host lists the Windows player")
        time.sleep(3)  # the greeting's pause on the Windows side

        hex_line = (cp1252("TEXT:Hana: Olá do Linux – até já") + FF).hex()
        check(host_says("raw " + hex_line) == "sent", "the Linux host sends a chat line")
        window.click(*CHAT_INPUT)
        window.type_line("oi do windows")
        said = wait_until(lambda: "chat Bruno: oi do windows" in host_shows(), 15, 0.5)
        check(said, "the Linux host shows the Windows player's line")
        time.sleep(1)
        picture = window.picture()
        picture.save_png(os.path.join(work, "windows-client-lobby.png"))
        ox, oy = window.client_x - window.x, window.client_y - window.y
        players = text_lines(picture.bright_rows(ox + PLAYER_LIST[0], oy + PLAYER_LIST[1],
                                                 PLAYER_LIST[2], PLAYER_LIST[3]))
        check(players == 2, "the Windows player's list shows both players (saw %d)" % players)
        chat = text_lines(picture.bright_rows(ox + CHAT_LOG[0], oy + CHAT_LOG[1],
                                              CHAT_LOG[2], CHAT_LOG[3]))
        check(chat == 2, "its chat log shows the host's line and its own (%d lines)" % chat)

        check(host_says("start") == "started", "the Linux host starts the match")
        host_started = time.monotonic()
        record = wait_until(lambda: game_record(game_folder), 60, 0.1)
        delay = time.monotonic() - host_started
        check(record, "the Windows player's stand-in game was started")
        print("the Windows side's game started %.1f s after the host's" % delay, flush=True)
        # The Linux build starts Wine for the stand-in, which may take long on a busy machine;
        # the Windows program starts it within its own running Wine.
        latest = 60 if NATIVE else 10
        check(3.9 <= delay <= latest, "four seconds after the host's, and the stand-in's start-up "
              "(%.1f s)" % delay)
        check(record[1].endswith("/c1 /i1 -name Bruno /m -net holvanenet.txt"),
              "its command line (%r)" % record[1])
        with open(os.path.join(game_folder, "holvanenet.txt"), "rb") as f:
            network = f.read().decode("cp1252").split("\r\n")
        # Both programs carry the game's traffic: the host is at its stand-in on loopback.
        check(network == ["interface 127.0.0.1:8500", "mode peer", "allow 127.0.0.2:8500", ""],
              "its network file names the host's stand-in (%r)" % network)
        check(find_window("Duke Nukem 3D", 60), "the stand-in opened its window")
        window.click(*BACK_BUTTON)
        check(wait_until(game_window_gone, 30), "\"Voltar ao chat\" closes the stand-in's window")
        back = wait_until(lambda: "chat Bruno voltou ao chat." in host_shows(), 15, 0.5)
        check(back, "the Linux host hears of the return")
    finally:
        if program is not None:
            program.end(window)
        try:
            host.stdin.close()
            host.wait(10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            os.killpg(host.pid, signal.SIGKILL)
            host.wait(10)


class LobbyProcess:
    """The Linux program's window in a process of its own (vh-lobby-process): its answers, and
    its chat log's lines as they come ("log MS LINE")."""

    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8", start_new_session=True)
        self.log = []

    def answer(self):
        while True:
            line = self.process.stdout.readline()
            if line.startswith("log "):
                self.log.append(line.rstrip("\n").split(" ", 2)[2])
            elif not line.startswith("host-clicked "):
                return line.rstrip("\n")

    def says(self, command):
        if command:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        return self.answer()

    def chat(self):
        self.process.stdin.write("show\n")
        self.process.stdin.flush()
        lines = []
        while True:
            line = self.answer()
            if not line or line == "shown":
                return lines
            if line.startswith("chat "):
                lines.append(line[5:])

    def end(self):
        try:
            self.process.stdin.close()
            self.process.wait(10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)


def read_file(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def linux_game_folder(work, name, maps):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "duke3d_w32.exe")
    with open(exe, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(exe, 0o755)
    for map_name, data in maps.items():
        with open(os.path.join(folder, map_name), "wb") as f:
            f.write(data)
    return folder


def map_runs(program_folder, game_folder, lobby_process, work):
    """The host's map file sent between the two systems: the Linux program's map to the Windows
    program, whose own different file of that name is kept, and the Windows program's map to the
    Linux program, which lacks it."""
    print("--- maps: from the Linux program to the Windows program", flush=True)
    linux_map = bytes((i * 7 + 3) % 256 for i in range(300000))  # 0xFE and 0xFF among them
    windows_own = read_file(os.path.join(game_folder, "E1L1.MAP"))
    check(windows_own is not None and windows_own != linux_map, "the Windows player has another E1L1.MAP")
    folder = linux_game_folder(work, "linux-host-game", {"E1L1.MAP": linux_map})
    write_settings(program_folder, "Bruno", game_folder)
    host = LobbyProcess([lobby_process, "host", str(PORT), "--game-dir", folder])
    program = None
    window = None
    try:
        check(host.says(None) == "ready", "the Linux program hosts on port %d" % PORT)
        program = Program(program_folder, work)
        wid = find_window(TITLE, 120)
        check(wid, "the Windows program opens")
        time.sleep(3)
        window = Window(wid)
        window.click(*JOIN_BUTTON)
        check(wait_until(lambda: any("entrou" in l and "Bruno" in l for l in host.chat()), 30, 1),
              "the Linux host lists the Windows player")
        time.sleep(3)
        check(host.says("map E1L1.MAP") == "chosen", "the Linux host chooses E1L1.MAP")
        received = wait_until(
            lambda: read_file(os.path.join(game_folder, "E1L1.MAP")) == linux_map, 60, 0.5)
        check(received, "the Windows player's E1L1.MAP is the Linux host's")
        check(read_file(os.path.join(game_folder, "E1L1.seu.MAP")) == windows_own,
              "its own E1L1.MAP is kept as E1L1.seu.MAP")
        told = 'Mapa "E1L1.MAP": Bruno recebeu o arquivo do host.'
        check(wait_until(lambda: told in host.chat(), 30, 0.5), "the Linux host reads: " + told)
    finally:
        if program is not None:
            program.end(window)
        host.end()
        # The folder as the other runs know it.
        with open(os.path.join(game_folder, "E1L1.MAP"), "wb") as f:
            f.write(windows_own)
        if os.path.exists(os.path.join(game_folder, "E1L1.seu.MAP")):
            os.remove(os.path.join(game_folder, "E1L1.seu.MAP"))

    print("--- maps: from the Windows program to the Linux program", flush=True)
    folder = linux_game_folder(work, "linux-player-game", {})
    # Every map of the Windows host's list a file of some size (whichever the list shows first is
    # chosen), with 0xFE and 0xFF among its bytes; put back as they were afterwards.
    originals = {}
    for name in ("E1L1.MAP", "E1L2.MAP", "Ruas.map"):
        originals[name] = read_file(os.path.join(game_folder, name))
        with open(os.path.join(game_folder, name), "wb") as f:
            f.write(bytes((i * 13 + len(name)) % 256 for i in range(250000)))
    write_settings(program_folder, "Ana", game_folder)
    program = Program(program_folder, work)
    window = None
    player = None
    try:
        wid = find_window(TITLE, 120)
        check(wid, "the Windows program opens")
        time.sleep(3)
        window = Window(wid)
        window.click(*HOST_BUTTON)
        time.sleep(6)  # the greeting and its pause
        player = LobbyProcess([lobby_process, "client", str(PORT), "127.0.0.2", "Caio",
                               "--game-dir", folder])
        check(player.says(None) == "ready", "the Linux program joins the Windows host")
        time.sleep(2)
        # "(none)" first, then Down to the first map of the list, and "Seleciona mapa".
        window.click(*MAP_LIST_TOP)
        xdotool("key", "Down")
        time.sleep(0.5)
        window.click(*SELECT_MAP_BUTTON)

        def arrived():
            player.chat()
            return [l for l in player.log if l.endswith("SHA-256 conferido).")]
        done = wait_until(arrived, 60, 0.5)
        check(done, "the Linux player receives the Windows host's map (%r)" % player.log[-6:])
        name = done[0].split('"')[1]
        got = read_file(os.path.join(folder, name))
        check(got is not None and len(got) == 250000 and
              got == read_file(os.path.join(game_folder, name)),
              "the Linux player's %s is the Windows host's, byte for byte" % name)
    finally:
        program.end(window)
        if player is not None:
            player.end()
        for name, data in originals.items():
            with open(os.path.join(game_folder, name), "wb") as f:
                f.write(data)


def main():
    global NATIVE
    release, standin, lobby_process, pictures, work = map(os.path.abspath, sys.argv[1:6])
    NATIVE = os.path.exists(os.path.join(release, "vesk-holvane"))
    program_folder = os.path.join(work, "Vesk Holvane")
    game_folder = os.path.join(work, "Jogos", "Duke Nukem 3D")
    shutil.rmtree(program_folder, ignore_errors=True)
    shutil.rmtree(game_folder, ignore_errors=True)
    shutil.copytree(release, program_folder)
    os.makedirs(game_folder)
    shutil.copy(standin, os.path.join(game_folder, "duke3d_w32.exe"))
    for name in ("E1L1.MAP", "E1L2.MAP", "Ruas.map"):
        with open(os.path.join(game_folder, name), "wb") as f:
            f.write(b"map")
    os.makedirs(pictures, exist_ok=True)
    try:
        settings_dialog_run(program_folder, game_folder, pictures, work)
        host_run(program_folder, game_folder, pictures, work)
        join_run(program_folder, game_folder, lobby_process, pictures, work)
        silent_runs(program_folder, game_folder, work)
        map_runs(program_folder, game_folder, lobby_process, work)
    except Failure as failure:
        print("FAILED:", failure, flush=True)
        return 1
    print("the Windows program: all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
