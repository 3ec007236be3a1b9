#!/usr/bin/python3
"""Animated GIFs (--gif) and videos (--video) read back by independent tools.

Pillow decodes the GIF: its frames, their delays summing to the playback's
time (the recording's last event of the same run) within 10 ms, and its last
frame equal to the .png screenshot of the same run pixel for pixel; a blink
fixture blinking at the VGA's rate; mono and iCE colours. gifsicle checks
the file and optimises it for the size comparison. ffprobe reads the video's
codec, pixel format and duration; its last frame, taken by ffmpeg, is close to
the .png (PSNR). Failures: bad paths, a full device, no ffmpeg, a signal.

Usage: program_gif_test.py VELTRAX SAMPLES_DIR CORPUS_DIR [unittest args]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageSequence

VELTRAX = SAMPLES = CORPUS = None
HANG_GUARD = 120.0  # seconds; only a hang ever reaches it
BLINK_HALF_MS = 228.29  # 16 frames of the VGA's 70.086 Hz
SLOT_MS = 20
LOOP_HOLD_MS = 3000

# (file, options, rate): scrolls, 50 rows, a SAUCE with iCE colours, blink,
# mono, each format.
CASES = [
    ("{samples}/welcome.ans", [], "19200"),
    ("{samples}/avatar.avt", [], "9600"),
    ("{samples}/board.pcb", ["--mono"], "19200"),
    ("{corpus}/ansi/imgtm__RA-ROUTE.ANS", [], "19200"),
    ("{corpus}/ansi/imgtm__RA-ROUTE.ANS", ["--rows", "50"], "19200"),
    ("{corpus}/ansi/retrotxt__ZII-RTXT.ans", [], "19200"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", [], "2400"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", ["--ice"], "2400"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", ["--mono"], "2400"),
    ("{corpus}/avatar/icytools__parrot2.avt", [], "19200"),
]


def path_of(name):
    return name.format(samples=SAMPLES, corpus=CORPUS)


def run(args, cwd=None, env=None):
    proc = subprocess.run([VELTRAX] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          cwd=cwd, env=env, timeout=HANG_GUARD, start_new_session=True)
    return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")


def cast_end_ms(cast):
    with open(cast, encoding="utf-8") as f:
        return json.loads(f.read().splitlines()[-1])[0] * 1000


def frames(gif):
    """[(shown from ms, duration ms, RGB picture)] of every frame."""
    out, at = [], 0
    with Image.open(gif) as im:
        for frame in ImageSequence.Iterator(im):
            duration = frame.info.get("duration", 0)
            out.append((at, duration, frame.convert("RGB")))
            at += duration
    return out


def has_read(pid, path):
    """Whether process `pid` holds `path` open at an offset past 0."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fd_dir):
            if os.path.realpath(os.path.join(fd_dir, fd)) == os.path.realpath(path):
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    if int(f.readline().split()[1]) > 0:
                        return True
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


def psnr(a, b):
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"],
                          capture_output=True, text=True, timeout=HANG_GUARD)
    found = re.search(r"average:(inf|[0-9.]+)", proc.stderr)
    assert found, proc.stderr
    return float(found.group(1))


def ffprobe(video):
    proc = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format=duration:stream=codec_name,pix_fmt,width,height,r_frame_rate",
                           "-of", "json", video], capture_output=True, text=True, check=True, timeout=HANG_GUARD)
    info = json.loads(proc.stdout)
    return info["streams"][0], float(info["format"]["duration"])


