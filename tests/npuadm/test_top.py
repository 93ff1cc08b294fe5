"""npuadm top against live counters: the header, line layout, pairing and per-line flushing."""

import os
import re
import select
import signal
import subprocess
import time
import unittest

import simhost

HEADER = [
    "NOTE: corvane top is under development. Usage and output formats may change.",
    "Please enter Ctrl+C to stop.",
    "Datetime                        PID       Device        NPU(%)   Comp(%)   I/O(%)   Command",
]
LINE = re.compile(r"(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?Z) +(?P<pid>\d+) +(?P<dev>npu\S+) +"
                  r"(?P<npu>\d+\.\d\d) +(?P<comp>\d+\.\d\d) +(?P<io>\d+\.\d\d)   (?P<cmd>.*)")


class TopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=2, cores=2)
        cls.npuadm = simhost.binary("npuadm")

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def read_lines(self, proc, count, timeout=20.0):
        """Reads `count` lines while top keeps running: each must arrive as soon as it is done."""
        lines, buffer = [], b""
        deadline = time.monotonic() + timeout
        while len(lines) < count:
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"only {len(lines)} lines: {lines}")
            ready, _, _ = select.select([proc.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            self.assertNotEqual(chunk, b"", f"top ended after {lines}")
            buffer += chunk
            *done, buffer = buffer.split(b"\n")
            lines += [line.decode() for line in done]
        return lines

    def test_two_cycles_of_live_counters(self):
        busy = ["npu0pe1", "npu1"]
        argv = [simhost.binary("npusim"), "run", self.host.dir, "--live", "--private-pids"]
        for node in busy:
            argv += ["--busy", node]
        argv += ["--", self.npuadm, "top", "--interval", "0"]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            lines = self.read_lines(proc, len(HEADER) + 2 * len(busy))
            self.assertIsNone(proc.poll(), "top must still be running")
        finally:
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=20)
        # Ctrl+C ends top through the signal's default action, without any output of its own.
        self.assertEqual(proc.returncode, 128 + signal.SIGINT)
        self.assertEqual(err, b"")

        self.assertEqual(lines[:3], HEADER)
        header = HEADER[2]
        rows = []
        for line in lines[3:]:
            match = LINE.fullmatch(line)
            self.assertIsNotNone(match, line)
            rows.append(match)
            self.assertEqual(match.start("pid"), header.index("PID"))
            self.assertEqual(match.start("dev"), header.index("Device"))
            self.assertEqual(match.end("npu"), header.index("NPU(%)") + len("NPU(%)"))
            self.assertEqual(match.end("comp"), header.index("Comp(%)") + len("Comp(%)"))
            self.assertEqual(match.end("io"), header.index("I/O(%)") + len("I/O(%)"))
            self.assertEqual(match.start("cmd"), header.index("Command"))
            for ratio in ("npu", "comp", "io"):
                self.assertTrue(0 <= float(match[ratio]) <= 100, line)
            self.assertAlmostEqual(float(match["comp"]) + float(match["io"]), 100, delta=0.011)
            self.assertEqual(match["cmd"], simhost.workload_cmdline(match["dev"]))
        # One line per pair and cycle, in pid order, every line of a cycle with its timestamp.
        for cycle in (rows[0:2], rows[2:4]):
            self.assertEqual([r["dev"] for r in cycle], busy)
            self.assertLess(int(cycle[0]["pid"]), int(cycle[1]["pid"]))
            self.assertEqual(cycle[0]["time"], cycle[1]["time"])
        self.assertLess(rows[0]["time"], rows[2]["time"])

    def test_no_holder_prints_only_the_header(self):
        argv = [simhost.binary("npusim"), "run", self.host.dir, "--private-pids", "--", self.npuadm, "top",
                "--interval", "100"]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(self.read_lines(proc, 3), HEADER)
            time.sleep(0.5)  # a few empty cycles
        finally:
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=20)
        self.assertEqual((out, err), (b"", b""))


if __name__ == "__main__":
    unittest.main()
