#!/usr/bin/env python3
"""Checks the bar chart that bench/compare_tools.py --svg draws, on a fixed
table of medians: each case's ratios to the peers it draws, and an SVG that
parses, with one bar per ratio, as long as its ratio, and the line at 1.0.

Usage: test_bench_chart.py
"""
import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import compare_tools  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"

# (title, medians by command name as compare() returns them, reference, the
# ratios drawn in their order). A command of hashtally's own other than one
# stream is not drawn; a command pinned by taskset is its peer's.
CASES = [
    ("10,000 files of 4 KiB as a directory",
     {"hashtally -e -u small": 0.5, "md5deep small/*": 2.0, "md5sum small/*": 1.0},
     "hashtally -e -u small", [("md5sum", 0.5), ("md5deep", 0.25)]),
    ("64 x 16 MiB, both pinned to one core",
     {"taskset -c 0 hashtally -e -u d64": 0.2, "taskset -c 0 md5sum d64/*": 1.6},
     "taskset -c 0 hashtally -e -u d64", [("md5sum", 0.125)]),
    ("one 1 GiB file",
     {"hashtally -e -u big.bin": 0.8, "openssl dgst -md5 big.bin": 1.0,
      "one stream: hashtally -e -u big.bin": 0.8},
     "hashtally -e -u big.bin", [("openssl", 0.8), ("one stream", 1.0)]),
    ("tree: 10,000 files of 1 KiB to 256 KiB in 2,000 directories, -r",
     {"hashtally -e -r -u tree": 1.0, "one stream: hashtally -e -r -u tree": 4.0,
      "hashtally -e -u <2,001 directories>": 1.25, "md5deep -r tree": 2.5},
     "hashtally -e -r -u tree", [("md5deep", 0.4), ("one stream", 0.25)]),
    ("64 x 16 MiB from a cold page cache",
     {"hashtally -e -u d64": 3.0, "cat d64/* > /dev/null": 2.0}, "hashtally -e -u d64",
     [("cat", 1.5)]),
]


class Chart(unittest.TestCase):
    def test_ratios_by_peer(self):
        for title, medians, reference, expected in CASES:
            with self.subTest(title):
                self.assertEqual(compare_tools.peer_ratios(medians, reference), expected)

    def test_svg_has_a_bar_per_ratio_and_the_line_at_one(self):
        cases = [(title, ratios) for title, _, _, ratios in CASES]
        root = ElementTree.fromstring(compare_tools.chart_svg(cases))
        self.assertEqual(root.tag, SVG + "svg")
        ratios = [ratio for _, case in cases for _, ratio in case]
        bars = [bar for bar in root.iter(SVG + "rect") if bar.get("class") == "bar"]
        self.assertEqual(len(bars), len(ratios))
        # Every bar starts at the axis and its length is its ratio at one scale.
        left = {float(bar.get("x")) for bar in bars}
        self.assertEqual(len(left), 1)
        per_unit = [float(bar.get("width")) / ratio for bar, ratio in zip(bars, ratios)]
        self.assertLess(max(per_unit) - min(per_unit), 1.0)
        # Bars follow the cases top to bottom, each in a colour of its peer.
        self.assertEqual([float(bar.get("y")) for bar in bars],
                         sorted(float(bar.get("y")) for bar in bars))
        colours = {key: colour for key, _, colour in compare_tools.PEERS}
        self.assertEqual([bar.get("fill") for bar in bars],
                         [colours[peer] for _, case in cases for peer, _ in case])
        # The 1.0 line stands where a bar of ratio 1.0 ends: the one stream's
        # bar of the 1 GiB file.
        lines = [line for line in root.iter(SVG + "line") if line.get("class") == "reference"]
        self.assertEqual(len(lines), 1)
        one_bar = bars[ratios.index(1.0)]
        self.assertEqual(lines[0].get("x1"), lines[0].get("x2"))
        self.assertAlmostEqual(float(lines[0].get("x1")),
                               float(one_bar.get("x")) + float(one_bar.get("width")), delta=0.2)
        # The values on the bars, the title and every case's words are there.
        texts = " ".join(t.text for t in root.iter(SVG + "text"))
        for ratio in ratios:
            self.assertIn("%.2f" % ratio, texts)
        self.assertIn("lower is better", texts)
        for title, _ in cases:
            self.assertIn(title, texts)


if __name__ == "__main__":
    unittest.main()
