#!/usr/bin/env python3
"""What a PyInstaller executable (yt-dlp.exe) really carries, read from the bundle itself.

    scripts/windows/bundle.py EXE     one line per component: KIND<TAB>NAME<TAB>VERSION

KIND is "package" for each top-level Python package or module that is not Python's own, "binary" for each
DLL or extension module that is not part of a package, "python" for the interpreter. VERSION is what the
component says of itself (a dist-info's METADATA, a module's __version__ constant, a DLL's version resource,
a library's own version string), or "-" where it says nothing.
"""

import re
import struct
import sys
import zlib

COOKIE = b"MEI\014\013\012\013\016"


def entries(data):
    """The archive's table of contents: (name, type, bytes)."""
    at = data.rfind(COOKIE)
    if at < 0:
        sys.exit("bundle.py: no PyInstaller archive in this file")
    _, length, toc, toc_length, pyvers, _ = struct.unpack("!8sIIII64s", data[at : at + 88])
    start = at + 88 - length
    found = []
    p = start + toc
    while p < start + toc + toc_length:
        size, position, stored, _, compressed, kind = struct.unpack("!IIIIBc", data[p : p + 18])
        name = data[p + 18 : p + size].rstrip(b"\0").decode("utf-8")
        blob = data[start + position : start + position + stored]
        found.append((name, kind.decode(), zlib.decompress(blob) if compressed else blob))
        p += size
    return found, pyvers


class Marshal38:
    """Reads Python 3.8's marshal format far enough for module code objects: their constants and names."""

    def __init__(self, data):
        self.data, self.at, self.refs = data, 0, []

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def int32(self):
        self.at += 4
        return struct.unpack("<i", self.data[self.at - 4 : self.at])[0]

    def raw(self, n):
        self.at += n
        return self.data[self.at - n : self.at]

    def read(self):
        code = self.byte()
        flag, kind = code & 0x80, chr(code & 0x7F)
        slot = None
        if flag:
            slot = len(self.refs)
            self.refs.append(None)
        value = self.value(kind)
        if flag:
            self.refs[slot] = value
        return value

    def value(self, kind):
        if kind in "0N":
            return None
        if kind in "FT":
            return kind == "T"
        if kind in "S.":
            return ...
        if kind == "i":
            return self.int32()
        if kind == "l":
            n = self.int32()
            digits = [struct.unpack("<H", self.raw(2))[0] for _ in range(abs(n))]
            value = sum(d << (15 * i) for i, d in enumerate(digits))
            return -value if n < 0 else value
        if kind == "g":
            return struct.unpack("<d", self.raw(8))[0]
        if kind == "y":
            return complex(*struct.unpack("<dd", self.raw(16)))
        if kind == "s":
            return self.raw(self.int32())
        if kind in "tua":
            return self.raw(self.int32()).decode("utf-8", "surrogatepass")
        if kind in "zZ":
            return self.raw(self.byte()).decode("latin-1")
        if kind in "()[<>":
            n = self.byte() if kind == ")" else self.int32()
            return tuple(self.read() for _ in range(n))
        if kind == "{":
            items = {}
            while self.data[self.at] != ord("0"):
                key = self.read()
                items[key] = self.read()
            self.at += 1
            return items
        if kind == "r":
            return self.refs[self.int32()]
        if kind == "c":
            self.raw(4 * 6)  # counts, sizes and flags
            code = self.read()
            consts, names = self.read(), self.read()
            for _ in range(3):  # variable names, free and cell variables
                self.read()
            self.read(), self.read()  # file and function name
            self.int32()
            self.read()  # line numbers
            return ("code", code, consts, names)
        raise ValueError(f"marshal type {kind!r} at {self.at}")


VERSION_NAMES = ("__version__", "version", "VERSION", "__version_info__", "version_info", "__VERSION__")


def module_version(pyc):
    """The constant that a module's top level stores under a version name, as a dotted text."""
    try:
        code = Marshal38(pyc).read()
    except (ValueError, IndexError, struct.error):
        return None
    if not isinstance(code, tuple) or code[0] != "code":
        return None
    _, ops, consts, names = code
    load_const, store_name, dup_top, extended = 100, 90, 4, 144
    arg, last_const = 0, None
    for i in range(0, len(ops), 2):
        op, arg = ops[i], ops[i + 1] | (arg << 8)
        if op == extended:
            continue
        if op == load_const:
            last_const = consts[arg]
        elif op == dup_top:
            pass  # __version__ = version = "1.0"
        elif op == store_name and names[arg] in VERSION_NAMES and last_const is not None:
            value = last_const
            if isinstance(value, tuple) and value and all(isinstance(x, (int, str)) for x in value):
                value = ".".join(str(x) for x in value)
            if isinstance(value, str) and re.match(r"^\d+(\.\d+)*", value):
                return value
        else:
            last_const = None
        arg = 0
    return None


