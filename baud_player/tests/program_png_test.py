#!/usr/bin/python3
"""The .png screenshots against libansilove's pictures of the same screens.

Every sample and corpus file is played with --virtual in each style (colour
with blink, iCE, mono, 43 and 50 rows, --whole, and all at once); each run
saves a .png and, in a second run, a .bin of the same screen, which
ansilove-shot draws with libansilove. Pillow decodes both: the pixels must be
the same (the PNG bytes may differ). Then the PNG is checked as a file:
Pillow's verify, its size, its palette of 16 colours.

Usage: program_png_test.py VELTRAX ANSILOVE_SHOT SAMPLES_DIR CORPUS_DIR [unittest args]
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

VELTRAX = ANSILOVE_SHOT = SAMPLES = CORPUS = None
HANG_GUARD = 120.0  # seconds; only a hang ever reaches it
WORKERS = 4

# (name, veltrax options, ansilove-shot options). Without --ice, --blink keeps
# a file's SAUCE record from turning iCE colours on.
STYLES = [
    ("colour", ["--blink"], []),
    ("ice", ["--ice"], ["--ice"]),
    ("mono", ["--mono", "--blink"], ["--mono"]),
    ("rows43", ["--rows", "43", "--blink"], []),
    ("rows50", ["--rows", "50", "--ice"], ["--ice"]),
    ("whole", ["--whole", "--blink"], []),
    ("all", ["--whole", "--mono", "--ice", "--rows", "50"], ["--mono", "--ice"]),
]


def display_files():
    files = []
    for root in (SAMPLES, CORPUS):
        for folder, _, names in os.walk(root):
            files += [os.path.join(folder, n) for n in names if not n.endswith(".md") and "." in n]
    return sorted(files)


def run(args):
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG_GUARD)
    if proc.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (" ".join(args), proc.returncode, proc.stderr.decode()))


def compare(work, index, path, style):
    name, options, reference_options = style
    base = os.path.join(work, "%d-%s" % (index, name))
    run([VELTRAX, "--virtual", *options, "--screenshot", base + ".png", path, "19200"])
    run([VELTRAX, "--virtual", *options, "--screenshot", base + ".bin", path, "19200"])
    run([ANSILOVE_SHOT, base + ".bin", base + "-ansilove.png", *reference_options])
    with Image.open(base + ".png") as ours, Image.open(base + "-ansilove.png") as theirs:
        if ours.size != theirs.size:
            return "%s %s: %s, libansilove %s" % (path, name, ours.size, theirs.size)
        a, b = ours.convert("RGB").tobytes(), theirs.convert("RGB").tobytes()
        if a != b:
            first = next(i for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]) // 3
            return "%s %s: pixel (%d, %d) differs" % (path, name, first % ours.size[0], first // ours.size[0])
    return None


class PngAgainstAnsilove(unittest.TestCase):
    def test_every_file_every_style(self):
        files = display_files()
        self.assertGreater(len(files), 10)
        with tempfile.TemporaryDirectory() as work, \
                concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            jobs = [pool.submit(compare, work, i, path, style)
                    for i, path in enumerate(files) for style in STYLES]
            failures = [f for f in (job.result() for job in jobs) if f]
        self.assertEqual(failures, [])

    def test_the_file(self):
        with tempfile.TemporaryDirectory() as work:
            shot = os.path.join(work, "shot.png")
            run([VELTRAX, "--virtual", "--rows", "43", "--screenshot", shot,
                 os.path.join(SAMPLES, "welcome.ans"), "19200"])
            with Image.open(shot) as image:
                image.verify()
            with Image.open(shot) as image:
                self.assertEqual(image.size, (640, 43 * 16))
                self.assertEqual(image.mode, "P")
                self.assertEqual(len(image.getpalette()), 16 * 3)


if __name__ == "__main__":
    VELTRAX, ANSILOVE_SHOT, SAMPLES, CORPUS = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])
