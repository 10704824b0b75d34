"""GET /metrics read by the Prometheus client library's own parser: the
families and their types, and counters that move with requests and reloads."""

import calendar
import os
import signal
import struct
import time

from prometheus_client.parser import text_string_to_metric_families

from conftest import build_database, version_row

ROWS = [
    (0x01000000, 0x010000FF, "中国", "北京"),
    (0x01000100, 0x010003FF, "日本", "东京"),
    (0x08080800, 0x080808FF, "美国", "Google"),
]


def scrape(service):
    status, headers, body = service.get("/metrics")
    assert status == 200
    assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    return {family.name: family for family in text_string_to_metric_families(body.decode("utf-8"))}


def value(families, family, sample=None, **labels):
    """The value of the sample `sample` (the family's name by default) with
    `labels`; 0 when there is none yet."""
    for s in families[family].samples:
        if s.name == (sample or family) and s.labels == labels:
            return s.value
    return 0


def requests(families, endpoint, method, code):
    return value(families, "jorvip_http_requests", "jorvip_http_requests_total",
                 endpoint=endpoint, method=method, code=str(code))


def settled_scrape(service, condition, seconds=10):
    """A scrape in which `condition` holds: a request is counted once its
    answer is sent, which may be a moment after the client has read it."""
    deadline = time.monotonic() + seconds
    while True:
        families = scrape(service)
        if condition(families):
            return families
        assert time.monotonic() < deadline, "not within %s s" % seconds
        time.sleep(0.05)


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "not within %s s" % seconds
        time.sleep(0.05)


def replace(path, data):
    """Puts `data` in place of the file as an update does: renamed over it."""
    with open(path + ".next", "wb") as f:
        f.write(data)
    os.replace(path + ".next", path)


def test_families_and_their_types(tmp_path, serve):
    database = build_database(tmp_path / "Ovelt.DAT", ROWS + [version_row(2026, 6, 25)])
    started = time.time()
    service = serve(database)
    service.get("/v1/lookup/1.0.0.7")
    families = settled_scrape(service, lambda f: value(
        f, "jorvip_http_request_duration_seconds", "jorvip_http_request_duration_seconds_count",
        endpoint="/v1/lookup/{query}") == 1)
    types = {name: family.type for name, family in families.items()}
    assert types == {
        "jorvip_http_requests": "counter",
        "jorvip_http_request_duration_seconds": "histogram",
        "jorvip_http_sent_bytes": "counter",
        "jorvip_http_connections_open": "gauge",
        "jorvip_http_connections_accepted": "counter",
        "jorvip_http_connections_refused": "counter",
        "jorvip_database_reloads": "counter",
        "jorvip_database_reload_failures": "counter",
        "jorvip_database_records": "gauge",
        "jorvip_database_date_seconds": "gauge",
        "jorvip_database_loaded_timestamp_seconds": "gauge",
    }
    assert value(families, "jorvip_database_records") == len(ROWS) + 1
    assert value(families, "jorvip_database_date_seconds") == calendar.timegm((2026, 6, 25, 0, 0, 0))
    assert started - 1 <= value(families, "jorvip_database_loaded_timestamp_seconds") <= time.time()
    reasons = {s.labels["reason"] for s in families["jorvip_database_reload_failures"].samples}
    assert reasons == {"damaged", "too_large", "too_short", "no_records", "missing", "not_a_file",
                       "unreadable", "system"}
    # The histogram is whole: buckets that only grow, +Inf as the count.
    samples = [s for s in families["jorvip_http_request_duration_seconds"].samples
               if s.labels.get("endpoint") == "/v1/lookup/{query}"]
    buckets = [s.value for s in samples if s.name.endswith("_bucket")]
    assert buckets == sorted(buckets) and buckets[-1] == 1
    assert samples[-2].name.endswith("_sum") and 0 < samples[-2].value < 10
    assert samples[-1].name.endswith("_count") and samples[-1].value == 1


