"""npusim create and npusim fault: the kernel's layout, and the command-line errors."""

import os
import stat
import subprocess
import tempfile
import unittest

import simhost


class LayoutTest(unittest.TestCase):
    def test_the_tree_is_laid_out_as_the_kernel_does(self):
        with simhost.SimHost(cards=3, cores=4) as host:
            sysfs = host.sysfs
            real = os.path.realpath
            with open(os.path.join(host.dir, "manifest")) as f:
                manifest = [line.split() for line in f if not line.startswith("#")]
            for card in range(3):
                with self.subTest(card=card):
                    mgmt = f"{sysfs}/class/npu_mgmt/npu{card}_mgmt"
                    self.assertTrue(os.path.islink(mgmt))
                    self.assertEqual(real(mgmt), real(f"{sysfs}/devices/virtual/npu_mgmt/npu{card}_mgmt"))
                    with open(f"{mgmt}/busname") as f:
                        bus = f.read().strip()
                    self.assertEqual(bus, f"0000:{card + 1:02x}:00.0")
                    pci = f"{sysfs}/bus/pci/devices/{bus}"
                    self.assertTrue(os.path.islink(pci))
                    self.assertEqual(real(pci), real(f"{sysfs}/devices/pci0000:00/{bus}"))
                    (hwmon,) = os.listdir(f"{pci}/hwmon")
                    self.assertRegex(hwmon, r"^hwmon\d+$")
                    self.assertEqual(real(f"{sysfs}/class/hwmon/{hwmon}"), real(f"{pci}/hwmon/{hwmon}"))
                    self.assertEqual(real(f"{pci}/hwmon/{hwmon}/device"), real(pci))
                    with open(f"{pci}/hwmon/{hwmon}/name") as f:
                        self.assertEqual(f.read(), "corvane_npu\n")
            nodes = sorted(name for name, *_ in manifest)
            self.assertEqual(len(nodes), 3 * 7)
            self.assertEqual(sorted(os.listdir(host.devfs)), nodes)
            for name, kind, major, minor in manifest:
                mode = os.stat(f"{host.devfs}/{name}").st_mode
                self.assertTrue(stat.S_ISCHR(mode), name)
                self.assertEqual((kind, major, minor), ("c", "1", "3"))
                self.assertTrue(os.path.isfile(f"{sysfs}/class/npu_mgmt/{name}/perf_regs"), name)


class CommandLineTest(unittest.TestCase):
    def npusim(self, *args):
        return subprocess.run([simhost.binary("npusim"), *args], capture_output=True, text=True)

    def test_create_rejects_bad_requests(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "stray"), "w"):
                pass
            cases = [
                (["create", f"{tmp}/a", "--arch", "velkor-b0"], 2, "--arch: velkor-b0 not in {velkor,velkor-a0,durnak,u250}"),
                (["create", f"{tmp}/a", "--cards", "257"], 2, "--cards: Value 257 not in range 0 to 256"),
                (["create", f"{tmp}/a", "--cores", "x"], 2, "--cores: Value x not in range"),
                (["create", tmp], 1, f"npusim: {tmp} exists and is not empty\n"),
            ]
            for args, status, message in cases:
                with self.subTest(args=args):
                    done = self.npusim(*args)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertFalse(os.path.exists(f"{tmp}/a"))

    def test_fault_rejects_what_it_cannot_apply(self):
        with simhost.SimHost(cards=1, cores=2) as host:
            cases = [
                (["bogus"], "npusim: unknown fault bogus (see npusim fault --help)\n"),
                (["attr", "0", "alive"], "npusim: fault attr takes CARD NAME VALUE\n"),
                (["attr", "3", "alive", "1"], f"npusim: no card 3 in {host.dir}\n"),
                (["attr", "0", "../../../etc", "x"], "npusim: ../../../etc is not a plain file name\n"),
                (["sensor-remove", "0", "temp9_input"], "npusim: cannot remove"),
                (["perf-regs", "npu5pe0", "x"], f"npusim: no device file npu5pe0 in {host.dir}\n"),
                (["node", "npu0"], "npusim: node npu0 exists\n"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    done = self.npusim("fault", host.dir, *args)
                    self.assertEqual(done.returncode, 1)
                    self.assertTrue(done.stderr.startswith(message), done.stderr)


if __name__ == "__main__":
    unittest.main()
