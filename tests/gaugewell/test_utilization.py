"""--enable-npu-utilization: running totals of every device file's performance counters, refreshed
every second, with RAW and INC trace lines."""

import re
import time
import unittest

import exporter
import simhost

DEVFILES = {"npu0", "npu0pe0", "npu0pe1", "npu0pe0-1"}


def totals(port):
    metrics = exporter.parse(simhost.http_get(port)[2])
    return {(dict(labels)["devfile"], dict(labels)["name"]): value
            for labels, value in metrics.get("corvane_performance_counter", {}).items()}


class UtilizationTest(unittest.TestCase):
    def test_totals_grow_and_each_cycle_traces_every_device_file(self):
        with simhost.SimHost(cards=1, cores=2) as host, \
                exporter.running(host, "--enable-npu-utilization", live=True,
                                 log="gaugewell::perf_counter=trace,gaugewell=info") as (proc, port):
            expected = {(f, n) for f in DEVFILES for n in ("total_cycle", "task_cycle", "compute_cycle")}
            deadline = time.monotonic() + 20
            while set(first := totals(port)) != expected and time.monotonic() < deadline:
                time.sleep(0.05)  # the first cycle is still going
            time.sleep(2.5)
            second = totals(port)
            families = list(exporter.parse(simhost.http_get(port)[2]))
            result = proc.stop()

        self.assertEqual(set(first), expected)
        for key, value in first.items():
            self.assertGreater(second[key], value, key)  # --live moves every counter
        self.assertEqual(families[-1], "corvane_performance_counter")  # registered last

        events = exporter.log_events(result.stdout)
        self.assertEqual(events[0], ("INFO", "gaugewell", "NPU Utilization tracking mode is enabled."))
        raw = [m for level, target, m in events if target == "gaugewell::perf_counter" and m.startswith("RAW:")]
        inc = [m for level, target, m in events if target == "gaugewell::perf_counter" and m.startswith("INC:")]
        self.assertEqual(len(raw), len(inc))
        self.assertGreaterEqual(len(raw), 2 * len(DEVFILES))
        for line in raw:
            self.assertRegex(line, r"\ARAW: npu0  (npu0 {7}|npu0pe0 {4}|npu0pe1 {4}|npu0pe0-1 {2})( {1,12}\d+){3}\Z")
            self.assertEqual(len(line), 60)
        for line in inc:
            self.assertRegex(line, r"\AINC: {18}( {1,12}\d+){3}\Z")
            self.assertEqual(len(line), 60)  # the columns line up under RAW's
        self.assertEqual({re.split(r" +", line)[2] for line in raw}, DEVFILES)


if __name__ == "__main__":
    unittest.main()
