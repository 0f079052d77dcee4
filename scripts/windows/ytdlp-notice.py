#!/usr/bin/env python3
"""The licence notice of yt-dlp.exe: each component that the bundle carries, with the version it says of
itself, its licence and its copyright, then the text of each licence once.

    scripts/windows/ytdlp-notice.py EXE TABLE SPDX_FOLDER > yt-dlp.txt

TABLE is packaging/windows/ytdlp-bundle.tsv; SPDX_FOLDER holds the SPDX licence list's texts (NAME.json).
Fails, naming it, when the bundle carries a component that TABLE does not name.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bundle  # noqa: E402

# Licences whose full text stands beside this one in the licence folder.
BESIDE = {"GPL-2.0-or-later": "GPL-2.txt", "LGPL-3.0-only": "LGPL-3.txt"}
BOOTLOADER_EXCEPTION = """Bootloader exception (PyInstaller)

In addition to the permissions in the GNU General Public License, the authors give you unlimited permission
to link or embed compiled bootloader and related files into combinations with other programs, and to
distribute those combinations without any restriction coming from the use of those files. (The General
Public License restrictions do apply in other respects; for example, they cover modification of the files,
and distribution when not linked into a combined executable file.)"""


def read_table(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        key, name, licence, notice, *held = line.rstrip("\n").split("\t")
        kind, pattern = key.split(":", 1)
        rows.append((kind, pattern, name, licence, notice, held[0].split() if held else []))
    return rows


def row_of(rows, kind, name):
    for row in rows:
        if row[0] == kind and (row[1] == name if kind != "binary" else re.search(row[1], name)):
            return row
    return None


def licence_ids(expression):
    return [part for part in re.split(r"\s+(?:OR|AND|WITH)\s+", expression) if part]


def main():
    exe, table, spdx = sys.argv[1:4]
    rows = read_table(table)
    found = [line.split("\t") for line in bundle.listing(exe)]
    unnamed = [name for kind, name, _ in found if not row_of(rows, kind, name)]
    if unnamed:
        sys.exit(f"ytdlp-notice.py: yt-dlp.exe carries what {table} does not name: {', '.join(unnamed)}")

    out = ["yt-dlp.exe: what it carries, and under which licence", "=" * 52, ""]
    out += [
        "yt-dlp.exe is yt-dlp and the Python that runs it, bundled into one executable by PyInstaller. This list",
        "was read from the bundle itself (scripts/windows/bundle.py): each component, the version it states",
        "of itself (\"not stated\" where the bundle records none), its licence and its copyright. The texts",
        "of the licences follow the list. Their sources: yt-dlp at https://github.com/yt-dlp/yt-dlp (the",
        "release whose version is given below), and each Python package at https://pypi.org/project/NAME/VERSION/.",
        "",
    ]
    used = {}
    for kind, pattern, name, licence, notice, held in rows:
        versions = sorted({v for k, n, v in found if row_of([(kind, pattern)], k, n)})
        if not versions:
            continue
        shown = ", ".join("not stated" if v == "-" else v for v in versions)
        out += [f"{name}", f"    version {shown}; licence {licence}", f"    {notice}", ""]
        for part in licence_ids(licence) + held:
            used.setdefault(part, [])
            if name not in used[part]:
                used[part].append(name)

    out += ["", "The licences", "=" * 12, ""]
    for part in sorted(used):
        out.append(f"---------- {part}: {', '.join(used[part])} ----------")
        out.append("")
        if part in BESIDE:
            out.append(f"The text of this licence is {BESIDE[part]}, beside this file.")
        elif part == "Bootloader-exception":
            out.append(BOOTLOADER_EXCEPTION)
        elif part.startswith("LicenseRef-"):
            out.append("See the component's line above.")
        else:
            with open(os.path.join(spdx, part + ".json"), encoding="utf-8") as f:
                out.append(json.load(f)["licenseText"].strip())
        out.append("")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
