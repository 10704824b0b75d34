#!/usr/bin/python3
"""Addresses per second of jorvip.Database.lookup_series on a pandas Series of
random dotted addresses (the Series is made beforehand and not timed), with
the same addresses as integers, a categorical Series of 10,000 distinct
addresses, and against a Python call
per address: jorvip's own lookup() through Series.map, and, where Debian's
python3-maxminddb is installed and an mmdb of the same ranges is given,
maxminddb's Reader.get() through Series.map. The cases run in turn, round
after round; medians and ranges.

usage: lookup_series_bench.py DATABASE [--mmdb FILE] [--addresses N] [--rounds R]
(run with PYTHONPATH=BUILD/python for the module in a build tree)
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd

import jorvip


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--mmdb", help="an mmdb of the same ranges, for maxminddb's Python module")
    parser.add_argument("--addresses", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    db = jorvip.Database(args.database)
    numbers = np.random.default_rng(20261216).integers(0, 2**32, args.addresses, dtype=np.uint64)
    dotted = pd.Series(["%d.%d.%d.%d" % (a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255) for a in numbers.tolist()])
    integers = pd.Series(numbers.astype(np.int64))
    # As in logs: the same addresses again and again (10,000 distinct ones).
    categorical = dotted.head(10_000).sample(len(dotted), replace=True, random_state=1).astype("category")
    few = dotted.head(max(1, args.addresses // 20))  # per-call peers on a twentieth

    cases = [
        ("lookup_series, dotted str", dotted, lambda: db.lookup_series(dotted)),
        ("lookup_series, int64", integers, lambda: db.lookup_series(integers)),
        ("lookup_series, categorical (10,000 distinct)", categorical, lambda: db.lookup_series(categorical)),
        ("Series.map(lookup), a call per address", few, lambda: few.map(db.lookup)),
    ]
    if args.mmdb:
        try:
            import maxminddb
        except ImportError:
            print("maxminddb is not installed (scripts/setup-debian.sh --bench): no peer row")
        else:
            reader = maxminddb.open_database(args.mmdb, maxminddb.MODE_MMAP_EXT)
            cases.append(("maxminddb Reader.get via Series.map", few, lambda: few.map(reader.get)))

    results = {name: [] for name, _, _ in cases}
    for _, _, run in cases:  # warm-up
        run()
    for _ in range(args.rounds):
        for name, series, run in cases:
            start = time.perf_counter()
            run()
            results[name].append(len(series) / (time.perf_counter() - start) / 1e6)

    print("%d random addresses, %d rounds in turn: millions of addresses per second, median (min-max)"
          % (args.addresses, args.rounds))
    for name, series, _ in cases:
        print("  %-45s %s%s" % (name, spread(results[name]),
                                "" if len(series) == args.addresses else "  (on %d addresses)" % len(series)))


if __name__ == "__main__":
    main()
