"""A pseudo-terminal whose master side is read, on a thread of its own, into
a pyte screen, with the bytes counted: what a terminal user would see of a
program started on its slave side, and what it cost to draw.

    term = PtyScreen(cols, rows)
    subprocess.Popen([...], stdin=term.slave, stdout=term.slave)
    term.cells(); term.count; term.click(x, y); term.close()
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
                self.count += len(data)
                self.last = time.monotonic()
                self.stream.feed(data)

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
