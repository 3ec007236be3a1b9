#!/usr/bin/python3
"""BUTTON calls per second to a calculator on "another machine": an sshd of
the benchmark's own on 127.0.0.1 in front of a private session bus that
starts the built tessarin (calc_server/tests/ssh_server.py, private_bus.py).

  tessarin-ctl --host, one run    N keys in one run: one ssh connection, N calls
  python3-dbus, one connection    the same unixexec: address, N calls in a loop
  tessarin-ctl --host, a run each one key per run: ssh, log-in, bridge, call
  busctl --address, a run each    what busctl --host does (the same address),
                                  the same call, one process a call
  ssh HOST true, a run each       ssh's own connection and log-in alone

Per row: calls per second and the time of one. For the one-connection rows
the run's start-up (ssh, log-in, bridge, Hello, creation) is taken out: the
time of a run of N calls less that of a run of 1. The load average (as
/proc/loadavg has it) heads the table and ends it.

usage: remote_bench.py TESSARIN-CTL SERVICES-DIR [N] [RUNS]
"""
import os
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "calc_server", "tests"))

from private_bus import PrivateBus  # noqa: E402
from ssh_server import SshServer  # noqa: E402

NAME = "org.tessarin.ole.C6B4AC18C01EA4F9290517D8A0FC52C5D"
PATH = "/org/tessarin/ole/C6B4AC18C01EA4F9290517D8A0FC52C5D/RunningObject"
TYPED = "org.tessarin.ole.Automation"

# The far side's command, as tessarin-ctl --host sends it (and the README gives it).
FAR_SIDE = ("sh -c 'a=${DBUS_SESSION_BUS_ADDRESS:-unix:path=${XDG_RUNTIME_DIR:-/run/user/`id -u`}/bus}; "
            "command -v systemd-stdio-bridge >/dev/null 2>&1 || { echo tessarin-remote: no-bridge >&2; exit 127; }; "
            "systemd-stdio-bridge --bus-path=\"$a\" || echo tessarin-remote: no-bus \"$a\" >&2'")


def unixexec_address(host):
    argv = ["-xT", "-o", "BatchMode=yes", "--", host, FAR_SIDE]
    quote = lambda v: urllib.parse.quote(v, safe="/._-")
    return "unixexec:path=ssh," + ",".join("argv%d=%s" % (i + 1, quote(a)) for i, a in enumerate(argv))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def timed(argv, env):
    start = time.monotonic()
    subprocess.run(argv, env=env, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - start


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ctl, services = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    local = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    print("load average before: %s (%d CPUs)" % (load(), os.cpu_count()))
    print("N = %d calls in one connection, %d runs of one call; medians of 5 rounds" % (n, runs))
    with PrivateBus(services=services) as bus, \
            SshServer(far_env={"DBUS_SESSION_BUS_ADDRESS": bus.address}) as ssh:
        env = ssh.client_env(local)
        address = unixexec_address(ssh.host)
        host = ["--host", ssh.host]
        subprocess.run([ctl] + host + ["C"], env=env, check=True, stdin=subprocess.DEVNULL, timeout=60)

        def ctl_one_run():
            many = timed([ctl] + host + ["C" * n], env)
            one = timed([ctl] + host + ["C"], env)
            return (many - one) / (n - 1)

        def dbus_one_connection():
            code = ("import dbus,sys,time\n"
                    "c=dbus.bus.BusConnection(sys.argv[1])\n"
                    "o=dbus.Interface(c.get_object(%r,%r),%r)\n"
                    "o.BUTTON('C')\n"
                    "t=time.monotonic()\n"
                    "for _ in range(%d): o.BUTTON('C')\n"
                    "print(time.monotonic()-t)\n" % (NAME, PATH, TYPED, n))
            out = subprocess.run(["/usr/bin/python3", "-c", code, address], env=env, check=True,
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
            return float(out.stdout) / n

        def each(argv):
            return lambda: sum(timed(argv, env) for _ in range(runs)) / runs

        rows = [
            ("tessarin-ctl --host, one run (1 connection)", ctl_one_run),
            ("python3-dbus, unixexec: (1 connection)", dbus_one_connection),
            ("tessarin-ctl --host, a run each", each([ctl] + host + ["C"])),
            ("busctl --address=unixexec:, a run each", each(["busctl", "--address=" + address, "call", NAME, PATH,
                                                            TYPED, "BUTTON", "s", "C"])),
            ("ssh HOST true, a run each", each(["ssh", "-xT", "-o", "BatchMode=yes", "--", ssh.host, "true"])),
        ]
        results = {label: [] for label, _ in rows}
        for _ in range(5):  # rounds taking turns, so the load falls on every row alike
            for label, measure in rows:
                results[label].append(measure())
        print()
        print("%-46s %12s %12s" % ("", "calls/s", "ms a call"))
        for label, _ in rows:
            t = median(results[label])
            print("%-46s %12.1f %12.3f" % (label, 1 / t, t * 1000))
        subprocess.run([ctl] + host + ["QUIT"], env=env, stdin=subprocess.DEVNULL, timeout=60)
    print()
    print("load average after: %s" % load())


if __name__ == "__main__":
    main()
