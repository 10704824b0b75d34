"""The service's page in a real browser: Debian's headless Chromium, driven
by Selenium, against jorvip-cli serve on loopback. Typed and pasted queries
come back as jorvip-cli answers them, database texts are shown as text and
never run, and the page asks nothing of any other origin."""

import csv
import io
import json
import os
import random
import shutil
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import Serve, build_database, cli_json_lines, version_row

# Texts that would be markup, and run, if the page took them as HTML.
HOSTILE_COUNTRY = "<img/src=x/onerror=window.pwned=1>"
HOSTILE_AREA = '<img src=x onerror="window.pwned=2"> <script>window.pwned=3</script> a,"b"'
COUNTRIES = ["中国", "美国", "日本", "德国", "法国", "英国", "巴西", "印度", "加拿大", "澳大利亚", "俄罗斯",
             HOSTILE_COUNTRY]


def rows():
    """A /16 for each country at N.0.0.0 (N from 1), the rest of N.x in no
    range, and 120 small ranges of 冰岛 to page through."""
    table = []
    for i, country in enumerate(COUNTRIES):
        start = (i + 1) << 24
        area = HOSTILE_AREA if country == HOSTILE_COUNTRY else "地区" + str(i)
        table.append((start, start + 0xFFFF, country, area))
    for k in range(120):
        start = (100 << 24) + (k << 8)
        table.append((start, start + 0xFF, "冰岛", "雷克雅未克"))
    table.append(version_row(2026, 6, 25))
    return table


def log_lines(count):
    """Addresses and log lines, most in ranges (a different share for each
    country), some in none, some without an address."""
    rng = random.Random(19)
    weights = [60, 45, 35, 28, 22, 18, 14, 11, 8, 6, 4, 3]
    lines = []
    for n in range(count):
        kind = rng.random()
        if kind < 0.06:
            lines.append(rng.choice(["no address here", "version 1.2.3.4.5", "", "  GET /index.html 200"]))
            continue
        if kind < 0.12:
            address = "%d.%d.%d.%d" % (rng.randint(1, 12), rng.randint(1, 255), rng.randint(0, 255), n % 256)
        else:
            country = rng.choices(range(len(COUNTRIES)), weights)[0]
            address = "%d.0.%d.%d" % (country + 1, rng.randint(0, 255), rng.randint(0, 255))
        if rng.random() < 0.5:
            lines.append(address)
        else:
            lines.append('%s - - [10/Oct/2023:13:55:%02d +0000] "GET /p?id=%d HTTP/1.1" 200 %d'
                         % (address, n % 60, n, rng.randint(100, 9999)))
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    return build_database(tmp_path_factory.mktemp("page") / "Ovelt.DAT", rows())


@pytest.fixture(scope="module")
def service(database):
    s = Serve(database)
    yield s
    assert s.stop() == 0, s.log()


class Browser:
    """Headless Chromium with its own profile, no network beyond loopback,
    and the logs of its console and of its network requests."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="jorvip-chromium-")
        self.downloads = tempfile.mkdtemp(prefix="jorvip-downloads-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--user-data-dir=" + self.profile, "--window-size=1200,1400",
                         "--lang=zh-CN",
                         # No name resolves: nothing could reach another machine.
                         "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        self.driver = webdriver.Chrome(service=DriverService(driver_path), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})
        # What the browser's own first tab asked for is no request of the page's.
        self.driver.get("about:blank")
        self.driver.get_log("performance")
        self.driver.get_log("browser")
        self.requests = []
        self.console = []

    def collect_logs(self):
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
            elif message["method"] == "Network.loadingFailed" and message["params"].get("blockedReason"):
                self.requests.append("blocked: " + message["params"]["blockedReason"])
        self.console += self.driver.get_log("browser")

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.downloads, ignore_errors=True)


@pytest.fixture(scope="module")
def browser():
    b = Browser()
    yield b
    b.quit()


def wait(driver, condition, seconds=30):
    # An element the page has just replaced is no failure: asked again.
    return WebDriverWait(driver, seconds, poll_frequency=0.05,
                         ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)).until(
                             lambda d: condition())


def text_of(driver, selector):
    """The text of the first element `selector` finds, read at once; empty when there is none."""
    return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                                 selector)


def open_page(browser, service):
    browser.driver.get(service.base + "/")
    wait(browser.driver, lambda: browser.driver.find_element(By.ID, "info-records").text not in ("", "…"))


def table_rows(driver, selector):
    """Each row's cells as text, and the status code of its last cell."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0])).map((tr) => {"
        "  const cells = Array.from(tr.cells);"
        "  return cells.map((c) => c.textContent).concat([cells[cells.length - 1].dataset.status]); });",
        selector)


def expected_row(query, answer):
    """A row as the page should show a jorvip-cli JSON answer."""
    status_texts = {"found": "已找到", "not_found": "未找到", "invalid": "无效", "unresolved": "无法解析"}
    return [query, answer["address"] or "",
            "" if answer["start"] is None else answer["start"] + " – " + answer["end"],
            answer["country"] or "", answer["area"] or "", status_texts[answer["status"]], answer["status"]]


