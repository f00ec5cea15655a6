#!/usr/bin/env python3
"""One table of every benchmark beside its floor or baseline, from Google
Benchmark's JSON output (--benchmark_out=<file> --benchmark_out_format=json).

usage: ratio_table.py <result.json>...

Each benchmark is measured against the work it cannot avoid (a floor) or a
bare program doing the same outside the signer (a baseline), run in the same
program; the ratio is benchmark time / floor time, on wall-clock time. With
--benchmark_repetitions the fastest repetition ("min", the figure least
disturbed on a shared machine) is used, else the median or mean.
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
}
# Benchmarks with no floor of their own, on purpose.
NO_FLOOR = {
    "BM_DecodeCanonicalDigest": "no floor: the reader and writers are our own code",
}

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
AGGREGATE_PREFERENCE = ("min", "median", "mean")


def load(paths):
    """name -> (program, result row) for every benchmark of every file, in run order."""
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
    errors = [row for row in group if row.get("error_occurred")]
    if errors:
        return errors[0]
    aggregates = {row.get("aggregate_name"): row for row in group if row.get("run_type") == "aggregate"}
    for wanted in AGGREGATE_PREFERENCE:
        if wanted in aggregates:
            return aggregates[wanted]
    iterations = [row for row in group if row.get("run_type", "iteration") == "iteration"]
    return min(iterations, key=nanoseconds)


def nanoseconds(row):
    return float(row["real_time"]) * TO_NS[row.get("time_unit", "ns")]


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
    for name, (program, row) in results.items():
        if name in floors:
            continue
        floor_name = FLOORS.get(name)
        floor_row = results[floor_name][1] if floor_name in results else None
        ratio = floor_time = ""
        if floor_name is None:
            floor_text = NO_FLOOR.get(name, "(none listed)")
            if name not in NO_FLOOR:
                unlisted.append(name)
        else:
            floor_text, floor_time = floor_name, shown(floor_row)
            usable = floor_row is not None and not row.get("error_occurred") and not floor_row.get("error_occurred")
            if usable and nanoseconds(floor_row) > 0:
                ratio = "%.2fx" % (nanoseconds(row) / nanoseconds(floor_row))
        lines.append((program, name, shown(row), floor_text, floor_time, ratio))
    # A floor whose benchmark did not run is still shown on its own.
    for floor_name in sorted(floors):
        if floor_name in results and not any(FLOORS.get(name) == floor_name for name in results):
            program, row = results[floor_name]
            lines.append((program, floor_name, shown(row), "(a floor; its benchmark did not run)", "", ""))

    header = ("program", "benchmark", "time", "floor or baseline", "floor time", "ratio")
    right = (False, False, True, False, True, True)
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
