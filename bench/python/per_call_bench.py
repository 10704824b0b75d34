#!/usr/bin/python3
"""A Python call per address: jorvip.Database.lookup in a loop and
lookup_many of a list, against maxminddb.Reader.get (Debian's
python3-maxminddb, its C extension on the mapped file, MODE_MMAP_EXT) in a
loop and in a list comprehension, on the same random dotted addresses, in
one process, in turn round after round. Prints nanoseconds per address,
median (min-max), and the time ratios jorvip/maxminddb of each round.

usage: per_call_bench.py DATABASE FILE.mmdb [--addresses N] [--rounds R]
(run with PYTHONPATH=BUILD/python for the module in a build tree)
"""

import argparse
import random
import statistics
import time

import maxminddb

import jorvip


def spread(values, form="%.0f"):
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("mmdb")
    parser.add_argument("--addresses", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    db = jorvip.Database(args.database)
    reader = maxminddb.open_database(args.mmdb, maxminddb.MODE_MMAP_EXT)
    rng = random.Random(20261218)
    addresses = ["%d.%d.%d.%d" % tuple(rng.getrandbits(8) for _ in range(4)) for _ in range(args.addresses)]

    def loop_lookup():
        lookup = db.lookup
        for a in addresses:
            lookup(a)

    def loop_get():
        get = reader.get
        for a in addresses:
            get(a)

    def many():
        db.lookup_many(addresses)

    def comprehension():
        get = reader.get
        [get(a) for a in addresses]

    pairs = [("a call per address: lookup / Reader.get", loop_lookup, loop_get),
             ("a list: lookup_many / [Reader.get(a) for a in list]", many, comprehension)]
    times = {name: ([], [], []) for name, _, _ in pairs}
    for _, ours, theirs in pairs:  # warm-up
        ours()
        theirs()
    for _ in range(args.rounds):
        for name, ours, theirs in pairs:
            a, b, ratio = times[name]
            for run, into in ((ours, a), (theirs, b)):
                start = time.perf_counter()
                run()
                into.append((time.perf_counter() - start) / len(addresses) * 1e9)
            ratio.append(a[-1] / b[-1])

    print("%d random dotted addresses, %d rounds in turn: ns per address, median (min-max)"
          % (args.addresses, args.rounds))
    for name, _, _ in pairs:
        a, b, ratio = times[name]
        print("  %-52s jorvip %s   maxminddb %s   ratio %s" % (name, spread(a), spread(b), spread(ratio, "%.2f")))


if __name__ == "__main__":
    main()