def pyz_modules(blob):
    """{module name: its code, decompressed} of a PYZ archive."""
    toc_at = struct.unpack("!i", blob[8:12])[0]
    import marshal  # its table of contents is plain data, which any Python reads

    toc = marshal.loads(blob[toc_at:])
    items = toc if isinstance(toc, list) else list(toc.items())
    modules = {}
    for name, (_, position, length) in items:
        try:
            modules[name] = zlib.decompress(blob[position : position + length])
        except zlib.error:
            modules[name] = b""
    return modules


def dll_version(blob):
    """A DLL's own version: its version resource, or a version string that the library prints."""
    for pattern in (rb"libcurl/([0-9.]+)", rb"OpenSSL (\d+\.\d+\.\d+[a-z]*) ", rb"libffi ([0-9.]+)"):
        found = re.search(pattern, blob)
        if found:
            return found.group(1).decode()
    at = blob.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO
    if at >= 0:
        high, low = struct.unpack("<II", blob[at + 8 : at + 16])
        return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
    return None


def python_version(found, pyvers):
    for name, _, blob in found:
        if re.fullmatch(r"python3\d+\.dll", name):
            version = dll_version(blob)  # 3.8.10150.1013 is 3.8.10 final
            if version:
                major, minor, build = version.split(".")[:3]
                return f"{major}.{minor}.{int(build) // 1000}"
    return f"{pyvers // 100}.{pyvers % 100}"


def listing(path):
    """The components of the bundle at PATH, as lines KIND<TAB>NAME<TAB>VERSION."""
    with open(path, "rb") as f:
        found, pyvers = entries(f.read())
    own = set(sys.stdlib_module_names) | {"_dummy_thread", "dummy_threading", "pydoc_data", "test"}
    python = python_version(found, pyvers)
    lines = {("python", "Python", python)}
    metadata, modules, extensions = {}, {}, {}
    for name, kind, blob in found:
        if kind == "z":
            modules.update(pyz_modules(blob))
    tops = sorted({m.split(".")[0] for m in modules} - own - {"pyimod01_archive"})
    for name, kind, blob in found:
        folder = re.match(r"^([^\\/]+)[\\/]", name)
        if folder and folder.group(1).endswith(".dist-info") and name.endswith("METADATA"):
            text = blob.decode("utf-8", "replace")
            project = re.search(r"^Name: (.+)$", text, re.M).group(1).strip()
            metadata[project.lower().replace("-", "_")] = re.search(r"^Version: (.+)$", text, re.M).group(1).strip()
        elif kind == "b" and not folder and re.search(r"\.(dll|pyd)$", name, re.I):
            base = re.sub(r"(\.cp\d+-win_amd64)?\.(dll|pyd)$", "", name, flags=re.I)
            version = dll_version(blob)
            # Python's own: the interpreter's pieces carry its version resource.
            is_module = name.lower().endswith(".pyd")
            if base.lower().startswith(("api-ms-win-", "python3")) or (is_module and base.lstrip("_") in own):
                continue
            if version and python.split(".")[:2] == version.split(".")[:2]:
                continue
            owner = [top for top in tops if base.lstrip("_").startswith(top)]
            if owner:
                extensions[owner[0]] = blob  # a package's extension module, e.g. _brotli for brotli
                continue
            lines.add(("binary", name, version or "-"))
        elif kind == "b" and folder and folder.group(1).endswith(".libs") and name.lower().endswith(".dll"):
            lines.add(("binary", name, dll_version(blob) or "-"))
    for top in tops:
        version = metadata.get(top.lower())
        for candidate in (top, f"{top}.__version__", f"{top}._version", f"{top}.version", f"{top}.__about__",
                          f"{top}.package_data"):
            if version:
                break
            if candidate in modules:
                version = module_version(modules[candidate])
        if not version and top in extensions:  # a version that only its compiled part knows
            found_version = re.search(rb"\0(\d+\.\d+\.\d+)\0", extensions[top])
            version = found_version.group(1).decode() if found_version else None
        lines.add(("package", top, version or "-"))
    return [f"{kind}\t{name}\t{version}" for kind, name, version in sorted(lines)]


if __name__ == "__main__":
    print("\n".join(listing(sys.argv[1])))
