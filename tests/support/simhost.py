"""Simulated NPU hosts for end-to-end tests: the real binaries, unmodified, inside `npusim run`.

Run the tests with Debian's /usr/bin/python3, as root (npusim needs it). ctest sets
NPU_BIN_DIR to the build's bin directory, so each build tests its own binaries.

    import simhost
    with simhost.SimHost(cards=2, cores=4) as host:           # npusim create in a temp dir
        host.fault("attr", 0, "alive", "2")                    # npusim fault DIR attr 0 alive 2
        r = host.run([simhost.binary("npuadm"), "ps"], busy=["npu0pe0"], private_pids=True)
        r.status, r.stdout, r.stderr                           # str (bytes with text=False)

        port = simhost.free_port()
        with host.start([simhost.binary("gaugewell"), "--listen-address", f"127.0.0.1:{port}"],
                        live=True) as proc:                     # a Popen inside npusim run
            simhost.wait_for_port(port, proc)
            body = simhost.http_get(port)
        proc.result.status                                     # stopped with SIGTERM on exit

API
  binary(name)              path of a built program in NPU_BIN_DIR; fails the test if missing
  free_port()               a free TCP port on 127.0.0.1, never handed to another test
                            process while this one runs
  wait_for_port(port, proc=None, timeout=10)
                            waits until 127.0.0.1:port accepts; fails early if proc ended
  http_get(port, path="/metrics", timeout=5) -> (status, headers dict, body str)
  workload_cmdline(node)    the command line of the workload that holds a --busy node
  Result(status, stdout, stderr)
  SimHost(cards=4, cores=4, arch="velkor", keep=False)
      .dir .sysfs .devfs    paths of the host (DIR, DIR/sys, DIR/dev)
      .fault(kind, *args)   applies one `npusim fault` (kinds: `npusim fault --help`)
      .run(command, busy=(), live=False, load=None, private_pids=False, user=None,
           env=None, input=None, timeout=60, text=True, busy_tty=None) -> Result
      .start(command, same options except input/timeout) -> Running
      .close()              removes the host directory (also on leaving `with`)
  Running: .pid, .popen, .stop(sig=SIGTERM, timeout=20) -> Result, .result (after stop),
           .wait_for(text, timeout=10, stream="stdout") -> the output so far, once it holds text,
           context manager stopping on exit
  `user` runs COMMAND as that user (name or uid) through setpriv, after npusim's set-up.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import http.client
from dataclasses import dataclass


def binary(name):
    """Path of the built program `name`, from NPU_BIN_DIR."""
    bin_dir = os.environ.get("NPU_BIN_DIR")
    if not bin_dir:
        raise AssertionError("NPU_BIN_DIR is not set (ctest sets it to the build's bin directory)")
    path = os.path.join(bin_dir, name)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is not built")
    return path


# Ports handed out by free_port come from below the kernel's ephemeral range, and each one is
# claimed with a lock file held until this test process ends. Asking the kernel for port 0 and
# closing it again is not enough: the next caller in a parallel test gets the same port back,
# and one test then talks to the other's server.
_PORT_RANGE = range(20000, 30000)
_PORT_LOCK_DIR = "/tmp/npu-test-ports"
_claimed_ports = {}


def free_port():
    import fcntl
    import random

    os.makedirs(_PORT_LOCK_DIR, exist_ok=True)
    for _ in range(200):
        port = random.choice(_PORT_RANGE)
        if port in _claimed_ports:
            continue
        fd = os.open(os.path.join(_PORT_LOCK_DIR, f"{port}.lock"), os.O_CREAT | os.O_RDWR, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                os.close(fd)
                continue
        _claimed_ports[port] = fd
        return port
    raise AssertionError("no free TCP port found in 20000-29999")


def wait_for_port(port, proc=None, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.popen.poll() is not None:
            result = proc.stop()
            raise AssertionError(f"process ended before listening on {port}: {result}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


def http_get(port, path="/metrics", timeout=5.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        body = response.read().decode("utf-8")
        return response.status, dict(response.getheaders()), body
    finally:
        conn.close()


def workload_cmdline(node):
    return f"python3 -m inference_server --model resnet50.onnx --device {node}"


@dataclass
class Result:
    status: int
    stdout: object
    stderr: object

    def __str__(self):
        return f"status {self.status}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"


def _decode(data, text):
    return data.decode("utf-8", errors="surrogateescape") if text else data


def _contents(f):
    """The whole of an output file that a running command still writes to. The command shares the
    file's offset with us, so reading must not move it (a seek would make the command overwrite
    what it wrote before): pread leaves the offset alone."""
    fd = f.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0)


class Running:
    """A command started inside `npusim run`; its output goes to temporary files."""

    def __init__(self, argv, env, text):
        self._text = text
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._out,
                                      stderr=self._err, env=env)
        self.pid = self.popen.pid
        self.result = None

    def wait_for(self, text, timeout=10.0, stream="stdout"):
        """Waits until the command has written `text` to `stream`; returns the output so far."""
        f = self._out if stream == "stdout" else self._err
        deadline = time.monotonic() + timeout
        while True:
            data = _decode(_contents(f), True)
            if text in data:
                return data
            if self.popen.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"no {text!r} in {stream} of npusim run: {self.stop()}")
            time.sleep(0.02)

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        """Signals npusim (which passes the signal to COMMAND) and waits for the end."""
        if self.result is not None:
            return self.result
        if self.popen.poll() is None:
            self.popen.send_signal(sig)
        try:
            status = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()
            raise AssertionError(f"npusim run did not end within {timeout} s of signal {sig}")
        self.result = Result(status, self._read(self._out), self._read(self._err))
        return self.result

    def _read(self, f):
        data = _contents(f)
        f.close()
        return _decode(data, self._text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SimHost:
    def __init__(self, cards=4, cores=4, arch="velkor", keep=False):
        self.npusim = binary("npusim")
        self._keep = keep
        # The host lives in a subdirectory so that the temporary directory stays ours to remove.
        tmp = tempfile.mkdtemp(prefix="simhost-")
        self.dir = os.path.join(tmp, "host")
        self.sysfs = os.path.join(self.dir, "sys")
        self.devfs = os.path.join(self.dir, "dev")
        try:
            self._npusim("create", self.dir, "--cards", str(cards), "--cores", str(cores), "--arch", arch)
        except BaseException:
            shutil.rmtree(tmp, ignore_errors=True)
            raise

    def _npusim(self, *args):
        done = subprocess.run([self.npusim, *args], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"npusim {' '.join(args)} failed: {done.stderr.strip()}")

    def fault(self, kind, *args):
        self._npusim("fault", self.dir, kind, *map(str, args))

    def _argv(self, command, busy, live, load, private_pids, user, busy_tty=None):
        argv = [self.npusim, "run", self.dir]
        if busy_tty is not None:
            argv += ["--busy-tty", busy_tty]
        for node in busy:
            argv += ["--busy", node]
        if live:
            argv.append("--live")
        if load is not None:
            argv += ["--load", str(load)]
        if private_pids:
            argv.append("--private-pids")
        argv.append("--")
        if user is not None:
            entry = pwd.getpwuid(user) if isinstance(user, int) else pwd.getpwnam(user)
            argv += ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                     "--clear-groups", "--"]
        return argv + [str(part) for part in command]

    def run(self, command, busy=(), live=False, load=None, private_pids=False, user=None,
            env=None, input=None, timeout=60, text=True, busy_tty=None):
        argv = self._argv(command, busy, live, load, private_pids, user, busy_tty)
        data = input.encode() if isinstance(input, str) else input
        done = subprocess.run(argv, input=data, capture_output=True, env=env, timeout=timeout)
        return Result(done.returncode, _decode(done.stdout, text), _decode(done.stderr, text))

    def start(self, command, busy=(), live=False, load=None, private_pids=False, user=None,
              env=None, text=True, busy_tty=None):
        return Running(self._argv(command, busy, live, load, private_pids, user, busy_tty), env, text)

    def close(self):
        if not self._keep and self.dir:
            shutil.rmtree(os.path.dirname(self.dir), ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
