#!/usr/bin/env python3
"""The Windows installer under Wine, as a player and a script use it.

    installer_run.py SETUP-EXE RELEASE-FOLDER PICTURES-FOLDER WORK-FOLDER CONTROLS-EXE

SETUP-EXE is vesk-holvane-<version>-windows-x64-setup.exe, RELEASE-FOLDER the folder it packs
(what must be installed, byte for byte). WINEPREFIX is a fresh prefix made by the caller
(tools/test-windows-installer.sh), with Wine's X11 driver on the current display and its desktop
folder inside WORK-FOLDER, never the real home's. The installer's first page is saved as
PICTURES-FOLDER/windows-installer.png.

The order is a player's life with the program: the first page; the components page, whose list
shows its entries whole; a silent install (files, Start
menu and desktop shortcuts, the "Apps and features" entry); the installed program starts, an
install over it while it runs is refused, and it closes, writing its settings; a changed settings file survives an upgrade; the uninstaller run by
hand is answered with Enter at its question (the default keeps the settings); a new install over
the kept settings; the silent uninstall leaves nothing but the settings file. Every wait is
bounded, every process started here is ended by its id; exits non-zero on the first check that
fails, saying which.
"""
import os
import re
import signal
import subprocess
import sys
import time

from program_run import (TITLE, Failure, Picture, Program, Window, check, cp1252, find_window,
                         wait_until, windows_path, write_settings, xdotool)

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskHolvane"
SHORTCUT = "Vesk Holvane.lnk"
UNINSTALLER = "desinstalar.exe"
SETTINGS = "ruzazezu.ini"
SETUP_TITLE = "Instalação do Vesk Holvane"  # the pages after the first add a blank
# A regular expression: the uninstaller's pages add a blank to the caption, its question does not.
UNINSTALL_TITLE = "Desinstalação do Vesk Holvane ?"


def wine(*args, seconds=120):
    out = subprocess.run(["timeout", "-k", "10", str(seconds), "wine", *args],
                         capture_output=True, timeout=seconds + 20)
    return out.returncode, out.stdout.decode("utf-8", "replace")


def wait_for_wine(seconds=120):
    """Waits until every process of the prefix has ended (an uninstaller runs from a copy of itself
    in the temporary folder, so the one started returns before the work is done)."""
    subprocess.run(["timeout", "-k", "10", str(seconds), "wineserver", "-w"], timeout=seconds + 20)


def unix_path(windows):
    out = subprocess.run(["winepath", "-u", windows], capture_output=True, text=True, timeout=60,
                         check=True)
    return out.stdout.strip()


def environment(name):
    _, out = wine("cmd", "/c", "echo", "%" + name + "%")
    return out.strip()


def uninstall_entry():
    """The values of the "Apps and features" entry, or None when there is none."""
    status, out = wine("reg", "query", UNINSTALL_KEY)
    if status != 0:
        return None
    values = {}
    for line in out.splitlines():
        found = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if found:
            values[found.group(1)] = found.group(3).strip()
    return values


def files_below(folder):
    found = set()
    for root, _, files in os.walk(folder):
        found |= {os.path.relpath(os.path.join(root, f), folder) for f in files}
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names_target(shortcut, target):
    """Whether the shortcut file names TARGET (a Windows path), as ANSI or UTF-16 text."""
    data = read(shortcut).lower()
    return cp1252(target.lower()) in data or target.lower().encode("utf-16-le") in data


class Started:
    """A Windows program started here, ended by its id."""

    def __init__(self, args, work):
        self.log = open(os.path.join(work, "wine-%d.log" % time.monotonic_ns()), "wb")
        self.process = subprocess.Popen(["timeout", "-k", "10", "300", "wine", *args], cwd=work,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)
        self.log.close()


def visible(title):
    ids = xdotool("search", "--onlyvisible", "--name", "^" + title + "$")
    return ids.split() if ids else []


def press(wid, key):
    xdotool("windowfocus", "--sync", wid)
    time.sleep(0.3)
    xdotool("key", "--window", wid, key)


def photograph(wid, path):
    """The window WID as it is on the screen, saved as a PNG at PATH."""
    geometry = {}
    for line in xdotool("getwindowgeometry", "--shell", wid).splitlines():
        key, _, value = line.partition("=")
        geometry[key] = int(value)
    Picture.take(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]).save_png(path)


def first_page(setup, pictures, work):
    print("--- the installer's first page", flush=True)
    installer = Started([setup], work)
    try:
        wid = find_window(SETUP_TITLE, 120)
        check(wid, "the installer opens on the welcome page")
        time.sleep(2)  # drawn whole
        photograph(wid, os.path.join(pictures, "windows-installer.png"))
    finally:
        installer.end()
    wait_for_wine(60)


