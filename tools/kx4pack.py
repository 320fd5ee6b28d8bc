#!/usr/bin/env python3
"""kx4pack: write, list, verify and unpack the package appended to kx4.exe.

Commands:
  build   --exe kx4.exe --from FOLDER [--manifest M.json] [--time MS]
          [--replace] [--lower [--node-modules DIR]] [--icon FILE.ico] [--file-version V]
          [--product-version V] [--company TEXT] [--product-name TEXT]
          [--description TEXT] -o OUT.exe
  resources --exe kx4.exe [--icon ...] [--file-version ...] ... -o OUT.exe
  list    PACKAGED.exe
  verify  PACKAGED.exe
  extract PACKAGED.exe NAME [-o FILE]

The module doubles as a library: write_package(entries) -> bytes,
find_trailer(data) -> offset or None, certificate_table(data) -> (offset,
size) or None, read_package(data) -> Package,
inflate_entry(data, entry) -> bytes. Standard library only, so it runs on
any build machine with Python 3.7 or later.

A packaged executable ends with:

  program image (P bytes) | C | U | directory stream (C bytes)
  | entry streams, back to back in directory order | AB CD AB CD | L

C, U and L are unsigned 32-bit big-endian; L counts from C to the end of L.
The directory inflates to U bytes of 8-bit script text that the runtime
evaluates, so the writer emits plain ASCII and the reader accepts exactly
the literal subset that such a text is made of, without evaluating it.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zlib
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple, Union

MAGIC = b"\xab\xcd\xab\xcd"
SEARCH_SPAN = 10000          # the runtime looks for the magic this far back
HEADER_LEN = 8               # C and U
TRAILER_LEN = 8              # magic and L
MIN_PACKAGE_LEN = HEADER_LEN + TRAILER_LEN
MAX_FILE_LEN = 2 ** 31 - 1   # the runtime holds offsets in signed 32 bits
MAX_ENTRIES = 100000         # the runtime lists at most this many entries
SECURITY_DIRECTORY = 4       # the PE data directory of the certificate table
RESERVED_ATTRS = ("size", "csize", "time", "pos")
IDENTIFIER = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*\Z")
ARRAY_INDEX = re.compile(rb"(?:0|[1-9][0-9]*)\Z")

AttrValue = Union[bytes, str, bool, int, float]


class PackageError(Exception):
    """A package that cannot be read, or an entry that cannot be written."""


@dataclass
class Entry:
    """One file to be written: name as bytes, content, time in ms."""
    name: bytes
    data: bytes
    time: int = 0
    attrs: Dict[str, AttrValue] = field(default_factory=dict)


@dataclass
class DirEntry:
    """One entry as a package's directory lists it."""
    name: bytes
    size: int
    csize: int
    pos: int
    time: Optional[Union[int, float]] = None
    attrs: Dict[str, AttrValue] = field(default_factory=dict)


@dataclass
class Package:
    file_len: int
    trailer: int      # T, offset of the magic
    start: int        # P
    length: int       # L
    csize: int        # C
    usize: int        # U
    text: bytes
    entries: List[DirEntry]

    @property
    def streams_end(self) -> int:
        return self.start + HEADER_LEN + self.csize + sum(
            e.csize for e in self.entries)

    def entry(self, name: bytes) -> Optional[DirEntry]:
        for e in self.entries:
            if e.name == name:
                return e
        return None


# ---------------------------------------------------------------- writing


def js_string(raw: bytes, quote: str = "'") -> str:
    """A JS string literal whose characters are the bytes of raw.

    Everything outside printable ASCII becomes \\xHH, so the text stays
    8-bit safe and the runtime sees one character per byte whatever it
    does with the high half of the code page.
    """
    out = [quote]
    for b in raw:
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == quote:
            out.append("\\" + quote)
        elif 0x20 <= b <= 0x7E:
            out.append(c)
        else:
            out.append("\\x%02x" % b)
    out.append(quote)
    return "".join(out)


