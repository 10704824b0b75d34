"""jorvip.Database: answers as the CLI gives them, the pandas face, pickling,
errors and reloads."""

import os
import pickle
import random
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import jorvip
from conftest import SMALL_TABLE, build_database, cli_answers, dotted

QUERIES = [
    "0.0.0.0", "0.255.255.255", "1.0.0.0", "1.0.0.255", "1.0.1.0", "1.0.5.5", "1.0.8.0",
    "8.8.8.8", " 8.8.8.8\t", "008.008.008.008", "10.0.0.0", "10.0.0.1", "192.168.1.1",
    "255.255.255.255", "1.2.3", "1.2.3.4.5", "256.1.1.1", "-1.0.0.0", "1..0.0", "::1",
    "[2001:db8::1]", "地址", "１.２.３.４", "1.0.0.0/8", "0x01.0.0.0",
]


def test_answers_equal_the_cli(small_database):
    db = jorvip.Database(small_database)
    assert [db.lookup(q) for q in QUERIES] == cli_answers(small_database, QUERIES)
    assert db.lookup_many(iter(QUERIES)) == [db.lookup(q) for q in QUERIES]
    assert db.lookup(b"8.8.8.8")["country"] == "美国"
    assert db.info() == {"path": small_database, "records": len(SMALL_TABLE), "date": "2026-06-25",
                         "version": "Jorv"}


def series_row_as_answer(query, row):
    """A row of lookup_series in the members of lookup()."""
    found = row.status == "found"
    return {
        "status": row.status,
        "found": found,
        "start": dotted(int(row.start)) if found else None,
        "end": dotted(int(row.end)) if found else None,
        "country": row.country if found else None,
        "area": row.area if found else None,
    }


def lookup_without_query(db, query):
    answer = db.lookup(query) if isinstance(query, (str, bytes)) else db.lookup("")
    del answer["query"], answer["address"]
    return answer


def test_lookup_series_equals_lookup_per_element(small_database):
    db = jorvip.Database(small_database)
    rng = random.Random(5)
    edges = [x for start, end, _, _ in SMALL_TABLE for x in (start - 1, start, end, end + 1) if 0 <= x < 2**32]
    texts = QUERIES + [dotted(x) for x in edges] + [dotted(rng.getrandbits(32)) for _ in range(2000)]
    queries = texts + [None, float("nan"), 17, b"1.0.0.1", b"garbage"]
    series = pd.Series(queries, index=range(100, 100 + len(queries)))

    frame = db.lookup_series(series)
    assert list(frame.columns) == ["status", "start", "end", "country", "area"]
    assert frame.index.equals(series.index)
    assert str(frame.start.dtype) == "UInt32" and frame.status.dtype.categories.tolist() == list(jorvip.STATUSES)
    assert frame.country.dtype == "category" and frame.area.dtype == "category"
    for query, row in zip(queries, frame.itertuples()):
        assert series_row_as_answer(query, row) == lookup_without_query(db, query), query

    # The same answers from a categorical column, from a list, and from numbers.
    pd.testing.assert_frame_equal(db.lookup_series(series.astype("category")), frame)
    pd.testing.assert_frame_equal(db.lookup_series(texts), db.lookup_series(pd.Series(texts)))
    numbers = pd.Series(edges + [-1, 2**32], dtype="int64")
    expected = db.lookup_series(pd.Series([dotted(x) for x in edges] + ["x", "x"]))
    pd.testing.assert_frame_equal(db.lookup_series(numbers), expected)
    pd.testing.assert_frame_equal(db.lookup_series(pd.Series([dotted(x).encode() for x in edges], dtype="S")),
                                  expected.head(len(edges)))
    empty = db.lookup_series(pd.Series([], dtype=object))
    assert len(empty) == 0 and list(empty.dtypes) == list(frame.dtypes)


