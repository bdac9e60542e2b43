#!/usr/bin/env python3
"""The Windows release folder packed the same way by every build (tools/package-windows.sh):

    release-files.py zip FOLDER ZIP EPOCH     the zip of FOLDER (its name as the top entry)
    release-files.py nsis FOLDER NSH          the installer's file list (packaging/windows/installer.nsi)

Entries go in sorted order (a folder listing comes in whatever order the file system keeps), every
entry of the zip carries the time EPOCH (seconds since 1970, the commit's time, read as UTC) and
fixed permissions, so the same files give the same bytes on any machine, in any folder, at any
hour.
"""
import os
import sys
import time
import zipfile


def entries(folder):
    """Paths below FOLDER, '/'-separated and sorted, folders before what they hold."""
    found = []
    for root, dirs, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        found += [prefix + d + "/" for d in dirs] + [prefix + f for f in files]
    return sorted(found)


def write_zip(folder, path, epoch):
    # DOS time has two-second steps and no zone; the time is that of the commit in UTC.
    stamp = time.gmtime(epoch)[:6]
    top = os.path.basename(os.path.normpath(folder))
    with open(path + ".partial", "wb") as out, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in [""] + entries(folder):
            info = zipfile.ZipInfo(top + "/" + name, date_time=stamp)
            info.create_system = 3  # Unix, so that the permissions below are read
            if name == "" or name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10  # a folder, also for DOS
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(folder, name), "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)
    os.replace(path + ".partial", path)


def write_nsis(folder, path):
    names = entries(folder)
    folders = [n.rstrip("/") for n in names if n.endswith("/")]
    files = [n for n in names if not n.endswith("/")]

    def windows(name):
        return name.replace("/", "\\")

    lines = ["; Written by tools/release-files.py from the release folder; not to be edited.",
             "!macro VH_INSTALL_FILES"]
    current = None
    for name in files:
        where = os.path.dirname(name)
        if where != current:
            lines.append('  SetOutPath "$INSTDIR%s"' % ("\\" + windows(where) if where else ""))
            current = where
        # "$" starts a variable in NSIS strings; "$$" is the character itself.
        lines.append('  File "%s"' % os.path.abspath(os.path.join(folder, name)).replace("$", "$$"))
    lines += ["!macroend", "", "!macro VH_REMOVE_FILES"]
    lines += ['  Delete "$INSTDIR\\%s"' % windows(name) for name in files]
    # The deepest folders first; RMDir without /r leaves a folder that still holds anything.
    lines += ['  RMDir "$INSTDIR\\%s"' % windows(name) for name in sorted(folders, reverse=True)]
    lines.append("!macroend")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    command, folder, path = sys.argv[1:4]
    if command == "zip":
        write_zip(folder, path, int(sys.argv[4]))
    elif command == "nsis":
        write_nsis(folder, path)
    else:
        sys.exit("release-files.py: unknown command " + command)


if __name__ == "__main__":
    main()
