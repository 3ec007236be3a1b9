#!/usr/bin/python3
"""tessarin-ctl --host and our OLE layer's calls for another machine, with
real peers: an sshd of the test's own on 127.0.0.1 (ssh_server.py), the far
side's session bus (a private dbus-daemon that starts the built tessarin
from its service file), the far side's systemd-stdio-bridge. The controller
runs with no session bus of its own.

  Remote        words run on the far calculator (started there), values kept
                between runs; the far side's bus found by
                DBUS_SESSION_BUS_ADDRESS or by XDG_RUNTIME_DIR; every call on
                the far bus, none on its peer socket, no port of ours; the
                OLE calls (GetActiveObjectEx, CoCreateInstanceEx) through
                remote-ole-probe
  RemoteErrors  ssh refused, a key not taken, an unknown host key (ssh's own
                line, then ours); no bridge, no session bus, no calculator
                there; an sshd that never answers and a stopped calculator
                give up within --timeout; names ssh would read as options

usage: bus_remote_test.py --ctl PATH --probe PATH --services DIR [unittest options]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from bus_controllers_test import BusMonitor
from private_bus import PrivateBus
from ssh_server import SshServer, sshd_path

CLSID_HEX = "6B4AC18C01EA4F9290517D8A0FC52C5D"
NAME = "org.tessarin.ole.C" + CLSID_HEX

ARGS = None
GUARD = 30  # seconds: a hang guard only, never a measure


def local_env():
    """This machine's side: no session bus at all."""
    env = dict(os.environ)
    for var in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "TESSARIN_PEER"):
        env.pop(var, None)
    return env


def far_pid(bus):
    """The far calculator's process, or None when none runs."""
    import dbus
    daemon = bus.conn.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    try:
        return int(daemon.GetConnectionUnixProcessID(NAME, dbus_interface="org.freedesktop.DBus"))
    except dbus.exceptions.DBusException:
        return None


