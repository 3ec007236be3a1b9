#!/usr/bin/python3
"""The veltrax executable end to end.

A real terminal emulator (pyte) reads what veltrax draws on a pseudo-terminal;
its screen must equal the simulated screen that the same run saves with
--screenshot x.bin, cell by cell, glyph and colour, and afterwards the
terminal must be back in its modes. Also: signals in the middle of playback,
a key stopping playback at a slow rate, the CPU time of playback, runs without any terminal, option
errors, and every corpus file played on the simulated PC.

Usage: program_pty_test.py VELTRAX SAMPLES_DIR CORPUS_DIR [unittest args]
No test depends on timing beyond one loose bound (CPU time far below wall
time): waits are for states of the screen, with generous limits that only
guard against a hang.
"""
import fcntl
import os
import pty
import re
import resource
import shutil
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

import pyte
from pyte import modes as pyte_modes

VELTRAX = SAMPLES = CORPUS = None
HANG_GUARD = 120.0  # seconds; only a hang ever reaches it

# The PC's palette (colour number -> RGB) and its control-code glyphs;
# the codes 80h..FFh and the printable ASCII come from Python's own codec.
PALETTE = ["000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
           "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"]
LOW_GLYPHS = (" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")
# pyte's names of the 16 ANSI colours, in PC order (blue-green-red bits).
ANSI_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


def glyph(code):
    if code < 0x20:
        return LOW_GLYPHS[code]
    if code == 0x7F:
        return "⌂"
    if code == 0xFF:
        return "\u00a0"
    return bytes([code]).decode("cp437")


def expected_colours(attr, truecolor):
    """(fg, bg, bold) as pyte reports them; it keeps bright colours as bold."""
    fg, bg = attr & 0x0F, (attr >> 4) & 0x07
    if truecolor:
        return PALETTE[fg], PALETTE[bg], False
    return ANSI_NAMES[fg & 7], ANSI_NAMES[bg], bool(fg & 8)


# What veltrax says when its one-tick measure of drawing (the program's own)
# found too few characters for the rate: on a busy machine, a tick in which it
# hardly ran.
TOO_BUSY = b"not fast enough for that baud rate"
TOO_BUSY_TRIES = 5