def last_video_frame(video, png, size):
    """The video's last frame as a PNG the size of the screenshot (the video
    doubles every pixel)."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-sseof", "-0.2", "-i", video, "-vf",
                    "scale=%d:%d:flags=area+full_chroma_int" % size, "-update", "1", png],
                   check=True, timeout=HANG_GUARD)


class GifFrames(unittest.TestCase):
    def make(self, tmp, name, options, rate, loop=False):
        gif, png, cast = (os.path.join(tmp, n) for n in ("x.gif", "x.png", "x.cast"))
        args = ["--virtual", "--gif", gif, "--screenshot", png, "--cast", cast] + options
        code, out, err = run(args + (["--loop"] if loop else []) + [path_of(name), rate])
        self.assertEqual((code, err), (0, ""))
        return gif, png, cast

    def test_each_file(self):
        for name, options, rate in CASES:
            with self.subTest(name=os.path.basename(name), options=options), \
                    tempfile.TemporaryDirectory() as tmp:
                gif, png, cast = self.make(tmp, name, options, rate)
                seen = frames(gif)
                rows = 50 if "--rows" in options else 25
                with Image.open(gif) as im:
                    self.assertEqual(im.size, (640, rows * 16))
                    self.assertNotIn("loop", im.info)  # plays once
                    colours = len(im.getpalette()) // 3
                self.assertEqual(colours, 4 if "--mono" in options else 16)
                self.assertGreater(len(seen), 5)
                total = seen[-1][0] + seen[-1][1]
                self.assertLessEqual(abs(total - cast_end_ms(cast)), 10)
                with Image.open(png) as shot:
                    self.assertIsNone(ImageChops.difference(seen[-1][2], shot.convert("RGB")).getbbox())
                subprocess.run(["gifsicle", "--info", gif], check=True, capture_output=True)

    def test_loop_holds_the_final_screen(self):
        with tempfile.TemporaryDirectory() as tmp:
            gif, _, cast = self.make(tmp, "{samples}/welcome.ans", [], "19200", loop=True)
            seen = frames(gif)
            with Image.open(gif) as im:
                self.assertEqual(im.info.get("loop"), 0)  # for ever
            self.assertLessEqual(abs(seen[-1][0] + seen[-1][1] - LOOP_HOLD_MS - cast_end_ms(cast)), 10)

    def test_size_against_gifsicle(self):
        with tempfile.TemporaryDirectory() as tmp:
            gif, _, _ = self.make(tmp, "{corpus}/ansi/imgtm__RA-ROUTE.ANS", [], "2400")
            optimised = os.path.join(tmp, "o.gif")
            subprocess.run(["gifsicle", "-O3", gif, "-o", optimised], check=True, timeout=HANG_GUARD)
            ratio = os.path.getsize(gif) / os.path.getsize(optimised)
            self.assertLessEqual(ratio, 1.1)


class GifBlink(unittest.TestCase):
    """Blinking text at 300 baud, then two seconds of dots: the blinking
    cells are hidden and shown every 228 ms; in iCE colours they never hide."""

    def blink_states(self, tmp, options):
        art = os.path.join(tmp, "blink.ans")
        with open(art, "wb") as f:
            f.write(b"\x1b[2J\x1b[5;37;44mBLINK\x1b[0m\r\n" + b"." * 60)
        gif, png = os.path.join(tmp, "b.gif"), os.path.join(tmp, "b.png")
        code, _, err = run(["--virtual", "--gif", gif, "--screenshot", png] + options + [art, "300"])
        self.assertEqual((code, err), (0, ""))
        # The first glyph's cell: its ink shows (two colours) or not.
        states = []
        for at, duration, picture in frames(gif):
            ink = len(picture.crop((0, 0, 8, 16)).getcolors()) > 1
            if not states or states[-1][1] != ink:
                states.append((at, ink))
        with Image.open(png) as shot:
            self.assertIsNone(ImageChops.difference(frames(gif)[-1][2], shot.convert("RGB")).getbbox())
        return states

    def test_blinks_at_the_vga_rate(self):
        with tempfile.TemporaryDirectory() as tmp:
            states = self.blink_states(tmp, [])
        # Shown, hidden, shown, ...: at least 6 changes in two seconds.
        self.assertGreaterEqual(len(states), 8, states)
        self.assertEqual([ink for _, ink in states[:4]], [False, True, False, True])
        changes = [at for at, _ in states[2:-1]]
        for earlier, later in zip(changes, changes[1:]):
            self.assertLessEqual(abs((later - earlier) - BLINK_HALF_MS), SLOT_MS, states)
        self.assertTrue(states[-1][1])  # the final screen shows it, as the .png

    def test_ice_colours_do_not_blink(self):
        with tempfile.TemporaryDirectory() as tmp:
            states = self.blink_states(tmp, ["--ice"])
        self.assertEqual([ink for _, ink in states], [False, True])


class GifErrors(unittest.TestCase):
    """Checked before playback: no banner, exit 1, one line; written whole or
    not at all."""

    def test_paths(self):
        with tempfile.TemporaryDirectory() as tmp:
            welcome = os.path.join(SAMPLES, "welcome.ans")
            cases = [
                # (options, exit code, in stderr)
                (["--gif", os.path.join(tmp, "no/such/x.gif")], 1, "cannot save the GIF: "),
                (["--gif", tmp], 1, "cannot save the GIF: "),
                (["--video", os.path.join(tmp, "no/such/x.mp4")], 1, "cannot save the video: "),
                (["--video", os.path.join(tmp, "x.avi")], 2, "--video needs a file name ending in .mp4 or .webm"),
            ]
            for options, want_code, want_err in cases:
                with self.subTest(options=options):
                    code, out, err = run(["--virtual"] + options + [welcome, "19200"])
                    self.assertEqual(code, want_code)
                    self.assertIn(want_err, err)
                    self.assertNotIn("VELTRAX", out)
            self.assertEqual(os.listdir(tmp), [])

    def test_full_device(self):
        # A video's name says its format: a link with that ending names the device.
        welcome = os.path.join(SAMPLES, "welcome.ans")
        with tempfile.TemporaryDirectory() as tmp:
            for option, ending in (("--gif", "gif"), ("--video", "mp4"), ("--video", "webm")):
                with self.subTest(option=option, ending=ending):
                    full = os.path.join(tmp, "full." + ending)
                    os.symlink("/dev/full", full)
                    code, out, err = run(["--virtual", option, full, welcome, "19200"])
                    self.assertEqual(code, 1)
                    self.assertIn("VELTRAX", out)
                    self.assertRegex(err, r"^veltrax: cannot save the (GIF|video): .*full\.%s: "
                                          r"No space left on device\n$" % ending)

    def test_a_run_that_did_not_play_keeps_the_old_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            gif = os.path.join(tmp, "old.gif")
            with open(gif, "wb") as f:
                f.write(b"old")
            code, out, _ = run(["--virtual", "--gif", gif, os.path.join(tmp, "missing.ans")])
            self.assertEqual(code, 1)
            self.assertIn("Cannot open specified file.", out)
            with open(gif, "rb") as f:
                self.assertEqual(f.read(), b"old")
            self.assertEqual(os.listdir(tmp), ["old.gif"])

    def test_no_ffmpeg(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, PATH=tmp)
            code, out, err = run(["--virtual", "--video", os.path.join(tmp, "x.mp4"),
                                  os.path.join(SAMPLES, "welcome.ans")], env=env)
            self.assertEqual(code, 1)
            self.assertEqual(err, "veltrax: --video needs the ffmpeg program, which is not installed "
                                  "(Debian package ffmpeg)\n")
            self.assertNotIn("VELTRAX", out)
            self.assertEqual(os.listdir(tmp), [])


    def test_ffmpeg_that_fails(self):
        # An ffmpeg that cannot make the video: its last line says why.
        with tempfile.TemporaryDirectory() as tmp:
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            fake = os.path.join(bin_dir, "ffmpeg")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'Unknown encoder libx264' >&2\nexit 1\n")
            os.chmod(fake, 0o755)
            video = os.path.join(tmp, "x.mp4")
            code, out, err = run(["--virtual", "--video", video, os.path.join(SAMPLES, "welcome.ans"), "19200"],
                                 env=dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin"))
            self.assertEqual(code, 1)
            self.assertIn("VELTRAX", out)
            self.assertEqual(err, "veltrax: cannot save the video: %s: ffmpeg could not make the video: "
                                  "Unknown encoder libx264\n" % video)
            self.assertEqual(os.listdir(tmp), ["bin"])


class GifSignalled(unittest.TestCase):
    """A signal in the middle of a playback on the real clock: the process
    dies of it, and the GIF and the video keep what was played."""

    def test_signal_keeps_what_was_played(self):
        long = path_of("{corpus}/ansi/imgtm__RA-ROUTE.ANS")
        with tempfile.TemporaryDirectory() as tmp:
            gif, video = os.path.join(tmp, "s.gif"), os.path.join(tmp, "s.mp4")
            # On a busy machine the program's own measure of its drawing
            # speed may find it too slow for the rate and end before it
            # plays (exit 1): that run is started again, up to five times.
            for attempt in range(5):
                proc = subprocess.Popen([VELTRAX, "--gif", gif, "--video", video, long, "2400"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        start_new_session=True)
                self.addCleanup(proc.stdout.close)
                out = b""
                while b"VELTRAX" not in out:
                    chunk = proc.stdout.read1(4096)
                    self.assertTrue(chunk, "no banner")
                    out += chunk
                # Playback begins with the file's first read; from there it plays
                # for two seconds, what the files are to keep.
                deadline = time.monotonic() + HANG_GUARD
                while not has_read(proc.pid, long) and proc.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "playback never began")
                    time.sleep(0.01)
                if proc.poll() is None:
                    break
                out += proc.stdout.read()
                self.assertEqual(proc.returncode, 1, "veltrax ended before it played: %r" % out)
                print("GifSignalled: veltrax ended before it played (%r); again" % out[-200:], file=sys.stderr)
            self.assertIsNone(proc.poll(), "veltrax ended before it played, five times: %r" % out)
            time.sleep(2.0)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=HANG_GUARD), -signal.SIGTERM)
            seen = frames(gif)
            self.assertGreater(len(seen), 3)
            total = seen[-1][0] + seen[-1][1]
            self.assertGreater(total, 1000)
            self.assertLess(total, 60000)
            _, duration = ffprobe(video)
            self.assertLessEqual(abs(duration * 1000 - total), 1000 / 30 + 10)
            self.assertEqual(sorted(os.listdir(tmp)), ["s.gif", "s.mp4"])


class GifMemory(unittest.TestCase):
    """Memory stays bounded whatever the playback's length."""

    def peak_kb(self, tmp, art, option, out):
        child = subprocess.Popen([VELTRAX, "--virtual", option, out, art, "19200"], cwd=tmp,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        _, status, usage = os.wait4(child.pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        return usage.ru_maxrss

    def test_a_long_playback_takes_little_memory(self):
        linked = subprocess.run(["ldd", VELTRAX], capture_output=True, text=True).stdout
        if "libasan" in linked:
            self.skipTest("the sanitizers' shadow memory is not the program's")
        with tempfile.TemporaryDirectory() as tmp:
            short, long = os.path.join(tmp, "short.ans"), os.path.join(tmp, "long.ans")
            for path, lines in ((short, 500), (long, 40000)):
                with open(path, "wb") as f:
                    f.write(b"".join(b"\x1b[3%dm%c\r\n" % (i % 8, 65 + i % 26) for i in range(lines)))
            small = self.peak_kb(tmp, short, "--gif", "x.gif")
            large = self.peak_kb(tmp, long, "--gif", "x.gif")
            # 40,000 scrolls of the whole screen: a GIF of megabytes.
            self.assertGreater(os.path.getsize(os.path.join(tmp, "x.gif")), 2 << 20)
            self.assertLess(large - small, 2048, "peak memory in KB: %d against %d" % (large, small))


class Video(unittest.TestCase):
    def test_mp4_and_webm(self):
        cases = [
            # (file, options, rate, ending, codec)
            ("{samples}/welcome.ans", [], "19200", "mp4", "h264"),
            ("{corpus}/pcboard/retrotxt__BLINK.PCB", [], "9600", "mp4", "h264"),
            ("{samples}/board.pcb", ["--mono"], "19200", "webm", "vp9"),
        ]
        for name, options, rate, ending, codec in cases:
            with self.subTest(name=os.path.basename(name), ending=ending), tempfile.TemporaryDirectory() as tmp:
                video, png, cast, last = (os.path.join(tmp, n) for n in
                                          ("x." + ending, "x.png", "x.cast", "last.png"))
                code, _, err = run(["--virtual", "--video", video, "--screenshot", png, "--cast", cast] +
                                   options + [path_of(name), rate])
                self.assertEqual((code, err), (0, ""))
                stream, duration = ffprobe(video)
                self.assertEqual((stream["codec_name"], stream["pix_fmt"], stream["r_frame_rate"]),
                                 (codec, "yuv420p", "30/1"))
                self.assertEqual((stream["width"], stream["height"]), (1280, 800))
                self.assertLessEqual(abs(duration * 1000 - cast_end_ms(cast)), 1000 / 30 + 1)
                last_video_frame(video, last, (640, 400))
                self.assertGreaterEqual(psnr(last, png), 40.0)


if __name__ == "__main__":
    VELTRAX, SAMPLES, CORPUS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
