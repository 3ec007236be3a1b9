#!/usr/bin/python3
"""Recordings (--cast) read back by real players.

`asciinema cat FILE.cast` fed to pyte, and the cast played into xterm.js
(@xterm/headless in node), must give the screen that the same run saves with
--screenshot x.bin, cell by cell: glyph and colours (and blink in xterm.js,
which pyte does not keep). Also: the header, the same file giving the same
recording, failures to save, a recording on the host's real clock, one
made while a terminal smaller than the screen showed the playback, and one
that a signal ends.

Usage: program_cast_test.py VELTRAX SAMPLES_DIR CORPUS_DIR NODE_MODULES [unittest args]
NODE_MODULES holds @xterm/headless; the xterm.js group needs it.
"""
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_pty_test as pty_test  # noqa: E402  (glyphs, palette, runs of veltrax)
from program_pty_test import PALETTE, glyph, read_bytes, run_detached  # noqa: E402

SAMPLES = CORPUS = NODE_MODULES = None
XTERM_SCREEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cast_xterm_screen.js")
CHAR_RATE_OF = {"300": 30, "2400": 240, "9600": 960, "19200": 1920}

# (file, options, rate): each sample, and corpus files that scroll (94 rows),
# carry a SAUCE title and iCE colours, blink, and come in each other format.
CASES = [
    ("{samples}/welcome.ans", [], "19200"),
    ("{samples}/avatar.avt", [], "9600"),
    ("{samples}/board.pcb", [], "19200"),
    ("{samples}/board.bbs", [], "19200"),
    ("{corpus}/ansi/imgtm__RA-ROUTE.ANS", [], "19200"),
    ("{corpus}/ansi/imgtm__RA-ROUTE.ANS", ["--rows", "50"], "19200"),
    ("{corpus}/ansi/retrotxt__ZII-RTXT.ans", [], "19200"),
    ("{corpus}/ansi/retrotxt__ZII-RTXT.ans", ["--blink"], "19200"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", [], "19200"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", ["--ice"], "19200"),
    ("{corpus}/avatar/icytools__parrot2.avt", [], "19200"),
    ("{corpus}/ascii/imgtm__AVE-AMI1.ASC", [], "19200"),
    ("{corpus}/ansi/proboard__GOODBYE.ANS", [], "2400"),
    ("{samples}/board.pcb", ["--mono"], "19200"),
    ("{corpus}/pcboard/retrotxt__BLINK.PCB", ["--mono"], "19200"),
]


def path_of(name):
    return name.format(samples=SAMPLES, corpus=CORPUS)


def record(tmp, name, options=(), rate="19200", virtual=True):
    """Plays NAME with --cast and --screenshot .bin; returns (cast, bin, header)."""
    n = len(os.listdir(tmp))
    cast, shot = os.path.join(tmp, "rec%d.cast" % n), os.path.join(tmp, "rec%d.bin" % n)
    args = (["--virtual"] if virtual else []) + list(options)
    code, out, err = run_detached(args + ["--cast", cast, "--screenshot", shot, name, rate])
    if code != 0:
        raise AssertionError("veltrax %s: exit %d: %s" % (name, code, out + err))
    with open(cast, encoding="utf-8") as f:
        header = json.loads(f.readline())
    return cast, shot, header


def has_read(pid, path):
    """Process pid has read from its open file path (its offset moved)."""
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            if os.path.realpath("/proc/%d/fd/%s" % (pid, fd)) == os.path.realpath(path):
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    if int(f.readline().split()[1]) > 0:  # "pos:\t8192"
                        return True
    except (OSError, ValueError):
        pass
    return False


def events(cast):
    with open(cast, encoding="utf-8") as f:
        return [json.loads(line) for line in f.read().splitlines()[1:]]


def asciinema_cat(cast):
    """What `asciinema cat` writes; it insists on a terminal of its own to
    put in raw mode, so it gets a fresh pseudo-terminal, and its output a pipe."""
    master, slave = os.openpty()
    try:
        return subprocess.run(["asciinema", "cat", cast], stdin=slave, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, check=True,
                              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
                              timeout=pty_test.HANG_GUARD).stdout
    finally:
        os.close(slave)
        os.close(master)


