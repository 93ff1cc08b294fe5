"""A real peer reads the simulated hardware: Prometheus node_exporter's hwmon collector
exports every card's sensors, with their labels, from the host's sysfs tree."""

import glob
import os
import subprocess
import unittest

from prometheus_client.parser import text_string_to_metric_families

import simhost

NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"

# hwmon file prefix -> (node_exporter metric, factor from the raw unit)
METRICS = {
    "temp": ("node_hwmon_temp_celsius", 1e-3),
    "in": ("node_hwmon_in_volts", 1e-3),
    "curr": ("node_hwmon_curr_amps", 1e-3),
    "power": ("node_hwmon_power_watt", 1e-6),
}


@unittest.skipUnless(os.access(NODE_EXPORTER, os.X_OK), "prometheus-node-exporter is not installed")
class NodeExporterTest(unittest.TestCase):
    def test_every_sensor_of_every_card_is_exported_with_its_label(self):
        with simhost.SimHost(cards=3, cores=2) as host:
            port = simhost.free_port()
            proc = subprocess.Popen(
                [NODE_EXPORTER, f"--path.sysfs={host.sysfs}", "--collector.disable-defaults",
                 "--collector.hwmon", f"--web.listen-address=127.0.0.1:{port}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                simhost.wait_for_port(port)
                status, _, body = simhost.http_get(port)
            finally:
                proc.terminate()
                _, log = proc.communicate(timeout=10)
            self.assertNotIn(b"level=error", log)
            self.assertEqual(status, 200)
            samples = {}
            for family in text_string_to_metric_families(body):
                for s in family.samples:
                    samples[(s.name, tuple(sorted(s.labels.items())))] = s.value

            expected_values, expected_labels = {}, {}
            for hwmon in sorted(glob.glob(f"{host.sysfs}/class/hwmon/hwmon*")):
                bus = os.path.basename(os.path.realpath(f"{hwmon}/device"))
                chip = "pci0000:00_" + bus.replace(".", "_")
                for path in glob.glob(f"{hwmon}/*_input"):
                    sensor = os.path.basename(path).split("_")[0]
                    prefix = sensor.rstrip("0123456789")
                    metric, factor = METRICS[prefix]
                    with open(path) as f:
                        expected_values[(metric, (("chip", chip), ("sensor", sensor)))] = int(f.read()) * factor
                    with open(f"{hwmon}/{sensor}_label") as f:
                        label = f.read().strip()
                    expected_labels[("node_hwmon_sensor_label",
                                     (("chip", chip), ("label", label), ("sensor", sensor)))] = 1.0
            self.assertEqual(len(expected_values), 3 * 10)
            for key, value in expected_values.items():
                self.assertIn(key, samples)
                self.assertAlmostEqual(samples[key], value, places=6, msg=key)
            for key in expected_labels:
                self.assertEqual(samples.get(key), 1.0, key)
            labels = {dict(k[1])["label"] for k in expected_labels}
            self.assertLessEqual({"NE PWR", "PCI Total RMS PWR"}, labels)
            self.assertEqual(samples[("node_scrape_collector_success", (("collector", "hwmon"),))], 1.0)


if __name__ == "__main__":
    unittest.main()
