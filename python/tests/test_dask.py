"""The example's enrichment on a dask.distributed cluster of two worker
processes equals the single-process result, row for row."""

import logging
import os
import random
import sys

import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")

import jorvip  # noqa: E402
from conftest import build_database  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "examples"))
import dask_enrich  # noqa: E402

# Workers cannot import the example or the tests: their functions travel by value.
cloudpickle.register_pickle_by_value(dask_enrich)
cloudpickle.register_pickle_by_value(sys.modules[__name__])


def opened_databases():
    """The files that a worker process has opened through pickled Databases
    or open_shared."""
    return sorted(jorvip._shared)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    rng = random.Random(3)
    rows, at = [], 0
    countries = ["中国", "美国", "日本", "澳大利亚", "局域网"]
    while at < 2**32 - 1 and len(rows) < 500:
        end = min(at + rng.randrange(1, 2**24), 2**32 - 1)
        rows.append((at, end, rng.choice(countries), rng.choice(["", "北京", "电信", "Sydney"])))
        at = end + 1 + rng.choice([0, 0, rng.randrange(1, 2**22)])
    return build_database(tmp_path_factory.mktemp("dask"), rows)


PARTITIONS = 8
ROWS = 125_000  # a million in all


def addresses_part(k, rows=ROWS):
    """Partition k of the addresses, made where it is used: a million texts
    need not travel from the client to the workers."""
    part = dask_enrich.random_addresses(rows, seed=k, first_row=k * rows)
    part.iloc[::1000, 0] = "not an address"
    return part


def assert_same_frame(result, expected):
    # Column by column: assert_frame_equal compares a million texts one by one.
    assert list(result.columns) == list(expected.columns)
    assert list(result.dtypes) == list(expected.dtypes)
    assert result.index.equals(expected.index)
    for column in expected.columns:
        assert result[column].equals(expected[column]), column


# The file at a path that every worker reads, with a million addresses; and
# a copy sent to the workers, with fewer.
@pytest.mark.parametrize("upload,rows", [(False, ROWS), (True, ROWS // 10)], ids=["shared-path", "uploaded"])
def test_enrichment_on_workers_equals_one_process(client, database, upload, rows):
    parts = range(PARTITIONS)
    expected = dask_enrich.enrich(pd.concat([addresses_part(k, rows) for k in parts]), jorvip.Database(database))
    assert len(expected) == PARTITIONS * rows
    assert set(expected.status) == {"found", "not_found", "invalid"}

    frame = dd.from_map(addresses_part, parts, rows=rows, meta=addresses_part(0, 0))
    enriched = dask_enrich.enrich_frame(frame, database, client if upload else None)
    # The addresses stay on the workers: they are the same by construction,
    # and a million texts would take longer to bring back than the lookups.
    result = enriched.drop(columns="ip").compute()
    assert_same_frame(result, expected.drop(columns="ip"))
    # The workers opened the file themselves: at its path, or their copy.
    opened = [path for paths in client.run(opened_databases).values() for path in paths]
    if upload:
        assert any(path != database and os.path.basename(path) == os.path.basename(database) for path in opened)
    else:
        assert database in opened