def test_pickles_by_path_and_opens_once_per_process(small_database, tmp_path):
    db = jorvip.Database(small_database)
    data = pickle.dumps(db)
    assert len(data) < 300  # the path, not the database
    again = pickle.loads(data)
    assert pickle.loads(data) is again
    assert again.lookup("8.8.8.8") == db.lookup("8.8.8.8")
    code = "import pickle, sys; print(pickle.loads(sys.stdin.buffer.read()).lookup('1.0.2.3')['area'])"
    run = subprocess.run([sys.executable, "-c", code], input=data, stdout=subprocess.PIPE, check=True,
                         env=dict(os.environ))
    assert run.stdout.decode("utf-8").strip() == "福建省 电信"


def test_a_relative_or_path_like_path_is_kept_absolute(small_database, tmp_path, monkeypatch):
    import pathlib

    monkeypatch.chdir(os.path.dirname(small_database))
    relative = jorvip.Database(os.path.basename(small_database))
    assert relative.path == small_database == relative.info()["path"]
    monkeypatch.chdir(tmp_path)  # elsewhere, the pickled path still names the file
    assert pickle.loads(pickle.dumps(relative)).lookup("1.0.2.3")["area"] == "福建省 电信"
    assert jorvip.Database(pathlib.Path(small_database)).path == small_database
    relative.reload(pathlib.Path(small_database))
    with pytest.raises(ValueError):
        jorvip.Database(small_database + "\0x")


def test_files_that_are_no_database_raise(tmp_path, small_database):
    with pytest.raises(FileNotFoundError):
        jorvip.Database(str(tmp_path / "none.DAT"))
    with pytest.raises(IsADirectoryError):
        jorvip.Database(str(tmp_path))
    (tmp_path / "short.DAT").write_bytes(b"abc")
    with pytest.raises(jorvip.DatabaseError, match="too short"):
        jorvip.Database(str(tmp_path / "short.DAT"))
    damaged = bytearray(open(small_database, "rb").read())
    first = int.from_bytes(damaged[0:4], "little")
    damaged[first + 4:first + 7] = b"\xff\xff\xff"  # the first record beyond the end
    (tmp_path / "damaged.DAT").write_bytes(bytes(damaged))
    with pytest.raises(jorvip.DatabaseError, match="damaged"):
        jorvip.Database(str(tmp_path / "damaged.DAT"))
    assert issubclass(jorvip.DatabaseError, OSError)

    db = jorvip.Database(small_database)
    with pytest.raises(TypeError):
        db.lookup(17)
    with pytest.raises(TypeError):
        db.lookup_many(["1.1.1.1", None])


def test_reload_switches_files_and_keeps_the_old_one_on_failure(tmp_path):
    path = build_database(tmp_path, [(0x01000000, 0x01FFFFFF, "甲", "")], "live.DAT")
    other = build_database(tmp_path, [(0x01000000, 0x01FFFFFF, "乙", "")], "other.DAT")
    db = jorvip.Database(path)
    assert db.reload_if_changed() is False
    os.replace(other, path)
    assert db.reload_if_changed() is True
    assert db.lookup("1.1.1.1")["country"] == "乙"
    build_database(tmp_path, [(0x01000000, 0x01FFFFFF, "丙", "")], "third.DAT")
    db.reload(str(tmp_path / "third.DAT"))
    assert db.lookup("1.1.1.1")["country"] == "丙" and db.path == str(tmp_path / "third.DAT")
    (tmp_path / "third.DAT").write_bytes(b"short")
    with pytest.raises(jorvip.DatabaseError):
        db.reload()
    with pytest.raises(FileNotFoundError):
        db.reload(str(tmp_path / "none.DAT"))
    assert db.lookup("1.1.1.1")["country"] == "丙"
    # A frame made after a reload takes the new texts as its categories.
    db.reload(path)
    assert db.lookup_series(pd.Series(["1.1.1.1"])).country.tolist() == ["乙"]


