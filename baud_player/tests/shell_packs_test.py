#!/usr/bin/python3
"""veltrax --list and --show on a pack made here.

The pack: the samples, generated pieces (one with a SAUCE record, a long
one), a FILE_ID.DIZ, a subfolder, a binary picture, a program and an image,
as a folder, a ZIP (with one entry that climbs out) and a 7z made by bsdtar.
--list is checked against the pacing arithmetic and against what
--virtual --cast measures, at two rates; --show runs on a pseudo-terminal
read by pyte (program_pty_test's PtyRun), driven with its keys. Waits are
for states of the screen, each with a generous limit against a hang.

Usage: shell_packs_test.py VELTRAX SAMPLES_DIR [unittest args]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

import program_pty_test as pty_test
from program_pty_test import PtyCase, PtyRun

VELTRAX = SAMPLES = None
PACK = None  # the folder made by make_pack
SAMPLE_NAMES = ["avatar.avt", "board.bbs", "board.pcb", "welcome.ans"]


def sauce(title, author, group, date=b"19960412"):
    rec = bytearray(b" " * 128)
    rec[0:7] = b"SAUCE00"
    rec[7:7 + len(title)] = title
    rec[42:42 + len(author)] = author
    rec[62:62 + len(group)] = group
    rec[82:90] = date
    rec[90:94] = b"\0\0\0\0"
    rec[94:106] = bytes([1, 1, 80, 0, 25, 0, 0, 0, 0, 0, 0, 0])
    rec[106:128] = b"\0" * 22
    return b"\x1a" + bytes(rec)


SAUCED_ART = b"\x1b[1;33mSauced piece body\x1b[0m\r\n" * 3
LONG_ART = b"".join(b"long line %05d of a piece that plays for minutes\r\n" % i for i in range(900))


def make_pack(root):
    """The pack's files in root/folder; returns that folder."""
    folder = os.path.join(root, "folder")
    os.makedirs(os.path.join(folder, "sub"))
    for name in SAMPLE_NAMES:
        shutil.copy(os.path.join(SAMPLES, name), folder)
    files = {
        "sauced.ans": SAUCED_ART + sauce(b"Card Title", b"Test Author", b"Test Group"),
        "long.ans": LONG_ART,
        "FILE_ID.DIZ": b"-= a test pack =-\r\n",
        "sub/inner.asc": b"inner piece in a subfolder\r\n",
        "picture.xb": b"XBIN\x1a\x02\x00\x01\x00\x10\x00" + b"A\x07B\x07",
        "tool.exe": b"MZ\x90\x00",
        "photo.png": b"\x89PNG\r\n\x1a\n",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with zipfile.ZipFile(os.path.join(root, "pack.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, _, names in os.walk(folder):
            for n in sorted(names):
                path = os.path.join(dirpath, n)
                z.write(path, os.path.relpath(path, folder))
        z.writestr("../escape.ans", b"must never be read")
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", os.path.join(root, "pack.7z"), "-C", folder, "."],
                   check=True)
    return folder


def veltrax(*args, cwd=None):
    p = subprocess.run([VELTRAX] + list(args), stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def table(out):
    lines = out.rstrip("\n").split("\n")
    header = lines[0].split("\t")
    return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def line_seconds(characters, rate):
    """The program's character time: 64000 div (rate div 10) 64ths of a ms."""
    return characters * (64000 // (rate // 10)) / 64000.0


def cast_seconds(path, rate):
    """How long the run plays as --virtual --cast records it: from the first
    drawing after the set-up to the last event."""
    with tempfile.TemporaryDirectory() as tmp:
        cast = os.path.join(tmp, "x.cast")
        code, out, err = veltrax("--virtual", "--cast", cast, path, str(rate))
        assert code == 0, err
        with open(cast) as f:
            events = [json.loads(l) for l in f.read().splitlines()[1:]]
    return events[-1][0] - events[1][0]


class Listing(unittest.TestCase):
    def rows(self, *args):
        code, out, err = veltrax("--list", *args)
        self.assertEqual(code, 0, err)
        header, rows = table(out)
        self.assertEqual(header[:3], ["pack", "name", "kind"])
        return header, rows, err

    def test_kinds_and_reasons(self):
        _, rows, err = self.rows(os.path.join(PACK, "..", "pack.zip"))
        by_name = {r["name"]: r for r in rows}
        self.assertEqual(sorted(by_name), sorted(SAMPLE_NAMES + [
            "sauced.ans", "long.ans", "FILE_ID.DIZ", "sub/inner.asc", "picture.xb", "tool.exe", "photo.png"]))
        wants = {"avatar.avt": ("play", "Avatar"), "board.bbs": ("play", "Wildcat"),
                 "board.pcb": ("play", "PCBoard"), "welcome.ans": ("play", "ANSI"),
                 "FILE_ID.DIZ": ("play", "ASCII"), "picture.xb": ("picture", "XBin"),
                 "tool.exe": ("skip", "program"), "photo.png": ("skip", "image")}
        for name, (kind, fmt) in wants.items():
            self.assertEqual((by_name[name]["kind"], by_name[name]["format"]), (kind, fmt), name)
        self.assertIn("program", by_name["tool.exe"]["note"])
        self.assertIn("never played", by_name["picture.xb"]["note"])
        self.assertEqual(by_name["picture.xb"]["size"], "2x1")
        s = by_name["sauced.ans"]
        self.assertEqual((s["title"], s["author"], s["group"], s["date"], s["size"]),
                         ("Card Title", "Test Author", "Test Group", "19960412", "80x25"))
        # The entry that climbs out: one line, never listed.
        self.assertIn("../escape.ans", err)
        self.assertEqual(len([l for l in err.splitlines() if "escape" in l]), 1)
        self.assertIn("8 to play", err)

    def test_folder_zip_and_7z_agree(self):
        _, flat, _ = self.rows(PACK)
        self.assertNotIn("sub/inner.asc", [r["name"] for r in flat])
        _, folder, _ = self.rows("--recursive", PACK)
        _, zipped, _ = self.rows(os.path.join(PACK, "..", "pack.zip"))
        _, sevenz, _ = self.rows(os.path.join(PACK, "..", "pack.7z"))
        strip = lambda rows: [{k: v for k, v in r.items() if k != "pack"} for r in rows]
        self.assertEqual(strip(folder), strip(zipped))
        self.assertEqual(strip(folder), strip(sevenz))

    def test_times_at_two_rates(self):
        for rate in (2400, 9600):
            with self.subTest(rate=rate):
                header, rows, _ = self.rows(PACK, str(rate))
                self.assertIn("seconds@%d" % rate, header)
                by_name = {r["name"]: r for r in rows}
                for r in rows:
                    r["seconds"] = r.pop("seconds@%d" % rate)
                # ANSI and text: one character time a byte, the SAUCE trailer not played.
                self.assertEqual(float(by_name["long.ans"]["seconds"]),
                                 round(line_seconds(len(LONG_ART), rate), 2))
                self.assertEqual(float(by_name["sauced.ans"]["seconds"]),
                                 round(line_seconds(len(SAUCED_ART), rate), 2))
                # Every player's count against what the program spends.
                for name in SAMPLE_NAMES + ["sauced.ans"]:
                    listed = float(by_name[name]["seconds"])
                    measured = cast_seconds(os.path.join(PACK, name), rate)
                    self.assertAlmostEqual(listed, measured, delta=0.03 * measured + 0.2, msg=name)

    def test_errors(self):
        cases = [
            (["--list"], "give at least one"),
            (["--list", PACK, "2401"], "not a standard one"),
            (["--list", PACK, "5", "QZ"], "from 11 to 65529"),
            (["--list", "--shuffle", PACK], "for --show"),
            (["--show", "--cast", "x.cast", PACK], "take no --screenshot"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                code, _, err = veltrax(*args)
                self.assertEqual(code, 2)
                self.assertIn(said, err)
        code, out, err = veltrax("--list", os.path.join(PACK, "missing.zip"), PACK)
        self.assertEqual(code, 1)
        self.assertIn("missing.zip", err)
        self.assertGreater(len(table(out)[1]), 5, "the other pack is still listed")


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


def shown(run):
    return "\n".join(run.screen.display)


class ShowCase(PtyCase):
    def start(self, *args):
        run = self.run_pty(["--show"] + list(args), cwd=PACK)
        return run

    def wait_for(self, run, text):
        self.assertTrue(run.pump_until(lambda r: text in shown(r)),
                        "never showed %r; the screen: %r" % (text, shown(run)))

    def wait_piece_end(self, run, ends):
        """The piece's run gave the terminal back (its restore bytes start with CAN)."""
        self.assertTrue(run.pump_until(lambda r: r.raw.count(b"\x18") >= ends), "the piece never ended")

    def assert_quit_cleanly(self, run, code=0):
        os.write(run.master, b"q")
        status = run.finish()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == code, "status %r" % status)
        self.assert_terminal_given_back_show(run)

    def assert_terminal_given_back_show(self, run):
        self.assertEqual(run.modes_after, run.modes_before, "terminal modes not restored")
        self.assertIn(pty_test.pyte_modes.DECTCEM, run.screen.mode, "cursor left hidden")


class Show(ShowCase):
    def test_cards_keys_between_pieces(self):
        run = self.start("--pause", "0", "--recursive", ".", "19200")
        self.wait_for(run, "piece 1 of 8")  # the binary picture, the program and the image skipped
        self.assertIn("avatar.avt", shown(run))
        self.assertIn("n next", shown(run))
        os.write(run.master, b"n")
        self.wait_for(run, "piece 2 of 8")
        self.assertIn("board.bbs", shown(run))
        os.write(run.master, b"p")
        self.wait_for(run, "piece 1 of 8")
        os.write(run.master, b" ")
        self.wait_piece_end(run, 1)
        self.wait_for(run, "Avatar sample")  # the finished piece stays
        os.write(run.master, b"r")  # replay: no card
        self.wait_piece_end(run, 2)
        self.assertNotIn("piece 1 of", shown(run))
        os.write(run.master, b"n")
        self.wait_for(run, "piece 2 of 8")
        for n in range(3, 7):
            os.write(run.master, b"n")
            self.wait_for(run, "piece %d of 8" % n)
        self.assertIn("sauced.ans", shown(run))
        for field in ("Title:  Card Title", "Author: Test Author", "Group:  Test Group", "Date:   1996-04-12"):
            self.assertIn(field, shown(run))
        self.assert_quit_cleanly(run)

    def test_keys_during_a_piece(self):
        run = self.start("--pause", "0", "long.ans", "sauced.ans", "welcome.ans", "2400")
        self.wait_for(run, "piece 1 of 3")
        os.write(run.master, b"\r")
        self.wait_for(run, "long line 00003")
        os.write(run.master, b"n")  # stops the long piece
        self.wait_for(run, "piece 2 of 3")
        os.write(run.master, b" ")
        self.wait_piece_end(run, 2)
        os.write(run.master, b"p")
        self.wait_for(run, "piece 1 of 3")
        os.write(run.master, b" ")
        self.wait_for(run, "long line 00003")
        ends = run.raw.count(b"\x18")
        os.write(run.master, b"r")  # replays from the start
        self.wait_piece_end(run, ends + 1)
        # Drawn again by the new run, after the old one gave the terminal back.
        self.assertTrue(run.pump_until(lambda r: b"long line 00001" in r.raw[r.raw.rindex(b"\x18"):]),
                        "the piece was not played again")
        os.write(run.master, b"q")
        status = run.finish()
        self.assertEqual(status, 0)
        self.assert_terminal_given_back_show(run)

    def test_slow_rate_any_key_stops_the_piece_and_the_show_goes_on(self):
        run = self.start("--pause", "0", "long.ans", "welcome.ans", "300")
        self.wait_for(run, "piece 1 of 2")
        os.write(run.master, b" ")
        self.wait_for(run, "long line 00001")
        os.write(run.master, b"x")  # the program's rule: a key stops the piece; it takes the key
        self.wait_piece_end(run, 1)
        self.assertNotIn("piece 2 of 2", shown(run))
        os.write(run.master, b"n")
        self.wait_for(run, "piece 2 of 2")
        self.assert_quit_cleanly(run)

    def test_ctrl_c_ends_the_show_with_the_terminal_given_back(self):
        for during_piece in (True, False):
            with self.subTest(during_piece=during_piece):
                run = self.start("--pause", "0", "long.ans", "welcome.ans", "2400")
                self.wait_for(run, "piece 1 of 2")
                if during_piece:
                    os.write(run.master, b" ")
                    self.wait_for(run, "long line 00002")
                os.write(run.master, b"\x03")
                status = run.finish()
                self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
                                "status %r" % status)
                self.assert_terminal_given_back_show(run)

    def test_a_crash_in_a_piece_does_not_end_the_show(self):
        run = self.start("--pause", "0", "long.ans", "welcome.ans", "2400")
        self.wait_for(run, "piece 1 of 2")
        os.write(run.master, b" ")
        self.wait_for(run, "long line 00002")
        for child in children(run.pid):
            os.kill(child, signal.SIGABRT)  # as a failed assertion ends a process
        os.write(run.master, b"n")
        self.wait_for(run, "piece 2 of 2")
        self.assert_quit_cleanly(run, code=1)
        after = run.raw[run.raw.rindex(b"\x1b[?25h"):]
        self.assertIn(b"long.ans: ended by signal 6", after)

    def test_pieces_of_an_archive_play_from_memory(self):
        run = self.run_pty(["--show", "--pause", "0", "pack.zip", "19200"], cwd=os.path.dirname(PACK))
        self.wait_for(run, "piece 1 of 8")  # FILE_ID.DIZ and sub/ in the pack; no escape.ans
        for n in (2, 3):
            os.write(run.master, b"n")
            self.wait_for(run, "piece %d of 8" % n)
        self.assertIn("pack.zip:board.pcb", shown(run))
        os.write(run.master, b" ")
        self.wait_for(run, "macro is dropped")
        self.assert_quit_cleanly(run)

    def test_pause_loop_shuffle_random(self):
        # Cards and finished pieces go on by themselves; after the last, the first again.
        run = self.start("--pause", "1", "--loop", "avatar.avt", "sauced.ans", "19200")
        self.wait_for(run, "piece 2 of 2")
        self.wait_for(run, "piece 1 of 2")
        self.assert_quit_cleanly(run)
        # Each piece once, in some order.
        run = self.start("--pause", "0", "--shuffle", "avatar.avt", "sauced.ans", "welcome.ans", "19200")
        seen = []
        for n in (1, 2, 3):
            self.wait_for(run, "piece %d of 3" % n)
            seen += [name for name in ("avatar.avt", "sauced.ans", "welcome.ans") if name in shown(run)]
            os.write(run.master, b"n")
        self.assertEqual(sorted(seen), ["avatar.avt", "sauced.ans", "welcome.ans"])
        run.finish()
        # One piece, no card.
        run = self.start("--random", "sauced.ans", "19200")
        self.assertEqual(run.finish(), 0)
        self.assertIn("Sauced piece body", shown(run))
        self.assertNotIn(b"piece 1 of", run.raw)


if __name__ == "__main__":
    VELTRAX, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:3])
    pty_test.VELTRAX = VELTRAX
    with tempfile.TemporaryDirectory() as root:
        PACK = make_pack(root)
        result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