def test_info_and_one_address_typed_with_enter(browser, service, database):
    open_page(browser, service)
    driver = browser.driver
    assert driver.find_element(By.ID, "info-records").text == "{:,}".format(len(rows()))
    assert driver.find_element(By.ID, "info-date").text == "2026-06-25"
    for query in ("2.0.3.4", "12.0.0.1", "5.9.9.9", "1.2.3", "example.com"):
        field = driver.find_element(By.ID, "one-query")
        field.clear()
        field.send_keys(query + Keys.ENTER)
        wait(driver, lambda: table_rows(driver, "#one-result tbody tr") and
             table_rows(driver, "#one-result tbody tr")[0][0] == query)
        # Host names are answered as the service was told: here not resolved.
        answer = cli_json_lines(database, ["lookup", "-"], query + "\n")[0] if query != "example.com" else {
            "address": None, "start": None, "end": None, "country": None, "area": None, "status": "invalid"}
        assert table_rows(driver, "#one-result tbody tr") == [expected_row(query, answer)]
    # 12.x is the hostile country: its text shown as it is.
    browser.collect_logs()


def test_a_pasted_list_gives_the_cli_table_chart_and_csv(browser, service, database):
    open_page(browser, service)
    driver = browser.driver
    text = log_lines(1000)
    area = driver.find_element(By.ID, "batch-text")
    area.click()
    driver.execute_cdp_cmd("Input.insertText", {"text": text})
    assert area.get_property("value") == text
    area.send_keys(Keys.CONTROL, Keys.ENTER)
    wait(driver, lambda: not driver.find_element(By.ID, "batch-result").get_property("hidden"))

    lines = cli_json_lines(database, ["annotate"], text)
    assert len(lines) == 1000
    assert table_rows(driver, "#batch-table tbody tr") == [expected_row(a["line"], a) for a in lines]

    # The bars: annotate --count's rows, largest first, the tenth and after summed.
    counts = cli_json_lines(database, ["annotate", "--count"], text)
    assert len(counts) > 10
    labels = {"not_found": "未找到该IP的地址", "invalid": "（无地址）"}
    bars = [(labels.get(c["status"], c["country"]), c["lines"]) for c in counts[:9]]
    bars.append(("其他 %d 项" % (len(counts) - 9), sum(c["lines"] for c in counts[9:])))
    shown = driver.execute_script(
        "return Array.from(document.querySelectorAll('#chart svg g.bar')).map((g) => ["
        "  g.querySelector('title').textContent, Number(g.querySelector('rect').getAttribute('width'))]);")
    assert [title for title, _ in shown] == ["%s：%d" % bar for bar in bars]
    largest = max(lines for _, lines in bars)
    assert [width for _, width in shown] == [max(1, int(lines / largest * 400 + 0.5)) for _, lines in bars]
    widths = [width for _, width in shown[:9]]
    assert widths == sorted(widths, reverse=True)

    # The CSV link, taken with the keyboard: RFC 4180 text of the same rows.
    link = driver.find_element(By.ID, "batch-csv")
    assert link.get_attribute("href").startswith("blob:" + service.base + "/")
    link.send_keys(Keys.ENTER)
    path = os.path.join(browser.downloads, "jorvip.csv")
    wait(driver, lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
    expected = io.StringIO(newline="")
    writer = csv.writer(expected, lineterminator="\r\n")
    columns = ["line", "address", "start", "end", "country", "area", "status"]
    writer.writerow(columns)
    for a in lines:
        writer.writerow(["" if a[c] is None else a[c] for c in columns])
    with open(path, "rb") as f:
        assert f.read().decode("utf-8") == expected.getvalue()
    browser.collect_logs()


def test_database_texts_are_shown_as_text_and_never_run(browser, service, database):
    open_page(browser, service)
    driver = browser.driver
    area = driver.find_element(By.ID, "batch-text")
    area.click()
    driver.execute_cdp_cmd("Input.insertText", {"text": "12.0.0.1\n" + HOSTILE_AREA + " 12.0.0.2\n"})
    driver.find_element(By.CSS_SELECTOR, "#batch-form button").send_keys(Keys.ENTER)
    wait(driver, lambda: not driver.find_element(By.ID, "batch-result").get_property("hidden"))
    table = table_rows(driver, "#batch-table tbody tr")
    assert [row[3:5] for row in table] == [[HOSTILE_COUNTRY, HOSTILE_AREA]] * 2
    assert table[1][0] == HOSTILE_AREA + " 12.0.0.2"
    assert driver.execute_script("return document.querySelector('#chart title').textContent") == \
        HOSTILE_COUNTRY + "：2"
    # Nothing became an element, nothing ran.
    assert driver.execute_script(
        "return [document.querySelectorAll('img').length, document.scripts.length, typeof window.pwned]") == \
        [0, 1, "undefined"]
    browser.collect_logs()


def test_search_and_range_come_in_pages(browser, service, database):
    open_page(browser, service)
    driver = browser.driver

    def listing(name, fields, cli_args):
        for field_id, value in fields:
            field = driver.find_element(By.ID, field_id)
            field.clear()
            field.send_keys(value)
        field.send_keys(Keys.ENTER)
        everything = [expected_row(a["query"], a) for a in cli_json_lines(database, cli_args, "")]
        assert len(everything) == 120
        pages = []
        caption = "#%s-result caption" % name
        for page in range(3):
            wait(driver, lambda: text_of(driver, caption).startswith("第 %d–" % (page * 50 + 1)))
            pages += table_rows(driver, "#%s-result tbody tr" % name)
            assert text_of(driver, caption).endswith("共 120 条")
            following = driver.find_element(By.CSS_SELECTOR, "#%s-pager [data-step='1']" % name)
            assert following.is_enabled() == (page < 2)
            if page < 2:
                following.send_keys(Keys.ENTER)
        assert pages == everything
        driver.find_element(By.CSS_SELECTOR, "#%s-pager [data-step='-1']" % name).send_keys(Keys.ENTER)
        wait(driver, lambda: text_of(driver, caption).startswith("第 51–100 条"))

    listing("search", [("search-text", "冰岛")], ["search", "冰岛"])
    listing("range", [("range-from", "100.0.0.0"), ("range-to", "100.0.119.255")],
            ["range", "100.0.0.0-100.0.119.255"])
    # The service's refusal, said on the page.
    field = driver.find_element(By.ID, "range-to")
    field.clear()
    field.send_keys("1.2.3" + Keys.ENTER)
    wait(driver, lambda: "HTTP 400" in driver.find_element(By.ID, "range-status").text)
    browser.collect_logs()


def test_every_field_has_a_label_and_tab_reaches_every_control(browser, service):
    open_page(browser, service)
    driver = browser.driver
    unlabelled = driver.execute_script(
        "return Array.from(document.querySelectorAll('input, textarea, select'))"
        "  .filter((e) => e.labels.length === 0 || e.labels[0].textContent.trim() === '').map((e) => e.id);")
    assert unlabelled == []
    controls = driver.execute_script(
        "return Array.from(document.querySelectorAll('input, textarea, button, a[href]'))"
        "  .filter((e) => e.offsetParent !== null && !e.disabled).map((e) => e.id || e.textContent);")
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    reached = []
    for _ in range(len(controls) + 2):
        driver.switch_to.active_element.send_keys(Keys.TAB)
        active = driver.switch_to.active_element
        reached.append(active.get_attribute("id") or active.text)
    assert set(controls) <= set(reached)
    browser.collect_logs()


def test_the_page_asked_its_own_origin_only_and_broke_no_rule(browser, service):
    browser.collect_logs()
    assert browser.requests, "no request was seen"
    foreign = [url for url in browser.requests
               if not url.startswith(service.base + "/") and not url.startswith("blob:" + service.base + "/")]
    assert foreign == []
    # No policy violation, no script error. Answers other than 200 (the
    # refusal asked for above, the icon the page does not have) are the
    # server's, and said on the page.
    problems = [e["message"] for e in browser.console if e["level"] in ("SEVERE", "WARNING") and
                "Failed to load resource: the server responded with a status of" not in e["message"]]
    assert problems == []


def test_screenshot_of_the_sample_database(tmp_path):
    """The README's picture: the page on the sample database, with a pasted log."""
    sample = os.environ.get("JORVIP_SAMPLE_DB", "")
    target = os.environ.get("JORVIP_SCREENSHOT", "")
    if not os.path.exists(sample) or not target:
        pytest.skip("no sample database (JORVIP_SAMPLE_DB) or no JORVIP_SCREENSHOT")
    service = Serve(sample)
    b = Browser()
    try:
        driver = b.driver
        driver.set_window_size(1200, 1280)
        open_page(b, service)
        field = driver.find_element(By.ID, "one-query")
        field.send_keys("8.8.8.8" + Keys.ENTER)
        wait(driver, lambda: table_rows(driver, "#one-result tbody tr"))
        rng = random.Random(7)
        log = "".join('%d.%d.%d.%d - - [10/Oct/2023:13:%02d:%02d +0000] "GET /index.html HTTP/1.1" 200 %d\n'
                      % (rng.choice([8, 23, 31, 45, 52, 61, 77, 81, 91, 101, 110, 114, 133, 151, 175, 185, 195,
                                     203, 210, 218]),
                         rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 254), i // 60 % 60, i % 60,
                         rng.randint(200, 90000))
                      for i in range(2000))
        area = driver.find_element(By.ID, "batch-text")
        area.click()
        driver.execute_cdp_cmd("Input.insertText", {"text": log})
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        wait(driver, lambda: not driver.find_element(By.ID, "batch-result").get_property("hidden"))
        driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur();")
        time.sleep(0.2)
        assert driver.save_screenshot(target)
    finally:
        b.quit()
        assert service.stop() == 0