class PtyRun:
    """veltrax on a fresh pseudo-terminal that is its controlling terminal.
    A run that ends at once because the machine was too busy for the rate
    is started again, on a fresh terminal, up to TOO_BUSY_TRIES times."""

    def __init__(self, args, rows=26, cols=80, env=None, cwd=None, ignored=(), preexec=None):
        self._start_args = (args, rows, cols, env, cwd, ignored, preexec)
        self.tries = 1
        self._start(*self._start_args)

    def _again_if_too_busy(self):
        """After the run ended: starts it again when it found the machine
        too busy and tries are left; says whether it did."""
        if not (os.WIFEXITED(self.status) and os.WEXITSTATUS(self.status) == 1
                and TOO_BUSY in self.raw and self.tries < TOO_BUSY_TRIES):
            return False
        sys.stderr.write("(veltrax found the machine too busy for the rate; run again)\n")
        self.close()
        self.tries += 1
        self._start(*self._start_args)
        return True

    def _start(self, args, rows, cols, env, cwd, ignored, preexec):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        # Ctrl-C typed into a terminal also discards the output the emulator
        # has not read yet; a test on a busy machine reads late and would lose
        # the last of what veltrax drew. NOFLSH keeps it (veltrax keeps the
        # flag as it finds it, so the modes compared after are the same).
        modes = termios.tcgetattr(self.slave)
        modes[3] |= termios.NOFLSH
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        self.modes_before = termios.tcgetattr(self.slave)
        self.size = (rows, cols)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""  # every byte the terminal got
        full_env = dict(os.environ)
        full_env.pop("COLORTERM", None)
        full_env.update(env or {})
        # As a shell does: a session leader owns the terminal and runs veltrax
        # as the foreground job, so that the terminal (and what was typed into
        # it) outlives veltrax until the test has looked at it.
        report_r, report_w = os.pipe()
        self.release_r, self.release_w = os.pipe()
        self.leader = os.fork()
        if self.leader == 0:
            try:
                os.close(report_r)
                os.close(self.release_w)
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                    os.tcsetpgrp(self.slave, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    for fd in (0, 1, 2):
                        os.dup2(self.slave, fd)
                    if cwd:
                        os.chdir(cwd)
                    # The job control signals as a shell leaves them for a
                    # foreground job, whatever this test inherited (a
                    # background job of a script starts with SIGINT ignored);
                    # those asked for ignored, as nohup leaves them.
                    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP,
                                signal.SIGTSTP):
                        signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
                    if preexec:
                        preexec()
                    os.execve(VELTRAX, [VELTRAX] + list(args), full_env)
                os.write(report_w, struct.pack("i", job))
                _, status, usage = os.wait4(job, 0)
                os.write(report_w, struct.pack("=idd", status, usage.ru_utime, usage.ru_stime))
                os.read(self.release_r, 1)  # until the test is done with the terminal
            finally:
                os._exit(0)
        os.close(report_w)
        os.close(self.release_r)
        self.report = report_r
        self.pid = struct.unpack("i", os.read(report_r, 4))[0]
        self.status = None
        self.cpu = None  # user + system seconds of the whole run, once it has ended
        self.started = time.monotonic()
        self.ended = None
        self.deadline = time.monotonic() + HANG_GUARD

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self._take(data)
        return bool(data)

    def _take(self, data):
        self.stream.feed(data)
        self.raw += data

    def _drain(self):
        """Reads all that was written to the terminal so far. The pty passes
        output on in its own time (later still on a busy machine), in order:
        a mark written on the slave now comes after the last byte before it."""
        self._take(self._up_to_mark(self.slave, self.master, b"drained", "the terminal's output"))

    def _up_to_mark(self, write_fd, read_fd, name, what):
        """Writes a mark on one side of the terminal and reads the other side
        up to it: what was there before the mark, all of it."""
        mark = b"<%s %d>" % (name, os.getpid())
        os.write(write_fd, mark)
        data = b""
        while mark not in data:
            if time.monotonic() > self.deadline:
                raise AssertionError(what + " never came through")
            if select.select([read_fd], [], [], 0.5)[0]:
                data += os.read(read_fd, 65536)
        return data[:data.index(mark)]

    def _poll_exit(self):
        if self.status is None and select.select([self.report], [], [], 0)[0]:
            self.ended = time.monotonic()
            self.status, utime, stime = struct.unpack("=idd", os.read(self.report, 20))
            self.cpu = utime + stime
        return self.status is not None

    def pump_until(self, condition):
        """Feeds the emulator until condition(self) holds or the child ends."""
        while not condition(self):
            if self._poll_exit():
                self._drain()
                if self._again_if_too_busy():
                    continue
                return False
            if time.monotonic() > self.deadline:
                raise AssertionError("no progress: the run looks hung")
            self._read(0.05)
        return True

    def finish(self):
        while True:
            while not self._poll_exit():
                if time.monotonic() > self.deadline:
                    os.kill(self.pid, signal.SIGKILL)
                    raise AssertionError("veltrax did not end: hung")
                self._read(0.05)
            self._drain()  # what was written just before the end
            if not self._again_if_too_busy():
                break
        self.modes_after = termios.tcgetattr(self.slave)
        return self.status

    def typed_but_unread(self):
        """What was typed into the terminal and no program has read."""
        tty.setraw(self.slave, termios.TCSANOW)  # TCSAFLUSH would drop the input
        # Typed now, the mark comes after everything typed before it.
        return self._up_to_mark(self.master, self.slave, b"typed", "what was typed")

    def close(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
        os.close(self.release_w)
        os.waitpid(self.leader, 0)
        os.close(self.report)
        os.close(self.master)
        os.close(self.slave)

    def drawn_screen(self):
        """The terminal as veltrax left it drawn, before it gave the terminal
        back (the restore bytes begin with CAN) and wrote anything after."""
        screen = pyte.Screen(self.size[1], self.size[0])
        pyte.ByteStream(screen).feed(self.raw[:self.raw.rindex(b"\x18")])
        return screen

    def playback_began(self):
        """The file's text is on the screen (the banner is gone by then, and
        no message came instead)."""
        text = "\n".join(self.screen.display)
        return "VELTRAX" not in text and text.strip() != "" and TOO_BUSY not in self.raw


class PtyCase(unittest.TestCase):
    def run_pty(self, *args, **kw):
        run = PtyRun(*args, **kw)
        self.addCleanup(run.close)
        return run

    def assert_playback_began(self, run):
        if not run.pump_until(PtyRun.playback_began):
            run.finish()
            shown = [line.rstrip() for line in run.screen.display if line.strip()]
            self.fail("playback never began: status %r; the terminal shows %r" % (run.status, shown))

    def assert_terminal_given_back(self, run, screen_rows=25):
        self.assertEqual(run.modes_after, run.modes_before, "terminal modes not restored")
        self.assertIn(pyte_modes.DECAWM, run.screen.mode, "autowrap left off")
        self.assertIn(pyte_modes.DECTCEM, run.screen.mode, "cursor left hidden")
        self.assertEqual((run.screen.cursor.y, run.screen.cursor.x), (screen_rows, 0),
                         "cursor not on the line below the screen; the terminal's last bytes: %r"
                         % run.raw[-80:])
        self.assertIn(run.screen.margins, (None, (0, run.screen.lines - 1)),
                      "scroll region left set")

    def assert_same_screen(self, run, shot, truecolor, rows=25):
        with open(shot, "rb") as f:
            cells = f.read()
        self.assertEqual(len(cells), rows * 160)
        mismatches = []
        for r in range(rows):
            line = run.screen.buffer[r]
            for c in range(80):
                ch, attr = cells[r * 160 + 2 * c], cells[r * 160 + 2 * c + 1]
                want = (glyph(ch),) + expected_colours(attr, truecolor)
                got = (line[c].data, line[c].fg, line[c].bg, line[c].bold)
                if got != want:
                    mismatches.append((r + 1, c + 1, hex(ch), hex(attr), got, want))
        self.assertEqual(mismatches[:5], [], "%d cells differ" % len(mismatches))


class TerminalScreen(PtyCase):
    """Each sample and a few corpus files: the terminal shows the PC screen."""

    CASES = [
        # (file, directory, truecolor)
        ("welcome.ans", "samples", True),
        ("welcome.ans", "samples", False),
        ("avatar.avt", "samples", True),
        ("board.pcb", "samples", True),
        ("board.bbs", "samples", False),
        ("ansi/proboard__LOGOFF.ANS", "corpus", True),
        ("avatar/proboard__GOODBYE.AVT", "corpus", True),
        ("pcboard/icyboard__lchat.pcb", "corpus", False),
        ("wildcat/retrotxt__SHEETS.BBS", "corpus", True),
        ("ansi/icytools__APAM-EXOTICAADD.ANS", "corpus", True),  # scrolls a long way
    ]

    def test_screen_equals_simulated_screen(self):
        for name, where, truecolor in self.CASES:
            with self.subTest(name=name, truecolor=truecolor), \
                    tempfile.TemporaryDirectory() as tmp:
                shot = os.path.join(tmp, "screen.bin")
                env = {"COLORTERM": "truecolor"} if truecolor else {}
                run = self.run_pty(["--screenshot", shot, name, "57600", "QZ"], env=env,
                                   cwd=SAMPLES if where == "samples" else CORPUS)
                self.assertEqual(run.finish(), 0)
                self.assert_same_screen(run, shot, truecolor)
                self.assert_terminal_given_back(run)

    def test_trailer_is_not_drawn(self):
        # The terminal shows what the same file cut before its trailer gives.
        name = "ansi/icytools__anst-rorschach.ans"
        with open(os.path.join(CORPUS, name), "rb") as f:
            data = f.read()
        self.assertEqual(data[-128:-121], b"SAUCE00")
        with tempfile.TemporaryDirectory() as tmp:
            cut, shot = os.path.join(tmp, "cut.ans"), os.path.join(tmp, "cut.bin")
            with open(cut, "wb") as f:
                f.write(data[:data.rindex(b"\x1aSAUCE00")])
            self.assertEqual(run_detached(["--virtual", "--screenshot", shot, cut, "19200"])[0], 0)
            run = self.run_pty([name, "57600", "QZ"], cwd=CORPUS)
            self.assertEqual(run.finish(), 0)
            self.assert_same_screen(run, shot, truecolor=False)
            self.assertNotIn("SAUCE00", "\n".join(run.screen.display))

    def test_fifty_rows_and_a_smaller_terminal(self):
        for rows, term_rows, term_cols in ((50, 51, 80), (25, 20, 60)):
            with self.subTest(rows=rows, terminal=(term_rows, term_cols)), \
                    tempfile.TemporaryDirectory() as tmp:
                shot = os.path.join(tmp, "screen.bin")
                run = self.run_pty(["--rows", str(rows), "--screenshot", shot, "welcome.ans",
                                    "57600", "QZ"], rows=term_rows, cols=term_cols,
                                   env={"COLORTERM": "truecolor"}, cwd=SAMPLES)
                self.assertEqual(run.finish(), 0)
                with open(shot, "rb") as f:
                    cells = f.read()
                # What fits is drawn as it stands on the PC screen, from the
                # row the notice names on (the view follows the cursor).
                shown = re.search(rb"rows (\d+)-(\d+) of \d+ \(the view follows", run.raw)
                self.assertEqual(shown is not None, term_rows < rows or term_cols < 80)
                top = int(shown.group(1)) - 1 if shown else 0
                drawn = run.drawn_screen()
                for r in range(min(rows, term_rows)):
                    want = "".join(glyph(cells[(r + top) * 160 + 2 * c])
                                   for c in range(term_cols))
                    got = "".join(drawn.buffer[r][c].data for c in range(term_cols))
                    self.assertEqual(got, want, "row %d" % (r + 1))
                self.assertEqual(run.modes_after, run.modes_before)
                self.assertEqual(run.screen.cursor.y, min(rows, term_rows - 1))


    def test_blink_shows_in_tmux(self):
        # pyte keeps no blink; tmux does, and says so in capture-pane -e.
        server = "veltrax-test-%d" % os.getpid()
        tmux = ["tmux", "-L", server, "-f", "/dev/null"]
        command = "%s welcome.ans 57600 QZ; sleep 600" % VELTRAX
        subprocess.check_call(tmux + ["new-session", "-d", "-x", "80", "-y", "26", "-c", SAMPLES,
                                      command])
        self.addCleanup(subprocess.call, tmux + ["kill-server"])
        deadline = time.monotonic() + HANG_GUARD
        while True:
            screen = subprocess.check_output(tmux + ["capture-pane", "-p", "-e"]).decode()
            if "Thank you" in screen:
                break
            self.assertLess(time.monotonic(), deadline, "playback never ended")
            time.sleep(0.1)
        blinking = next(l for l in screen.split("\n") if "Blinking red text" in l)
        steady = next(l for l in screen.split("\n") if "Backgrounds" in l)
        self.assertRegex(blinking, "\x1b\\[(\\d+;)*5(;\\d+)*m(\x1b\\[[\\d;]*m)*Blinking")
        self.assertNotRegex(steady, "\x1b\\[(\\d+;)*5(;\\d+)*m")


def rows_fixture(tmp, tail=b""):
    """A file that writes "row N" on rows 1 to 25, then `tail`."""
    path = os.path.join(tmp, "rows.ans")
    with open(path, "wb") as f:
        f.write(b"\r\n".join(b"row %d" % n for n in range(1, 26)) + tail)
    return path


class SmallTerminal(PtyCase):
    """A terminal with fewer rows or columns than the PC screen."""

    def drawn_rows(self, screen, rows, cols=80):
        return ["".join(screen.buffer[r][c].data for c in range(cols)).rstrip()
                for r in range(rows)]

    def test_view_follows_the_cursor_in_80x24(self):
        cases = [
            # (what follows row 25, first PC row shown, the row being drawn)
            (b"", 2, "row 25"),
            (b"\x1b[1;1Htop again", 1, "top again"),
            (b"\x1b[12;1Hmiddle", 2, "middle"),
            (b"\x1b[1;1Hup\x1b[25;1Hdown", 2, "down25"),
        ]
        for tail, first, drawing in cases:
            with self.subTest(tail=tail), tempfile.TemporaryDirectory() as tmp:
                shot = os.path.join(tmp, "screen.bin")
                run = self.run_pty(["--screenshot", shot, rows_fixture(tmp, tail), "57600", "QZ"],
                                   rows=24)
                self.assertEqual(run.finish(), 0)
                with open(shot, "rb") as f:
                    cells = f.read()
                pc_rows = ["".join(glyph(cells[r * 160 + 2 * c]) for c in range(80)).rstrip()
                           for r in range(25)]
                drawn = run.drawn_screen()
                self.assertEqual(self.drawn_rows(drawn, 24), pc_rows[first - 1:first + 23])
                self.assertEqual(drawn.buffer[drawn.cursor.y][0].data, drawing[0])
                self.assertIn(drawing, self.drawn_rows(drawn, 24))
                after = run.raw[run.raw.rindex(b"\x18"):].decode()
                self.assertIn("\nveltrax: the 80x24 terminal shows rows %d-%d of 25 (the view "
                              "follows the cursor)\r\n" % (first, first + 23), after)
                self.assert_terminal_given_back(run, screen_rows=23)

    def test_fewer_columns_show_what_fits(self):
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "screen.bin")
            run = self.run_pty(["--screenshot", shot, "welcome.ans", "57600", "QZ"], rows=30,
                               cols=60, cwd=SAMPLES)
            self.assertEqual(run.finish(), 0)
            with open(shot, "rb") as f:
                cells = f.read()
            want = ["".join(glyph(cells[r * 160 + 2 * c]) for c in range(60)).rstrip()
                    for r in range(25)]
            self.assertEqual(self.drawn_rows(run.drawn_screen(), 25, 60), want)
            self.assertIn(b"veltrax: the 60x30 terminal shows columns 1-60 of 80\r\n", run.raw)

    def test_a_terminal_that_fits_gets_no_notice(self):
        run = self.run_pty(["welcome.ans", "57600", "QZ"], cwd=SAMPLES)
        self.assertEqual(run.finish(), 0)
        self.assertNotIn(b"terminal shows", run.raw)

    def test_resize_redraws_the_view(self):
        # The ending waits for a key; after the resize the view moves so that
        # the row being drawn stays in sight.
        with tempfile.TemporaryDirectory() as tmp:
            path = rows_fixture(tmp)
            run = self.run_pty([path, "300"], rows=26)
            self.assertTrue(run.pump_until(lambda r: "row 3" in "\n".join(r.screen.display)))
            fcntl.ioctl(run.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 10, 80, 0, 0))
            os.kill(run.pid, signal.SIGWINCH)
            run.pump_until(lambda r: b"row 11" in r.raw)
            os.write(run.master, b"q")  # a key ends playback at 300 baud, if it still runs
            self.assertEqual(run.finish(), 0)
            screen = pyte.Screen(80, 10)
            start = run.raw.rindex(b"\x1b[2J")  # the redraw after the resize
            pyte.ByteStream(screen).feed(run.raw[start:run.raw.rindex(b"\x18")])
            rows = self.drawn_rows(screen, 10)
            self.assertEqual(rows[screen.cursor.y][:4], "row ")
            shown = re.search(rb"rows (\d+)-(\d+) of \d+ \(the view follows", run.raw)
            self.assertIsNotNone(shown)
            first = int(shown.group(1))
            self.assertEqual(rows, ["row %d" % n for n in range(first, first + 10)])