def test_statuses_agree_across_c_python_and_json(small_database):
    """One status list behind the C library's codes, Python's STATUSES and
    the JSON of jorvip-cli, answer by answer."""
    import ctypes

    lib = ctypes.CDLL(os.environ["JORVIP_LIB"])
    lib.jorvip_status_name.restype = ctypes.c_char_p
    by_code = {code: lib.jorvip_status_name(code).decode() for code in range(len(jorvip.STATUSES))}
    assert sorted(by_code.values()) == sorted(jorvip.STATUSES)
    assert lib.jorvip_status_name(len(jorvip.STATUSES)) == b"unknown"

    class Result(ctypes.Structure):
        _fields_ = [("status", ctypes.c_int), ("address", ctypes.c_uint32), ("start", ctypes.c_uint32),
                    ("end", ctypes.c_uint32), ("country", ctypes.c_char * 768), ("area", ctypes.c_char * 768),
                    ("country_gbk", ctypes.c_char * 256), ("area_gbk", ctypes.c_char * 256)]

    handle = ctypes.c_void_p()
    assert lib.jorvip_open(small_database.encode(), ctypes.byref(handle)) == 0
    try:
        db = jorvip.Database(small_database)
        frame = db.lookup_series(pd.Series(QUERIES))
        for query, json_answer, series_status in zip(QUERIES, cli_answers(small_database, QUERIES), frame.status):
            result = Result()
            assert lib.jorvip_lookup_text(handle, query.encode(), ctypes.byref(result)) == 0
            assert by_code[result.status] == db.lookup(query)["status"] == json_answer["status"] == series_status, query
    finally:
        lib.jorvip_close(handle)
    # The version record holds 255.255.255.0/24 but names no location.
    assert db.lookup("255.255.255.1")["status"] == "not_found"


def test_fixed_width_bytes_are_read_as_the_other_texts(small_database):
    db = jorvip.Database(small_database)
    series = pd.Series([b"8.8.8.8\0junk", b"8.8.8.8", b" 8.8.8.8\t", b"\0" + b"8.8.8.8"], dtype="S12")
    assert series.dtype.kind == "S"
    statuses = db.lookup_series(series).status.tolist()
    assert statuses == [db.lookup(bytes(b))["status"] for b in series] == ["invalid", "found", "found", "invalid"]


def test_an_object_never_opened_raises_instead_of_crashing(small_database):
    db = jorvip.Database.__new__(jorvip.Database)
    raw = jorvip._jorvip.Database.__new__(jorvip._jorvip.Database)
    for call in (lambda: db.lookup("1.1.1.1"), lambda: db.lookup_many(["1.1.1.1"]), lambda: db.info(),
                 lambda: db.lookup_series(["1.1.1.1"]), lambda: db.reload(), lambda: db.reload_if_changed(),
                 lambda: db.path, lambda: pickle.dumps(db), lambda: raw.lookup("1.1.1.1")):
        with pytest.raises(TypeError, match="never opened"):
            call()
    assert repr(jorvip.Database.__new__(jorvip.Database)) == "<jorvip.Database, never opened>"
    with pytest.raises(TypeError):
        jorvip.Database.lookup(object(), "1.1.1.1")


