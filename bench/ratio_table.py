#!/usr/bin/env python3
"""One table of every benchmark beside its floor or baseline, from Google
Benchmark's JSON output (--benchmark_out=<file> --benchmark_out_format=json).

usage: ratio_table.py <result.json>...

Each benchmark is measured against the work it cannot avoid (a floor) or a
bare program doing the same outside the signer (a baseline), run in the same
program; the ratio is benchmark time / floor time, on wall-clock time. With
--benchmark_repetitions the fastest repetition is used (the figure least
disturbed on a shared machine): the benchmark's own "min" statistic where it
reports one, else the fastest of its repetitions found here; only when the
repetitions themselves were left out (--benchmark_report_aggregates_only) the
median, else the mean. The "statistic" column says which each row uses; its
floor or baseline is picked the same way.
Benchmarks that report their peak resident memory (the "peak_rss" counter, in
bytes) show it beside their time, with its ratio to their baseline's.
"""
import json
import sys

# benchmark -> the floor or baseline it is read against. A benchmark missing
# here is still listed, with no ratio, and named at the end.
FLOORS = {
    "BM_SignDigest": "BM_RawSecp256k1Sign",
    "BM_Unlock": "BM_RawScrypt",
    "BM_VerifyRecovery": "BM_RawScrypt",
    "BM_Create": "BM_RawScrypt",
    "BM_ContractParse": "BM_ContractEcFloor",
    "BM_FundingParse": "BM_FundingEcFloor",
    "BM_SpendParse": "BM_SpendEcFloor",
    "BM_WithdrawalParse": "BM_WithdrawalShaFloor",
    "BM_PsbtParseReview": "BM_PsbtFloor",
    "BM_ColdStart": "BM_ColdStartBareWindow",
    "BM_ColdStartFirstInput": "BM_ColdStartBareWindowFirstInput",
    "BM_ColdStartStorageReady": "BM_ColdStartBareWindowFirstInput",
}
# Benchmarks with no floor of their own, on purpose.
NO_FLOOR = {
    "BM_DecodeCanonicalDigest": "no floor: the reader and writers are our own code",
}

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# The counter of peak resident memory, in bytes.
MEMORY = "peak_rss"


def load(paths):
    """name -> (program, (result row, statistic)) for every benchmark of every file, in run order."""
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
        program = data.get("context", {}).get("executable", path).rsplit("/", 1)[-1]
        rows = {}
        for row in data.get("benchmarks", []):
            name = plain_name(row.get("run_name", row["name"]))
            rows.setdefault(name, []).append(row)
        for name, group in rows.items():
            found[name] = (program, pick(group))
    return found


# Run options that Google Benchmark appends to a name ("BM_Unlock/real_time",
# "BM_ColdStart/min_time:3.000"); arguments ("BM_X/64") stay.
RUN_OPTIONS = ("real_time", "manual_time", "process_time", "min_time:", "min_warmup_time:", "iterations:",
               "repeats:", "threads:")


def plain_name(name):
    parts = name.split("/")
    return "/".join([parts[0]] + [part for part in parts[1:] if not part.startswith(RUN_OPTIONS)])


def pick(group):
    """The row that stands for one benchmark, and the statistic it is."""
    errors = [row for row in group if row.get("error_occurred")]
    if errors:
        return errors[0], "error"
    aggregates = {row.get("aggregate_name"): row for row in group if row.get("run_type") == "aggregate"}
    runs = [row for row in group if row.get("run_type", "iteration") == "iteration"]
    if "min" in aggregates:
        return aggregates["min"], "min of %d" % repetitions(aggregates["min"], runs)
    if len(runs) > 1:
        return min(runs, key=nanoseconds), "fastest of %d" % len(runs)
    if len(runs) == 1 and not aggregates:
        return runs[0], "one run"
    for wanted in ("median", "mean"):
        if wanted in aggregates:
            return aggregates[wanted], "%s of %d" % (wanted, repetitions(aggregates[wanted], runs))
    return (runs or group)[0], "one run"


def repetitions(row, runs):
    return int(row.get("repetitions", len(runs)))


def nanoseconds(row):
    return float(row["real_time"]) * TO_NS[row.get("time_unit", "ns")]


def shown_memory(row):
    if row is None or row.get("error_occurred") or MEMORY not in row:
        return ""
    return "%.1f MiB" % (float(row[MEMORY]) / (1024 * 1024))


def ratio(row, floor_row, value):
    usable = floor_row is not None and not row.get("error_occurred") and not floor_row.get("error_occurred")
    if not usable:
        return ""
    top, bottom = value(row), value(floor_row)
    if top is None or bottom is None or bottom <= 0:
        return ""
    return "%.2fx" % (top / bottom)


def memory(row):
    return float(row[MEMORY]) if MEMORY in row else None


def shown(row):
    if row is None:
        return "not run"
    if row.get("error_occurred"):
        return "error: " + row.get("error_message", "?")
    return "%.3f %s" % (float(row["real_time"]), row.get("time_unit", "ns"))


def main(paths):
    results = load(paths)
    floors = set(FLOORS.values())
    lines = []
    unlisted = []
    for name, (program, (row, statistic)) in results.items():
        if name in floors:
            continue
        floor_name = FLOORS.get(name)
        floor_row = results[floor_name][1][0] if floor_name in results else None
        floor_time = ""
        if floor_name is None:
            floor_text = NO_FLOOR.get(name, "(none listed)")
            if name not in NO_FLOOR:
                unlisted.append(name)
        else:
            floor_text, floor_time = floor_name, shown(floor_row)
        lines.append((program, name, statistic, shown(row), floor_text, floor_time,
                      ratio(row, floor_row, nanoseconds), shown_memory(row), shown_memory(floor_row),
                      ratio(row, floor_row, memory)))
    # A floor whose benchmark did not run is still shown on its own.
    for floor_name in sorted(floors):
        if floor_name in results and not any(FLOORS.get(name) == floor_name for name in results):
            program, (row, statistic) = results[floor_name]
            lines.append((program, floor_name, statistic, shown(row), "(a floor; its benchmark did not run)", "", "",
                          shown_memory(row), "", ""))

    header = ("program", "benchmark", "statistic", "time", "floor or baseline", "floor time", "ratio", "peak RSS",
              "floor RSS", "RSS ratio")
    right = (False, False, False, True, False, True, True, True, True, True)
    if not any(line[7] for line in lines):  # no benchmark reported its memory
        header, right, lines = header[:7], right[:7], [line[:7] for line in lines]
    widths = [max(len(str(line[i])) for line in lines + [header]) for i in range(len(header))]
    layout = "  ".join("{:%s%d}" % (">" if r else "<", w) for r, w in zip(right, widths))
    print(layout.format(*header))
    print("  ".join("-" * width for width in widths))
    for line in lines:
        print(layout.format(*line))
    if unlisted:
        print("\nNo floor listed in bench/ratio_table.py for: " + ", ".join(unlisted))
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