class Interrupted(PtyCase):
    """Signals in the middle of playback leave the terminal as it was."""

    def test_signal_mid_playback(self):
        cases = [
            ("Ctrl-C", lambda run: os.write(run.master, b"\x03"), signal.SIGINT),
            ("SIGTERM", lambda run: os.kill(run.pid, signal.SIGTERM), signal.SIGTERM),
            ("SIGHUP", lambda run: os.kill(run.pid, signal.SIGHUP), signal.SIGHUP),
        ]
        for label, interrupt, sig in cases:
            with self.subTest(label):
                # 32 KB at 9600 baud: half a minute, far longer than the test.
                run = self.run_pty(["ansi/imgtm__RA-ROUTE.ANS", "9600"], cwd=CORPUS)
                self.assert_playback_began(run)
                interrupt(run)
                status = run.finish()
                self.assertTrue(os.WIFSIGNALED(status), "status %r" % status)
                self.assertEqual(os.WTERMSIG(status), sig)
                self.assert_terminal_given_back(run)


    def test_hangup_ignored_on_entry_stays_ignored(self):
        # As under nohup: SIGHUP does nothing; the Ctrl-C after it ends the run.
        run = self.run_pty(["ansi/imgtm__RA-ROUTE.ANS", "9600"], cwd=CORPUS,
                           ignored=(signal.SIGHUP,))
        self.assert_playback_began(run)
        os.kill(run.pid, signal.SIGHUP)
        os.write(run.master, b"\x03")
        status = run.finish()
        self.assertTrue(os.WIFSIGNALED(status), "status %r" % status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
        self.assert_terminal_given_back(run)

    def test_stop_and_continue(self):
        run = self.run_pty(["ansi/imgtm__RA-ROUTE.ANS", "9600"], cwd=CORPUS)
        self.assert_playback_began(run)
        playing = termios.tcgetattr(run.slave)
        self.assertNotEqual(playing, run.modes_before)
        os.kill(run.pid, signal.SIGTSTP)  # as Ctrl-Z does
        run.pump_until(lambda r: termios.tcgetattr(r.slave) == r.modes_before)
        run.pump_until(lambda r: pyte_modes.DECAWM in r.screen.mode)
        self.assertEqual(termios.tcgetattr(run.slave), run.modes_before)
        self.assertIn(pyte_modes.DECTCEM, run.screen.mode)
        # As a shell does, continued only once it has stopped: the terminal is
        # given back a moment before the process stops.
        self.assertTrue(run.pump_until(lambda r: process_state(r.pid) == "T"), "never stopped")
        os.kill(run.pid, signal.SIGCONT)
        self.assertTrue(run.pump_until(lambda r: termios.tcgetattr(r.slave) == playing))
        # Drawing goes on where it was, with autowrap off again.
        run.pump_until(lambda r: pyte_modes.DECAWM not in r.screen.mode)
        self.assertNotIn(pyte_modes.DECAWM, run.screen.mode)
        os.write(run.master, b"\x03")
        status = run.finish()
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
        self.assert_terminal_given_back(run)


class SlowModeKey(PtyCase):
    """Below 2400 baud a key stops playback and one waiting key is taken."""

    def test_key_stops_playback(self):
        cases = [
            (b"x" + b"y", b"y"),
            (b"\x1b[A" + b"y", b"y"),  # an arrow key counts as one key
            (b"\x1bOP" + b"\x1b[15~", b"\x1b[15~"),  # so do function keys
        ]
        for typed, left in cases:
            with self.subTest(typed=typed):
                run = self.run_pty(["welcome.ans", "300"], cwd=SAMPLES)
                self.assert_playback_began(run)
                os.write(run.master, typed)
                self.assertEqual(run.finish(), 0)
                # Stopped early: the last line of the file never came.
                self.assertNotIn("Thank you", "\n".join(run.screen.display))
                self.assertEqual(run.typed_but_unread(), left)

    def test_keys_wait_at_full_speed(self):
        run = self.run_pty(["board.pcb", "2400"], cwd=SAMPLES)
        self.assert_playback_began(run)
        os.write(run.master, b"q")
        self.assertEqual(run.finish(), 0)
        self.assertIn("macro is dropped", "\n".join(run.screen.display))
        self.assertEqual(run.typed_but_unread(), b"q")


class Pacing(PtyCase):
    """The wait between characters is slept, not spun."""

    def test_cpu_far_below_wall_at_19200(self):
        with tempfile.TemporaryDirectory() as tmp:
            name = os.path.join(tmp, "boxes.ans")
            with open(name, "wb") as f:
                f.write(bytes(0xB0 + i % 48 for i in range(1500)))  # 0.8 s, no scroll
            run = self.run_pty([name, "19200"])
            self.assertEqual(run.finish(), 0)
            self.assertIn("\u2591\u2592\u2593", "".join(run.screen.display))
            wall = run.ended - run.started
            # Spinning through the waits takes about as much CPU time as wall
            # time; sleeping through them leaves the calibration's two ticks
            # and the drawing. A loaded machine only makes the ratio smaller.
            self.assertLess(run.cpu, 0.5 * wall, "CPU %.2f s in %.2f s" % (run.cpu, wall))


def process_state(pid):
    """R, S, T (stopped), ... as /proc shows it."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_detached(args, cwd=None, preexec=None, veltrax=None):
    """veltrax with no controlling terminal, no standard input, output to files."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.call([veltrax or VELTRAX] + list(args), stdin=subprocess.DEVNULL, stdout=out,
                               stderr=err, start_new_session=True, cwd=cwd, timeout=HANG_GUARD,
                               preexec_fn=preexec)
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("latin-1"), err.read().decode("latin-1")