def test_counters_move_with_requests(tmp_path, serve):
    database = build_database(tmp_path / "Ovelt.DAT", ROWS + [version_row(2026, 6, 25)])
    service = serve(database)
    before = scrape(service)
    received = 0
    for query in ("1.0.0.7", "8.8.8.8", "9.9.9.9", "nonsense", "1.0.1.1"):
        received += len(service.get("/v1/lookup/" + query)[2])
    for path in ("/nothing", "/v1/info/"):
        assert service.get(path)[0] == 404
    assert service.get("/v1/search?q=x&limit=99999")[0] == 400
    received += len(service.post("/v1/lookup", "1.0.0.1\n2.0.0.1\n")[2])
    received += len(service.post("/v1/annotate?count=true", "1.0.0.1 GET /\n")[2])
    received += len(service.get("/")[2])
    after = None
    scrapes = 0

    def moved(endpoint, method, code):
        return requests(after, endpoint, method, code) - requests(before, endpoint, method, code)

    def all_counted(families):
        nonlocal after, scrapes
        after = families
        scrapes += 1
        return (moved("/v1/lookup/{query}", "GET", 200) == 5 and moved("other", "GET", 404) == 2
                and moved("/", "GET", 200) == 1 and moved("/metrics", "GET", 200) == scrapes)

    settled_scrape(service, all_counted)

    assert moved("/v1/lookup/{query}", "GET", 200) == 5
    assert moved("other", "GET", 404) == 2
    assert moved("/v1/search", "GET", 400) == 1
    assert moved("/v1/lookup", "POST", 200) == 1
    assert moved("/v1/annotate", "POST", 200) == 1
    assert moved("/", "GET", 200) == 1
    # The scrapes before the last one; each is counted once it is sent.
    assert moved("/metrics", "GET", 200) == scrapes
    count = "jorvip_http_request_duration_seconds_count"
    assert (value(after, "jorvip_http_request_duration_seconds", count, endpoint="/v1/lookup/{query}")
            - value(before, "jorvip_http_request_duration_seconds", count, endpoint="/v1/lookup/{query}")) == 5
    sent = value(after, "jorvip_http_sent_bytes", "jorvip_http_sent_bytes_total") - value(
        before, "jorvip_http_sent_bytes", "jorvip_http_sent_bytes_total")
    assert sent > received
    # Each urllib request has a connection of its own, closed by now.
    accepted = "jorvip_http_connections_accepted_total"
    assert value(after, "jorvip_http_connections_accepted", accepted) - value(
        before, "jorvip_http_connections_accepted", accepted) == 11 + scrapes
    wait_for(lambda: value(scrape(service), "jorvip_http_connections_open") == 1)


def test_counters_move_with_reloads(tmp_path, serve):
    database = build_database(tmp_path / "Ovelt.DAT", ROWS + [version_row(2026, 6, 25)])
    newer = build_database(tmp_path / "newer.DAT", ROWS[:2] + [version_row(2026, 7, 1)])
    service = serve(database)
    first = scrape(service)

    def failures(families, reason):
        return value(families, "jorvip_database_reload_failures", "jorvip_database_reload_failures_total",
                     reason=reason)

    def reloads(families):
        return value(families, "jorvip_database_reloads", "jorvip_database_reloads_total")

    # A new file in place of the old: read within a second or so.
    with open(newer, "rb") as f:
        newer_bytes = f.read()
    replace(database, newer_bytes)
    wait_for(lambda: reloads(scrape(service)) == 1)
    now = scrape(service)
    assert value(now, "jorvip_database_records") == 3
    assert value(now, "jorvip_database_date_seconds") == calendar.timegm((2026, 7, 1, 0, 0, 0))
    assert (value(now, "jorvip_database_loaded_timestamp_seconds")
            > value(first, "jorvip_database_loaded_timestamp_seconds"))

    # Files that are no database are refused, each counted by its kind, and
    # the database in service stays.
    first_index = struct.unpack("<I", newer_bytes[:4])[0]
    damaged = bytearray(newer_bytes)
    damaged[first_index + 4:first_index + 7] = b"\xff\xff\xff"  # a record outside the file
    for data, reason in ((b"abc", "too_short"), (newer_bytes[:first_index], "no_records"),
                         (bytes(damaged), "damaged")):
        replace(database, data)
        wait_for(lambda: failures(scrape(service), reason) == 1)
    os.remove(database)
    wait_for(lambda: failures(scrape(service), "missing") >= 1)
    last = scrape(service)
    assert reloads(last) == 1
    assert value(last, "jorvip_database_records") == 3

    # SIGHUP reads the file at once.
    replace(database, newer_bytes)
    service.signal(signal.SIGHUP)
    wait_for(lambda: reloads(scrape(service)) >= 2)
    assert "reloaded" in service.log()