def shown_as(attr, ice, mono):
    """(fg, bg, blink, bold, underline, inverse, invisible) of a cell, as the
    host draws it in 24-bit colour, or on the monochrome adapter by
    renditions alone: 70h reverse, 00h nothing, foreground 1 underlined,
    bit 3 bright."""
    blink = bool(attr & 0x80) and not ice
    if mono:
        fg, bg = attr & 0x07, (attr >> 4) & 0x07
        return ("default", "default", blink, bool(attr & 0x08), fg == 1,
                fg == 0 and bg == 7, fg == 0 and bg == 0)
    bg = (attr >> 4) & (0x0F if ice else 0x07)
    return (PALETTE[attr & 0x0F], PALETTE[bg], blink, False, False, False, False)


def expected_cells(shot, ice, mono=False):
    """Rows of (glyph, fg, bg, blink, bold, underline, inverse, invisible)."""
    cells = read_bytes(shot)
    return [[(glyph(cells[r * 160 + 2 * c]),) + shown_as(cells[r * 160 + 2 * c + 1], ice, mono)
             for c in range(80)] for r in range(len(cells) // 160)]


def uses_ice(name, options):
    if "--ice" in options:
        return True
    if "--blink" in options:
        return False
    data = read_bytes(name)
    return data[-128:-121] == b"SAUCE00" and bool(data[-23] & 1)


class CastCase(unittest.TestCase):
    def assert_cells(self, got, want, label):
        mismatches = [(r + 1, c + 1, got[r][c], want[r][c])
                      for r in range(len(want)) for c in range(80) if got[r][c] != want[r][c]]
        self.assertEqual(mismatches[:5], [], "%s: %d cells differ" % (label, len(mismatches)))


class CastScreens(CastCase):
    """The last frame through asciinema and pyte is the screenshot's screen."""

    def test_asciinema_cat_into_pyte(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, options, rate in CASES:
                if "--mono" in options:
                    continue  # renditions pyte keeps differently; xterm.js has them
                with self.subTest(name=name, options=options):
                    name = path_of(name)
                    cast, shot, header = record(tmp, name, options, rate)
                    rows = 50 if "50" in options else 25
                    self.assertEqual((header["width"], header["height"]), (80, rows + 1))
                    screen = pyte.Screen(header["width"], header["height"])
                    pyte.ByteStream(screen).feed(asciinema_cat(cast))
                    got = [[(screen.buffer[r][c].data, screen.buffer[r][c].fg,
                             screen.buffer[r][c].bg) for c in range(80)] for r in range(rows)]
                    want = [[cell[:3] for cell in row] for row in expected_cells(shot, uses_ice(name, options))]
                    self.assert_cells(got, want, name)
                    # The screen is whole: the cursor rests on the line below it.
                    self.assertEqual((screen.cursor.y, screen.cursor.x), (rows, 0))


class CastXterm(CastCase):
    """The same through xterm.js, blink and --mono's renditions included."""

    def test_xterm_headless(self):
        if not os.path.isdir(os.path.join(NODE_MODULES, "@xterm", "headless")):
            self.fail("no @xterm/headless in %s (the build's npm set-up)" % NODE_MODULES)
        env = dict(os.environ, NODE_PATH=NODE_MODULES)
        with tempfile.TemporaryDirectory() as tmp:
            for name, options, rate in CASES:
                with self.subTest(name=name, options=options):
                    name = path_of(name)
                    cast, shot, header = record(tmp, name, options, rate)
                    out = subprocess.check_output(["node", XTERM_SCREEN, cast], env=env,
                                                  timeout=pty_test.HANG_GUARD).decode()
                    lines = out.splitlines()
                    rows = header["height"] - 1
                    got = [[(cell[0], cell[1], cell[2]) + tuple(bool(f) for f in cell[3:])
                            for cell in json.loads(line)] for line in lines[1:1 + rows]]
                    want = expected_cells(shot, uses_ice(name, options), "--mono" in options)
                    self.assert_cells(got, want, name)
                    self.assertEqual(json.loads(lines[0])["cursor"], [rows, 0])


def sauce_record(title):
    """A SAUCE trailer (end-of-file mark, 128-byte record) with TITLE (CP437 bytes)."""
    record = (b"SAUCE00" + title.ljust(35, b" ") + b"author".ljust(20, b" ") + b"group".ljust(20, b" ")
              + b"20261220" + (0).to_bytes(4, "little") + bytes([1, 1]) + (80).to_bytes(2, "little")
              + (25).to_bytes(2, "little") + bytes(4) + bytes([0, 0]) + b"IBM VGA".ljust(22, b"\0"))
    assert len(record) == 128
    return b"\x1a" + record


class CastFile(CastCase):
    """What the file says besides the screen, and when it is not written."""

    def test_header(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "title.ans")
            with open(art, "wb") as f:
                # A title with a quote, a backslash and code page 437 letters.
                f.write(b"\x1b[1;33mHi" + sauce_record(b'Caf\x82 "24" \\ \x9b\xb0'))
            cases = [
                (path_of("{corpus}/ansi/retrotxt__ZII-RTXT.ans"), "2400", "RetroTxt logo (2400 baud)"),
                (art, "300", 'Café "24" \\ ¢░ (300 baud)'),
                (path_of("{samples}/welcome.ans"), None, "welcome.ans (2400 baud)"),  # no record: the name
            ]
            for name, rate, title in cases:
                with self.subTest(name=name):
                    cast = os.path.join(tmp, "h.cast")
                    code, out, err = run_detached(["--virtual", "--cast", cast, name] + ([rate] if rate else []))
                    self.assertEqual((code, err), (0, ""))
                    with open(cast, encoding="utf-8") as f:
                        header = json.loads(f.readline())
                    self.assertEqual(header, {
                        "version": 2, "width": 80, "height": 26, "title": title,
                        "command": "veltrax " + name + (" " + rate if rate else ""),
                        "env": {"TERM": "xterm-256color"}})  # nothing of the moment or the user

    def test_same_file_same_recording(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, rate in (("{corpus}/ansi/imgtm__RA-ROUTE.ANS", "2400"), ("{samples}/avatar.avt", "300")):
                with self.subTest(name=name):
                    first = read_bytes(record(tmp, path_of(name), rate=rate)[0])
                    self.assertEqual(first, read_bytes(record(tmp, path_of(name), rate=rate)[0]))

    def test_event_times(self):
        # At 19200 changes share events (a character takes 0.52 ms); at 2400
        # each character is an event of its own, 4.2 ms after the one before.
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "letters.txt")
            with open(art, "wb") as f:
                f.write(b"ABCDEFGHIJ" * 30)
            for rate in ("19200", "2400"):
                with self.subTest(rate=rate):
                    evs = events(record(tmp, art, rate=rate)[0])
                    times = [t for t, kind, _ in evs]
                    self.assertEqual(times, sorted(times))
                    self.assertEqual({kind for _, kind, _ in evs}, {"o"})
                    letters = [t for t, _, data in evs if re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", data)
                               in [chr(c) for c in range(65, 75)]]
                    if rate == "19200":
                        self.assertLess(len(evs), 300 / 2)
                        self.assertLess(len(letters), 10)  # a letter alone only now and then
                    else:
                        self.assertEqual(len(letters), 300)
                        char_time = 64000 // CHAR_RATE_OF[rate] / 64 / 1000
                        steps = [b - a for a, b in zip(letters, letters[1:])]
                        self.assertLess(max(abs(s - char_time) for s in steps), 0.001)

    def test_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = path_of("{samples}/welcome.ans")
            # A target that cannot be written: known before playback (nothing
            # printed, no banner), or at the end (/dev/full); one line, exit 1.
            for target, before in ((os.path.join(tmp, "no", "such", "x.cast"), True), ("/dev/full", False)):
                with self.subTest(target=target):
                    code, out, err = run_detached(["--virtual", "--cast", target, art, "19200"])
                    self.assertEqual(code, 1)
                    self.assertRegex(err, r"^veltrax: cannot save the recording: %s: [^\n]+\n$" % re.escape(target))
                    self.assertEqual(out == "", before, out)
            self.assertEqual(os.listdir(tmp), [])
            # A run the program ends before it plays leaves the old recording.
            cast = os.path.join(tmp, "kept.cast")
            with open(cast, "w") as f:
                f.write("old")
            for args in ([art, "2401"], [os.path.join(tmp, "missing.ans")]):
                with self.subTest(args=args):
                    code, out, err = run_detached(["--virtual", "--cast", cast] + args)
                    self.assertEqual((code, err), (1, ""))
                    self.assertEqual(read_bytes(cast), b"old")
            self.assertEqual(sorted(os.listdir(tmp)), ["kept.cast"])

    def test_real_clock(self):
        # Without --virtual: the host's clock, the start time in the header.
        # The playback cannot be quicker than its characters' times (a loose
        # lower bound; no upper one on a shared machine).
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "letters.txt")
            with open(art, "wb") as f:
                f.write(b"0123456789" * 48)
            before = time.time()
            cast, shot, header = record(tmp, art, rate="9600", virtual=False)
            self.assertLessEqual(abs(header["timestamp"] - before), 5)
            self.assertEqual(header["env"].get("SHELL"), os.environ.get("SHELL"))
            evs = events(cast)
            self.assertGreater(evs[-1][0], 479 * (64000 // 960 / 64 / 1000) * 0.9)
            screen = pyte.Screen(80, 26)
            pyte.ByteStream(screen).feed(asciinema_cat(cast))
            got = [[(screen.buffer[r][c].data, screen.buffer[r][c].fg, screen.buffer[r][c].bg)
                    for c in range(80)] for r in range(25)]
            self.assert_cells(got, [[cell[:3] for cell in row] for row in expected_cells(shot, False)], art)

    def test_whole_screen_from_a_small_terminal(self):
        # Played in an 80 x 24 terminal that shows part of the screen: the
        # recording still holds all 25 rows, as the screenshot does.
        with tempfile.TemporaryDirectory() as tmp:
            cast, shot = os.path.join(tmp, "t.cast"), os.path.join(tmp, "t.bin")
            run = pty_test.PtyRun(["--cast", cast, "--screenshot", shot,
                                   path_of("{corpus}/ansi/imgtm__RA-ROUTE.ANS"), "19200"], rows=24)
            self.addCleanup(run.close)
            self.assertEqual(run.finish(), 0)
            screen = pyte.Screen(80, 26)
            pyte.ByteStream(screen).feed(asciinema_cat(cast))
            got = [[(screen.buffer[r][c].data, screen.buffer[r][c].fg, screen.buffer[r][c].bg)
                    for c in range(80)] for r in range(25)]
            # The host paints in 16 colours without COLORTERM; the recording in 24-bit.
            self.assert_cells(got, [[cell[:3] for cell in row] for row in expected_cells(shot, False)], "24 rows")


class CastSignalled(pty_test.PtyCase, CastCase):
    """A signal in the middle of a recording on the real clock: the process
    dies of it as without one, and the recording keeps what was played."""

    LONG = "{corpus}/ansi/imgtm__RA-ROUTE.ANS"  # 32 KB: over two minutes at 2400 baud

    def wait_a_second(self, run):
        # The recording's clock starts before the playback draws anything.
        began = time.monotonic()
        self.assert_playback_began(run)
        shown = time.monotonic()
        run.pump_until(lambda r: time.monotonic() > shown + 1.0)
        return time.monotonic() - shown

    def assert_recording_until(self, cast, at_least, at_most):
        """The cast is whole asciicast up to the stop; returns its events."""
        with open(cast, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f.read().splitlines()]
        header, evs = lines[0], lines[1:]
        self.assertEqual((header["version"], header["width"], header["height"]), (2, 80, 26))
        self.assertTrue(all(len(e) == 3 and e[1] == "o" for e in evs))
        times = [e[0] for e in evs]
        self.assertEqual(times, sorted(times))
        # The last event is the stop: after the wait before the signal, before
        # the run ended, and far before the file's end.
        self.assertGreaterEqual(times[-1], at_least)
        self.assertLessEqual(times[-1], at_most)
        self.assertTrue(evs[-1][2].endswith("\x1b[26;1H"), repr(evs[-1][2]))
        return evs

    def test_signal_keeps_the_recording(self):
        ctrl_c = lambda run: os.write(run.master, b"\x03")
        term = lambda run: os.kill(run.pid, signal.SIGTERM)
        cases = [
            # (label, extra options, how the signal comes, the signal, ignored
            # on entry, terminal rows: 25 scrolls the screen up one row at the end)
            ("Ctrl-C", [], ctrl_c, signal.SIGINT, (), 26),
            ("SIGTERM, with the page", ["--html"], term, signal.SIGTERM, (), 26),
            ("SIGTERM, 25 rows", [], term, signal.SIGTERM, (), 25),
            ("SIGHUP ignored, then Ctrl-C", [],
             lambda run: (os.kill(run.pid, signal.SIGHUP), ctrl_c(run)), signal.SIGINT,
             (signal.SIGHUP,), 26),
        ]
        for label, extra, interrupt, sig, ignored, rows in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                cast, page, shot = (os.path.join(tmp, n) for n in ("s.cast", "s.html", "s.bin"))
                options = ["--cast", cast, "--screenshot", shot]
                if "--html" in extra:
                    options += ["--html", page]
                run = self.run_pty(options + [path_of(self.LONG), "2400"], rows=rows,
                                   env={"COLORTERM": "truecolor"}, ignored=ignored)
                waited = self.wait_a_second(run)
                interrupt(run)
                status = run.finish()
                self.assertTrue(os.WIFSIGNALED(status), "status %r" % status)
                self.assertEqual(os.WTERMSIG(status), sig)
                self.assert_terminal_given_back(run, screen_rows=min(25, rows - 1))
                self.assert_recording_until(cast, waited, run.ended - run.started)
                # The screenshot is of the final screen, which the run did not reach.
                self.assertFalse(os.path.exists(shot))
                self.assertEqual(os.path.exists(page), "--html" in extra)
                if "--html" in extra:
                    self.assertIn(b"</html>", read_bytes(page))
                # asciinema's last frame is what the terminal showed, cell by cell.
                screen = pyte.Screen(80, 26)
                pyte.ByteStream(screen).feed(asciinema_cat(cast))
                def cells(s, first):
                    return [[(s.buffer[r][c].data, s.buffer[r][c].fg, s.buffer[r][c].bg)
                             for c in range(80)] for r in range(first, first + rows)]
                self.assertNotEqual("".join(run.screen.display).strip(), "")
                self.assert_cells(cells(screen, 26 - rows), cells(run.screen, 0), label)
                self.assertEqual((screen.cursor.y, screen.cursor.x), (25, 0))

    def test_signal_without_a_terminal(self):
        with tempfile.TemporaryDirectory() as tmp:
            cast = os.path.join(tmp, "d.cast")
            started = time.monotonic()
            proc = subprocess.Popen([pty_test.VELTRAX, "--cast", cast, path_of(self.LONG), "2400"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    start_new_session=True)
            self.addCleanup(proc.stdout.close)
            # The banner on standard output comes after the recording began.
            out = b""
            while b"VELTRAX" not in out:
                chunk = proc.stdout.read1(4096)
                self.assertTrue(chunk, "no banner")
                out += chunk
            banner = time.monotonic()
            # Playback begins with the file's first read (the measures before
            # it read nothing); from there it plays for a second.
            deadline = banner + pty_test.HANG_GUARD
            while not has_read(proc.pid, path_of(self.LONG)):
                self.assertIsNone(proc.poll(), "veltrax ended before it played: %r" % out)
                self.assertLess(time.monotonic(), deadline, "playback never began")
                time.sleep(0.01)
            time.sleep(1.0)  # what the recording is to keep
            waited = time.monotonic() - banner
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=pty_test.HANG_GUARD), -signal.SIGTERM)
            evs = self.assert_recording_until(cast, waited, time.monotonic() - started)
            self.assertGreater(len(evs), 10)

    def test_without_recording_nothing_is_saved(self):
        # No --cast: the signal ends the process at once, as it always has.
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "n.bin")
            run = self.run_pty(["--screenshot", shot, path_of(self.LONG), "2400"])
            self.wait_a_second(run)
            os.write(run.master, b"\x03")
            status = run.finish()
            self.assertTrue(os.WIFSIGNALED(status), "status %r" % status)
            self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
            self.assert_terminal_given_back(run)
            self.assertEqual(os.listdir(tmp), [])


def sanitized():
    """The sanitizers reserve address space of their own: no limit fits them."""
    linked = subprocess.run(["ldd", pty_test.VELTRAX], capture_output=True, text=True).stdout
    return "libasan" in linked


def long_file(path, lines):
    """LINES short ANSI lines (a colour, a letter, CR LF): 8 bytes each."""
    with open(path, "wb") as f:
        f.write(b"".join(b"\x1b[3%dm%c\r\n" % (i % 8, 65 + i % 26) for i in range(lines)))


def limited(kb):
    def preexec():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return preexec


# What a run under a memory limit may end in: veltrax never started (the
# loader or the C library could not map itself), one line saying memory ran
# out, or the whole files.
NOT_STARTED = ("error while loading shared libraries", "cannot allocate TLS", "failed to map")


class CastMemory(pty_test.PtyCase, CastCase):
    """Recordings of any length in bounded memory; out of memory is one line,
    exit 1, nothing left behind and the terminal given back; strings valid
    UTF-8 whatever the bytes of the names."""

    def run_limited(self, tmp, kb, art, virtual=True):
        args = (["--virtual"] if virtual else []) + ["--cast", "x.cast", "--html", "x.html", art, "19200"]
        code, out, err = run_detached(args, cwd=tmp, preexec=limited(kb) if kb else None)
        left = sorted(n for n in os.listdir(tmp) if n != os.path.basename(art))
        return code, err, left

    def limits_around_the_edge(self, works, tmp, keep):
        """(low, high) in KB, 8 apart: a run under `low` failed and one under
        `high` worked. `works(kb)` runs once under that limit; what it leaves
        in `tmp` but `keep` is removed after each run."""
        low, high = 1024, 1024 * 1024
        self.assertTrue(works(high))
        while high - low > 8:
            mid = (low + high) // 2
            if works(mid):
                high = mid
            else:
                low = mid
            for name in os.listdir(tmp):
                if name != keep:
                    os.unlink(os.path.join(tmp, name))
        return low, high

    def lowest_limit_that_works(self, tmp, art):
        return self.limits_around_the_edge(lambda kb: self.run_limited(tmp, kb, art)[0] == 0, tmp,
                                           os.path.basename(art))[1]

    def peak_kb(self, tmp, art):
        child = subprocess.Popen([pty_test.VELTRAX, "--virtual", "--cast", "x.cast", "--html", "x.html",
                                  art, "19200"], cwd=tmp, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(child.returncode, 0)
        return usage.ru_maxrss

    def test_a_long_recording_takes_little_memory(self):
        if sanitized():
            self.skipTest("the sanitizers' shadow memory is not the program's")
        with tempfile.TemporaryDirectory() as tmp:
            short, long = os.path.join(tmp, "short.ans"), os.path.join(tmp, "long.ans")
            long_file(short, 2000)
            long_file(long, 200000)
            # The peak of a child counts the pages it shared with this process
            # before it started veltrax: the same for both runs.
            small = self.peak_kb(tmp, short)
            large = self.peak_kb(tmp, long)
            # 200,000 lines make a recording of 40 MB; it was held in memory 3 times over.
            self.assertGreater(os.path.getsize(os.path.join(tmp, "x.cast")), 30 << 20)
            self.assertLess(large - small, 4096, "peak memory in KB: %d against %d" % (large, small))
            lines = events(os.path.join(tmp, "x.cast"))
            self.assertEqual(len(lines[-1]), 3)
            with open(os.path.join(tmp, "x.html"), "rb") as f:
                f.seek(-4096, os.SEEK_END)
                self.assertIn(b"</html>", f.read())

    def test_out_of_memory_is_one_line_and_leaves_nothing(self):
        if sanitized():
            self.skipTest("no address space limit fits the sanitizers")
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "art.ans")
            long_file(art, 2000)
            works = self.lowest_limit_that_works(tmp, art)
            seen = set()
            # Below the lowest limit that works, memory runs out at one place after another.
            for kb in range(works - 8, max(works - 4096, 1024), -32):
                with self.subTest(kb=kb):
                    code, err, left = self.run_limited(tmp, kb, art)
                    # The loader's own line, when it runs out mapping a library, is
                    # a bare "out of memory" with its exit code 127.
                    if code == 127 and (any(s in err for s in NOT_STARTED) or err == "out of memory\n"):
                        seen.add("not started")
                        continue
                    self.assertEqual((code, err), (1, "veltrax: out of memory\n"))
                    self.assertEqual(left, [], "something left behind")
                    seen.add("out of memory")
            self.assertIn("out of memory", seen)

    def test_out_of_memory_on_the_real_clock_gives_the_terminal_back(self):
        if sanitized():
            self.skipTest("no address space limit fits the sanitizers")
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "art.ans")
            long_file(art, 200)
            args = ["--cast", "x.cast", "--html", "x.html", art, "65529", "QZ"]

            def outcome(kb):
                run = self.run_pty(args, cwd=tmp, preexec=limited(kb))
                status = run.finish()
                return run, os.waitstatus_to_exitcode(status)

            low, _ = self.limits_around_the_edge(lambda kb: outcome(kb)[1] == 0, tmp, "art.ans")
            # On the real clock how much a run takes depends on how its
            # changes fall into events, so the edge moves from run to run:
            # go down from it until a run runs out of memory.
            for kb in range(low, max(low - 4096, 1024), -16):
                run, code = outcome(kb)
                if code != 0:
                    break
                for name in os.listdir(tmp):
                    if name != "art.ans":
                        os.unlink(os.path.join(tmp, name))
            text = run.raw.decode("utf-8", "replace")
            if any(s in text for s in NOT_STARTED):
                self.skipTest("the first limit that fails does not let veltrax start")
            self.assertEqual(code, 1, text)
            self.assertTrue(text.endswith("veltrax: out of memory\r\n"), text[-200:])
            self.assertEqual(sorted(os.listdir(tmp)), ["art.ans"])
            self.assertEqual(run.modes_after, run.modes_before, "terminal modes not restored")
            if b"\x1b[?7l" in run.raw:  # the terminal was taken: it is given back
                self.assertIn(b"\x1b[?7h", run.raw[run.raw.rindex(b"\x1b[?7l"):], "autowrap left off")

    def test_names_that_are_not_utf8(self):
        with tempfile.TemporaryDirectory() as tmp:
            name = os.path.join(tmp.encode(), b"\xff\xfe\x80.ans")
            shutil.copy(os.path.join(SAMPLES, "welcome.ans"), name)
            env = dict(os.environ, SHELL="/bin/\xff\xfe\x80sh")
            env = {k.encode(): v.encode("utf-8", "surrogateescape") for k, v in env.items()}
            env[b"SHELL"] = b"/bin/\xff\xfe\x80sh"
            for virtual in (True, False):
                with self.subTest(virtual=virtual):
                    cast = os.path.join(tmp, "v.cast" if virtual else "h.cast")
                    args = [pty_test.VELTRAX.encode()] + ([b"--virtual"] if virtual else []) + \
                        [b"--cast", cast.encode(), name, b"57600", b"QZ"]
                    subprocess.run(args, env=env, check=True, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, start_new_session=True, timeout=60)
                    with open(cast, "rb") as f:
                        data = f.read()
                    header = json.loads(data.decode("utf-8").splitlines()[0])  # strict UTF-8
                    self.assertEqual(header["title"], "\ufffd\ufffd\ufffd.ans (57600 baud)")
                    self.assertIn("\ufffd\ufffd\ufffd.ans", header["command"])
                    if not virtual:
                        self.assertEqual(header["env"]["SHELL"], "/bin/\ufffd\ufffd\ufffdsh")
                    self.assertNotEqual(asciinema_cat(cast), b"")


if __name__ == "__main__":
    pty_test.VELTRAX, SAMPLES, CORPUS, NODE_MODULES = (os.path.abspath(a) for a in sys.argv[1:5])
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
