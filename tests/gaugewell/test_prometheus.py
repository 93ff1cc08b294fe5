"""A real Prometheus server scrapes the exporter and stores its series."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import exporter
import simhost


def query(port, expression):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=5) as response:
        return json.load(response)["data"]["result"]


class PrometheusTest(unittest.TestCase):
    def test_prometheus_scrapes_up_and_the_device_series(self):
        work = tempfile.mkdtemp(prefix="gaugewell-prometheus-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        with simhost.SimHost(cards=2, cores=2) as host, exporter.running(host, "--interval", "1") as (proc, port):
            config = os.path.join(work, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        "scrape_configs:\n  - job_name: gaugewell\n"
                        f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n")
            web = simhost.free_port()
            with open(os.path.join(work, "prometheus.log"), "w") as log:
                prometheus = subprocess.Popen(
                    ["/usr/bin/prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/data",
                     f"--web.listen-address=127.0.0.1:{web}"], stdout=subprocess.DEVNULL, stderr=log)
            try:
                up, alive, temperatures = [], [], []
                deadline = time.monotonic() + 90
                while time.monotonic() < deadline:
                    try:
                        up = query(web, 'up{job="gaugewell"}')
                        alive = query(web, "corvane_npu_alive")
                        temperatures = query(web, 'corvane_npu_hw_temperature{label="Peak"}')
                    except OSError:
                        pass  # not listening yet
                    if up and up[0]["value"][1] == "1" and len(alive) == 2 and len(temperatures) == 2:
                        break
                    time.sleep(0.5)
            finally:
                prometheus.terminate()
                prometheus.wait(30)
            with open(os.path.join(work, "prometheus.log")) as f:
                log = f.read()
        self.assertEqual([sample["value"][1] for sample in up], ["1"], log[-3000:])
        self.assertEqual(sorted(sample["metric"]["device"] for sample in alive), ["npu0", "npu1"])
        self.assertEqual({sample["metric"]["device"]: sample["value"][1] for sample in temperatures},
                         {"npu0": "45000", "npu1": "45250"})


if __name__ == "__main__":
    unittest.main()
