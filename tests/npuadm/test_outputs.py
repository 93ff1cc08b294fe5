"""Every command in every format on a simulated two-card host, against golden outputs.

The goldens live in golden/<case>.out (standard output) and golden/<case>.err (standard error,
only when not empty). To rewrite them after a deliberate change, run with NPUADM_REGENERATE=1
and review the diff with git.
"""

import json
import os
import unittest

import simhost

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("NPUADM_REGENERATE") == "1"

BUSY = ["npu0pe1", "npu1"]

# (case name, npuadm arguments, run options)
CASES = [
    ("version", ["version"], {}),
    ("version_json", ["version", "--format", "json"], {}),
    ("version_yaml", ["version", "--format", "yaml"], {}),
    ("info", ["info"], {}),
    ("info_full", ["info", "--format", "full"], {}),
    ("info_json", ["info", "--format", "JSON"], {}),
    ("info_yaml", ["info", "--format", "yaml"], {}),
    ("info_full_flag", ["info", "--full", "--format", "json"], {}),
    ("list", ["list"], {"busy": BUSY}),
    ("list_json", ["list", "--format", "json"], {"busy": BUSY}),
    ("list_yaml", ["list", "--format", "yaml"], {"busy": BUSY}),
    ("list_group_busy", ["list"], {"busy": ["npu0pe0-1"]}),
    ("ps", ["ps"], {"busy": BUSY, "private_pids": True}),
    ("ps_json", ["ps", "--format", "json"], {"busy": BUSY, "private_pids": True}),
    ("ps_yaml", ["ps", "--format", "yaml"], {"busy": BUSY, "private_pids": True}),
    ("ps_none", ["ps"], {"private_pids": True}),
    ("ps_none_json", ["ps", "--format", "json"], {"private_pids": True}),
    ("ps_none_yaml", ["ps", "--format", "yaml"], {"private_pids": True}),
]


def compare_or_write(test, name, suffix, actual):
    path = os.path.join(GOLDEN, f"{name}.{suffix}")
    if REGENERATE:
        if actual or suffix == "out":
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(actual)
        elif os.path.exists(path):
            os.remove(path)
        return
    expected = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8", newline="") as f:
            expected = f.read()
    test.assertEqual(actual, expected, f"{name}.{suffix} differs (NPUADM_REGENERATE=1 rewrites it)")


class GoldenOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=2, cores=2)
        cls.npuadm = simhost.binary("npuadm")

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_every_command_and_format(self):
        for name, args, options in CASES:
            with self.subTest(name):
                result = self.host.run([self.npuadm, *args], **options)
                self.assertEqual(result.status, 0, result)
                compare_or_write(self, name, "out", result.stdout)
                compare_or_write(self, name, "err", result.stderr)

    def test_wide_is_full_without_the_deprecation_notice(self):
        wide = self.host.run([self.npuadm, "info", "--format", "wide"])
        full = self.host.run([self.npuadm, "info", "--format", "full"])
        self.assertEqual((wide.status, wide.stderr), (0, ""))
        self.assertEqual(wide.stdout, full.stdout)

    def test_structured_outputs_read_back(self):
        # The Python YAML reader is the reference: every YAML output must mean its JSON twin.
        import yaml
        for command in (["version"], ["info"], ["list"], ["ps"]):
            with self.subTest(command[0]):
                options = {"busy": BUSY, "private_pids": True}
                as_json = self.host.run([self.npuadm, *command, "--format", "json"], **options)
                as_yaml = self.host.run([self.npuadm, *command, "--format", "yaml"], **options)
                self.assertEqual(json.loads(as_json.stdout), yaml.safe_load(as_yaml.stdout))
                self.assertTrue(as_yaml.stdout.endswith("\n\n"))
                self.assertEqual(as_json.stdout.count("\n"), 1)


class EmptyHostTest(unittest.TestCase):
    """A host whose driver publishes no card."""

    @classmethod
    def setUpClass(cls):
        cls.host = simhost.SimHost(cards=1, cores=1)
        cls.host.fault("attr-remove", 0, "platform_type")  # the card is not the driver's
        cls.npuadm = simhost.binary("npuadm")

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_no_card(self):
        titles = ["NPU", "Name", "Firmware", "Temp.", "Power", "PCI-BDF"]
        rule = "+" + "".join("-" * (len(t) + 2) + "+" for t in titles) + "\n"
        title_row = "|" + "".join(f" \x1b[0m\x1b[1m{t}\x1b[0m |" for t in titles) + "\n"
        cases = [
            (["info"], rule + title_row + rule),
            (["info", "--format", "json"], "[]\n"),
            (["info", "--format", "yaml"], "[]\n\n"),
            (["list", "--format", "json"], "[]\n"),
            (["list", "--format", "yaml"], "[]\n\n"),
            (["version"], "- npuadm\n  0.11.3-dev\n\n- device driver\n  Not Found\n\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.host.run([self.npuadm, *args])
                self.assertEqual((result.status, result.stdout, result.stderr), (0, expected, ""))


if __name__ == "__main__":
    unittest.main()
