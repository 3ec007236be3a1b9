"""A pseudo-terminal whose master side is read, on a thread of its own, into
a pyte screen, with the bytes counted: what a terminal user would see of a
program started on its slave side, and what it cost to draw.

    term = PtyScreen(cols, rows)
    subprocess.Popen([...], stdin=term.slave, stdout=term.slave)
    term.cells(); term.count; term.click(x, y); term.close()
    term.drain()   # everything written so far is on the screen (and counted)
"""
import fcntl
import os
import select
import struct
import termios
import threading
import time

import pyte


class PtyScreen:
    def __init__(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.lock = threading.Lock()
        self.marks = 0
        self.mark = None  # a mark written on the slave and not read yet
        self.held = b""   # what came while it was awaited
        self.last = time.monotonic()  # when the last bytes came
        self.fresh()
        self.done = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def fresh(self):
        """From here on the bytes go to a new, empty screen and count from 0."""
        with self.lock:
            self.screen = pyte.Screen(self.cols, self.rows)
            self.stream = pyte.ByteStream(self.screen)
            self.count = 0

    def _read(self):
        while not self.done:
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            with self.lock:
                if self.mark is not None:
                    self.held += data
                    if self.mark not in self.held:
                        continue
                    data = self.held.replace(self.mark, b"", 1)
                    self.mark, self.held = None, b""
                self.count += len(data)
                self.last = time.monotonic()
                self.stream.feed(data)

    def drain(self, guard=30.0):
        """Waits until all that was written to the terminal so far is read
        into the screen. The pty passes bytes on late on a busy machine, in
        order, and a write waits for one under way: a mark written on the
        slave now comes after them (and is left out of the screen)."""
        with self.lock:
            self.marks += 1
            self.mark = b"<drained %d.%d>" % (os.getpid(), self.marks)
            mark = self.mark
        os.write(self.slave, mark)
        deadline = time.monotonic() + guard
        while True:
            with self.lock:
                if self.mark is None:
                    return
            if time.monotonic() > deadline:
                raise AssertionError("the terminal's output never came through")
            time.sleep(0.01)

    def cells(self):
        """Rows of (character, foreground, background)."""
        with self.lock:
            return [[(c.data, c.fg, c.bg) for c in (self.screen.buffer[y][x] for x in range(self.cols))]
                    for y in range(self.rows)]

    def lines(self):
        return ["".join(ch for ch, _, _ in row) for row in self.cells()]

    def click(self, x, y):
        """A left click at 0-based (x, y), as SGR mouse reports."""
        os.write(self.master, ("\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x + 1, y + 1, x + 1, y + 1)).encode())

    def close(self):
        self.done = True
        self.reader.join()
        os.close(self.master)
        os.close(self.slave)