def js_value(value: AttrValue) -> str:
    """An attribute value as a JS literal. Text values are UTF-8 bytes."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            raise PackageError("attribute value %r is not a finite number"
                               % value)
        if value.is_integer() and abs(value) < 2 ** 53:
            return str(int(value))
        return repr(value)
    if isinstance(value, str):
        return js_string(value.encode("utf-8", "surrogateescape"), '"')
    if isinstance(value, bytes):
        return js_string(value, '"')
    raise PackageError("attribute value %r is not a string, number or boolean"
                       % (value,))


def check_attr_name(name: str) -> None:
    if not isinstance(name, str) or not IDENTIFIER.match(name):
        raise PackageError("attribute name %r is not an identifier" % (name,))
    if name in RESERVED_ATTRS:
        raise PackageError("attribute name %r is reserved (the package sets %s)"
                           % (name, ", ".join(RESERVED_ATTRS)))
    if name == "__proto__":
        raise PackageError("attribute name '__proto__' would set the entry's "
                           "prototype instead of a property")


def is_array_index(name: bytes) -> bool:
    return bool(ARRAY_INDEX.match(name)) and int(name) < 2 ** 32 - 1


def entry_order_key(name: bytes) -> Tuple[int, int, bytes]:
    """Array-index names ascending first, then the rest by bytes.

    Engines disagree on how they enumerate object keys that look like array
    indices (some list them first, numerically). Writing them first, in
    that order, makes insertion order and numeric order coincide, so the
    runtime computes the same stream positions on any engine.
    """
    if is_array_index(name):
        return (0, int(name), b"")
    return (1, 0, name)


def directory_text(items: List[Tuple[bytes, int, int, int,
                                     Dict[str, AttrValue]]]) -> bytes:
    """items: (name, size, csize, time, attrs) in package order."""
    parts = []
    for name, size, csize, time, attrs in items:
        props = ["size:%d" % size, "csize:%d" % csize, "time:%d" % time]
        props += ["%s:%s" % (k, js_value(v)) for k, v in attrs.items()]
        parts.append("%s:{%s}" % (js_string(name), ", ".join(props)))
    return ("({" + ", ".join(parts) + "})").encode("ascii")


def write_package(entries: List[Entry]) -> bytes:
    """The package bytes (C through L) for entries, in canonical order."""
    seen = set()
    for e in entries:
        if not isinstance(e.name, bytes):
            raise PackageError("entry name %r is not bytes" % (e.name,))
        if e.name in seen:
            raise PackageError("entry name %s occurs twice" % js_string(e.name))
        seen.add(e.name)
        if b"\0" in e.name:
            raise PackageError("entry name %s holds a zero byte, which no "
                               "script can ask for" % js_string(e.name))
        if e.name == b"__proto__":
            raise PackageError("entry name '__proto__' would set the "
                               "directory's prototype instead of an entry")
        if isinstance(e.time, bool) or not isinstance(e.time, int):
            raise PackageError("entry %s: time %r is not an integer"
                               % (js_string(e.name), e.time))
        for k, v in e.attrs.items():
            check_attr_name(k)
            js_value(v)
    if len(entries) > MAX_ENTRIES:
        raise PackageError("%d entries: the runtime reads at most %d"
                           % (len(entries), MAX_ENTRIES))
    ordered = sorted(entries, key=lambda e: entry_order_key(e.name))
    streams = []
    items = []
    for e in ordered:
        stream = zlib.compress(e.data, zlib.Z_DEFAULT_COMPRESSION)
        if len(e.data) > MAX_FILE_LEN:
            raise PackageError("entry %s: %d bytes is too large"
                               % (js_string(e.name), len(e.data)))
        streams.append(stream)
        items.append((e.name, len(e.data), len(stream), e.time, e.attrs))
    text = directory_text(items)
    dstream = zlib.compress(text, zlib.Z_DEFAULT_COMPRESSION)
    body = [struct.pack(">II", len(dstream), len(text)), dstream] + streams
    length = sum(len(b) for b in body) + TRAILER_LEN
    if length > MAX_FILE_LEN:
        raise PackageError("package of %d bytes is too large (limit %d)"
                           % (length, MAX_FILE_LEN))
    body += [MAGIC, struct.pack(">I", length)]
    return b"".join(body)


# ---------------------------------------------------------------- reading


def certificate_table(data: bytes) -> Optional[Tuple[int, int]]:
    """(offset, size) of a signed executable's certificate table, read
    from the PE headers as the runtime reads them; None for a file that is
    not a PE image or has no table. Raises PackageError for damaged headers
    (the runtime refuses any package then)."""
    n = len(data)
    if n < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe > n - 4 or data[pe:pe + 4] != b"PE\0\0":
        return None

    def damaged(what):
        return PackageError("damaged executable header: " + what)
    coff = pe + 4
    if coff + 18 > n:
        raise damaged("the COFF header at offset %d is cut off by the end of "
                      "the file" % coff)
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    optional_end = optional + optional_size
    if optional_end > n:
        raise damaged("the optional header (offset %d, %d bytes) runs past "
                      "the end of the file" % (optional, optional_size))
    if optional_size < 2:
        raise damaged("the optional header at offset %d is too short to hold "
                      "its magic" % optional)
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
    if directories is None:
        raise damaged("optional header magic 0x%04x is neither PE32 (0x010b) "
                      "nor PE32+ (0x020b)" % magic)
    if directories > optional_end:
        raise damaged("the optional header (%d bytes) is too short to hold "
                      "its data directory count" % optional_size)
    count = struct.unpack_from("<I", data, directories - 4)[0]
    if count <= SECURITY_DIRECTORY:
        return None
    entry = directories + 8 * SECURITY_DIRECTORY
    if entry + 8 > optional_end:
        raise damaged("%d data directories are listed but the optional "
                      "header (%d bytes) holds fewer than 5"
                      % (count, optional_size))
    address, size = struct.unpack_from("<II", data, entry)
    if address == 0 and size == 0:
        return None
    if address < optional_end:
        raise damaged("the certificate table's offset %d lies inside the "
                      "headers, which end at %d" % (address, optional_end))
    if address > n or size > n - address:
        raise damaged("the certificate table (offset %d, %d bytes) runs past "
                      "the end of the file (%d bytes)" % (address, size, n))
    return address, size


def find_trailer(data: bytes) -> Optional[int]:
    """Offset of the trailer's magic, found the way the runtime finds it.

    In a signed executable: 8 bytes before its certificate table, or before
    the fewer than 8 zero bytes that a signer pads with; a package anywhere
    else is refused (PackageError), since the signature does not cover it.
    In any other file: first the last 8 bytes; otherwise the first AB CD AB
    CD lying wholly in the last 10000 bytes. A file shorter than that has a
    package only when its trailer is its last 8 bytes.
    """
    table = certificate_table(data)
    if table is None:
        return search_trailer(data)
    start = table[0]
    for padding in range(8):
        end = start - padding
        if end < 8 or (padding and data[end] != 0):
            break
        if data[end - 8:end - 4] == MAGIC:
            return end - 8
    if search_trailer(data) is None:
        return None
    raise PackageError(package_outside_signature(start))


def package_outside_signature(table_start: int) -> str:
    return ("the executable is signed, and its package does not end where its "
            "certificate table begins (offset %d), so the signature does not "
            "cover it: pack the unsigned executable, then sign it"
            % table_start)


def search_trailer(data: bytes) -> Optional[int]:
    """The trailer of an unsigned file: its last 8 bytes, or searched for."""
    n = len(data)
    if n >= TRAILER_LEN and data[n - TRAILER_LEN:n - 4] == MAGIC:
        return n - TRAILER_LEN
    if n < SEARCH_SPAN:
        return None
    i = data.find(MAGIC, n - SEARCH_SPAN)
    return i if i >= 0 else None


def _inflate_exact(chunk: bytes, expected: int, what: str,
                   size_name: str, stream_name: str) -> bytes:
    """Inflate one zlib stream that must fill chunk and give expected bytes."""
    d = zlib.decompressobj()
    try:
        # One byte over the limit is enough to tell "too long" apart, and
        # keeps a damaged size field from inflating without bound.
        out = d.decompress(chunk, expected + 1)
    except zlib.error as exc:
        raise PackageError("%s does not inflate: %s" % (what, exc))
    if len(out) > expected:
        raise PackageError("%s inflates to more than %s=%d bytes"
                           % (what, size_name, expected))
    if not d.eof:
        raise PackageError("%s is cut off: its %s=%d bytes hold an incomplete "
                           "zlib stream (%d bytes inflated)"
                           % (what, stream_name, len(chunk), len(out)))
    if d.unused_data:
        raise PackageError("%s ends after %d of its %s=%d bytes"
                           % (what, len(chunk) - len(d.unused_data),
                              stream_name, len(chunk)))
    if len(out) != expected:
        raise PackageError("%s inflates to %d bytes, not %s=%d"
                           % (what, len(out), size_name, expected))
    return out


def read_package(data: bytes, check_end: bool = True) -> Package:
    """Locate and parse the package at the end of data.

    Raises PackageError when there is none or its frame or directory is
    damaged. Entry streams are located but not inflated (inflate_entry).
    With check_end, every stream must lie before the trailer and together
    they must end exactly at it.
    """
    n = len(data)
    if n > MAX_FILE_LEN:
        raise PackageError("file is %d bytes; the runtime reads at most %d"
                           % (n, MAX_FILE_LEN))
    t = find_trailer(data)
    table = certificate_table(data)
    if t is None and table is not None:
        raise PackageError("no package: no trailer magic AB CD AB CD before "
                           "the certificate table at offset %d (the "
                           "executable is signed)" % table[0])
    if t is None:
        raise PackageError(
            "no package: no trailer magic AB CD AB CD in the last 8 bytes%s"
            % (" or anywhere in the last %d bytes" % SEARCH_SPAN
               if n >= SEARCH_SPAN else
               " (file of %d bytes, shorter than %d, so no search)"
               % (n, SEARCH_SPAN)))
    if t + TRAILER_LEN > n:
        raise PackageError("trailer magic at offset %d: the package length "
                           "after it is cut off by the end of the file "
                           "(%d bytes)" % (t, n))
    (length,) = struct.unpack_from(">I", data, t + 4)
    start = t + TRAILER_LEN - length
    if length < MIN_PACKAGE_LEN:
        raise PackageError("package length L=%d (trailer at offset %d) is "
                           "below the minimum of %d"
                           % (length, t, MIN_PACKAGE_LEN))
    if start < 0:
        raise PackageError("package length L=%d reaches %s before the "
                           "start of the file (trailer at offset %d)"
                           % (length, _count(-start, "byte"), t))
    csize, usize = struct.unpack_from(">II", data, start)
    dpos = start + HEADER_LEN
    if dpos + csize > t:
        raise PackageError("directory stream C=%d at offset %d runs %s "
                           "past the trailer at offset %d"
                           % (csize, dpos, _count(dpos + csize - t, "byte"),
                              t))
    text = _inflate_exact(data[dpos:dpos + csize], usize,
                          "directory stream", "U", "C")
    try:
        parsed = parse_directory(text)
    except PackageError as exc:
        raise PackageError("directory text: %s" % exc)
    if len(parsed) > MAX_ENTRIES:
        raise PackageError("directory lists %d entries; the runtime reads at "
                           "most %d" % (len(parsed), MAX_ENTRIES))
    entries = []
    pos = dpos + csize
    for name, props in parsed:
        label = "entry %s" % js_string(name)
        attrs = dict(props)
        numbers = {}
        for key in ("size", "csize"):
            if key not in attrs:
                raise PackageError("%s has no %s" % (label, key))
            v = attrs.pop(key)
            if (isinstance(v, bool) or not isinstance(v, (int, float))
                    or v != int(v) or not 0 <= v <= MAX_FILE_LEN):
                raise PackageError("%s: %s is %s, not a whole number from 0 "
                                   "to %d" % (label, key, _show(v),
                                              MAX_FILE_LEN))
            numbers[key] = int(v)
        time = attrs.pop("time", None)
        if time is not None and (isinstance(time, bool)
                                 or not isinstance(time, (int, float))):
            raise PackageError("%s: time is %s, not a number"
                               % (label, _show(time)))
        attrs.pop("pos", None)   # the runtime overwrites it
        entries.append(DirEntry(name, numbers["size"], numbers["csize"], pos,
                                time, attrs))
        pos += numbers["csize"]
    pkg = Package(n, t, start, length, csize, usize, text, entries)
    if check_end:
        for e in entries:
            check_entry_extent(pkg, e)
        check_streams_end(pkg)
    return pkg


def check_entry_extent(pkg: Package, e: DirEntry) -> None:
    if e.pos + e.csize > pkg.trailer:
        raise PackageError("entry %s: its stream (offset %d, csize=%d) runs "
                           "%s past the trailer at offset %d"
                           % (js_string(e.name), e.pos, e.csize,
                              _count(e.pos + e.csize - pkg.trailer, "byte"),
                              pkg.trailer))


def check_streams_end(pkg: Package) -> None:
    end = pkg.streams_end
    if end != pkg.trailer:
        raise PackageError(
            "entry streams end at offset %d but the trailer is at offset %d: "
            "the csize values add up to %d, the space between directory and "
            "trailer is %d bytes"
            % (end, pkg.trailer, end - (pkg.start + HEADER_LEN + pkg.csize),
               pkg.trailer - (pkg.start + HEADER_LEN + pkg.csize)))


def check_entry_order(pkg: Package) -> None:
    """Array-index names must come first, ascending (see entry_order_key)."""
    last_index = -1
    other = None
    for e in pkg.entries:
        if not is_array_index(e.name):
            other = other or e.name
            continue
        if other is not None:
            raise PackageError(
                "entry %s looks like an array index but is listed after %s: "
                "engines that enumerate such names first would compute other "
                "stream positions (list array-index names first, ascending)"
                % (js_string(e.name), js_string(other)))
        if int(e.name) < last_index:
            raise PackageError(
                "entry %s looks like an array index but is listed after '%d': "
                "engines that enumerate such names numerically would compute "
                "other stream positions" % (js_string(e.name), last_index))
        last_index = int(e.name)


def inflate_entry(data: bytes, entry: DirEntry) -> bytes:
    chunk = data[entry.pos:entry.pos + entry.csize]
    return _inflate_exact(chunk, entry.size,
                          "entry %s" % js_string(entry.name), "size", "csize")


def _count(n: int, one: str, many: Optional[str] = None) -> str:
    return "%d %s" % (n, one if n == 1 else (many or one + "s"))


def _show(v) -> str:
    if isinstance(v, (bytes, str, bool, int, float)):
        try:
            return js_value(v)
        except PackageError:
            pass
    return repr(v)


# ------------------------------------------------------- directory parser


class _Parser:
    """Parser of the literal subset a directory text is made of.

    ( { 'name' : { key : value, ... }, ... } )  with names in single or
    double quotes, keys as identifiers or quoted, values as strings,
    numbers, true or false, JS whitespace anywhere between tokens, and an
    optional trailing comma in each object as JS allows. Anything else
    (comments, calls, nested objects in attributes, ...) is refused rather
    than guessed at, as the runtime refuses it (host/file/
    package_directory.cpp reads the same grammar, with the same messages;
    tests/native/directory_cases.txt holds the cases both must decide
    alike).
    """

    WS = " \t\n\r\x0b\x0c\xa0"
    NUMBER = re.compile(r"-?(?:0[xX][0-9a-fA-F]+|"
                        r"(?:0|[1-9][0-9]*)(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?|"
                        r"\.[0-9]+(?:[eE][+-]?[0-9]+)?)")
    IDENT = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*")
    SIMPLE_ESCAPES = {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t",
                      "v": "\x0b"}

    def __init__(self, text: bytes):
        # latin-1 maps each byte to the character of the same code
        self.s = text.decode("latin-1")
        self.i = 0

    def fail(self, msg: str, at: Optional[int] = None):
        at = self.i if at is None else at
        if at >= len(self.s):
            found = "end of text"
        else:
            found = "%r" % self.s[at:at + 12]
        raise PackageError("offset %d: %s, found %s" % (at, msg, found))

    def ws(self):
        while self.i < len(self.s) and self.s[self.i] in self.WS:
            self.i += 1

    def peek(self) -> str:
        return self.s[self.i] if self.i < len(self.s) else ""

    def expect(self, ch: str, what: str):
        self.ws()
        if self.peek() != ch:
            self.fail("expected %s" % what)
        self.i += 1

    def string(self) -> bytes:
        quote = self.peek()
        start = self.i
        self.i += 1
        out = []
        while True:
            if self.i >= len(self.s):
                self.fail("unterminated string", start)
            c = self.s[self.i]
            self.i += 1
            if c == quote:
                return "".join(out).encode("latin-1")
            if c in "\n\r":
                self.fail("line break inside a string", self.i - 1)
            if c != "\\":
                out.append(c)
                continue
            if self.i >= len(self.s):
                self.fail("unterminated string", start)
            c = self.s[self.i]
            self.i += 1
            if c in self.SIMPLE_ESCAPES:
                out.append(self.SIMPLE_ESCAPES[c])
            elif c in "xu":
                digits = 2 if c == "x" else 4
                h = self.s[self.i:self.i + digits]
                if len(h) != digits or not all(
                        ch in "0123456789abcdefABCDEF" for ch in h):
                    self.fail("bad \\%s escape" % c, self.i - 2)
                code = int(h, 16)
                if code > 0xFF:
                    self.fail("\\u escape beyond 8 bits (names and values "
                              "are byte strings)", self.i - 2)
                out.append(chr(code))
                self.i += digits
            elif c == "0" and not self.peek().isdigit():
                out.append("\0")
            elif c in "0123456789":
                self.fail("octal escape", self.i - 2)
            elif c == "\r":
                if self.peek() == "\n":
                    self.i += 1
            elif c == "\n":
                pass                 # line continuation
            else:
                out.append(c)        # \' \" \\ and any other char itself

    def value(self) -> AttrValue:
        self.ws()
        c = self.peek()
        if c in "'\"":
            return self.string()
        m = self.NUMBER.match(self.s, self.i)
        if m:
            end = m.end()
            if end < len(self.s) and (self.s[end].isalnum()
                                      or self.s[end] in "_$."):
                self.fail("malformed number", self.i)
            tok = m.group(0)
            self.i = end
            body = tok.lstrip("-")
            if body[:2] in ("0x", "0X"):
                v = int(body, 16)
            elif re.fullmatch(r"[0-9]+", body):
                v = int(body)
            else:
                v = float(body)
                if v.is_integer() and abs(v) < 2 ** 53:
                    v = int(v)
            return -v if tok.startswith("-") else v
        m = self.IDENT.match(self.s, self.i)
        if m and m.group(0) in ("true", "false"):
            self.i = m.end()
            return m.group(0) == "true"
        self.fail("expected a string, number, true or false")

    def key(self, quoted_only: bool) -> bytes:
        self.ws()
        at = self.i
        if self.peek() in "'\"":
            k = self.string()
        else:
            m = self.IDENT.match(self.s, self.i)
            if quoted_only or not m:
                self.fail("expected a quoted entry name" if quoted_only
                          else "expected a property name")
            k = m.group(0).encode("latin-1")
            self.i = m.end()
        if b"\0" in k:
            self.fail("a name holds a zero byte", at)
        if k == b"__proto__":
            self.fail("'__proto__' would set a prototype, not a property", at)
        return k

    def members(self, parse_value, quoted_only: bool):
        """{ key : value, ... } as a list of (key, value, offset)."""
        self.expect("{", "'{'")
        out = []
        seen = set()
        while True:
            self.ws()
            if self.peek() == "}":
                self.i += 1
                return out
            at = self.i
            k = self.key(quoted_only)
            if k in seen:
                self.fail("duplicate name %s" % js_string(k), at)
            seen.add(k)
            self.expect(":", "':' after %s" % js_string(k))
            out.append((k, parse_value()))
            self.ws()
            if self.peek() == ",":
                self.i += 1
            elif self.peek() != "}":
                self.fail("expected ',' or '}'")

    def entry_object(self) -> Dict[str, AttrValue]:
        self.ws()
        if self.peek() != "{":
            self.fail("expected an entry object '{...}'")
        return {k.decode("latin-1"): v
                for k, v in self.members(self.value, quoted_only=False)}

    def directory(self) -> List[Tuple[bytes, Dict[str, AttrValue]]]:
        self.expect("(", "'(' opening the directory")
        entries = self.members(self.entry_object, quoted_only=True)
        self.expect(")", "')' closing the directory")
        self.ws()
        if self.i != len(self.s):
            self.fail("text after the directory")
        return entries


def parse_directory(text: bytes) -> List[Tuple[bytes, Dict[str, AttrValue]]]:
    """Entries (name, properties) in the order the text lists them."""
    return _Parser(text).directory()


# ------------------------------------------------------------- manifest


def glob_regex(pattern: str):
    """'*' and '?' stay within one path segment, '**' crosses them,
    '[...]' is a character class ('[!...]' negated)."""
    out = []
    i = 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out.append("(?:.*/)?")
            i += 3
        elif pattern.startswith("**", i):
            out.append(".*")
            i += 2
        elif pattern[i] == "*":
            out.append("[^/]*")
            i += 1
        elif pattern[i] == "?":
            out.append("[^/]")
            i += 1
        elif pattern[i] == "[":
            j = pattern.find("]", i + 2)
            if j < 0:
                out.append(re.escape("["))
                i += 1
                continue
            body = pattern[i + 1:j]
            neg = body.startswith("!")
            if neg:
                body = body[1:]
            body = body.replace("\\", "\\\\").replace("^", "\\^")
            out.append("(?!/)[%s%s]" % ("^" if neg else "", body))
            i = j + 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("".join(out) + r"\Z", re.S)


def is_glob(key: str) -> bool:
    return any(c in key for c in "*?[")


class Manifest:
    """{"defaults": {attr: value}, "entries": {name-or-glob: {attr: value}},
    "exclude": [glob, ...]}; rules apply in file order, later ones win, a
    null value removes the attribute."""

    def __init__(self, doc=None, origin: str = "manifest"):
        doc = {} if doc is None else doc
        self.origin = origin
        if not isinstance(doc, dict):
            raise PackageError("%s: top level must be an object" % origin)
        unknown = set(doc) - {"defaults", "entries", "exclude"}
        if unknown:
            raise PackageError("%s: unknown key(s) %s (known: defaults, "
                               "entries, exclude)"
                               % (origin, ", ".join(sorted(unknown))))
        self.defaults = self._attrs(doc.get("defaults", {}), "defaults",
                                    allow_null=False)
        entries = doc.get("entries", {})
        if not isinstance(entries, dict):
            raise PackageError("%s: \"entries\" must be an object" % origin)
        self.rules = []
        for key, attrs in entries.items():
            where = "entries[%s]" % json.dumps(key)
            self.rules.append((key, glob_regex(key) if is_glob(key) else None,
                               self._attrs(attrs, where, allow_null=True)))
        exclude = doc.get("exclude", [])
        if not isinstance(exclude, list) or not all(
                isinstance(p, str) for p in exclude):
            raise PackageError("%s: \"exclude\" must be a list of patterns"
                               % origin)
        self.exclude = [glob_regex(p) for p in exclude]

    def _attrs(self, attrs, where, allow_null):
        if not isinstance(attrs, dict):
            raise PackageError("%s: %s must be an object of attributes"
                               % (self.origin, where))
        for k, v in attrs.items():
            try:
                check_attr_name(k)
                if not (v is None and allow_null):
                    js_value(v)
            except PackageError as exc:
                raise PackageError("%s: %s: %s" % (self.origin, where, exc))
        return attrs

    def excluded(self, name: str) -> bool:
        return any(r.match(name) for r in self.exclude)

    def attrs_for(self, name: str, used: set) -> Dict[str, AttrValue]:
        attrs = dict(self.defaults)
        for key, regex, rule in self.rules:
            if (regex.match(name) if regex else key == name):
                used.add(key)
                for k, v in rule.items():
                    if v is None:
                        attrs.pop(k, None)
                    else:
                        attrs[k] = v
        return attrs


def load_manifest(path: Optional[str]) -> Manifest:
    if path is None:
        return Manifest()

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        for k in keys:
            if keys.count(k) > 1:
                raise PackageError("%s: key %s occurs twice"
                                   % (path, json.dumps(k)))
        return dict(pairs)

    try:
        with open(path, "r", encoding="utf-8") as f:
            doc = json.load(f, object_pairs_hook=no_duplicates)
    except OSError as exc:
        raise PackageError("cannot read manifest: %s" % exc)
    except ValueError as exc:
        raise PackageError("%s: not valid JSON: %s" % (path, exc))
    return Manifest(doc, path)


# ---------------------------------------------------------------- folder


def name_bytes(name: str) -> bytes:
    """Entry names are compared byte for byte: non-ASCII becomes UTF-8
    (on POSIX, surrogateescape gives back a name's bytes as stored)."""
    return name.encode("utf-8", "surrogateescape")


def collect_entries(folder: str, manifest: Manifest,
                    fixed_time: Optional[int] = None,
                    skip: Tuple[str, ...] = (),
                    warn=lambda msg: None,
                    skip_dirs: Tuple[str, ...] = ()) -> List[Entry]:
    """Every regular file under folder (symbolic links to files are read,
    linked folders are not entered), named relative to it with '/';
    skip_dirs names top-level folders that are not entered."""
    if not os.path.isdir(folder):
        raise PackageError("%s is not a folder" % folder)
    skip_real = {os.path.realpath(p) for p in skip}
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        if dirpath == folder:
            dirnames[:] = [d for d in dirnames if d not in skip_dirs]
        dirnames.sort()
        for d in dirnames:
            if os.path.islink(os.path.join(dirpath, d)):
                warn("not entering linked folder %s"
                     % os.path.join(dirpath, d))
        for fn in sorted(filenames):
            path = os.path.join(dirpath, fn)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if manifest.excluded(rel):
                continue
            if os.path.realpath(path) in skip_real:
                warn("leaving out %s (the output itself)" % rel)
                continue
            try:
                st = os.stat(path)
            except OSError as exc:
                raise PackageError("cannot read %s: %s" % (path, exc))
            if not stat.S_ISREG(st.st_mode):
                warn("leaving out %s (not a regular file)" % rel)
                continue
            found.append((rel, path, st))
    used = set()
    entries = []
    for rel, path, st in found:
        with open(path, "rb") as f:
            data = f.read()
        # whole seconds, as the runtime reports a file's time
        time = (st.st_mtime_ns // 1000000000 * 1000
                if fixed_time is None else fixed_time)
        entries.append(Entry(name_bytes(rel), data, time,
                             manifest.attrs_for(rel, used)))
    for key, regex, _ in manifest.rules:
        if key in used:
            continue
        if regex is None:
            raise PackageError("%s: entries names %s, which is not a packed "
                               "file under %s"
                               % (manifest.origin, json.dumps(key), folder))
        warn("%s: pattern %s matches no file"
             % (manifest.origin, json.dumps(key)))
    return entries


# ------------------------------------------------------------ resources

STAMP_OPTIONS = (("icon", "--icon"), ("file_version", "--file-version"),
                 ("product_version", "--product-version"),
                 ("company", "--company"), ("product_name", "--product-name"),
                 ("description", "--description"))
VERSION = re.compile(r"[0-9]{1,5}(\.[0-9]{1,5}){0,3}\Z")


def version_arg(text: str) -> str:
    """1 to 4 numbers from 0 to 65535, as 1.2.3.4."""
    if not VERSION.match(text) or any(int(p) > 65535
                                       for p in text.split(".")):
        raise argparse.ArgumentTypeError(
            "invalid version %r (1 to 4 numbers from 0 to 65535, as 1.2.3.4)"
            % text)
    return text


def stamp_args(args) -> List[str]:
    """The icon and version options given, as kx4pack.exe takes them."""
    out = []
    for attr, option in STAMP_OPTIONS:
        value = getattr(args, attr, None)
        if value:
            out += [option, windows_path(value) if attr == "icon" else value]
    return out


def windows_path(path: str) -> str:
    """The path as a Windows program sees it (wine maps / to drive Z:)."""
    if os.name == "nt":
        return os.path.abspath(path)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def native_packer(exe_path: str) -> List[str]:
    """The command that runs kx4pack.exe: itself on Windows, under wine
    elsewhere. KX4PACK_EXE names it (default: beside --exe), KX4_WINE the
    wine to use."""
    packer = os.environ.get("KX4PACK_EXE") or os.path.join(
        os.path.dirname(os.path.abspath(exe_path)), "kx4pack.exe")
    if not os.path.isfile(packer):
        raise PackageError("setting the icon or version needs kx4pack.exe, "
                           "which is not at %s (set KX4PACK_EXE)" % packer)
    if os.name == "nt":
        return [packer]
    wine = (os.environ.get("KX4_WINE") or shutil.which("wine64")
            or ("/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64")
                else shutil.which("wine")))
    if not wine:
        raise PackageError("setting the icon or version needs wine to run "
                           "kx4pack.exe, and none is installed")
    return [wine, packer]


