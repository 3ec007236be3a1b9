#!/usr/bin/python3
"""What an installation puts in place: `cmake --install` of the build into a
scratch DESTDIR, once per prefix, and every file checked with the tool its
users would meet it with (desktop-file-validate, mandoc, the programs
themselves); the icon decoded and compared with the program's XPM. And the
Debian package of the build (`Package`), made by CPack as `make deb` makes
it, checked by lintian.

usage: install_test.py --build DIR --source DIR --version X.Y.Z [unittest options]
"""
import argparse
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
BUS_NAME = "org.tessarin.ole.C6B4AC18C01EA4F9290517D8A0FC52C5D"

EXPECTED = [
    "bin/veltrax",
    "bin/tessarin",
    "bin/tessarin-ctl",
    "share/dbus-1/services/%s.service" % BUS_NAME,
    "share/applications/tessarin.desktop",
    "share/icons/hicolor/32x32/apps/tessarin.png",
    "share/icons/hicolor/64x64/apps/tessarin.png",
    "share/icons/hicolor/128x128/apps/tessarin.png",
    "share/man/man1/veltrax.1.gz",
    "share/man/man1/tessarin.1.gz",
    "share/man/man1/tessarin-ctl.1.gz",
    "share/veltrax/samples/welcome.ans",
    "share/veltrax/samples/avatar.avt",
    "share/veltrax/samples/board.pcb",
    "share/veltrax/samples/board.bbs",
    "share/doc/veltrax-tessarin/copyright",
    "share/doc/veltrax-tessarin/changelog.gz",
]


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA PNG without filters."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "CRC of " + kind.decode()
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour, _, _, _ = ihdr
    assert (depth, colour) == (8, 6), "8-bit RGBA"
    raw = zlib.decompress(idat)
    stride = 1 + 4 * w
    rows = []
    for y in range(h):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "no filter"
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(w)])
    return w, h, rows


def read_xpm(path):
    """Rows of (r, g, b, a) of the program's icon, from its XPM source."""
    with open(path) as f:
        strings = re.findall(r'"([^"]*)"', re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S))
    w, h, ncolours, cpp = map(int, strings[0].split())
    colours = {}
    for line in strings[1:1 + ncolours]:
        key, value = line[:cpp], line[cpp:].split()[-1]
        colours[key] = (0, 0, 0, 0) if value == "None" else tuple(bytes.fromhex(value[1:])) + (255,)
    return [[colours[row[x * cpp:(x + 1) * cpp]] for x in range(w)] for row in strings[1 + ncolours:1 + ncolours + h]]


class Installed(unittest.TestCase):
    prefix = "/usr"

    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp()
        p = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", cls.prefix],
                           env=dict(os.environ, DESTDIR=cls.destdir), capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
        assert p.returncode == 0, p.stdout + p.stderr
        cls.root = cls.destdir + cls.prefix

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def test_every_file_is_in_place_and_nothing_lands_outside_the_prefix(self):
        found = []
        for top, _, files in os.walk(self.destdir):
            found += [os.path.relpath(os.path.join(top, f), self.root) for f in files]
        self.assertEqual(sorted(found), sorted(EXPECTED))
        for prog in ("veltrax", "tessarin", "tessarin-ctl"):
            self.assertTrue(os.access(self.path("bin/" + prog), os.X_OK), prog)

    def test_the_service_file_starts_the_installed_tessarin(self):
        with open(self.path("share/dbus-1/services/%s.service" % BUS_NAME)) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[D-BUS Service]")
        self.assertIn("Name=" + BUS_NAME, lines)
        self.assertIn("Exec=%s/bin/tessarin" % self.prefix, lines)

    def test_the_desktop_entry_validates(self):
        entry = self.path("share/applications/tessarin.desktop")
        p = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))
        with open(entry) as f:
            text = f.read()
        self.assertIn("Exec=tessarin\n", text)
        self.assertIn("Icon=tessarin\n", text)

    def test_the_manual_pages_are_clean(self):
        for page in ("veltrax", "tessarin", "tessarin-ctl"):
            with self.subTest(page=page):
                with gzip.open(self.path("share/man/man1/%s.1.gz" % page), "rb") as f:
                    text = f.read()
                p = subprocess.run(["mandoc", "-T", "lint", "-W", "warning"], input=text, capture_output=True)
                # mandoc's own index of the system's pages is not ours to judge.
                found = [l for l in p.stdout.decode().splitlines() + p.stderr.decode().splitlines()
                         if "mandoc.db" not in l]
                self.assertEqual(found, [])
                self.assertIn(b".Nm " + page.encode(), text)

    def test_every_option_of_the_help_is_in_the_manual_page(self):
        # An option a program offers is in its page, written as mdoc's Fl Fl.
        for prog in ("veltrax", "tessarin", "tessarin-ctl"):
            with self.subTest(prog=prog):
                p = subprocess.run([self.path("bin/" + prog), "--help"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 0)
                options = set(re.findall(r"(?<![\w-])--([a-z][a-z-]*)", p.stdout))
                self.assertTrue(options)
                with gzip.open(self.path("share/man/man1/%s.1.gz" % prog), "rt") as f:
                    page = f.read()
                missing = [o for o in sorted(options) if not re.search(r"Fl Fl %s\b" % re.escape(o), page)]
                self.assertEqual(missing, [])

    def test_the_icon_is_the_programs_xpm(self):
        xpm = read_xpm(os.path.join(ARGS.source, "calc_server/resources/tessarin_icon.xpm"))
        for size in (32, 64, 128):
            with self.subTest(size=size):
                w, h, rows = read_png(self.path("share/icons/hicolor/%dx%d/apps/tessarin.png" % (size, size)))
                self.assertEqual((w, h), (size, size))
                k = size // 32
                for y in range(size):
                    for x in range(size):
                        self.assertEqual(rows[y][x], xpm[y // k][x // k], (x, y))
        # The icon has transparent and opaque parts.
        flat = [p[3] for row in xpm for p in row]
        self.assertIn(0, flat)
        self.assertIn(255, flat)

    def test_each_program_tells_its_version(self):
        for prog in ("veltrax", "tessarin", "tessarin-ctl"):
            with self.subTest(prog=prog):
                p = subprocess.run([self.path("bin/" + prog), "--version"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "%s %s\n" % (prog, ARGS.version), ""))

    def test_the_samples_are_the_projects(self):
        for name in ("welcome.ans", "avatar.avt", "board.pcb", "board.bbs"):
            with open(self.path("share/veltrax/samples/" + name), "rb") as a, \
                    open(os.path.join(ARGS.source, "samples", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


class InstalledElsewhere(Installed):
    """Another prefix: the registration follows it."""
    prefix = "/opt/calc"


class Package(unittest.TestCase):
    """The .deb, as make deb makes it: lintian finds no error and no warning."""

    def test_lintian_is_clean(self):
        with tempfile.TemporaryDirectory() as out:
            p = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
                                "-B", out], cwd=out, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            debs = glob.glob(os.path.join(out, "*.deb"))
            self.assertEqual(len(debs), 1, debs)
            p = subprocess.run(["lintian", "--fail-on", "error,warning", debs[0]], capture_output=True,
                               text=True, stdin=subprocess.DEVNULL)
            tags = [l for l in p.stdout.splitlines() if re.match(r"[EW]: ", l)]
            self.assertEqual((p.returncode, tags), (0, []), p.stdout + p.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