def inet_sockets(pid):
    """The TCP and UDP sockets process `pid` holds (their inodes)."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            m = re.match(r"socket:\[(\d+)\]", os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue
        if m:
            inodes.add(m.group(1))
    inet = set()
    for table in ("tcp", "tcp6", "udp", "udp6"):
        with open("/proc/net/" + table) as f:
            for line in f.readlines()[1:]:
                inet.add(line.split()[9])
    return inodes & inet


class RemoteCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if sshd_path() is None:
            raise unittest.SkipTest("no sshd (openssh-server)")

    def far(self, env_of_bus, **bus_args):
        """A far side: its session bus, and an sshd whose log-ins get
        env_of_bus(bus) as their environment."""
        bus = PrivateBus(**bus_args)
        self.addCleanup(bus.close)
        ssh = SshServer(far_env=env_of_bus(bus))
        self.addCleanup(ssh.close)
        return bus, ssh

    def ctl(self, ssh, *words, env=None, host=None):
        return subprocess.run([ARGS.ctl, "--host", host or ssh.host] + list(words),
                              env=env or ssh.client_env(local_env()), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=GUARD)

    def quit_far(self, ssh):
        self.ctl(ssh, "QUIT")


class Remote(RemoteCase):
    def test_words_run_on_the_far_calculator_started_there(self):
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        self.addCleanup(self.quit_far, ssh)
        self.assertIsNone(far_pid(bus), "nothing runs there before")
        r = self.ctl(ssh, "C", "12", "+", "3", "=", "VALUE")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "15\n", ""))
        self.assertIsNotNone(far_pid(bus), "the far bus started the calculator")
        # The same calculator on the next runs, by user@host, by host alone
        # (ssh's user) and by the --host= form.
        cases = [
            (["--host", ssh.host, "VALUE"], "15\n"),
            (["--host", "127.0.0.1", "BUTTON", "7", "VALUE=42", "VALUE"], "1\n42\n"),
            (["--host=" + ssh.host, "VALUE", "C", "6", "*", "7", "=", "VALUE"], "42\n42\n"),
        ]
        for words, out in cases:
            with self.subTest(words=words):
                r = subprocess.run([ARGS.ctl] + words, env=ssh.client_env(local_env()), capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, ""))

    def test_watch_over_the_far_bus(self):
        # --watch with --host: the far calculator's notices come over the
        # bridged bus; the watch ends when that calculator does.
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        self.addCleanup(self.quit_far, ssh)
        watch = subprocess.Popen([ARGS.ctl, "--host", ssh.host, "--watch", "C", "4"],
                                 env=ssh.client_env(local_env()), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(watch.kill)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(watch.stdout), daemon=True)
        reader.start()
        deadline = time.monotonic() + GUARD
        while lines[:1] != ["4\n"] and time.monotonic() < deadline and watch.poll() is None:
            time.sleep(0.01)
        self.assertEqual(lines[:1], ["4\n"], "the watch's first value; stderr: %s" % watch.stderr.read()
                         if watch.poll() is not None else "the watch's first value")
        r = self.ctl(ssh, "VALUE=99")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        while len(lines) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.quit_far(ssh)
        self.assertEqual(watch.wait(timeout=GUARD), 0, "the watch ends with the far calculator")
        reader.join(GUARD)
        self.assertEqual((lines, watch.stderr.read()), (["4\n", "99\n"], ""))

    def test_far_bus_found_by_runtime_directory(self):
        # No DBUS_SESSION_BUS_ADDRESS there: $XDG_RUNTIME_DIR/bus, as a desktop log-in has it.
        holder = tempfile.mkdtemp(prefix="tessarin-far-")
        self.addCleanup(shutil.rmtree, holder, True)
        bus, ssh = self.far(lambda bus: {"XDG_RUNTIME_DIR": holder}, services=ARGS.services,
                            listen="unix:path=" + os.path.join(holder, "bus"))
        self.addCleanup(self.quit_far, ssh)
        r = self.ctl(ssh, "C", "7+8=", "VALUE")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "15\n", ""))

    def test_calls_go_over_the_far_bus_only(self):
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        self.addCleanup(self.quit_far, ssh)
        self.assertEqual(self.ctl(ssh, "C").returncode, 0)
        pid = far_pid(bus)
        monitor = BusMonitor(bus)
        r = self.ctl(ssh, "1234567", "VALUE")
        self.assertEqual((r.returncode, r.stdout), (0, "1234567\n"), r.stderr)
        seen = monitor.members()
        # Each key and the VALUE an Invoke on the far bus, the name looked up
        # twice: nothing went to the far calculator's peer socket.
        self.assertEqual(seen.get("Invoke", 0), 8)
        self.assertEqual(seen.get("CreateInstance", 0), 1)
        self.assertNotIn("Get", seen, "PeerAddress is not asked for")
        self.assertEqual(inet_sockets(pid), set(), "the calculator holds no network socket")

    def test_ole_calls_for_another_machine(self):
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        self.addCleanup(self.quit_far, ssh)
        r = subprocess.run([ARGS.probe, ssh.host], env=ssh.client_env(local_env()), capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = dict(line.split("=", 1) for line in r.stdout.splitlines())
        self.assertEqual(lines, {
            "active-before": "MK_E_UNAVAILABLE",           # a lookup starts none
            "create": "CO_S_NOTALLINTERFACES",
            "create-qi": "S_OK,S_OK,E_NOINTERFACE",
            "value": "42",
            "active-after": "S_OK",
            "same-object": "yes",
            "active-value": "42",
            "local-context": "REGDB_E_CLASSNOTREG",        # a server name needs the remote context
            "this-machine": "CO_E_NOTINITIALIZED",         # no bus here, by choice
        })


class RemoteErrors(RemoteCase):
    def assert_fails(self, r, *lines, status=1):
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(r.stdout, "")
        for pattern in lines:
            self.assertRegex(r.stderr, pattern)

    def test_ssh_cannot_connect_or_log_in(self):
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        empty = os.path.join(ssh.dir, "no_known_hosts")
        open(empty, "w").close()
        with socket.socket() as closed:  # a port nobody listens on
            closed.bind(("127.0.0.1", 0))
            port = closed.getsockname()[1]
        cases = [
            ("refused", dict(port=port), r"(?m)^ssh: connect to host 127\.0\.0\.1 port %d: Connection refused$" % port),
            ("key not taken", dict(identity=os.path.join(ssh.dir, "other_key")), r"(?m)Permission denied \(publickey\)"),
            ("unknown host key", dict(known_hosts=empty), r"(?m)^Host key verification failed\.$"),
        ]
        for name, client, ssh_line in cases:
            with self.subTest(name):
                env = ssh.client_env(local_env(), name=name.replace(" ", "-"), **client)
                r = self.ctl(ssh, "C", "VALUE", env=env)
                self.assert_fails(r, ssh_line,
                                  r"(?m)^tessarin-ctl: creating the calculator on \S+: ssh did not get through to "
                                  r"\S+: RPC_S_SERVER_UNAVAILABLE \(0x800706BA\)$")
                # ssh's own line first, ours last, one each.
                self.assertTrue(r.stderr.splitlines()[-1].startswith("tessarin-ctl: "), r.stderr)
                self.assertEqual(r.stderr.count("tessarin-ctl:"), 1, r.stderr)
        self.assertIsNone(far_pid(bus), "nothing started there")

    def test_far_side_lacks_bridge_bus_or_calculator(self):
        # A log-in whose PATH has sh and id, not the bridge (the log-in
        # shell is started by its full name).
        bin_dir = tempfile.mkdtemp(prefix="tessarin-farbin-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        for tool in ("sh", "id"):
            path = shutil.which(tool)
            if path:
                os.symlink(path, os.path.join(bin_dir, tool))
        nowhere = "unix:path=/nonexistent/tessarin-test/bus"
        cases = [
            ("no bridge", lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address, "PATH": bin_dir}, ARGS.services,
             r"(?m)^tessarin-ctl: creating the calculator on \S+: \S+ has no systemd-stdio-bridge on the "
             r"PATH of a log-in there \(it comes with systemd\): RPC_S_SERVER_UNAVAILABLE \(0x800706BA\)$"),
            ("no session bus", lambda bus: {"DBUS_SESSION_BUS_ADDRESS": nowhere}, ARGS.services,
             r"(?m)^tessarin-ctl: creating the calculator on \S+: no session bus for the user on \S+ at "
             + re.escape(nowhere) + r" .*: RPC_S_SERVER_UNAVAILABLE \(0x800706BA\)$"),
            ("not installed", lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, None,
             r"(?m)^tessarin-ctl: creating the calculator on \S+: REGDB_E_CLASSNOTREG \(0x80040154\); none runs "
             r"on that user's session bus there, and the bus cannot start one: Tessarin is not installed on \S+"),
        ]
        for name, env_of_bus, services, line in cases:
            with self.subTest(name):
                bus, ssh = self.far(env_of_bus, services=services)
                r = self.ctl(ssh, "C", "VALUE")
                self.assert_fails(r, line)
                self.assertNotIn("tessarin-remote:", r.stderr, "the far side's tagged line is ours to read")
                self.assertIsNone(far_pid(bus))

    def test_timeout_holds_for_ssh_and_for_the_calls(self):
        # An sshd that takes the connection and never says a word.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.addCleanup(listener.close)
        held = []
        threading.Thread(target=lambda: held.append(listener.accept()[0]), daemon=True).start()
        self.addCleanup(lambda: [c.close() for c in held])
        bus, ssh = self.far(lambda bus: {"DBUS_SESSION_BUS_ADDRESS": bus.address}, services=ARGS.services)
        env = ssh.client_env(local_env(), port=listener.getsockname()[1], name="silent")
        start = time.monotonic()
        r = self.ctl(ssh, "--timeout", "1", "VALUE", env=env)
        elapsed = time.monotonic() - start
        self.assert_fails(r, r"(?m)^tessarin-ctl: creating the calculator on \S+: \S+ over ssh is not answering "
                             r"\(no reply within 1 s\): RPC_E_TIMEOUT \(0x8001011F\)$")
        # Without the bound, ssh waits for the greeting for ever, sd-bus 90 s.
        self.assertLess(elapsed, 10)

        # A far calculator that stops answering: the creation's call there.
        self.addCleanup(self.quit_far, ssh)
        self.assertEqual(self.ctl(ssh, "C").returncode, 0)
        pid = far_pid(bus)
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(os.kill, pid, signal.SIGCONT)
        # The timeout also bounds ssh's own log-in and the bridge: 5 s leaves
        # them room on a loaded machine, so that it is the calculator's call
        # that runs out.
        start = time.monotonic()
        r = self.ctl(ssh, "--timeout", "5", "VALUE")
        elapsed = time.monotonic() - start
        self.assert_fails(r, r"(?m)^tessarin-ctl: creating the calculator on \S+: the calculator is not answering "
                             r"\(no reply within 5 s\): "
                             r"RPC_E_TIMEOUT \(0x8001011F\)$")
        self.assertLess(elapsed, 30)

    def test_names_ssh_would_take_for_options(self):
        for host in ("-oProxyCommand=touch /tmp/x", "", "a b", "-p1"):
            with self.subTest(host=host):
                r = subprocess.run([ARGS.ctl, "--host", host, "VALUE"], env=local_env(), capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("--host takes a machine's name, [USER@]HOST", r.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--services", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
