#!/usr/bin/env python3
"""Icon and version of a packaged executable, under wine:

    stamp_test.py KX4_EXE KX4PACK_EXE VERSION_PROBE_EXE

kx4pack.py (which runs kx4pack.exe under wine for the resources) and
kx4pack.exe build the same application with a custom icon and a version;
the results must be the same bytes, pass the resource checker, read back
through the system's version and icon functions, keep their package and
run.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
KX4PACK = os.path.join(TOP, "tools", "kx4pack.py")
WINE_RUN = os.path.join(TOP, "tools", "wine-run.sh")
CHECKER = os.path.join(TOP, "platforms", "win32", "resources", "check_resources.py")
KX4_EXE = KX4PACK_EXE = PROBE = None
TIME = "1234567890000"

VERSION_ARGS = ["--file-version", "1.2.3.4", "--product-version", "2.5",
                "--company", "Example Power", "--product-name", "Power Agent",
                "--description", "UPS agent \u00e9t\u00e9"]
VERSION_STRINGS = {"FileVersion": "1.2.3.4", "ProductVersion": "2.5.0.0",
                   "CompanyName": "Example Power", "ProductName": "Power Agent",
                   "FileDescription": "UPS agent \u00e9t\u00e9"}


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, **kw)


class StampTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kx4stamp-")
        cls.icon = os.path.join(cls.tmp, "agent.ico")
        subprocess.run([sys.executable, os.path.join(HERE, "make_icon.py"), cls.icon], check=True)
        cls.app = os.path.join(cls.tmp, "app")
        os.makedirs(os.path.join(cls.app, "scripts"))
        with open(os.path.join(cls.app, "scripts", "autorun.js"), "w") as f:
            f.write("System.print('agent ran from ' + System.package.afs.pos);\nSystem.exit(7);\n")
        # kx4pack.py runs kx4pack.exe through the tests' wine session.
        cls.env = dict(os.environ, KX4_WINE=WINE_RUN, KX4PACK_EXE=KX4PACK_EXE)
        cls.py_out = os.path.join(cls.tmp, "py.exe")
        cls.py = run([sys.executable, KX4PACK, "build", "--exe", KX4_EXE, "--from", cls.app,
                      "--time", TIME, "--icon", cls.icon] + VERSION_ARGS + ["-o", cls.py_out], env=cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_python_tool_sets_icon_and_version(self):
        self.assertEqual(self.py.returncode, 0, self.py.stderr)
        r = run([sys.executable, CHECKER, self.py_out, "--icon", self.icon] +
                ["--version=%s=%s" % kv for kv in VERSION_STRINGS.items()])
        self.assertEqual(r.returncode, 0, r.stdout)
        r = run([sys.executable, KX4PACK, "verify", self.py_out])
        self.assertEqual((r.returncode, r.stdout), (0, b"ok: 1 entries\n"), r.stderr)

    def test_native_tool_writes_the_same_bytes(self):
        out = os.path.join(self.tmp, "native.exe")
        r = run([WINE_RUN, KX4PACK_EXE, "build", "--exe", KX4_EXE, "--from", self.app, "--time", TIME,
                 "--icon", self.icon] + VERSION_ARGS + ["-o", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as a, open(self.py_out, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_system_reads_version_and_icon(self):
        r = run([WINE_RUN, PROBE, self.py_out])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(lines, ["fixed 1.2.3.4 2.5.0.0"] +
                         ["%s=%s" % (k, VERSION_STRINGS[k]) for k in
                          ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion")] +
                         ["icon 16: 16x16", "icon 32: 32x32", "icon 48: 48x48", "icon 256: 256x256"])

    def test_packaged_app_with_custom_icon_runs(self):
        with open(KX4_EXE, "rb") as f:
            plain = len(f.read())
        r = run([WINE_RUN, self.py_out])
        self.assertEqual(r.returncode, 7, r.stderr)
        pos = int(r.stdout.decode().split()[-1])
        self.assertNotEqual(pos, plain)   # the image grew by the icon
        with open(self.py_out, "rb") as f:
            self.assertEqual(pos + int.from_bytes(f.read()[-4:], "big"), os.path.getsize(self.py_out))

    def test_version_alone_keeps_the_icons(self):
        out = os.path.join(self.tmp, "version_only.exe")
        r = run([sys.executable, KX4PACK, "build", "--exe", KX4_EXE, "--from", self.app, "--time", TIME,
                 "--company", "Example Power", "-o", out], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run([sys.executable, CHECKER, out, "--version", "CompanyName=Example Power"])
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_refusals(self):
        bad_icon = os.path.join(self.tmp, "bad.ico")
        with open(bad_icon, "wb") as f:
            f.write(b"\0\0\2\0\1\0")   # a cursor file's header
        out = os.path.join(self.tmp, "x.exe")
        common = ["build", "--exe", KX4_EXE, "--from", self.app, "-o", out]
        cases = [
            ("not an icon", common + ["--icon", bad_icon], 1, "is not an icon file: no icon header"),
            ("no such icon", common + ["--icon", bad_icon + ".missing"], 1, "cannot read"),
            ("version with five parts", common + ["--file-version", "1.2.3.4.5"], 2, "invalid version '1.2.3.4.5'"),
            ("version part too large", common + ["--product-version", "65536"], 2, "invalid version '65536'"),
            ("resources of a packaged file", ["resources", "--exe", self.py_out, "--company", "x", "-o", out], 1,
             "has a package: set the resources with build"),
        ]
        for label, argv, code, message in cases:
            for tool in ("py", "exe"):
                with self.subTest(label, tool=tool):
                    cmd = ([sys.executable, KX4PACK] if tool == "py" else [WINE_RUN, KX4PACK_EXE]) + argv
                    r = run(cmd, env=self.env)
                    self.assertEqual(r.returncode, code, r.stderr)
                    self.assertIn(message, r.stderr.decode("utf-8", "replace"))


if __name__ == "__main__":
    KX4_EXE, KX4PACK_EXE, PROBE = (os.path.abspath(p) for p in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1])
