"""A real sshd of the test's own on 127.0.0.1, for the far side of
`tessarin-ctl --host` (tests and benchmark): its own port, host key, client
key and configuration file in a directory of its own; nothing of the
system's ssh configuration is read or changed. The login user is the one
running the test (root in CI). As root, sshd needs its privilege separation
directory (/run/sshd, made by the ssh service at boot): made here when missing.

    with SshServer(far_env={"DBUS_SESSION_BUS_ADDRESS": ...}) as ssh:
        subprocess.run([ctl, "--host", ssh.host, ...], env=ssh.client_env())

far_env is what every log-in there gets (sshd's SetEnv). The client side is
an `ssh` first on PATH that runs the real one with the test's configuration
(`-F`): port, key, known hosts. client_env(identity=..., known_hosts=...)
gives other keys or known hosts.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

from private_bus import die_with_parent

GUARD = 30  # seconds: a hang guard only

SSHD_CONFIG = """Port {port}
ListenAddress 127.0.0.1
HostKey {dir}/host_key
AuthorizedKeysFile {dir}/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers {user}
{setenv}
"""

CLIENT_CONFIG = """Host *
  Port {port}
  IdentityFile {identity}
  IdentitiesOnly yes
  UserKnownHostsFile {known_hosts}
  GlobalKnownHostsFile /dev/null
"""

SSH_WRAPPER = """#!/bin/sh
exec {ssh} -F {config} "$@"
"""


def sshd_path():
    # sshd re-executes itself, so it must be named by an absolute path.
    return shutil.which("sshd", path="/usr/sbin:/usr/bin:/sbin:/bin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tessarin-test", "-f", path],
                   check=True, stdin=subprocess.DEVNULL, timeout=GUARD)


class SshServer:
    def __init__(self, far_env=None):
        self.dir = tempfile.mkdtemp(prefix="tessarin-sshd-")
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.proc = None
        keygen(os.path.join(self.dir, "host_key"))
        keygen(os.path.join(self.dir, "client_key"))
        keygen(os.path.join(self.dir, "other_key"))
        shutil.copy(os.path.join(self.dir, "client_key.pub"), os.path.join(self.dir, "authorized_keys"))
        if os.getuid() == 0 and not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        # One SetEnv line: sshd takes the first of a keyword's lines.
        setenv = "SetEnv " + " ".join("%s=%s" % item for item in far_env.items()) if far_env else ""
        for _ in range(5):  # another program may take the free port first
            self.port = free_port()
            config = os.path.join(self.dir, "sshd_config")
            with open(config, "w") as f:
                f.write(SSHD_CONFIG.format(port=self.port, dir=self.dir, user=self.user, setenv=setenv))
            self.log = open(os.path.join(self.dir, "sshd.log"), "a+")  # sshd appends, reads seek
            self.log.truncate(0)
            self.proc = subprocess.Popen([sshd_path(), "-D", "-e", "-f", config], stdout=self.log,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         preexec_fn=die_with_parent)
            if self._listening():
                break
            self.proc.wait()
            self.log.close()
            self.proc = None
        if self.proc is None:
            raise RuntimeError("sshd did not start: " + self.sshd_log())
        with open(os.path.join(self.dir, "host_key.pub")) as f:
            host_key = f.read().split()
        self.known_hosts = os.path.join(self.dir, "known_hosts")
        with open(self.known_hosts, "w") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (self.port, host_key[0], host_key[1]))
        self.host = self.user + "@127.0.0.1"

    def _listening(self):
        deadline = time.monotonic() + GUARD
        while self.proc.poll() is None and time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.02)
        return False

    def sshd_log(self):
        self.log.seek(0)
        return self.log.read()

    def client_env(self, env=None, identity=None, known_hosts=None, port=None, name="ssh"):
        """The environment whose `ssh` reaches this server, with this key and
        these known hosts (default: the right ones), at this port."""
        bin_dir = os.path.join(self.dir, "bin-" + name)
        os.makedirs(bin_dir, exist_ok=True)
        config = os.path.join(bin_dir, "ssh_config")
        with open(config, "w") as f:
            f.write(CLIENT_CONFIG.format(port=port or self.port,
                                         identity=identity or os.path.join(self.dir, "client_key"),
                                         known_hosts=known_hosts or self.known_hosts))
        wrapper = os.path.join(bin_dir, "ssh")
        with open(wrapper, "w") as f:
            f.write(SSH_WRAPPER.format(ssh=shutil.which("ssh"), config=config))
        os.chmod(wrapper, 0o755)
        base = dict(env if env is not None else os.environ)
        base["PATH"] = bin_dir + ":" + base.get("PATH", "/usr/bin:/bin")
        return base

    def close(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.log.close()
        shutil.rmtree(self.dir, True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
