"""The change notices a bus carries, as dbus-monitor shows them: each
PropertiesChanged as a dict of the properties it names and their values, for
the tests of each road a change takes (window, terminal, controllers).

    monitor = NoticeMonitor(address)        # seen from here on
    ... clicks, key presses, calls ...
    monitor.wait_count(3)                   # [{"VALUE": 7, "ACCUM": 7}, ...]
    monitor.close()
"""
import os
import re
import subprocess
import tempfile
import time

GUARD = 30  # seconds: a hang guard only

_ENTRY = re.compile(r'string "(\w+)"\s+variant\s+\w+ (-?\d+)')


class NoticeMonitor:
    def __init__(self, address):
        self.out = tempfile.TemporaryFile("wb")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", address,
             "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"],
            stdout=self.out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        # It says it became a monitor (its NameLost) before it shows anything.
        self._wait(lambda text: "member=NameLost" in text, "dbus-monitor's start")

    def _text(self):
        # Read without moving the file's offset: dbus-monitor writes through
        # the same open file, at that offset; a seek here would make it write
        # over what it wrote before.
        fd = self.out.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace")

    def _wait(self, pred, what):
        deadline = time.monotonic() + GUARD
        while True:
            text = self._text()
            if pred(text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError("dbus-monitor never showed %s:\n%s" % (what, text[-2000:]))
            time.sleep(0.02)

    def notices(self):
        """Every notice seen so far, in order."""
        parts = self._text().split("member=PropertiesChanged")[1:]
        return [{name: int(value) for name, value in _ENTRY.findall(p)} for p in parts]

    def wait_count(self, n):
        """Waits until at least n notices were seen; returns them all."""
        try:
            self._wait(lambda text: len(self.notices()) >= n, "%d notices" % n)
        except AssertionError:
            raise AssertionError("dbus-monitor showed %d of %d notices" % (len(self.notices()), n)) from None
        return self.notices()

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.out.close()
