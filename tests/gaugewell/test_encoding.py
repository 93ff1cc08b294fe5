"""The encoder's number forms and label escapes, read back by the reference OpenMetrics parser
and by promtool."""

import subprocess
import unittest

import exporter
import simhost


class EncodingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.body = subprocess.run([simhost.binary("gaugewell_encode_sample")], capture_output=True, text=True,
                                  check=True).stdout

    def test_numbers_read_back_exactly(self):
        values = {dict(labels)["label"]: value for labels, value in exporter.parse(self.body)["sample_values"].items()}
        self.assertEqual(values, {
            "zero": 0.0, "whole": 45000.0, "negative": -12.0, "fraction": 0.1 + 0.2, "u32max": 4294967295.0,
            "big": 1e21, "bigger": -2.5e25, "small": 1.5e-7, "edge": 0.000001, "tiny": 5e-324,
            "huge": 1.7976931348623157e308,
        })
        for text in ("} 45000.0\n", "} 1e21\n", "} -2.5e25\n", "} 1.5e-7\n", "} 0.000001\n", "} 0.30000000000000004\n"):
            self.assertIn(text, self.body)

    def test_label_texts_read_back_exactly(self):
        labels = {(dict(l)["component"], dict(l)["unit"]): v for l, v in exporter.parse(self.body)["sample_labels"].items()}
        self.assertEqual(labels, {
            ('quote " backslash \\ end', "two\nlines"): 1.0,
            ('x"} 1\nfake_metric 2\n# EOF', "\\n"): 2.0,
            ("Température", "°C"): 3.0,
        })

    def test_promtool_accepts_the_document(self):
        done = subprocess.run(["promtool", "check", "metrics"], input=self.body, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
