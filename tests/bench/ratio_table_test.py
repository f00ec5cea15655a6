#!/usr/bin/env python3
"""bench/ratio_table.py: which repetition stands for a benchmark, and the
table's time and memory ratios, on small hand-made Google Benchmark results."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import ratio_table  # noqa: E402

MIB = 1024 * 1024


def run(name, real_time, unit="ms", rss=None, index=None, reps=None):
    row = {"name": name + "/real_time", "run_name": name + "/real_time", "run_type": "iteration",
           "real_time": real_time, "cpu_time": 0.1, "time_unit": unit}
    if index is not None:
        row.update(repetition_index=index, repetitions=reps)
    if rss is not None:
        row["peak_rss"] = rss
    return row


def aggregate(name, which, real_time, reps, unit="ms"):
    return {"name": name + "/real_time_" + which, "run_name": name + "/real_time", "run_type": "aggregate",
            "aggregate_name": which, "real_time": real_time, "cpu_time": 0.1, "time_unit": unit, "repetitions": reps}


def repeated(name, times, aggregates=(), rss=None):
    """One iteration row per repetition, then the named aggregates."""
    rows = [run(name, t, index=i, reps=len(times), rss=None if rss is None else rss[i]) for i, t in enumerate(times)]
    ordered = sorted(times)
    values = {"mean": sum(times) / len(times), "median": ordered[len(ordered) // 2], "min": ordered[0],
              "stddev": 1.0}
    return rows + [aggregate(name, which, values[which], len(times)) for which in aggregates]


class PickTest(unittest.TestCase):
    def test_the_row_and_statistic_chosen(self):
        cases = [
            # The fault of old: no "min" aggregate made the table fall back to the median.
            ("repetitions with mean, median and stddev only", repeated("BM_A", [30.0, 20.0, 25.0],
                                                                         ("mean", "median", "stddev")),
             20.0, "fastest of 3"),
            ("repetitions with no aggregates at all", repeated("BM_A", [12.0, 11.0, 14.0, 13.0]), 11.0,
             "fastest of 4"),
            ("the benchmark's own min statistic", repeated("BM_A", [30.0, 20.0, 25.0], ("mean", "median", "min")),
             20.0, "min of 3"),
            ("only aggregates reported: the median, not the mean",
             [aggregate("BM_A", "mean", 40.0, 5), aggregate("BM_A", "median", 33.0, 5)], 33.0, "median of 5"),
            ("only a mean reported", [aggregate("BM_A", "mean", 40.0, 5)], 40.0, "mean of 5"),
            ("a single run", [run("BM_A", 17.0)], 17.0, "one run"),
        ]
        for label, group, time, statistic in cases:
            with self.subTest(label):
                row, said = ratio_table.pick(group)
                self.assertEqual((row["real_time"], said), (time, statistic))

    def test_an_error_in_any_repetition_wins(self):
        group = repeated("BM_A", [5.0, 6.0])
        group[1] = dict(group[1], error_occurred=True, error_message="the probe did not exit cleanly")
        row, said = ratio_table.pick(group)
        self.assertEqual((said, row["error_message"]), ("error", "the probe did not exit cleanly"))

    def test_the_fastest_is_compared_across_time_units(self):
        group = [run("BM_A", 2.0, unit="ms", index=0, reps=2), run("BM_A", 1500.0, unit="us", index=1, reps=2)]
        row, _ = ratio_table.pick(group)
        self.assertEqual(row["time_unit"], "us")


class TableTest(unittest.TestCase):
    def table(self, *files):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i, (program, rows) in enumerate(files):
                path = os.path.join(folder, "%d.json" % i)
                with open(path, "w", encoding="utf-8") as handle:
                    json.dump({"context": {"executable": "/build/" + program}, "benchmarks": rows}, handle)
                paths.append(path)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(ratio_table.main(paths), 0)
        lines = out.getvalue().splitlines()
        header = lines[0].split()
        return header, {line.split()[1]: line for line in lines[2:] if len(line.split()) > 1}

    def test_cold_start_rows_use_the_fastest_repetition_of_time_and_show_memory(self):
        signer = repeated("BM_ColdStart", [60.0, 45.0, 50.0], ("mean", "median", "stddev"),
                          rss=[41 * MIB, 40 * MIB, 42 * MIB])
        bare = repeated("BM_ColdStartBareWindow", [20.0, 36.0, 30.0], ("mean", "median", "stddev"),
                        rss=[26 * MIB, 26 * MIB, 27 * MIB])
        header, rows = self.table(("vok_bench_cold_start", signer + bare))
        self.assertIn("RSS", header)
        line = rows["BM_ColdStart"]
        # 45 / 20 on time, and the memory of those same repetitions: 40 / 26.
        for expected in ("fastest of 3", "45.000 ms", "20.000 ms", "2.25x", "40.0 MiB", "26.0 MiB", "1.54x"):
            self.assertIn(expected, line)

    def test_a_ratio_across_units_and_programs(self):
        floor = ("vok_bench_signature", [run("BM_RawSecp256k1Sign", 40.0, unit="us")])
        bench = ("vok_bench_signature", [run("BM_SignDigest", 0.05, unit="ms")])
        header, rows = self.table(bench, floor)
        self.assertNotIn("RSS", " ".join(header))  # no benchmark reported its memory
        self.assertIn("1.25x", rows["BM_SignDigest"])

    def test_an_erroring_baseline_gives_no_ratio(self):
        bare = [dict(run("BM_ColdStartBareWindow", 0.0, rss=0), error_occurred=True,
                     error_message="no display: run under xvfb-run -a")]
        _, rows = self.table(("vok_bench_cold_start", [run("BM_ColdStart", 50.0, rss=40 * MIB)] + bare))
        self.assertNotRegex(rows["BM_ColdStart"], r"\d\.\d\dx")
        self.assertIn("error: no display", rows["BM_ColdStart"])


if __name__ == "__main__":
    unittest.main()