def controls(probe, title):
    """The controls of the window titled TITLE, from tests/windows/window_controls.cpp: a dict
    for each, with its class, whether it shows, its scroll bars and its text."""
    status, out = wine(probe, title, seconds=60)
    found = []
    for line in out.splitlines():
        parts = line.rstrip("\r").split(" ", 6)
        if len(parts) >= 6:
            found.append({"class": parts[0], "visible": parts[2] == "1",
                          "hscroll": parts[3] == "1", "vscroll": parts[4] == "1",
                          "size": parts[5], "text": parts[6] if len(parts) > 6 else ""})
    return found


def components_page(setup, probe, pictures, work):
    """The page where the player picks the desktop shortcut: its list shows both entries whole,
    with no scroll bar (a scroll bar there meant an entry cut at the list's edge)."""
    print("--- the installer's components page", flush=True)
    installer = Started([setup], work)
    try:
        wid = find_window(SETUP_TITLE, 120)
        check(wid, "the installer opens on the welcome page")
        time.sleep(2)
        press(wid, "Return")  # Próximo
        lists = wait_until(lambda: [c for c in controls(probe, SETUP_TITLE + " ")
                                    if c["class"] == "SysTreeView32" and c["visible"]], 30, 1)
        check(lists, "Próximo shows the components page and its list")
        time.sleep(1)
        photograph(wid, os.path.join(pictures, "windows-installer-components.png"))
        shown = lists[0]
        check(not shown["hscroll"] and not shown["vscroll"],
              "the list of components (%s) has no scroll bar, so \"Atalho na área de trabalho\" "
              "shows whole (horizontal %s, vertical %s)"
              % (shown["size"], shown["hscroll"], shown["vscroll"]))
    finally:
        installer.end()
    wait_for_wine(60)


def install(setup, release, folders, what):
    started = time.monotonic()
    status, out = wine(setup, "/S")
    check(status == 0, "%s: setup /S ends with 0 (%d, %.1f s) %s" %
          (what, status, time.monotonic() - started, out.strip()))
    wait_for_wine()
    program = folders["program"]
    expected = files_below(release) | {UNINSTALLER}
    installed = files_below(program) - {SETTINGS}
    check(installed == expected, "%s: the program folder holds the release's files (missing %s, "
          "extra %s)" % (what, sorted(expected - installed), sorted(installed - expected)))
    differing = [n for n in sorted(files_below(release))
                 if read(os.path.join(release, n)) != read(os.path.join(program, n))]
    check(not differing, "%s: each installed file is the release's, byte for byte (%s)" %
          (what, differing))
    exe = folders["program_windows"] + "\\vesk-holvane.exe"
    for place in ("start_menu", "desktop"):
        shortcut = os.path.join(folders[place], SHORTCUT)
        check(os.path.isfile(shortcut) and names_target(shortcut, exe),
              "%s: the %s shortcut names %s" % (what, place.replace("_", " "), exe))
    entry = uninstall_entry()
    check(entry is not None, "%s: the \"Apps and features\" entry exists" % what)
    uninstaller = folders["program_windows"] + "\\" + UNINSTALLER
    size = sum(os.path.getsize(os.path.join(program, n)) for n in files_below(program)) // 1024
    for key, good in (("DisplayName", lambda v: v == "Vesk Holvane"),
                      ("DisplayVersion", lambda v: v == folders["version"]),
                      ("Publisher", lambda v: v == "Vesk Holvane"),
                      ("DisplayIcon", lambda v: v.lower() == exe.lower() + ",0"),
                      ("InstallLocation", lambda v: v.lower() == folders["program_windows"].lower()),
                      ("UninstallString", lambda v: v.lower() == '"%s"' % uninstaller.lower()),
                      ("QuietUninstallString",
                       lambda v: v.lower() == '"%s" /s' % uninstaller.lower()),
                      # In KiB; the settings file may have come and gone since.
                      ("EstimatedSize", lambda v: abs(int(v, 16) - size) <= 8)):
        check(key in entry and good(entry[key]), "%s: %s is %r" % (what, key, entry.get(key)))


def uninstalled(folders, settings, what):
    program = folders["program"]
    left = files_below(program)
    check(left == {SETTINGS}, "%s: only the settings file is left (%s)" % (what, sorted(left)))
    check(read(os.path.join(program, SETTINGS)) == settings,
          "%s: the settings file is as it was" % what)
    for place in ("start_menu", "desktop"):
        check(not os.path.exists(os.path.join(folders[place], SHORTCUT)),
              "%s: the %s shortcut is gone" % (what, place.replace("_", " ")))
    check(uninstall_entry() is None, "%s: the \"Apps and features\" entry is gone" % what)


