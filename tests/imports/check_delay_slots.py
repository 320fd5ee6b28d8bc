#!/usr/bin/env python3
"""Checks the delay-import address slots of built Windows programs.

    check_delay_slots.py DIR [--expect FILE=DLL ...]

Every .exe and .dll in DIR is read (PE32 or PE32+). MinGW's linker leaves
the delay-import data directory empty, so the delay descriptors are found
by their shape: attribute word 1, then RVAs of a DLL name ending in .dll,
of its module handle, of its address table and of its name table, all
inside the image. For each function of a descriptor the address slot must
hold the address of code of the image (the thunk that loads the DLL at
the first call); a zero slot is a call to address 0 waiting to happen.
--expect FILE=DLL fails when FILE has no descriptor of DLL, so that the
check cannot pass by finding nothing. Prints a line per program that
delay-loads, exits 0 when every slot is good, 1 otherwise."""

import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "platforms", "win32", "resources"))
import check_resources as kx4res  # noqa: E402  (its PE reader)

IMAGE_SCN_MEM_EXECUTE = 0x20000000
DLL_NAME = re.compile(rb"[A-Za-z0-9_.-]{1,64}\.dll\0", re.I)


class Image(kx4res.PE):
    """kx4res.PE plus the image base, the pointer size and which sections
    hold code."""

    def __init__(self, data):
        super().__init__(data)
        pe = self.u32(0x3C)
        opt = pe + 24
        nsections, = struct.unpack_from("<H", data, pe + 6)
        opt_size, = struct.unpack_from("<H", data, pe + 20)
        if self.kind == "PE32":
            self.pointer, self.base = 4, self.u32(opt + 28)
        else:
            self.pointer = 8
            self.base, = struct.unpack_from("<Q", data, opt + 24)
        self.size_of_image = self.u32(opt + 56)
        table = opt + opt_size
        self.code = [(va, size) for (va, size, _, _), flags in
                     zip(self.sections, (self.u32(table + 40 * i + 36) for i in range(nsections)))
                     if flags & IMAGE_SCN_MEM_EXECUTE]

    def is_code(self, rva):
        return any(va <= rva < va + size for va, size in self.code)

    def pointer_at(self, rva):
        return struct.unpack_from("<I" if self.pointer == 4 else "<Q", self.data,
                                  self.offset(rva, self.pointer))[0]

    def c_string(self, rva):
        try:
            off = self.offset(rva, 1)
        except kx4res.Bad:
            return None
        m = DLL_NAME.match(self.data, off)
        return m.group(0)[:-1].decode().lower() if m else None

    def descriptors(self):
        """(dll, iat_rva, int_rva) of each delay descriptor."""
        inside = lambda rva: 0 < rva < self.size_of_image  # noqa: E731
        for va, _, rawptr, rawsize in self.sections:
            for off in range(rawptr, rawptr + rawsize - 31, 4):
                attrs, name, hmod, iat, names = struct.unpack_from("<IIIII", self.data, off)
                if attrs == 1 and all(map(inside, (name, hmod, iat, names))):
                    dll = self.c_string(name)
                    if dll:
                        yield dll, iat, names

    def slots(self, iat, names):
        """(function, slot value) of each entry of a descriptor's tables."""
        ordinal_flag = 1 << (8 * self.pointer - 1)
        i = 0
        while True:
            entry = self.pointer_at(names + i * self.pointer)
            if entry == 0:
                return
            if entry & ordinal_flag:
                function = "#%d" % (entry & 0xFFFF)
            else:
                off = self.offset(entry + 2, 1)
                function = self.data[off:self.data.index(b"\0", off)].decode(errors="replace")
            yield function, self.pointer_at(iat + i * self.pointer)
            i += 1


def check(path):
    """(dlls found, problems) of one program."""
    with open(path, "rb") as f:
        image = Image(f.read())
    found, problems = {}, []
    for dll, iat, names in image.descriptors():
        count = 0
        for function, slot in image.slots(iat, names):
            count += 1
            if slot == 0:
                problems.append("%s!%s: the slot is zero" % (dll, function))
            elif not image.is_code(slot - image.base):
                problems.append("%s!%s: the slot holds 0x%x, not code of the image" % (dll, function, slot))
        if count == 0:
            problems.append("%s: a descriptor without functions" % dll)
        found[dll] = found.get(dll, 0) + count
    return found, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir")
    parser.add_argument("--expect", action="append", default=[], metavar="FILE=DLL")
    args = parser.parse_args()
    expected = {}
    for e in args.expect:
        name, _, dll = e.partition("=")
        expected.setdefault(name.lower(), set()).add(dll.lower())

    failed = False
    programs = sorted(n for n in os.listdir(args.dir) if n.lower().endswith((".exe", ".dll")))
    for name in programs:
        try:
            found, problems = check(os.path.join(args.dir, name))
        except (kx4res.Bad, struct.error, ValueError) as e:
            found, problems = {}, ["unreadable: %s" % e]
        problems += ["no delay descriptor of %s" % dll
                     for dll in sorted(expected.pop(name.lower(), set()) - set(found))]
        if found or problems:
            print("%s: %s" % (name, ", ".join("%s %d slots" % kv for kv in sorted(found.items())) or "-"))
        for p in problems:
            print("  WRONG: " + p)
        failed |= bool(problems)
    for name in sorted(expected):
        print("%s: not built" % name)
        failed = True
    print("delay slots: %s" % ("WRONG" if failed else "all good"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
