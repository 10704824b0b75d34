"""Databases for the tests, built by jorvip-cli from small tables."""

import json
import os
import subprocess

import pytest


def cli():
    path = os.environ.get("JORVIP_CLI")
    if not path:
        pytest.fail("JORVIP_CLI must name jorvip-cli (ctest sets it)")
    return path


def dotted(n):
    return "%d.%d.%d.%d" % (n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255)


def build_database(directory, rows, name="test.DAT"):
    """A database of `rows` (start, end, country, area; host-order numbers
    and UTF-8 texts), written as the export text and built by jorvip-cli."""
    lines = []
    for start, end, country, area in rows:
        line = dotted(start).ljust(16) + dotted(end)
        if country:
            line = line.ljust(32) + country + (" " + area if area else "")
        lines.append(line + "\n")
    text = directory / (name + ".txt")
    text.write_text("".join(lines), encoding="utf-8")
    path = directory / name
    run = subprocess.run([cli(), "build", "--utf8", str(text), str(path)], capture_output=True)
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    return str(path)


def cli_answers(database, queries):
    """The JSON objects of `jorvip-cli --json lookup -` for `queries`."""
    run = subprocess.run(
        [cli(), "--db", database, "--json", "lookup", "-"],
        input="".join(q + "\n" for q in queries).encode("utf-8"),
        stdout=subprocess.PIPE,
        check=True,
    )
    return [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]


# Ranges with shared, empty and long texts, gaps between them, and the
# version record at the top.
SMALL_TABLE = [
    (0x00000000, 0x00FFFFFF, "保留地址", ""),
    (0x01000000, 0x010000FF, "澳大利亚", "悉尼"),
    (0x01000100, 0x010003FF, "中国", "福建省 电信"),
    (0x01000400, 0x010007FF, "澳大利亚", "悉尼"),
    (0x08080800, 0x080808FF, "美国", "Google"),
    (0x0A000000, 0x0A000000, "局域网", "单个地址"),
    (0xC0A80000, 0xC0A8FFFF, "局域网", "对方和您在同一内部网" * 4),
    (0xFFFFFF00, 0xFFFFFFFF, "Jorv网络", "2026年6月25日 测试数据"),
]


@pytest.fixture(scope="session")
def small_database(tmp_path_factory):
    return build_database(tmp_path_factory.mktemp("small"), SMALL_TABLE)
