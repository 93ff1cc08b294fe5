"""What a scraper gets: every request answered 200 with the whole OpenMetrics document, over
HTTP/1.1 and HTTP/2 with prior knowledge, readable by the reference parser and by promtool."""

import contextlib
import http.client
import subprocess
import time
import unittest

import exporter
import simhost

FAMILIES = [
    "corvane_npu_alive", "corvane_npu_error", "corvane_npu_uptime", "corvane_npu_hw_temperature",
    "corvane_npu_hw_current", "corvane_npu_hw_voltage", "corvane_npu_hw_power", "corvane_npu_clock_frequency",
]


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body)
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode()
    finally:
        conn.close()


class ScrapeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = contextlib.ExitStack()
        cls.host = cls.stack.enter_context(simhost.SimHost(cards=2, cores=2))
        # Label values come from files the driver or an administrator writes.
        cls.host.fault("sensor", 0, "temp1_label", 'Die "A"\\zone')
        cls.host.fault("sensor", 1, "temp2_label", "two\nlines")
        cls.host.fault("attr", 1, "atr_error", 'Bad"Key\\x: 3\nTotal Error: 1')
        cls.proc, cls.port = cls.stack.enter_context(exporter.running(cls.host, "--interval", "1"))
        # The last write of a cycle is the last card's power sensors.
        deadline = time.monotonic() + 20
        while 'corvane_npu_hw_power{device="npu1"' not in simhost.http_get(cls.port)[2]:
            if time.monotonic() > deadline:
                raise AssertionError("no collection cycle within 20 s")
            time.sleep(0.05)
        cls.body = simhost.http_get(cls.port)[2]

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()
        # Quiet by default, and a clean stop.
        assert (cls.proc.result.status, cls.proc.result.stdout, cls.proc.result.stderr) == (0, "", ""), \
            cls.proc.result

    def test_every_method_and_path_gets_the_metrics(self):
        for method, path, body in [("GET", "/metrics", None), ("GET", "/", None), ("GET", "/nothing/here?x=1", None),
                                   ("POST", "/anything", b"ignored payload"), ("DELETE", "/metrics", None)]:
            with self.subTest(method=method, path=path):
                status, headers, text = request(self.port, method, path, body)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], exporter.CONTENT_TYPE)
                self.assertEqual(int(headers["Content-Length"]), len(text.encode()))
                self.assertEqual(text, self.body)

    def test_head_gets_the_headers_without_the_body(self):
        for protocol in ("--http1.1", "--http2-prior-knowledge"):
            with self.subTest(protocol=protocol):
                # With --head curl writes the response head as its output: nothing may follow it.
                status, head, output = exporter.curl(self.port, protocol, "--head")
                self.assertEqual((status, output.decode()), (0, head))
                self.assertTrue(head.endswith("\r\n\r\n"), head)
                self.assertRegex(head, r"\AHTTP/(1\.1|2) 200")
                self.assertIn(f"content-type: {exporter.CONTENT_TYPE}\r\n", head.lower())
                self.assertIn(f"content-length: {len(self.body.encode())}\r\n", head.lower())

    def test_http2_with_prior_knowledge_serves_the_same_document(self):
        status, head, body = exporter.curl(self.port, "--http2-prior-knowledge", path="/")
        self.assertEqual(status, 0, head)
        self.assertTrue(head.startswith("HTTP/2 200"), head)
        self.assertIn(f"content-type: {exporter.CONTENT_TYPE}\r\n", head)
        self.assertEqual(body.decode(), self.body)

    def test_the_document_parses_with_families_in_order(self):
        metrics = exporter.parse(self.body)
        self.assertEqual(list(metrics), FAMILIES)
        self.assertTrue(self.body.endswith("\n# EOF\n"))
        helps = [line for line in self.body.splitlines() if line.startswith("# HELP ")]
        self.assertEqual(len(helps), len(FAMILIES))
        self.assertTrue(all(line.endswith(".") for line in helps), helps)

        alive = metrics["corvane_npu_alive"]
        self.assertEqual(alive, {frozenset({("device", "npu0")}): 1.0, frozenset({("device", "npu1")}): 1.0})
        clocks = metrics["corvane_npu_clock_frequency"]
        self.assertEqual(clocks[frozenset({("device", "npu0"), ("component", "ne tensor"), ("unit", "MHz")})],
                         2000.0)
        power = metrics["corvane_npu_hw_power"]
        self.assertEqual(power[frozenset({("device", "npu1"), ("label", "NE PWR")})], 24510000.0)

    def test_label_values_read_back_exactly(self):
        metrics = exporter.parse(self.body)
        temperatures = {dict(labels)["label"] for labels in metrics["corvane_npu_hw_temperature"]}
        self.assertIn('Die "A"\\zone', temperatures)
        self.assertIn("two\nlines", temperatures)
        errors = metrics["corvane_npu_error"]
        self.assertEqual(errors[frozenset({("device", "npu1"), ("label", 'bad"key\\x')})], 3.0)
        self.assertEqual(errors[frozenset({("device", "npu1"), ("label", "total_error")})], 1.0)
        self.assertIn('label="Die \\"A\\"\\\\zone"} 45000.0\n', self.body)

    def test_promtool_accepts_the_document(self):
        done = subprocess.run(["promtool", "check", "metrics"], input=self.body, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_no_performance_counters_without_the_flag(self):
        self.assertNotIn("corvane_performance_counter", self.body)


class EmptyHostTest(unittest.TestCase):
    def test_a_host_without_cards_serves_help_and_type_only(self):
        with simhost.SimHost(cards=0) as host, exporter.running(host, "--interval", "0") as (proc, port):
            status, headers, body = simhost.http_get(port)
            self.assertEqual(status, 200)
            self.assertEqual(list(exporter.parse(body)), FAMILIES)
            self.assertFalse([line for line in body.splitlines() if not line.startswith("# ")], body)


if __name__ == "__main__":
    unittest.main()
