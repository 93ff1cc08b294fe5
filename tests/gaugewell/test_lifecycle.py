"""Start-up, logging, signals and exit statuses of the exporter."""

import signal
import socket
import struct
import threading
import time
import unittest

import exporter
import simhost

START = ("INFO", "gaugewell", "Start gaugewell Server")
SHUTDOWN = ("INFO", "gaugewell", "Shutdown gaugewell server")


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.host = simhost.SimHost(cards=1, cores=2)
        self.gaugewell = exporter.gaugewell()

    def tearDown(self):
        self.host.close()

    def test_each_stop_signal_drains_and_exits_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            for log in (None, "info"):
                with self.subTest(signal=sig.name, log=log):
                    with exporter.running(self.host, log=log) as (proc, port):
                        self.assertEqual(simhost.http_get(port)[0], 200)
                        result = proc.stop(sig)
                    self.assertEqual((result.status, result.stderr), (0, ""), result)
                    # Without a filter only errors are logged, and there are none.
                    expected = [] if log is None else [START, SHUTDOWN]
                    self.assertEqual(exporter.log_events(result.stdout), expected)

    def test_sighup_keeps_its_default_action(self):
        with exporter.running(self.host, log="info") as (proc, port):
            result = proc.stop(signal.SIGHUP)
        self.assertEqual(result.status, 128 + signal.SIGHUP, result)
        self.assertEqual(exporter.log_events(result.stdout), [START])

    def test_debug_shows_the_running_options(self):
        with exporter.running(self.host, "--enable-npu-utilization", log="gaugewell=debug") as (proc, port):
            result = proc.stop()
        self.assertEqual(exporter.log_events(result.stdout), [
            ("DEBUG", "gaugewell", f'Running options: ExporterArguments {{ listen_address: "127.0.0.1:{port}", '
                                   'interval: 10, enable_npu_utilization: true }'),
            ("INFO", "gaugewell", "NPU Utilization tracking mode is enabled."),
            START,
            SHUTDOWN,
        ])

    def test_invalid_listen_addresses_are_logged_and_end_with_one(self):
        for address in ("localhost:9100", "", ":abc", "127.0.0.1:65536", "[::1]"):
            with self.subTest(address=address):
                result = self.host.run([self.gaugewell, "--listen-address", address], env=exporter.env())
                self.assertEqual((result.status, result.stderr), (1, ""), result)
                self.assertEqual(exporter.log_events(result.stdout),
                                 [("ERROR", "gaugewell::error", f"Invalid Address: [{address}]")])

    def test_an_address_in_use_fails_without_the_shutdown_line(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = self.host.run([self.gaugewell, "--listen-address", f"127.0.0.1:{port}"],
                                   env=exporter.env("info"))
        self.assertEqual(result.status, 1, result)
        self.assertEqual(result.stderr, f"error binding to 127.0.0.1:{port}: Address already in use\n")
        self.assertEqual(exporter.log_events(result.stdout), [START])

    def test_command_line_errors_end_with_one_before_anything_is_logged(self):
        cases = [(["--interval", "abc"], "invalid digit found in string"),
                 (["--interval", "-1"], "invalid digit found in string"),
                 (["--interval="], "cannot parse integer from empty string"),
                 (["--interval", "99999999999999999999"], "number too large to fit in target type"),
                 (["--bogus"], "--bogus")]
        for args, reason in cases:
            with self.subTest(args=args):
                result = self.host.run([self.gaugewell, *args], env=exporter.env("trace"))
                self.assertEqual((result.status, result.stdout), (1, ""), result)
                self.assertIn(reason, result.stderr)
        version = self.host.run([self.gaugewell, "--version"], env=exporter.env())
        self.assertEqual((version.status, version.stdout, version.stderr), (0, "gaugewell 0.2.1-dev\n", ""))

    def test_failed_reads_warn_and_failed_listings_are_errors(self):
        self.host.fault("attr", 0, "alive", "2")
        with exporter.running(self.host, "--interval", "0", log="warn") as (proc, port):
            proc.wait_for("Bad alive value")
            # One unknown card fails every listing.
            self.host.fault("attr", 0, "soc_rev", "C0")
            proc.wait_for("Failed device listing")
            result = proc.stop()
        events = set(exporter.log_events(result.stdout))
        self.assertEqual(events, {
            ("WARN", "gaugewell::alive",
             "Unable to check liveness occurrence: Unexpected value: Bad alive value: 2 (only 0 or 1 expected)"),
            ("ERROR", "gaugewell", "Failed device listing: Unknown architecture, arch: velkor, rev: C0"),
        })

    def test_drain_completes_the_response_in_progress_and_ignores_further_signals(self):
        with exporter.running(self.host, log="info") as (proc, port):
            # Far more pipelined requests than the socket buffers hold, and a client that does not
            # read yet: the server is in the middle of writing when the signal arrives.
            sock = exporter.connect(port)
            requests = b"GET /metrics HTTP/1.1\r\nHost: gaugewell\r\n\r\n" * 5000
            sender = threading.Thread(target=lambda: sock.sendall(requests), daemon=True)
            sender.start()
            time.sleep(1)
            for sig in (signal.SIGTERM, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
                proc.popen.send_signal(sig)
                time.sleep(0.2)
            self.assertIsNone(proc.popen.poll(), "the process ended while a response was being written")
            bodies = exporter.read_http1_responses(sock)
            sock.close()
            result = proc.stop()
        self.assertGreater(len(bodies), 0)
        self.assertLess(len(bodies), 5000)
        for body in bodies:
            self.assertTrue(body.endswith("\n# EOF\n"))
        self.assertEqual(result.status, 0, result)
        self.assertEqual(exporter.log_events(result.stdout), [START, SHUTDOWN])

    def test_an_idle_http2_connection_is_told_to_go_away(self):
        with exporter.running(self.host) as (proc, port):
            sock = exporter.connect(port)
            sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + struct.pack(">I", 0)[1:] + b"\x04\x00" + b"\0" * 4)
            sock.settimeout(10)
            data = sock.recv(4096)  # the server's SETTINGS: the connection speaks HTTP/2 now
            proc.popen.send_signal(signal.SIGTERM)
            while chunk := sock.recv(4096):
                data += chunk
            frames = []
            while len(data) >= 9:
                length = int.from_bytes(data[:3], "big")
                frames.append(data[3])
                data = data[9 + length:]
            sock.close()
            result = proc.stop()
        self.assertIn(0x7, frames)  # GOAWAY
        self.assertEqual(result.status, 0, result)


if __name__ == "__main__":
    unittest.main()
