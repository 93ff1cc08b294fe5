"""npusim run: the private /dev and /sys, busy nodes, exit statuses, signals and clean-up."""

import json
import os
import pty
import select
import signal
import subprocess
import sys
import time
import unittest

import simhost

# Probes every /dev/npu* node like the driver's users do and lists the processes holding one,
# as JSON: {"nodes": {name: "free" | "busy" | error}, "holders": [[pid, parent pid, node, cmdline]],
# "parent": the probe's parent pid}.
PROBE = r"""
import errno, json, os
nodes = {}
for name in sorted(n for n in os.listdir("/dev") if n.startswith("npu")):
    try:
        os.close(os.open("/dev/" + name, os.O_RDWR))
        nodes[name] = "free"
    except OSError as e:
        nodes[name] = "busy" if e.errno == errno.EBUSY else e.strerror
holders = []
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("/dev/npu"):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode().strip()
                with open(f"/proc/{pid}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                holders.append([int(pid), ppid, target, cmdline])
    except OSError:
        pass
print(json.dumps({"nodes": nodes, "holders": holders, "parent": os.getppid()}))
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


class BusyNodesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=2, cores=2)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def probe(self, **options):
        result = self.host.run([sys.executable, "-c", PROBE], busy=["npu0pe1", "npu1"], **options)
        self.assertEqual(result.status, 0, result)
        return json.loads(result.stdout)

    def test_busy_nodes_answer_ebusy_and_the_rest_open(self):
        expected = {name: "free" for name in
                    ["npu0", "npu0pe0", "npu0pe1", "npu0pe0-1", "npu1", "npu1pe0", "npu1pe1", "npu1pe0-1"]}
        expected["npu0pe1"] = expected["npu1"] = "busy"
        # Root keeps every capability but CAP_SYS_ADMIN, so it is refused like anyone else.
        # A pseudo-terminal stands in where the kernel has no virtual consoles.
        for options in [{}, {"private_pids": True}, {"user": "nobody"}, {"busy_tty": "pty", "user": "nobody"},
                        {"busy_tty": "pty", "private_pids": True}]:
            with self.subTest(**options):
                self.assertEqual(self.probe(**options)["nodes"], expected)

    def test_only_the_workloads_hold_nodes_in_a_private_pid_namespace(self):
        for busy_tty in ["vt", "pty"]:
            with self.subTest(busy_tty=busy_tty):
                holders = self.probe(private_pids=True, busy_tty=busy_tty)["holders"]
                self.assertEqual(sorted((node, cmdline) for _, _, node, cmdline in holders),
                                 [("/dev/npu0pe1", simhost.workload_cmdline("npu0pe1")),
                                  ("/dev/npu1", simhost.workload_cmdline("npu1"))])

    def test_workloads_are_visible_in_the_real_proc_and_gone_after_the_run(self):
        # Without --private-pids the scan sees the whole machine, where other runs may hold
        # nodes of the same names: ours are the ones started by the probe's own parent.
        probe = self.probe()
        ours = [(pid, node, cmdline) for pid, ppid, node, cmdline in probe["holders"] if ppid == probe["parent"]]
        self.assertEqual(sorted((node, cmdline) for _, node, cmdline in ours),
                         [("/dev/npu0pe1", simhost.workload_cmdline("npu0pe1")),
                          ("/dev/npu1", simhost.workload_cmdline("npu1"))])
        for pid, _, _ in ours:
            self.assertFalse(alive(pid), f"workload {pid} outlived the run")

    def test_the_host_keeps_its_own_dev_sys_and_mounts(self):
        with open("/proc/self/mountinfo") as f:
            mounts_before = f.read()
        dev_before = sorted(os.listdir("/dev"))
        result = self.host.run(["sh", "-c", "cat /sys/class/npu_mgmt/npu0_mgmt/busname; ls /dev | grep -c npu"],
                               busy=["npu0pe0"])
        self.assertEqual(result.stdout, "0000:01:00.0\n8\n", result)
        with open("/proc/self/mountinfo") as f:
            self.assertEqual(f.read(), mounts_before)
        self.assertEqual(sorted(os.listdir("/dev")), dev_before)
        self.assertFalse(os.path.exists("/sys/class/npu_mgmt"))


class StatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=1, cores=2)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_command_status_becomes_npusims(self):
        cases = [
            (["true"], 0, ""),
            (["sh", "-c", "exit 3"], 3, ""),
            (["sh", "-c", "kill -KILL $$"], 128 + signal.SIGKILL, ""),
            (["no-such-command-here"], 127, "npusim: cannot run no-such-command-here: No such file or directory\n"),
            (["/tmp"], 126, "npusim: cannot run /tmp: Permission denied\n"),
        ]
        for command, status, stderr in cases:
            for busy in [(), ("npu0pe0",)]:
                with self.subTest(command=command, busy=busy):
                    result = self.host.run(command, busy=busy)
                    self.assertEqual((result.status, result.stderr), (status, stderr))

    def test_npusim_fails_in_one_line_before_command_starts(self):
        npusim = simhost.binary("npusim")
        cases = [
            ([npusim, "run", self.host.dir, "--busy", "npu7", "--", "true"],
             "npusim: --busy npu7: the host has no such node\n"),
            ([npusim, "run", "/nonexistent-host", "--", "true"],
             "npusim: /nonexistent-host is not a host made by `npusim create` "
             "(cannot read /nonexistent-host/manifest)\n"),
            (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", npusim, "run", self.host.dir, "--",
              "true"], "npusim: needs root (mknod, mount namespaces); run it with sudo\n"),
        ]
        for argv, stderr in cases:
            with self.subTest(argv=argv[-4:]):
                done = subprocess.run(argv, capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), (125, stderr))


class SignalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=1, cores=2)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_sigterm_reaches_command_and_every_helper_ends(self):
        script = ("trap 'echo stopping; exit 7' TERM; echo $$ started; "
                  "while :; do sleep 0.05; done")
        for private_pids in [False, True]:
            with self.subTest(private_pids=private_pids):
                before = set(filter(str.isdigit, os.listdir("/proc")))
                proc = self.host.start(["sh", "-c", script], busy=["npu0pe0", "npu0pe1"], live=True,
                                       private_pids=private_pids)
                proc.wait_for("started")
                mine = self.descendants(proc.pid) - before
                result = proc.stop(signal.SIGTERM)
                self.assertEqual(result.status, 7, result)
                self.assertIn("stopping", result.stdout)
                self.assertEqual([pid for pid in mine if alive(pid)], [])

    def test_orphans_left_by_command_end_with_the_run(self):
        for private_pids in [False, True]:
            with self.subTest(private_pids=private_pids):
                before = set(filter(str.isdigit, os.listdir("/proc")))
                result = self.host.run(["sh", "-c", "sleep 300 & sleep 300 & echo started"],
                                       private_pids=private_pids, timeout=30)
                self.assertEqual(result.status, 0, result)
                leftovers = [pid for pid in set(filter(str.isdigit, os.listdir("/proc"))) - before
                             if alive(pid) and self.cmdline(pid) == "sleep 300"]
                self.assertEqual(leftovers, [])

    def test_ctrl_c_at_a_terminal_reaches_command_once(self):
        # The terminal signals the whole foreground group; npusim must not pass it on again.
        # Each SIGINT is taken off the queue as it comes, so a second one would be counted.
        script = (
            "import signal, sys, time\n"
            "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})\n"
            "print('ready', flush=True)\n"
            "count, deadline = 0, None\n"
            "while deadline is None or time.monotonic() < deadline:\n"
            "    if signal.sigtimedwait({signal.SIGINT}, 0.02):\n"
            "        count += 1\n"
            "        deadline = deadline or time.monotonic() + 0.5\n"
            "print(f'interrupts={count}', flush=True)\n"
            "sys.exit(5)\n")
        argv = [simhost.binary("npusim"), "run", self.host.dir, "--busy", "npu0pe0", "--", sys.executable, "-c", script]
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(argv[0], argv)
        output = b""
        try:
            output = self.read_until(fd, b"ready")
            os.write(fd, b"\x03")
            output += self.read_until(fd, None)
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        self.assertIn(b"interrupts=1", output)
        self.assertEqual(os.waitstatus_to_exitcode(status), 5)

    @staticmethod
    def read_until(fd, marker, timeout=10):
        """Reads the terminal until `marker` appears, or to its end when marker is None."""
        data = b""
        deadline = time.monotonic() + timeout
        while marker is None or marker not in data:
            ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError(f"no {marker!r} in {data!r}")
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # EIO: every process on the terminal has closed it
                chunk = b""
            if not chunk:
                if marker is None:
                    return data
                raise AssertionError(f"terminal closed without {marker!r} in {data!r}")
            data += chunk
        return data

    @staticmethod
    def cmdline(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().replace(b"\0", b" ").decode().strip()
        except OSError:
            return None

    @staticmethod
    def descendants(root):
        children = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    ppid = f.read().rsplit(")", 1)[1].split()[1]
                children.setdefault(ppid, []).append(pid)
            except OSError:
                pass
        found, todo = set(), [str(root)]
        while todo:
            for child in children.get(todo.pop(), []):
                found.add(child)
                todo.append(child)
        return found


if __name__ == "__main__":
    unittest.main()
