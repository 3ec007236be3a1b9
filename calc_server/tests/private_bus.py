"""The tests' one way to a private session bus: a dbus-daemon of their own
that dies with the test process, and the environment that points at it (with
no display, so that servers started there run headless unless told). The bus
starts services only from the directory given, or from none: a calculator
installed on the machine never answers in the test's place. The environment's
XDG_RUNTIME_DIR is a private directory of the bus's own, where the servers
put their peer sockets.

    with PrivateBus() as bus:          # or PrivateBus(services=DIR, env=ENV, policy=RULES, listen=ADDRESS)
        subprocess.run([...], env=bus.env)
        bus.conn                        # a python3-dbus connection to it
"""
import os
import shutil
import signal
import subprocess
import tempfile

SESSION_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  %s
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    %s
  </policy>
</busconfig>
"""


def die_with_parent():
    """For preexec_fn: the child is killed when the test process dies."""
    import ctypes
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class PrivateBus:
    def __init__(self, services=None, policy="", env=None, connect=True, listen=None):
        """services: the one directory the bus starts services from; policy:
        rules added to the bus's default policy; env: the environment
        the daemon (and what it starts) gets, less display and bus; connect:
        open self.conn with python3-dbus; listen: the address the bus listens
        on (default: a socket of its own in its directory)."""
        base = dict(env if env is not None else os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            base.pop(var, None)
        self.config_dir = tempfile.mkdtemp(prefix="tessarin-bus-")
        # Servers the bus starts see it too, as in a desktop session.
        base["XDG_RUNTIME_DIR"] = self.config_dir
        config = os.path.join(self.config_dir, "bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_CONFIG % (listen or "unix:tmpdir=" + self.config_dir,
                                      "<servicedir>%s</servicedir>" % services if services else "",
                                      policy))
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=base,
            preexec_fn=die_with_parent)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon gave no address")
        self.env = dict(base, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.conn = None
        if connect:
            import dbus
            self.conn = dbus.bus.BusConnection(self.address)

    def close(self):
        if getattr(self, "conn", None) is not None:
            self.conn.close()
            self.conn = None
        if self.daemon.poll() is None:
            self.daemon.kill()
        self.daemon.wait()
        self.daemon.stdout.close()
        shutil.rmtree(self.config_dir, True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