def test_file_names_that_are_no_utf8_and_errors_that_name_their_file(small_database, tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/\xff.DAT"
    with open(small_database, "rb") as source, open(name, "wb") as target:
        target.write(source.read())
    db = jorvip.Database(name)
    assert db.path == os.fsdecode(name) == db.info()["path"]
    assert db.lookup("8.8.8.8")["country"] == "美国"
    db.reload()
    assert pickle.loads(pickle.dumps(db)).path == db.path

    missing = str(tmp_path / "none.DAT")
    with pytest.raises(FileNotFoundError) as raised:
        jorvip.Database(missing)
    assert raised.value.filename == missing and raised.value.errno == 2
    with pytest.raises(IsADirectoryError) as raised:
        jorvip.Database(tmp_path)
    assert raised.value.filename == str(tmp_path)
    (tmp_path / "short.DAT").write_bytes(b"abc")
    with pytest.raises(jorvip.DatabaseError) as raised:
        jorvip.Database(tmp_path / "short.DAT")
    assert raised.value.filename == str(tmp_path / "short.DAT")
    assert str(raised.value) == str(tmp_path / "short.DAT") + ": too short to be a database (3 bytes)"
    with pytest.raises(FileNotFoundError) as raised:
        db.reload(os.fsencode(str(tmp_path)) + b"/\xfe.DAT")
    assert raised.value.filename == os.fsdecode(os.fsencode(str(tmp_path)) + b"/\xfe.DAT")


def test_answers_read_as_the_dicts_of_the_cli_and_follow_reloads(tmp_path, small_database):
    """lookup answers with a jorvip.Answer that reads as, and equals, the
    dict of jorvip-cli --json (members in its order), a new one each time
    whatever a caller did to an earlier one, from the database the handle
    has now."""
    import collections.abc
    import json

    db = jorvip.Database(small_database)
    answers = cli_answers(small_database, QUERIES)
    ours = db.lookup_many(QUERIES)
    for answer, expected in zip(ours, answers):
        assert isinstance(answer, jorvip.Answer) and isinstance(answer, collections.abc.Mapping)
        assert answer == expected and expected == answer and not answer != expected
        assert dict(answer) == answer.copy() == expected and type(answer.copy()) is dict
        assert list(answer) == list(answer.keys()) == list(expected) and len(answer) == len(expected)
        assert list(answer.items()) == list(expected.items()) and list(answer.values()) == list(expected.values())
        assert all(answer[k] == v and answer.get(k) == v and k in answer for k, v in expected.items())
        assert repr(answer) == repr(expected) and json.loads(json.dumps(dict(answer))) == expected
        assert pickle.loads(pickle.dumps(answer)) == expected
    assert "nothing" not in ours[0] and ours[0].get("nothing", 5) == 5 and ours[0] != ours[1]
    with pytest.raises(KeyError):
        ours[0]["nothing"]
    with pytest.raises(TypeError):
        hash(ours[0])

    first = db.lookup("8.8.8.8")
    first["country"] = "changed"
    del first["area"]
    assert first["country"] == "changed" and "area" not in first and len(first) == 7
    changed = dict(cli_answers(small_database, ["8.8.8.8"])[0], country="changed")
    del changed["area"]
    assert first == changed and list(first) == list(changed)
    assert db.lookup("8.8.8.8") == cli_answers(small_database, ["8.8.8.8"])[0]
    assert db.lookup(text="8.8.8.8") == db.lookup("8.8.8.8") == db.lookup_many(texts=("8.8.8.8",))[0]
    assert db.lookup("8.8.8.8") is not db.lookup("8.8.8.8")
    assert ours == db.lookup_many(tuple(QUERIES)) == db.lookup_many(q for q in QUERIES) == answers
    assert db.lookup_many([]) == []
    for call in (lambda: db.lookup(), lambda: db.lookup("1.1.1.1", "2.2.2.2"), lambda: db.lookup(query="1.1.1.1"),
                 lambda: db.lookup_many(17), lambda: db.lookup_many(("1.1.1.1", 5))):
        with pytest.raises(TypeError):
            call()

    path = build_database(tmp_path, [(0x01000000, 0x01FFFFFF, "甲", "一")], "live.DAT")
    other = build_database(tmp_path, [(0x01000000, 0x01FFFFFF, "乙", "二"), (0x02000000, 0x02FFFFFF, "丙", "")],
                           "other.DAT")
    db = jorvip.Database(path)
    before = db.lookup("1.1.1.1")
    assert [a["country"] for a in db.lookup_many(["1.1.1.1", "2.2.2.2"])] == ["甲", None]
    db.reload(other)
    assert [(a["country"], a["area"]) for a in db.lookup_many(["1.1.1.1", "2.2.2.2"])] == [("乙", "二"), ("丙", "")]
    assert db.lookup("2.2.2.2") == cli_answers(other, ["2.2.2.2"])[0]
    assert before == cli_answers(path, ["1.1.1.1"])[0]  # an answer keeps what it said
    db.reload(path)
    assert db.lookup("1.1.1.1")["area"] == "一" and db.lookup("2.2.2.2")["status"] == "not_found"