class NoTerminal(PtyCase):
    """No terminal: nothing drawn, messages on standard output, exit codes."""

    def test_messages_and_exit_codes(self):
        cases = [
            # (args, exit code, in stdout, in stderr)
            (["welcome.ans", "57600", "QZ"], 0, "VELTRAX", ""),
            ([], 0, "Usage: VELTRAX <filename> [<baudrate>]\r\n", ""),
            (["missing.ans"], 1, "Cannot open specified file.  Halted.\r\n", ""),
            (["missing.ans", "7"], 1, "Cannot open specified file.", ""),
            (["welcome.ans", "1234"], 1, "Bad baud rate requested.", ""),
            (["."], 1, "Cannot open specified file.", ""),  # a directory is no file
            (["--virtual", "."], 1, "Cannot open specified file.  Halted.\r\n", ""),
            (["/proc/self/mem"], 1, "VELTRAX", "veltrax: cannot read '/proc/self/mem': "
                                               "Input/output error\n"),
            (["--virtual", "/proc/self/mem"], 1, "VELTRAX", "cannot read '/proc/self/mem'"),
            (["--help"], 0, "--screenshot FILE", ""),
            (["-h"], 0, "--sauce FILE", ""),
            (["--sauce", "welcome.ans"], 1, "", "veltrax: 'welcome.ans' has no SAUCE record\n"),
            (["--sauce", "missing.ans"], 1, "", "veltrax: cannot read 'missing.ans': No such"),
            (["--sauce", "."], 1, "", "veltrax: cannot read '.': Is a directory"),
            (["--sauce", "/dev/null"], 1, "", "veltrax: cannot read '/dev/null': not a regular"),
            (["--sauce", "welcome.ans", "9600"], 2, "", "--sauce shows a file's record"),
            (["--sauce"], 2, "", "--sauce needs a value"),
            (["--help"], 0, "--ice ", ""),
            (["--help"], 0, "--blink ", ""),
            (["--help"], 0, "--whole ", ""),
            (["--ice", "--blink", "welcome.ans"], 2, "", "--ice and --blink exclude each other"),
            (["--bogus", "welcome.ans"], 2, "", "unknown option '--bogus'"),
            (["--rows", "24", "welcome.ans"], 2, "", "--rows takes 25, 43 or 50"),
            (["--rows"], 2, "", "--rows needs a value"),
            (["--mono=1", "welcome.ans"], 2, "", "--mono takes no value"),
            (["--screenshot", "x.jpg", "welcome.ans"], 2, "", ".bin, .txt, .ans, .utf8.ans or .png"),
            (["welcome.ans", "x" * 130], 2, "", "longer than 126"),
        ]
        for args, code, out_has, err_has in cases:
            with self.subTest(args=args):
                got_code, out, err = run_detached(args, cwd=SAMPLES)
                self.assertEqual(got_code, code, out + err)
                self.assertIn(out_has, out)
                self.assertIn(err_has, err)
                if code == 2:
                    self.assertEqual(out, "")

    def test_a_loop_of_links_and_names_with_control_bytes(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink("b", os.path.join(tmp, "a"))
            os.symlink("a", os.path.join(tmp, "b"))
            art = os.path.join(SAMPLES, "welcome.ans")
            for option, what in [("--screenshot", "screen"), ("--cast", "recording"),
                                 ("--html", "web page")]:
                with self.subTest(option):
                    target = "a.txt" if option == "--screenshot" else "a"
                    if target == "a.txt":
                        os.symlink("a", os.path.join(tmp, "a.txt"))
                    code, out, err = run_detached(["--virtual", option, target, art], cwd=tmp)
                    self.assertEqual(code, 1, out + err)
                    if "not available" in err:
                        continue  # a veltrax without the web player
                    self.assertEqual(err, "veltrax: cannot save the %s: %s: Too many levels of "
                                          "symbolic links\n" % (what, target))
                    self.assertTrue(os.path.islink(os.path.join(tmp, target)))
            # A name that would retitle the terminal is shown escaped in every line.
            name = "x\x1b]0;T\x07"
            cases = [
                (["--sauce", name], "veltrax: cannot read 'x\\033]0;T\\007': No such file"),
                (["--virtual", "--cast", "no/" + name, art],
                 "veltrax: cannot save the recording: no/x\\033]0;T\\007: No such file"),
                (["--screenshot", name, art], "--screenshot needs a file name ending in .bin, "
                                              ".txt, .ans, .utf8.ans or .png, not 'x\\033]0;T\\007'"),
            ]
            for args, line in cases:
                with self.subTest(args=args):
                    code, _, err = run_detached(args, cwd=tmp)
                    self.assertNotEqual(code, 0)
                    self.assertIn(line, err)
                    self.assertNotIn("\x1b", err)
                    self.assertNotIn("\x07", err)

    def test_names_the_command_line_cannot_carry(self):
        with tempfile.TemporaryDirectory() as tmp:
            deep = os.path.join(tmp, *(["a directory with a long name"] * 7))
            os.makedirs(deep)
            cases = [
                # (name, sample it is a copy of, rate words)
                ("name with spaces.ans", "welcome.ans", ["19200"]),
                ("my avatar file.avt", "avatar.avt", ["19200"]),  # the format follows the ending
                ("board .BBS", "board.bbs", ["9600", "QZ"]),
                (os.path.join(deep, "welcome.ans"), "welcome.ans", []),
                (os.path.join(deep, "sample board.pcb"), "board.pcb", ["19200"]),
            ]
            for name, sample, rate in cases:
                with self.subTest(name=name):
                    path = os.path.join(tmp, name)
                    shutil.copy(os.path.join(SAMPLES, sample), path)
                    got, want = os.path.join(tmp, "got.bin"), os.path.join(tmp, "want.bin")
                    code, out, err = run_detached(["--virtual", "--screenshot", got, name] + rate,
                                                  cwd=tmp)
                    self.assertEqual((code, err), (0, ""), out)
                    run_detached(["--virtual", "--screenshot", want, sample] + rate, cwd=SAMPLES)
                    with open(got, "rb") as a, open(want, "rb") as b:
                        self.assertEqual(a.read(), b.read())
                    self.assertGreater(len(" ".join([path] + rate)), 126 if deep in name else 0)
                    # The real run takes the same road.
                    self.assertEqual(run_detached([path] + rate)[0], 0)
            # Messages stay as they are: a missing name with blanks, a bad rate.
            for args, message in (([os.path.join(deep, "no such file.ans")],
                                   "Cannot open specified file.  Halted.\r\n"),
                                  (["name with spaces.ans", "1234"], "Bad baud rate requested.")):
                code, out, err = run_detached(["--virtual"] + args, cwd=tmp)
                self.assertEqual(code, 1)
                self.assertTrue(out.endswith(message) or message in out, out)
                self.assertEqual(err, "")

    def test_sauce_records(self):
        cases = [
            ("ansi/imgtm__RA-ROUTE.ANS",
             ["Title:     route 666", "Author:    reanimator", "Group:     the legion",
              "Date:      1998-05-01", "Data type: Character (1)", "File type: ANSi (1)",
              "Width:     80 characters", "Height:    94 lines",
              "Flags:     iCE colours off, letter spacing legacy, aspect ratio legacy",
              "Font:      not given"]),
            ("ansi/retrotxt__ZII-RTXT.ans",
             ["Title:     RetroTxt logo", "Author:    Zeus II", "Group:     Blocktronics, FUEL",
              "Date:      2017-07-30", "Height:    31 lines",
              "Flags:     iCE colours on, letter spacing 8 pixels, aspect ratio square pixels",
              "Font:      IBM VGA",
              "Comment:   The app that lets you view works of ANSI art, ASCII and NFO text"]),
        ]
        for name, lines in cases:
            with self.subTest(name):
                code, out, err = run_detached(["--sauce", name], cwd=CORPUS)
                self.assertEqual((code, err), (0, ""))
                for line in lines:
                    self.assertIn(line + "\n", out)
                self.assertEqual(out.count("Comment:"), 2 if "ZII" in name else 0)

    def test_trailer_is_not_played(self):
        # Each corpus file with a trailer: the screen (cells and text) equals
        # that of the same file cut before its trailer; --all-bytes plays it.
        with tempfile.TemporaryDirectory() as tmp:
            found = 0
            for d in sorted(os.listdir(CORPUS)):
                if not os.path.isdir(os.path.join(CORPUS, d)):
                    continue
                for f in sorted(os.listdir(os.path.join(CORPUS, d))):
                    name = os.path.join(d, f)
                    with open(os.path.join(CORPUS, name), "rb") as fh:
                        data = fh.read()
                    if data[-128:-121] != b"SAUCE00":
                        continue
                    found += 1
                    lines = data[-128 + 104]
                    start = len(data) - 128 - (5 + 64 * lines if lines else 0)
                    for _ in range(4):  # the end-of-file marks right before it
                        if data[start - 1] == 26:
                            start -= 1
                    cut = os.path.join(tmp, "cut" + os.path.splitext(f)[1])
                    with open(cut, "wb") as fh:
                        fh.write(data[:start])
                    for ext in (".bin", ".txt"):
                        with self.subTest(name=name, shot=ext):
                            shots = [os.path.join(tmp, s + ext) for s in ("whole", "cut", "all")]
                            for args, shot in (([name], shots[0]), ([cut], shots[1]),
                                               (["--all-bytes", name], shots[2])):
                                code, out, err = run_detached(
                                    ["--virtual", "--screenshot", shot] + args + ["19200"],
                                    cwd=CORPUS)
                                self.assertEqual((code, err), (0, ""))
                            whole, cut_shot, every = (read_bytes(s) for s in shots)
                            self.assertEqual(whole, cut_shot)
                            self.assertNotEqual(every, cut_shot)
            self.assertGreaterEqual(found, 6)

    def test_crlf(self):
        with tempfile.TemporaryDirectory() as tmp:
            unix, dos = os.path.join(tmp, "unix.ans"), os.path.join(tmp, "dos.ans")
            with open(unix, "wb") as f:
                f.write(b"one\ntwo\r\nthree\n\nfive")
            with open(dos, "wb") as f:
                f.write(b"one\r\ntwo\r\nthree\r\n\r\nfive")
            texts = {}
            for label, args in (("default", [unix]), ("crlf", ["--crlf", unix]),
                                ("dos", [dos]), ("dos crlf", ["--crlf", dos])):
                shot = os.path.join(tmp, label.replace(" ", "_") + ".txt")
                self.assertEqual(run_detached(["--virtual", "--screenshot", shot] + args +
                                              ["19200"])[0], 0)
                with open(shot, encoding="utf-8") as f:
                    texts[label] = [line.rstrip() for line in f.read().split("\n")[:5]]
            self.assertEqual(texts["crlf"], ["one", "two", "three", "", "five"])
            self.assertEqual(texts["dos"], texts["crlf"])
            self.assertEqual(texts["dos crlf"], texts["crlf"])
            # Without it a lone LF keeps the column: a staircase.
            self.assertEqual(texts["default"][:2], ["one", "   two"])

    def test_a_plain_run_starts_light(self):
        # The PNG renderer is loaded only for a .png picture: not linked, and a
        # run that writes none stays small.
        linked = subprocess.check_output(["ldd", VELTRAX]).decode()
        self.assertNotIn("libansilove", linked)
        self.assertNotIn("libgd", linked)
        # The peak resident memory of the run itself (VmHWM, read while it
        # plays; a child's rusage would count the memory of the Python that
        # forked it).
        child = subprocess.Popen([VELTRAX, "welcome.ans", "19200"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, start_new_session=True, cwd=SAMPLES)
        peak_kb = 0
        while child.poll() is None:
            try:
                with open("/proc/%d/status" % child.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak_kb = max(peak_kb, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.01)
        self.assertEqual(child.returncode, 0)
        self.assertGreater(peak_kb, 0)
        if "libasan" not in linked:  # the sanitizers' shadow memory is not the program's
            self.assertLess(peak_kb, 5000, "peak memory in KB")
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "s.png")
            code, out, err = run_detached(["--screenshot", png, "welcome.ans", "57600", "QZ"],
                                          cwd=SAMPLES)
            self.assertEqual(code, 0, err)
            self.assertEqual(read_bytes(png)[:8], b"\x89PNG\r\n\x1a\n")

    def test_same_final_screen_as_the_simulated_pc(self):
        for name in ("welcome.ans", "avatar.avt"):
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                host, sim = os.path.join(tmp, "host.bin"), os.path.join(tmp, "sim.bin")
                self.assertEqual(run_detached(["--screenshot", host, name, "57600", "QZ"],
                                              cwd=SAMPLES)[0], 0)
                self.assertEqual(run_detached(["--virtual", "--screenshot", sim, name, "57600",
                                               "QZ"], cwd=SAMPLES)[0], 0)
                with open(host, "rb") as a, open(sim, "rb") as b:
                    self.assertEqual(a.read(), b.read())


    def test_utf8_ansi_screenshot_redraws_the_screen(self):
        for name in ("welcome.ans", "board.bbs"):
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                ans, cells = os.path.join(tmp, "s.utf8.ans"), os.path.join(tmp, "s.bin")
                for shot in (ans, cells):
                    self.assertEqual(run_detached(["--virtual", "--screenshot", shot, name,
                                                   "19200"], cwd=SAMPLES)[0], 0)
                shown = pyte.Screen(80, 26)
                with open(ans, "rb") as f:
                    pyte.ByteStream(shown).feed(f.read())
                self.assert_same_screen(type("Shown", (), {"screen": shown}), cells,
                                        truecolor=False)

# Codes that a BBS file cannot carry as glyphs; an .ans screenshot writes a
# blank in their place.
ACTED_ON = {7, 8, 9, 10, 13, 26, 27}


def corpus_names():
    return sorted(os.path.join(d, f) for d in os.listdir(CORPUS)
                  if os.path.isdir(os.path.join(CORPUS, d))
                  for f in os.listdir(os.path.join(CORPUS, d)))


def shoot(tmp, name, ending, *options, cwd=None):
    """Plays NAME on the simulated PC and returns the path of its screenshot."""
    path = os.path.join(tmp, "shot" + str(len(os.listdir(tmp))) + ending)
    code, out, err = run_detached(["--virtual"] + list(options) + ["--screenshot", path, name,
                                                                  "19200"], cwd=cwd or CORPUS)
    if code != 0:
        raise AssertionError("veltrax %s: exit %d: %s" % (name, code, out + err))
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png_size(path):
    w, h = subprocess.check_output(["identify", "-format", "%w %h", path]).split()
    return int(w), int(h)


def pixel(path, x, y):
    """The colour of one pixel as 'rrggbb' (ImageMagick)."""
    text = subprocess.check_output(["convert", path, "-format", "%%[hex:p{%d,%d}]" % (x, y),
                                    "info:"]).decode()
    return text.strip().lower()[:6]


def pixels_differing(a, b):
    """How many pixels of two pictures of the same size differ."""
    result = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True)
    return int(float(result.stderr.split()[0]))


def ansilove(path, tmp, *options):
    out = os.path.join(tmp, "ansilove" + str(len(os.listdir(tmp))) + ".png")
    subprocess.check_call(["ansilove", "-q"] + list(options) + ["-o", out, path],
                          stdout=subprocess.DEVNULL)
    return out


def as_carried(cells):
    """The cells a BBS file of CELLS gives back: acted-on codes and the
    bottom-right corner's glyph become blanks in their colours."""
    out = bytearray(cells)
    for i in range(0, len(out), 2):
        if out[i] in ACTED_ON:
            out[i] = 0x20
    if out:
        out[-2] = 0x20
    return bytes(out)


class Screenshots(PtyCase):
    """Pictures a user can rely on: whole or not at all, the .ans a real BBS
    file that veltrax and ansilove both give back, --mono and --whole."""

    def test_failures_exit_1_and_leave_nothing(self):
        def small_disk():  # a file system with 1 KB left, as far as veltrax can tell
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        def read_only():  # root writes anywhere: run as nobody, as a user would be
            if os.getuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        def runnable_as_nobody(tmp):
            """veltrax itself, or a copy nobody can reach when the build is private."""
            if os.getuid() != 0:
                return VELTRAX
            try:
                if subprocess.call([VELTRAX, "--help"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=read_only) == 0:
                    return VELTRAX
            except PermissionError:
                pass
            copy = os.path.join(tmp, "veltrax")
            shutil.copy(VELTRAX, copy)
            return copy

        cases = [
            # (label, file name in the picture directory, picture directory's mode,
            #  preexec, checked before playback)
            ("full disk", "shot.bin", 0o755, small_disk, False),
            ("full disk", "shot.png", 0o755, small_disk, False),
            ("/dev/full", "full.png", 0o755, None, False),
            ("missing directory", "no/such/dir/shot.ans", 0o755, None, True),
            ("read-only directory", "shot.txt", 0o555, read_only, True),
        ]
        for label, name, mode, preexec, early in cases:
            with self.subTest(label, name=name), tempfile.TemporaryDirectory() as tmp:
                os.chmod(tmp, 0o755)
                shots = os.path.join(tmp, "shots")
                os.mkdir(shots)
                if name == "full.png":
                    os.symlink("/dev/full", os.path.join(shots, name))
                os.chmod(shots, mode)
                before = sorted(os.listdir(shots))
                target = os.path.join(shots, name)
                art = os.path.join(tmp, "welcome.ans")
                shutil.copy(os.path.join(SAMPLES, "welcome.ans"), art)
                veltrax = runnable_as_nobody(tmp) if preexec is read_only else VELTRAX
                code, out, err = run_detached(["--screenshot", target, art, "57600", "QZ"],
                                              cwd=tmp, preexec=preexec, veltrax=veltrax)
                os.chmod(shots, 0o755)
                self.assertEqual(code, 1, out + err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("veltrax: cannot save the screen: %s: " % target),
                                err)
                self.assertEqual(sorted(os.listdir(shots)), before, "something left behind")
                # A path that cannot be written is found before the file plays.
                self.assertEqual("VELTRAX" in out, not early, out)

    def test_failure_keeps_the_old_picture(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "shot.bin")
            with open(target, "wb") as f:
                f.write(b"old")

            def small_disk():
                resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

            code, _, err = run_detached(["--virtual", "--screenshot", target, "welcome.ans"],
                                        cwd=SAMPLES, preexec=small_disk)
            self.assertEqual(code, 1, err)
            self.assertEqual(read(target), b"old")
            self.assertEqual(os.listdir(tmp), ["shot.bin"])

    def test_ans_is_a_bbs_file(self):
        allowed = {b"", b"0", b"1", b"5"} | {b"%d" % n for n in range(30, 38)} \
            | {b"%d" % n for n in range(40, 48)}
        for name in ("ansi/proboard__LOGOFF.ANS", "pcboard/retrotxt__BLINK.PCB"):
            for options in ([], ["--ice"], ["--mono"]):
                with self.subTest(name=name, options=options), \
                        tempfile.TemporaryDirectory() as tmp:
                    data = read(shoot(tmp, name, ".ans", *options))
                    art = data.split(b"\x1a")[0] if "--ice" in options else data
                    for seq in re.findall(rb"\x1b\[([0-9;]*)([A-Za-z])", art):
                        if seq[1] == b"m":
                            self.assertLessEqual(set(seq[0].split(b";")), allowed, seq)
                        else:
                            self.assertEqual(seq, (b"", b"K"))
                    self.assertNotIn(b"\x1b", re.sub(rb"\x1b\[[0-9;]*[mK]", b"", art))
                    self.assertEqual(art.count(b"\n"), art.count(b"\r\n"))
                    # Code page 437 bytes, not UTF-8: a box corner is one byte.
                    self.assertNotIn("╔".encode(), art)
                    if "--ice" in options:
                        record = data[-128:]
                        self.assertEqual(record[:7], b"SAUCE00")
                        self.assertEqual(data[-129], 0x1A)
                        self.assertEqual(record[105] & 1, 1, "iCE flag")
                        self.assertEqual(struct.unpack("<HH", record[96:100]), (80, 25))
                        self.assertEqual(struct.unpack("<I", record[90:94])[0], len(art))

    def test_ans_round_trip_through_veltrax(self):
        for name in corpus_names():
            with self.subTest(name=name), tempfile.TemporaryDirectory() as tmp:
                cells = read(shoot(tmp, name, ".bin"))
                ans = shoot(tmp, name, ".ans")
                again = read(shoot(tmp, ans, ".bin", cwd=tmp))
                self.assertEqual(again, as_carried(cells))

    def test_ans_round_trip_through_ansilove(self):
        fitting = 0
        for name in corpus_names():
            with self.subTest(name=name), tempfile.TemporaryDirectory() as tmp:
                whole = read(shoot(tmp, name, ".bin", "--whole"))
                if len(whole) != 25 * 160:
                    continue  # scrolled: its picture is not the file's whole art
                fitting += 1
                ans, png = shoot(tmp, name, ".ans"), shoot(tmp, name, ".png")
                data = read(ans)
                # A file in iCE colours says so in its SAUCE record; ansilove needs -i.
                ice = data[-128:-121] == b"SAUCE00" and data[-23] & 1
                self.assertEqual(pixels_differing(png, ansilove(ans, tmp, *(["-i"] if ice else []))), 0)
        self.assertGreaterEqual(fitting, 10)

    def test_mono_and_ice_through_ansilove(self):
        # Both have blinking cells.
        for name in ("pcboard/retrotxt__BLINK.PCB", "wildcat/retrotxt__SHEETS.BBS"):
            for options, viewer in ((["--mono"], []), (["--ice"], ["-i"]),
                                    (["--mono", "--ice"], ["-i"])):
                with self.subTest(name=name, options=options), \
                        tempfile.TemporaryDirectory() as tmp:
                    png = shoot(tmp, name, ".png", *options)
                    ans = shoot(tmp, name, ".ans", *options)
                    self.assertEqual(pixels_differing(png, ansilove(ans, tmp, *viewer)), 0)
                    self.assertGreater(pixels_differing(png, shoot(tmp, name, ".png")), 0)

    def test_mono_picture(self):
        # Yellow on blue: on the monochrome adapter bright text on black.
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "art.ans")
            with open(art, "wb") as f:
                f.write(b"\x1b[1;33;44m\xdb\xdb\x1b[0;30;47mR\r\n")
            colour, mono = shoot(tmp, art, ".png"), shoot(tmp, art, ".png", "--mono")
            self.assertEqual((pixel(colour, 4, 8), pixel(colour, 20, 1)), ("ffff55", "aaaaaa"))
            self.assertEqual((pixel(mono, 4, 8), pixel(mono, 20, 1)), ("ffffff", "aaaaaa"))
            ans = read(shoot(tmp, art, ".ans", "--mono"))
            self.assertIn(b"\x1b[0;1;37;40m\xdb\xdb\x1b[0;30;47mR", ans)
            # The cells are the same whatever the picture shows.
            self.assertEqual(read(shoot(tmp, art, ".bin", "--mono")),
                             read(shoot(tmp, art, ".bin")))

    def test_whole_picture_in_every_format(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "tall.ans")
            with open(art, "wb") as f:
                for n in range(1, 41):
                    f.write(b"\x1b[%dmline %d\r\n" % (31 + n % 7, n))
            # 40 lines and the empty row the last line end opens: 41 rows.
            cells = read(shoot(tmp, art, ".bin", "--whole"))
            self.assertEqual(len(cells), 41 * 160)
            self.assertEqual(cells[:12], b"l\x02i\x02n\x02e\x02 \x021\x02")
            text = read(shoot(tmp, art, ".txt", "--whole")).decode()
            self.assertEqual(text.split("\n")[:2], ["line 1", "line 2"])
            self.assertEqual(text.count("\n"), 41)
            self.assertEqual(png_size(shoot(tmp, art, ".png", "--whole")), (640, 41 * 16))
            ans = shoot(tmp, art, ".ans", "--whole")
            self.assertEqual(png_size(ansilove(ans, tmp)), (640, 41 * 16))
            self.assertEqual(read(shoot(tmp, ans, ".bin", "--whole", cwd=tmp)), as_carried(cells))
            # Without --whole: the screen alone.
            self.assertEqual(read(shoot(tmp, art, ".bin")), cells[16 * 160:])
            # The Linux host keeps the same rows as the simulated PC.
            host = os.path.join(tmp, "host.bin")
            code, out, err = run_detached(["--whole", "--screenshot", host, art, "57600", "QZ"])
            self.assertEqual(code, 0, out + err)
            self.assertEqual(read(host), cells)
        # A real file that scrolls a long way.
        with tempfile.TemporaryDirectory() as tmp:
            name = "ansi/icytools__k1-bombq.ans"
            rows = len(read(shoot(tmp, name, ".bin", "--whole"))) // 160
            self.assertGreater(rows, 100)
            self.assertEqual(read(shoot(tmp, name, ".txt", "--whole")).count(b"\n"), rows)
            self.assertEqual(png_size(shoot(tmp, name, ".png", "--whole")), (640, rows * 16))
            self.assertEqual(png_size(ansilove(shoot(tmp, name, ".ans", "--whole"), tmp)),
                             (640, rows * 16))


class IceColours(PtyCase):
    """--ice: attribute bit 7 is a bright background, in the terminal and in
    pictures; --blink and the default blink; the cells stay the same."""

    ART = b"\x1b[0;5;33;44mICE\x1b[0m plain\r\n"

    def test_terminal(self):
        cases = [
            # (options, background of the cell, blink sent)
            ([], PALETTE[1], True),
            (["--blink"], PALETTE[1], True),
            (["--ice"], PALETTE[9], False),
        ]
        for options, background, blinks in cases:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                art = os.path.join(tmp, "ice.ans")
                with open(art, "wb") as f:
                    f.write(self.ART)
                shot = os.path.join(tmp, "screen.bin")
                run = self.run_pty(options + ["--screenshot", shot, art, "57600", "QZ"],
                                   env={"COLORTERM": "truecolor"})
                self.assertEqual(run.finish(), 0)
                cell = run.screen.buffer[0][0]
                self.assertEqual((cell.data, cell.fg, cell.bg), ("I", PALETTE[6], background))
                sgr_params = re.findall(rb"\x1b\[([0-9;]*)m", run.raw)
                self.assertEqual(any(b"5" in p.split(b";") for p in sgr_params), blinks)
                self.assertEqual(read(shot)[:2], b"I\x96")
                self.assert_terminal_given_back(run)

    def test_sixteen_colours(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "ice.ans")
            with open(art, "wb") as f:
                f.write(self.ART)
            run = self.run_pty(["--ice", art, "57600", "QZ"])
            self.assertEqual(run.finish(), 0)
            self.assertIn(b"\x1b[0;33;104mICE", run.raw)

    def test_sauce_flag_turns_it_on(self):
        # A real file whose SAUCE record has the iCE flag, with bit 7 set in its cells.
        name = "ansi/retrotxt__ZII-RTXT.ans"
        cases = [
            # (options, background bits of attribute bit 7 on)
            ([], 0x0F),
            (["--ice"], 0x0F),
            (["--blink"], 0x07),
        ]
        for options, bg_mask in cases:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                shot = os.path.join(tmp, "screen.bin")
                run = self.run_pty(options + ["--screenshot", shot, name, "57600", "QZ"],
                                   env={"COLORTERM": "truecolor"}, cwd=CORPUS)
                self.assertEqual(run.finish(), 0)
                cells = read(shot)
                blinking = [i // 2 for i in range(1, len(cells), 2) if cells[i] & 0x80]
                self.assertGreater(len(blinking), 0)
                for cell in blinking[:20]:
                    attr = cells[2 * cell + 1]
                    shown = run.screen.buffer[cell // 80][cell % 80]
                    self.assertEqual(shown.bg, PALETTE[(attr >> 4) & bg_mask], cell)
                # The same in a picture: iCE is on unless --blink.
                same = pixels_differing(shoot(tmp, name, ".png", *options),
                                        shoot(tmp, name, ".png", "--ice"))
                self.assertEqual(same == 0, bg_mask == 0x0F)

    def test_our_ice_picture_turns_it_on_again(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "ice.ans")
            with open(art, "wb") as f:
                f.write(self.ART)
            ans = shoot(tmp, art, ".ans", "--ice")
            self.assertEqual(pixel(shoot(tmp, ans, ".png", cwd=tmp), 0, 0), "5555ff")
            self.assertEqual(pixel(shoot(tmp, ans, ".png", "--blink", cwd=tmp), 0, 0), "0000aa")
            # The record is not played: the same cells come back.
            self.assertEqual(read(shoot(tmp, ans, ".bin", cwd=tmp)), as_carried(read(shoot(tmp, art, ".bin"))))

    def test_png_pixels_of_one_cell(self):
        with tempfile.TemporaryDirectory() as tmp:
            art = os.path.join(tmp, "ice.ans")
            with open(art, "wb") as f:
                f.write(self.ART)
            for options, background in (([], "0000aa"), (["--blink"], "0000aa"),
                                        (["--ice"], "5555ff")):
                with self.subTest(options=options):
                    png = shoot(tmp, art, ".png", *options)
                    self.assertEqual(pixel(png, 0, 0), background)  # top-left of "I"
                    bins = [read(shoot(tmp, art, ".bin", *o)) for o in ([], options)]
                    self.assertEqual(bins[0], bins[1])


class Corpus(unittest.TestCase):
    """Every corpus file plays to its end on the simulated PC."""

    def test_every_file_plays(self):
        names = sorted(os.path.join(d, f) for d in os.listdir(CORPUS)
                       if os.path.isdir(os.path.join(CORPUS, d))
                       for f in os.listdir(os.path.join(CORPUS, d)))
        self.assertGreater(len(names), 0)
        for name in names:
            for rate in ([], ["19200"]):
                with self.subTest(name=name, rate=rate), tempfile.TemporaryDirectory() as tmp:
                    shot = os.path.join(tmp, "screen.txt")
                    code, out, err = run_detached(["--virtual", "--screenshot", shot, name]
                                                  + rate, cwd=CORPUS)
                    self.assertEqual(code, 0, out + err)
                    self.assertEqual(err, "")
                    self.assertTrue(os.path.getsize(shot) >= 25)


if __name__ == "__main__":
    VELTRAX, SAMPLES, CORPUS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
