"""Failures reach the operator as one report on standard error and exit status 1; unreadable
attributes and other users' processes are not failures."""

import json
import os
import re
import subprocess
import unittest

import simhost

LOCATION = r"\n\nLocation:\n    npuadm/src/{}\.cpp:\d+:\d+\n\Z"


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.host = simhost.SimHost(cards=2, cores=2)
        self.npuadm = simhost.binary("npuadm")

    def tearDown(self):
        self.host.close()

    def assertReport(self, result, message, module):
        self.assertEqual((result.status, result.stdout), (1, ""), result)
        self.assertRegex(result.stderr, r"\AError: " + re.escape(message) + LOCATION.format(module))

    def test_discovery_failure_fails_every_command_that_discovers(self):
        self.host.fault("attr", 1, "soc_rev", "C0")
        for command in ("info", "list", "version"):
            for fmt in ("normal", "json", "yaml"):
                with self.subTest(command=command, format=fmt):
                    result = self.host.run([self.npuadm, command, "--format", fmt])
                    self.assertReport(result, "Unknown architecture, arch: velkor, rev: C0", command)

    def test_a_broken_sensor_fails_info_and_prints_no_row(self):
        self.host.fault("sensor", 1, "temp1_input", "abc")
        result = self.host.run([self.npuadm, "info", "--format", "json"])
        self.assertReport(result, "HwmonError: [npu1] Unexpected value format: Peak abc", "info")
        self.host.fault("sensor-remove", 1, "power1_average")
        self.host.fault("sensor", 1, "temp1_input", "45000")
        result = self.host.run([self.npuadm, "info"])
        self.assertReport(result, "HwmonError: [npu1] Item Not found: NE PWR average", "info")

    def test_unreadable_values_as_an_unprivileged_user(self):
        self.host.fault("attr-unreadable", 0, "fw_version")
        self.host.fault("attr-unreadable", 0, "version")
        self.host.fault("attr-unreadable", 1, "version")
        info = self.host.run([self.npuadm, "info", "--format", "json"], user="nobody")
        self.assertEqual((info.status, info.stderr), (0, ""), info)
        self.assertEqual([row["firmware"] for row in json.loads(info.stdout)], ["N/A", "1.8.3, 0a1b2c3"])
        version = self.host.run([self.npuadm, "version"], user="nobody")
        self.assertEqual((version.status, version.stdout.splitlines()[4]), (0, "  Not Found"), version)
        # Root reads the same files.
        self.assertEqual(self.host.run([self.npuadm, "version"]).stdout.splitlines()[4], "  2.3.0")

        # Root's workloads are invisible to another user's scan; that is not an error.
        ps = self.host.run([self.npuadm, "ps", "--format", "json"], busy=["npu0pe0"], private_pids=True,
                           user="nobody")
        self.assertEqual((ps.status, ps.stdout, ps.stderr), (0, "[]\n", ""), ps)

        # A sensor file the user may not read fails info with the system's message.
        os.chmod(os.path.join(self.host.sysfs, "bus/pci/devices/0000:01:00.0/hwmon/hwmon0/temp2_input"), 0)
        result = self.host.run([self.npuadm, "info"], user="nobody")
        self.assertReport(result, "HwmonError: [npu0] IoError: Permission denied (os error 13)", "info")

    def test_a_node_the_user_may_not_open_fails_list(self):
        result = self.host.run(["sh", "-c", 'chmod 600 /dev/npu1pe0 && exec setpriv --reuid=65534 --regid=65534 '
                                            '--clear-groups "$0" list', self.npuadm])
        self.assertReport(result, "PermissionDenied: Permission denied (os error 13)", "list")

    def test_output_that_cannot_be_written_is_a_failure(self):
        def closed_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return os.fdopen(write_end, "wb")

        sinks = [("full disk", lambda: open("/dev/full", "wb"), "No space left on device (os error 28)"),
                 ("closed pipe", closed_pipe, "Broken pipe (os error 32)")]
        for name, sink, message in sinks:
            for command in (["version"], ["info", "--format", "yaml"], ["list"], ["ps"]):
                with self.subTest(sink=name, command=command[0]), sink() as out:
                    done = subprocess.run([simhost.binary("npusim"), "run", self.host.dir, "--", self.npuadm,
                                           *command], stdout=out, stderr=subprocess.PIPE, text=True)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertRegex(done.stderr, r"\AError: " + re.escape(message) + LOCATION.format(command[0]))


class CommandLineTest(unittest.TestCase):
    def test_usage_errors_and_help_through_the_binary(self):
        npuadm = simhost.binary("npuadm")
        bare = subprocess.run([npuadm], capture_output=True, text=True)
        help_ = subprocess.run([npuadm, "--help"], capture_output=True, text=True)
        self.assertEqual((bare.returncode, bare.stdout), (1, ""))
        self.assertEqual((help_.returncode, help_.stderr), (0, ""))
        self.assertEqual(bare.stderr, help_.stdout)
        bad = subprocess.run([npuadm, "top", "--interval", "-5"], capture_output=True, text=True)
        self.assertEqual((bad.returncode, bad.stdout), (1, ""))
        self.assertIn("invalid digit found in string", bad.stderr)
        version = subprocess.run([npuadm, "ps", "-V"], capture_output=True, text=True)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "npuadm 0.11.3-dev\n", ""))


# Holds /dev/npu0pe0 open under a command line chosen by the test, runs npuadm, then lets go.
HOLDER = r"""
import os, subprocess, sys, time
holder = subprocess.Popen([sys.executable, "-c",
    "import os, sys, time; fd = os.open('/dev/npu0pe0', os.O_RDWR); print(flush=True); time.sleep(60)",
    *sys.argv[2:]], stdout=subprocess.PIPE)
holder.stdout.readline()
result = subprocess.run([sys.argv[1], "ps", "--format", os.environ["FORMAT"]])
holder.kill()
sys.exit(result.returncode)
"""


class SafeOutputTest(unittest.TestCase):
    """A process's command line is chosen by whoever started it: it must not drive the operator's
    terminal."""

    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=1, cores=1)
        cls.npuadm = simhost.binary("npuadm")

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def ps(self, fmt, *args):
        result = self.host.run(["/usr/bin/python3", "-c", HOLDER, self.npuadm, *args], private_pids=True,
                               env={**os.environ, "FORMAT": fmt})
        self.assertEqual((result.status, result.stderr), (0, ""), result)
        return result.stdout

    def test_controls_in_a_command_line_are_escaped(self):
        args = ["\x1b]0;owned\x07\x1b[2J", "next\u009bline\nsecond"]
        table = self.ps("normal", *args)
        self.assertNotIn("\x07", table)
        self.assertNotIn("\u009b", table)
        self.assertEqual(table.count("\x1b"), 3 * 3)  # only the styling of the three title cells
        self.assertIn("\\x1b]0;owned\\x07\\x1b[2J next\\u{9b}line", table)
        self.assertRegex(table, r"\n\| +\| +\| second +\|\n")

        as_json = self.ps("json", *args)
        self.assertIn("\\u001b]0;owned\\u0007\\u001b[2J", as_json)
        self.assertTrue(json.loads(as_json)[0]["cmdline"].endswith(" ".join(args)))

        as_yaml = self.ps("yaml", *args)
        self.assertNotIn("\x1b", as_yaml)
        self.assertNotIn("\u009b", as_yaml)
        import yaml
        self.assertEqual(yaml.safe_load(as_yaml), json.loads(as_json))


if __name__ == "__main__":
    unittest.main()
