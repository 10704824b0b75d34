#!/usr/bin/python3
"""Enriches a Dask DataFrame of IPv4 addresses with their locations.

usage: dask_enrich.py DATABASE [--scheduler ADDRESS] [--addresses N]
                      [--partitions P] [--upload]

Without --scheduler it starts a cluster of two worker processes on this
machine. With --scheduler tcp://HOST:8786 it uses a running cluster, whose
workers must have the jorvip module installed and must reach DATABASE: at
the same path (a shared or copied file), or, with --upload, as a copy that
the client sends to every worker.

The addresses are random dotted texts; put your own column in their place.
"""

import argparse
import os

import numpy as np
import pandas as pd

import jorvip


def random_addresses(count, seed=1, first_row=0):
    """A DataFrame with `count` random dotted addresses in its column "ip",
    its rows numbered from `first_row`."""
    n = np.random.default_rng(seed).integers(0, 2**32, count, dtype=np.uint64).tolist()
    return pd.DataFrame(
        {"ip": ["%d.%d.%d.%d" % (a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255) for a in n]},
        index=pd.RangeIndex(first_row, first_row + count),
    )


def enrich(part, db):
    """One partition with the location columns beside its addresses. `db`
    travels to the workers as its path and is opened there once."""
    return part.join(db.lookup_series(part["ip"]))


def enrich_uploaded(part, name):
    """The same with a database sent by client.upload_file(name): every
    worker keeps its copy in its own local directory."""
    from distributed import get_worker

    db = jorvip.open_shared(os.path.join(get_worker().local_directory, name))
    return part.join(db.lookup_series(part["ip"]))


def enrich_frame(frame, database, upload=None):
    """The Dask DataFrame `frame` enriched through `database` (a path). With
    `upload` (a distributed Client), the file is first sent to the workers."""
    db = jorvip.Database(database)
    meta = enrich(frame._meta, db)
    if upload is None:
        return frame.map_partitions(enrich, db, meta=meta)
    upload.upload_file(database)
    return frame.map_partitions(enrich_uploaded, os.path.basename(database), meta=meta)


def main():
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--addresses", type=int, default=1_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--upload", action="store_true", help="send the database file to the workers")
    args = parser.parse_args()

    cluster = None if args.scheduler else LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None)
    with Client(args.scheduler or cluster) as client:
        frame = dd.from_pandas(random_addresses(args.addresses), npartitions=args.partitions)
        enriched = enrich_frame(frame, args.database, client if args.upload else None)
        found = enriched[enriched.status == "found"]
        counts = found.country.value_counts().compute()
        print("%d addresses, %d found; the most frequent countries:" % (len(enriched), len(found)))
        print(counts.head(10).to_string())
    if cluster is not None:
        cluster.close()


if __name__ == "__main__":
    main()
