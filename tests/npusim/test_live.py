"""npusim run --live: counters advance at the configured rate, files change atomically,
heartbeats and sensors move, and files changed by someone else are left alone."""

import json
import os
import signal
import sys
import time
import unittest

import simhost

# Reads two device files' counters `window` seconds apart and reports the increases.
RATES = r"""
import json, sys, time
def read(node):
    text = open(f"/sys/class/npu_mgmt/{node}/perf_regs").read()
    v = dict(line.split(": ") for line in text.splitlines())
    h = lambda k: int(v[k][2:], 16)
    return time.monotonic_ns(), h("CycleCountHigh") << 32 | h("CycleCount"), h("TaskExecutionTime"), h("TensorExecutionTime")
nodes = sys.argv[1:]
first = {n: read(n) for n in nodes}
time.sleep(2)
out = {}
for n in nodes:
    t0, c0, k0, s0 = first[n]
    t1, c1, k1, s1 = read(n)
    out[n] = {"rate": (c1 - c0) / (t1 - t0), "task": ((k1 - k0) % 2**32) / (c1 - c0),
              "tensor": ((s1 - s0) % 2**32) / ((k1 - k0) % 2**32)}
print(json.dumps(out))
"""

# Reads the counter file and a sensor as fast as it can for a second; every read must be a
# whole value.
TORN = r"""
import time
perf = "/sys/class/npu_mgmt/npu0pe0/perf_regs"
sensor = "/sys/class/hwmon/hwmon0/temp1_input"
deadline, reads, bad = time.monotonic() + 1.5, 0, []
while time.monotonic() < deadline:
    text = open(perf).read()
    lines = text.splitlines()
    if len(lines) != 4 or not text.endswith("\n") or any(len(l.split(": 0x")[1]) != 8 for l in lines):
        bad.append(text)
    value = open(sensor).read()
    if not value.endswith("\n") or not value.strip().isdigit():
        bad.append(value)
    reads += 1
print(reads, repr(bad[:3]))
"""

SNAPSHOT = r"""
import glob, json, sys, time
def snap():
    files = glob.glob("/sys/class/npu_mgmt/npu*_mgmt/heartbeat") + glob.glob("/sys/class/hwmon/hwmon*/*_input") \
        + glob.glob("/sys/class/hwmon/hwmon*/*_average")
    return {f: open(f).read() for f in sorted(files)}
first = snap()
time.sleep(float(sys.argv[1]))
print(json.dumps([first, snap()]))
"""


class LiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=2, cores=2)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_counters_advance_at_a_gigahertz_with_the_configured_load(self):
        for load in [0.5, 0.9]:
            with self.subTest(load=load):
                result = self.host.run([sys.executable, "-c", RATES, "npu0pe0", "npu0pe1", "npu1"],
                                       busy=["npu0pe0"], live=True, load=load)
                self.assertEqual(result.status, 0, result)
                rates = json.loads(result.stdout)
                for node, node_load in [("npu0pe0", load), ("npu0pe1", load / 10), ("npu1", load / 10)]:
                    # The cycle rate tolerates a late tick of the updater on a busy machine;
                    # the ratios do not depend on timing.
                    self.assertGreater(rates[node]["rate"], 0.8, node)
                    self.assertLess(rates[node]["rate"], 1.2, node)
                    self.assertAlmostEqual(rates[node]["task"], node_load, delta=0.002, msg=node)
                    self.assertAlmostEqual(rates[node]["tensor"], 0.75, delta=0.002, msg=node)

    def test_readers_never_see_half_a_file(self):
        result = self.host.run([sys.executable, "-c", TORN], busy=["npu0pe0"], live=True)
        self.assertEqual(result.status, 0, result)
        reads, bad = result.stdout.split(" ", 1)
        self.assertGreater(int(reads), 100)
        self.assertEqual(bad.strip(), "[]")

    def test_heartbeats_count_and_sensors_drift(self):
        result = self.host.run([sys.executable, "-c", SNAPSHOT, "2.5"], live=True)
        self.assertEqual(result.status, 0, result)
        first, second = json.loads(result.stdout)
        self.assertEqual(first.keys(), second.keys())
        for path in first:
            if path.endswith("heartbeat"):
                self.assertIn(int(second[path]) - int(first[path]), (2, 3), path)
            elif "temp" in path or "power" in path:
                # Temperatures and power swing within a few percent of where they started.
                self.assertNotEqual(first[path], second[path], path)
                self.assertAlmostEqual(int(second[path]) / int(first[path]), 1, delta=0.1)
            else:
                self.assertEqual(first[path], second[path], f"{path} is not the updater's")

    def test_files_changed_by_others_are_left_alone(self):
        with simhost.SimHost(cards=2, cores=2) as host:
            perf_regs = f"{host.sysfs}/class/npu_mgmt/npu0pe0/perf_regs"
            with open(perf_regs) as f:
                at_rest = f.read()
            with host.start([sys.executable, "-c", "import time; time.sleep(30)"], live=True) as proc:
                # The updater takes over the files it finds when it starts.
                deadline = time.monotonic() + 10
                while open(perf_regs).read() == at_rest and time.monotonic() < deadline:
                    time.sleep(0.01)
                host.fault("attr", 0, "heartbeat", "-1")
                host.fault("perf-regs", "npu0pe0", "garbled")
                result = host.run([sys.executable, "-c", SNAPSHOT, "1.5"])
            self.assertEqual(proc.result.status, 128 + signal.SIGTERM)
            self.assertEqual(result.status, 0, result)
            # Meanwhile, seen from another run, the updater went on with the other card only.
            first, second = json.loads(result.stdout)
            heartbeat = "/sys/class/npu_mgmt/npu{}_mgmt/heartbeat"
            self.assertEqual((first[heartbeat.format(0)], second[heartbeat.format(0)]), ("-1\n", "-1\n"))
            self.assertGreater(int(second[heartbeat.format(1)]), int(first[heartbeat.format(1)]))
            with open(f"{host.sysfs}/class/npu_mgmt/npu0_mgmt/heartbeat") as f:
                self.assertEqual(f.read(), "-1\n")
            with open(perf_regs) as f:
                self.assertEqual(f.read(), "garbled")
            # The updater's staging directory goes with the run.
            self.assertFalse(os.path.exists(os.path.join(host.dir, ".live")))


if __name__ == "__main__":
    unittest.main()