def run_installed(setup, folders, work):
    print("--- the installed program", flush=True)
    game = os.path.join(work, "Jogos", "Duke Nukem 3D")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "duke3d_w32.exe"), "wb") as f:
        f.write(b"MZ")
    # With [Rede] Roteador=0 and Descoberta=0: it never asks this machine's router nor sends a
    # broadcast onto its networks.
    write_settings(folders["program"], "Ana", game)
    program = Program(folders["program"], work)
    window = None
    try:
        started = time.monotonic()
        wid = find_window(TITLE, 120)
        check(wid, "the installed program's window opens (%.1f s)" % (time.monotonic() - started))
        time.sleep(3)  # the first activation: address, settings, map list
        window = Window(wid)
        # A running program's executable cannot be replaced: installing over it now fails as a
        # whole (exit code 2) rather than leaving old and new files mixed.
        status, _ = wine(setup, "/S")
        check(status == 2, "an install while the program runs is refused (exit code %d)" % status)
    finally:
        closed = program.end(window)
    check(closed, "the installed program closes from its menu (Alt+X)")
    written = read(os.path.join(folders["program"], SETTINGS))
    check(b"Nick=Ana" in written and windows_path(game).encode("cp1252") in written,
          "it wrote its settings beside itself")


def uninstall_by_hand(folders, work):
    """Runs the uninstaller as a player does and answers Enter on every page: the question about
    the settings file has "Não" as its default."""
    print("--- the uninstaller, by hand", flush=True)
    uninstaller = Started([os.path.join(folders["program"], UNINSTALLER)], work)
    try:
        wid = find_window(UNINSTALL_TITLE, 120)
        check(wid, "the uninstaller opens on its confirmation page")
        time.sleep(1)
        press(wid, "Return")  # Desinstalar
        box = wait_until(lambda: [w for w in visible(UNINSTALL_TITLE) if w != wid], 60, 0.3)
        check(box, "it asks about the settings file")
        time.sleep(1)
        press(box[0], "Return")

        # The last page's Fechar, once the work is done: Enter does nothing while it is disabled.
        def closed():
            press(wid, "Return")
            return not visible(UNINSTALL_TITLE)
        check(wait_until(closed, 60, 1), "the uninstaller closes")
    finally:
        uninstaller.end()
    wait_for_wine()


def main():
    setup, release, pictures, work, probe = map(os.path.abspath, sys.argv[1:6])
    os.makedirs(pictures, exist_ok=True)
    version = re.search(r"vesk-holvane-(.+)-windows-x64-setup\.exe$", setup).group(1)
    local = environment("LOCALAPPDATA")
    roaming = environment("APPDATA")
    profile = environment("USERPROFILE")
    program_windows = local + "\\Programs\\Vesk Holvane"
    folders = {
        "version": version,
        "program_windows": program_windows,
        "program": unix_path(program_windows),
        "start_menu": unix_path(roaming + "\\Microsoft\\Windows\\Start Menu\\Programs"),
        "desktop": unix_path(profile + "\\Desktop"),
    }
    check(not os.path.exists(folders["program"]), "the prefix is fresh")
    try:
        first_page(setup, pictures, work)
        components_page(setup, probe, pictures, work)
        install(setup, release, folders, "install")
        run_installed(setup, folders, work)

        print("--- an upgrade over it", flush=True)
        path = os.path.join(folders["program"], SETTINGS)
        settings = read(path).replace(b"Nick=Ana", b"Nick=Bia") + cp1252(
            "; uma linha minha, com acentuação\r\n[Minha]\r\nChave=valor\r\n")
        with open(path, "wb") as f:
            f.write(settings)
        install(setup, release, folders, "upgrade")
        check(read(path) == settings, "the upgrade keeps the changed settings file byte for byte")

        uninstall_by_hand(folders, work)
        uninstalled(folders, settings, "uninstalled by hand")

        print("--- installed again over the kept settings, then uninstalled silently", flush=True)
        install(setup, release, folders, "reinstall")
        check(read(path) == settings, "the new install keeps the settings file")
        entry = uninstall_entry()
        quiet = re.match(r'"([^"]+)"\s+(.*)$', entry["QuietUninstallString"])
        status, out = wine(quiet.group(1), *quiet.group(2).split())
        check(status == 0, "the quiet uninstall ends with 0 (%d) %s" % (status, out.strip()))
        wait_for_wine()
        uninstalled(folders, settings, "uninstalled silently")
    except Failure as failure:
        print("FAILED:", failure, flush=True)
        return 1
    print("the Windows installer: all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