# How long kx4pack.exe may take; the first run under wine also makes the
# packager's prefix, which takes a while on a loaded machine.
RESOURCE_WRITER_TIMEOUT = 300


def resource_writer_env(loader: str) -> Dict[str, str]:
    """The environment kx4pack.exe runs in under wine: a prefix of the
    packager's own (KX4PACK_WINEPREFIX, else in the user's cache folder,
    one per wine loader since a prefix has one architecture). The prefix
    the environment names (or ~/.wine) is the user's: wine would create
    or update it, and what is installed there could change the result."""
    prefix = os.environ.get("KX4PACK_WINEPREFIX")
    if not prefix:
        cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(
            os.path.expanduser("~"), ".cache")
        prefix = os.path.join(cache, "kx4pack", "wineprefix-"
                              + os.path.basename(loader))
    prefix = os.path.abspath(prefix)
    try:
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
    except OSError as exc:
        raise PackageError("cannot make the folder of the resource writer's "
                           "wine prefix %s: %s" % (prefix, exc.strerror or exc))
    # No Mono or Gecko: installing them asks in a dialog, which would wait
    # for ever without a display, and kx4pack.exe needs neither.
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def stamp_image(image: bytes, args) -> bytes:
    """The program image with the icon and version resources set, by
    kx4pack.exe (the system's resource update functions, or wine's)."""
    if getattr(args, "icon", None) and not os.path.isfile(args.icon):
        raise PackageError("cannot read %s: no such file" % args.icon)
    fd, tmp = temporary_beside(args.output, suffix=".exe")
    stamped = tmp[:-4] + "-stamped.exe"
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(image)
        command = native_packer(args.exe)
        env = resource_writer_env(command[0]) if len(command) > 1 else None
        try:
            run = subprocess.run(command + [
                "resources", "--exe", windows_path(tmp)] + stamp_args(args) + [
                "-o", windows_path(stamped)], capture_output=True, env=env,
                timeout=RESOURCE_WRITER_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise PackageError("kx4pack.exe, which sets the icon and version, "
                               "did not finish within %d s"
                               % RESOURCE_WRITER_TIMEOUT)
        if run.returncode != 0 or not os.path.exists(stamped):
            message = run.stderr.decode("utf-8", "replace").strip()
            prefix = "kx4pack: resources: "
            if message.startswith(prefix):
                raise PackageError(message[len(prefix):])
            # A failure that printed nothing still says how it ended.
            raise PackageError("kx4pack.exe failed (exit code %d)%s" % (
                run.returncode, ": " + message if message else ""))
        with open(stamped, "rb") as f:
            return f.read()
    finally:
        for p in (tmp, stamped):
            if os.path.exists(p):
                os.unlink(p)


# ------------------------------------------------------------- lowering

LOWER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lower")
LOWERED = re.compile(r"\.(js|ts)\Z")
MODULE_WORDS = re.compile(rb"\b(import|export|require)\b")


def node_modules_dir() -> str:
    """Where tools/node-deps.sh installed the compiler: the cache folder
    named after the lock file, unless KX4_NODE_MODULES names another."""
    if os.environ.get("KX4_NODE_MODULES"):
        return os.environ["KX4_NODE_MODULES"]
    digest = hashlib.sha256()
    for name in ("package.json", "package-lock.json"):
        with open(os.path.join(LOWER_DIR, name), "rb") as f:
            digest.update(f.read())
    cache = os.environ.get("KX4_NPM_CACHE", "/var/cache/kx4-npm")
    return os.path.join(cache, "tools-lower-" + digest.hexdigest()[:16],
                        "node_modules")


def lower_entries(entries: List[Entry], warn=lambda msg: None,
                  root: Optional[str] = None,
                  node_modules: Optional[str] = None,
                  fixed_time: Optional[int] = None) -> List[Entry]:
    """Every .js and .ts entry compiled to ECMAScript 5.1 by
    tools/lower/lower.js; a .ts entry becomes the .js of the same name.
    Declaration files (.d.ts) hold no code and are left out. Files that
    use import, export or require are modules: what they import is
    resolved in root (the application folder) and node_modules (its npm
    packages), and the packages' files they reach are added as entries
    node_modules/<package>/... (with fixed_time, or their own time)."""
    modules = node_modules_dir()
    node = os.environ.get("KX4_NODE") or shutil.which("node")
    if not node:
        raise PackageError("--lower needs Node.js (node), which is not "
                           "installed")
    if not os.path.isdir(os.path.join(modules, "@swc", "core")):
        raise PackageError("--lower needs the compiler in %s: run "
                           "tools/node-deps.sh (or set KX4_NODE_MODULES)"
                           % modules)
    kept, sources = [], []
    for e in entries:
        if e.name.endswith(b".d.ts"):
            warn("leaving out %s (a declaration file)" % display_name(e.name))
        elif LOWERED.search(e.name.decode("latin-1")):
            sources.append(e)
        else:
            kept.append(e)
    if not sources:
        return kept
    # KX4_LOWER_JOBS compiler processes, each given about as many bytes.
    # One by default: on a busy machine a second costs more than it gains
    # (bench/lower/README.md).
    jobs = int(os.environ.get("KX4_LOWER_JOBS") or 1)
    # Modules are resolved together: one process sees them all.
    if any(MODULE_WORDS.search(e.data) for e in sources):
        jobs = 1
    groups = [[] for _ in range(max(1, min(jobs, len(sources))))]
    sizes = [0] * len(groups)
    for e in sorted(sources, key=lambda e: -len(e.data)):
        i = sizes.index(min(sizes))
        groups[i].append(e)
        sizes[i] += len(e.data)
    env = dict(os.environ, NODE_PATH=modules)

    def compile_group(group):
        request = json.dumps({"files": [{"name": e.name.decode("latin-1"),
                                         "source": e.data.decode("latin-1")}
                                        for e in group],
                              "root": root, "nodeModules": node_modules}
                             ).encode("ascii")
        return subprocess.run([node, os.path.join(LOWER_DIR, "lower.js")],
                              input=request, capture_output=True, env=env)

    with concurrent.futures.ThreadPoolExecutor(len(groups)) as pool:
        runs = list(pool.map(compile_group, groups))
    answer = {"files": [], "errors": []}
    failures = []
    for run in runs:
        if run.returncode != 0:
            failures.append(run.stderr.decode("utf-8", "replace").strip())
            continue
        part = json.loads(run.stdout.decode("latin-1"))
        answer["files"] += part["files"]
        answer["errors"] += part["errors"]
    if failures:
        raise PackageError("the compiler failed: %s" % failures[0])
    answer["errors"].sort(key=lambda err: (err["name"], err["line"]))
    if answer["errors"]:
        raise PackageError("cannot lower to ECMAScript 5.1:\n" + "\n".join(
            ("  %s:%d: %s" if err["line"] else "  %s: %s")
            % ((err["name"], err["line"], err["message"]) if err["line"]
               else (err["name"], err["message"]))
            for err in answer["errors"]))
    by_name = {f["name"]: f["code"] for f in answer["files"] if "id" not in f}
    taken = {e.name for e in kept}
    for e in sources:
        name = e.name[:-3] + b".js" if e.name.endswith(b".ts") else e.name
        if name in taken:
            raise PackageError("%s and %s would both become %s"
                               % (display_name(name[:-3] + b".ts"),
                                  display_name(name), display_name(name)))
        taken.add(name)
        kept.append(Entry(name, by_name[e.name.decode("latin-1")]
                          .encode("latin-1"), e.time, e.attrs))
    # The modules of npm packages (and JSON files) that the application's
    # modules import, each once.
    for f in answer["files"]:
        if "id" not in f:
            continue
        name = f["id"].encode("latin-1")
        if name in taken:
            raise PackageError("%s is both a file of the application and a "
                               "module it imports" % display_name(name))
        taken.add(name)
        time = fixed_time
        if time is None:
            source = f["name"]
            path = (os.path.join(node_modules, source[len("node_modules/"):])
                    if source.startswith("node_modules/")
                    else os.path.join(root, source))
            time = os.stat(path).st_mtime_ns // 1000000000 * 1000
        kept.append(Entry(name, f["code"].encode("latin-1"), time, {}))
    return kept


# ------------------------------------------------------------- commands


def _warn(msg: str) -> None:
    print("kx4pack: warning: %s" % msg, file=sys.stderr)


def _read(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as exc:
        raise PackageError("cannot read %s: %s" % (path, exc.strerror or exc))


def output_folder(output: str) -> str:
    """The folder output goes to, made (with its parents) when it is
    missing, as a fresh checkout's dist/ is."""
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        try:
            os.makedirs(folder)
        except OSError as exc:
            raise PackageError("cannot make the folder of %s: %s: %s"
                               % (output, exc.filename or folder,
                                  exc.strerror or exc))
    return folder


def temporary_beside(output: str, suffix: str = "") -> Tuple[int, str]:
    """A new temporary file in output's folder (so that the final rename
    stays on one file system); failures name output, not the temporary."""
    folder = output_folder(output)
    try:
        return tempfile.mkstemp(prefix=".kx4pack-", suffix=suffix, dir=folder)
    except OSError as exc:
        raise PackageError("cannot write %s: %s" % (output, exc.strerror or exc))


def write_output(output: str, data: bytes, mode_of: Optional[str] = None) -> None:
    """data as the file output, whole or not at all; with mode_of, with
    that file's permission bits."""
    fd, tmp = temporary_beside(output)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if mode_of:
            try:
                os.chmod(tmp, stat.S_IMODE(os.stat(mode_of).st_mode))
            except OSError:
                pass
        os.replace(tmp, output)
    except OSError as exc:
        raise PackageError("cannot write %s: %s" % (output, exc.strerror or exc))
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def refuse_signed(exe: bytes, exe_path: str) -> None:
    """A signed executable cannot take a package: appended after its
    certificate table, the package lies outside the signature, and the
    runtime refuses it."""
    table = certificate_table(exe)
    if table is not None:
        raise PackageError("%s is signed (its certificate table begins at "
                           "offset %d): the runtime refuses a package "
                           "appended after the signature; pack the unsigned "
                           "kx4.exe, then sign the packed file"
                           % (exe_path, table[0]))


def program_image(exe: bytes, exe_path: str, replace: bool) -> bytes:
    """The executable without a package, or an error if it has one and
    --replace was not given."""
    refuse_signed(exe, exe_path)
    t = find_trailer(exe)
    if t is None:
        return exe
    try:
        pkg = read_package(exe)
    except PackageError as exc:
        if t == len(exe) - TRAILER_LEN:
            raise PackageError("%s ends with a package trailer but its package "
                               "is damaged (%s); cannot tell where the program "
                               "ends" % (exe_path, exc))
        # A stray AB CD AB CD in the program's last bytes: the new trailer,
        # at the very end, is what the runtime will probe first.
        _warn("%s: ignoring AB CD AB CD at offset %d, not a package trailer"
              % (exe_path, t))
        return exe
    if not replace:
        raise PackageError("%s already has a package (%s at offset %d); use "
                           "--replace to strip it first"
                           % (exe_path, _count(len(pkg.entries), "entry",
                                               "entries"), pkg.start))
    return exe[:pkg.start]


def cmd_build(args) -> int:
    exe = _read(args.exe)
    image = program_image(exe, args.exe, args.replace)
    manifest = load_manifest(args.manifest)
    # With --lower, node_modules holds npm packages: only the modules that
    # the application imports are packed, and lower_entries finds them.
    entries = collect_entries(args.folder, manifest, args.time,
                              skip=(args.output,), warn=_warn,
                              skip_dirs=("node_modules",) if args.lower else ())
    if args.node_modules and not args.lower:
        raise PackageError("--node-modules needs --lower")
    if args.lower:
        if args.node_modules and not os.path.isdir(args.node_modules):
            raise PackageError("--node-modules %s is not a folder"
                               % args.node_modules)
        node_modules = args.node_modules or os.path.join(args.folder,
                                                         "node_modules")
        entries = lower_entries(entries, warn=_warn,
                                root=os.path.abspath(args.folder),
                                node_modules=os.path.abspath(node_modules),
                                fixed_time=args.time)
    package = write_package(entries)
    if stamp_args(args):
        image = stamp_image(image, args)
    if len(image) + len(package) > MAX_FILE_LEN:
        raise PackageError("%d bytes in all; the runtime reads at most %d"
                           % (len(image) + len(package), MAX_FILE_LEN))
    write_output(args.output, image + package, mode_of=args.exe)
    print("%s: %s, package of %d bytes at offset %d"
          % (args.output, _count(len(entries), "entry", "entries"),
             len(package), len(image)))
    return 0


def cmd_resources(args) -> int:
    exe = _read(args.exe)
    refuse_signed(exe, args.exe)
    t = find_trailer(exe)
    if t is not None and t == len(exe) - TRAILER_LEN:
        raise PackageError("%s has a package: set the resources with build, "
                           "which appends the package after" % args.exe)
    data = stamp_image(exe, args) if stamp_args(args) else exe
    write_output(args.output, data)
    print("%s: resources set" % args.output)
    return 0


def cmd_list(args) -> int:
    data = _read(args.file)
    pkg = read_package(data)
    print("P=%d L=%d C=%d U=%d trailer=%d file=%d entries=%d"
          % (pkg.start, pkg.length, pkg.csize, pkg.usize, pkg.trailer,
             pkg.file_len, len(pkg.entries)))
    if pkg.entries:
        print("%10s %10s %10s %14s  %s" % ("pos", "size", "csize", "time",
                                           "name [attributes]"))
    for e in pkg.entries:
        time = "-" if e.time is None else _show(e.time)
        extra = "".join(" %s:%s" % (k, _show(v)) for k, v in e.attrs.items())
        print("%10d %10d %10d %14s  %s%s" % (e.pos, e.size, e.csize, time,
                                             display_name(e.name), extra))
    return 0


def display_name(name: bytes) -> str:
    """Plain when it is printable ASCII without spaces, else the literal."""
    if name and all(0x21 <= b <= 0x7E and b not in b"'\"\\" for b in name):
        return name.decode("ascii")
    return js_string(name)


def cmd_verify(args) -> int:
    data = _read(args.file)
    pkg = read_package(data, check_end=False)
    check_entry_order(pkg)
    # Entry by entry, so that a wrong csize is blamed on its own entry
    # rather than on the sum of them all.
    for e in pkg.entries:
        check_entry_extent(pkg, e)
        inflate_entry(data, e)
    check_streams_end(pkg)
    print("ok: %d entries" % len(pkg.entries))
    return 0


def cmd_extract(args) -> int:
    data = _read(args.file)
    pkg = read_package(data)
    name = name_bytes(args.name)
    e = pkg.entry(name)
    if e is None:
        raise PackageError("no entry %s in %s" % (js_string(name), args.file))
    content = inflate_entry(data, e)
    if args.output:
        write_output(args.output, content)
    else:
        sys.stdout.buffer.write(content)
        sys.stdout.flush()
    return 0


def add_stamp_options(p) -> None:
    p.add_argument("--icon", metavar="ICO",
                   help="icon file (.ico) for icon group 1, the one the "
                        "shell shows")
    p.add_argument("--file-version", type=version_arg, metavar="V",
                   help="version resource: file version, as 1.2.3.4")
    p.add_argument("--product-version", type=version_arg, metavar="V",
                   help="version resource: product version")
    p.add_argument("--company", metavar="TEXT",
                   help="version resource: company name")
    p.add_argument("--product-name", metavar="TEXT",
                   help="version resource: product name")
    p.add_argument("--description", metavar="TEXT",
                   help="version resource: file description")


def parse_args(argv):
    ap = argparse.ArgumentParser(
        prog="kx4pack",
        description="Write, list, verify and unpack the package appended "
                    "to kx4.exe.")
    sub = ap.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    b = sub.add_parser("build", help="append a package made from a folder")
    b.add_argument("--exe", required=True, help="the runtime executable")
    b.add_argument("--from", dest="folder", required=True, metavar="FOLDER",
                   help="folder whose files become the entries")
    b.add_argument("--manifest", help="JSON file of entry attributes")
    b.add_argument("--time", type=int, metavar="MS",
                   help="give every entry this time (ms since 1970) for "
                        "reproducible output")
    b.add_argument("--replace", action="store_true",
                   help="strip a package the executable already has")
    b.add_argument("--lower", action="store_true",
                   help="compile .js and .ts entries to ECMAScript 5.1")
    b.add_argument("--node-modules", metavar="DIR",
                   help="with --lower: the node_modules folder of the npm "
                        "packages the application imports (default: the "
                        "one in FOLDER)")
    add_stamp_options(b)
    b.add_argument("-o", dest="output", required=True, metavar="OUT",
                   help="packaged executable to write")
    b.set_defaults(run=cmd_build)

    r = sub.add_parser("resources", help="set the icon and version of an "
                                         "executable without a package")
    r.add_argument("--exe", required=True, help="the runtime executable")
    add_stamp_options(r)
    r.add_argument("-o", dest="output", required=True, metavar="OUT",
                   help="executable to write")
    r.set_defaults(run=cmd_resources)

    ls = sub.add_parser("list", help="print the package frame and entries")
    ls.add_argument("file")
    ls.set_defaults(run=cmd_list)

    v = sub.add_parser("verify", help="check the package completely")
    v.add_argument("file")
    v.set_defaults(run=cmd_verify)

    x = sub.add_parser("extract", help="write one entry's content")
    x.add_argument("file")
    x.add_argument("name", help="entry name (non-ASCII as UTF-8)")
    x.add_argument("-o", dest="output", metavar="FILE",
                   help="write here instead of standard output")
    x.set_defaults(run=cmd_extract)
    args = ap.parse_args(argv)
    if getattr(args, "time", None) is not None and args.time < 0:
        ap.error("--time must not be negative")
    return args


def main(argv=None) -> int:
    args = parse_args(argv)
    try:
        return args.run(args)
    except PackageError as exc:
        print("kx4pack: %s: %s" % (args.command, exc), file=sys.stderr)
        return 1
    except OSError as exc:
        where = " (%s)" % exc.filename if exc.filename else ""
        print("kx4pack: %s: %s%s" % (args.command, exc.strerror or exc, where),
              file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
