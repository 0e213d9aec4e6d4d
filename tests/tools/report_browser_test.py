#!/usr/bin/env python3
"""Loads the report pages in headless Chromium through chromedriver's WebDriver HTTP API.

report_browser_test.py FIXTURE   (FIXTURE: the report_page_fixture program, which writes the pages)

Checks, on each page: one tile per photo and three marked picks; the hostile file name shows as
text, made no element and opened no alert; the page logged no console error (a script or style
the Content-Security-Policy refused would log one); the large view opens with the keyboard,
shows the original photo and closes with Escape; the filters and a sort by term work; with
scripts off the grid is still there in rank order. Exits 77 (skipped) with one line when
chromium or chromedriver is not installed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SKIP = 77
HOSTILE = "<img src=x onerror=alert(1)>.jpg"
KEYS = {"right": "\ue014", "enter": "\ue007", "escape": "\ue00c"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            return {"webdriver_error": json.loads(error.read())["value"]}

    def start(self, binary, profile, scripts=True):
        options = {"binary": binary,
                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                            f"--user-data-dir={profile}", "--no-first-run", "--disable-extensions"]}
        if not scripts:
            options["prefs"] = {"profile.managed_default_content_settings.javascript": 2}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options,
            "goog:loggingPrefs": {"browser": "ALL"}}}})
        if "webdriver_error" in value:
            raise RuntimeError(f"no browser session: {value['webdriver_error']}")
        self.session = value["sessionId"]

    def stop(self):
        if self.session:
            self.call("DELETE", f"/session/{self.session}")
            self.session = None

    def go(self, url):
        return self.call("POST", f"/session/{self.session}/url", {"url": url})

    def js(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def keys(self, *names):
        actions = []
        for name in names:
            actions += [{"type": "keyDown", "value": KEYS[name]}, {"type": "keyUp", "value": KEYS[name]}]
        return self.call("POST", f"/session/{self.session}/actions",
                         {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def alert_text(self):
        value = self.call("GET", f"/session/{self.session}/alert/text")
        return None if isinstance(value, dict) and "webdriver_error" in value else value

    def console(self):
        return self.call("POST", f"/session/{self.session}/se/log", {"type": "browser"})


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def check(self, page, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failures.append(f"{page}: {what} {detail}".rstrip())
            print(f"FAIL {page}: {what} {detail}", flush=True)


def wait_for(driver, script, tries=50):
    """Polls a condition the page reaches after an event (a picture loading), at most ~5 s."""
    for _ in range(tries):
        if driver.js(script):
            return True
        time.sleep(0.1)
    return False


def check_page(driver, checks, path, moments):
    page = path.name
    driver.go(path.as_uri())
    if driver.alert_text() is not None:
        checks.check(page, "no alert opened", False, driver.alert_text())
        return
    state = driver.js("""
        const tiles = Array.from(document.querySelectorAll('.tile'));
        return {
          tiles: tiles.length,
          picks: tiles.filter(t => t.classList.contains('pick') && t.querySelector('.badge')).length,
          names: tiles.map(t => t.querySelector('.name').textContent),
          ranks: tiles.map(t => Number(t.dataset.rank)),
          strayImages: document.querySelectorAll('img[src="x"], b').length,
          faceBoxes: document.querySelectorAll('.tile svg.box rect').length,
          loadedThumbs: tiles.filter(t => { const i = t.querySelector('img'); return i && i.complete && i.naturalWidth > 0; }).length,
          controlsShown: !document.getElementById('controls').hidden,
          moments: document.querySelectorAll('.moment').length,
          failed: document.querySelectorAll('#failed li').length,
        };""")
    checks.check(page, "tile count equals photo count (8)", state["tiles"] == 8, str(state["tiles"]))
    checks.check(page, "three picks marked", state["picks"] == 3, str(state["picks"]))
    checks.check(page, "hostile name shown as text", HOSTILE in state["names"], str(state["names"]))
    checks.check(page, "undecodable name shown with U+FFFD", "caf\ufffd.jpg" in state["names"])
    checks.check(page, "no element made from a name or message", state["strayImages"] == 0)
    checks.check(page, "every thumbnail loaded", state["loadedThumbs"] == 8, str(state["loadedThumbs"]))
    checks.check(page, "a face box per tile", state["faceBoxes"] == 8, str(state["faceBoxes"]))
    checks.check(page, "the script ran (controls shown)", state["controlsShown"])
    checks.check(page, "failed files listed", state["failed"] == 2, str(state["failed"]))
    checks.check(page, "moments grouped" if moments else "no moment groups",
                 state["moments"] == (3 if moments else 0), str(state["moments"]))
    if not moments:
        checks.check(page, "grid in rank order", state["ranks"] == list(range(1, 9)), str(state["ranks"]))

    # The keyboard: the first arrow focuses the first tile, the next moves on, Enter opens.
    driver.keys("right", "right", "enter")
    view = driver.js("""
        const viewer = document.getElementById('viewer');
        const focused = document.activeElement;
        return {open: !viewer.hidden && viewer.getBoundingClientRect().width > 0,
                caption: document.getElementById('viewer-caption').textContent};""")
    checks.check(page, "Enter opens the large view", view["open"])
    # The tile right of the first: the second in document order (in a moment, its next frame).
    second = state["ranks"][1]
    checks.check(page, "the large view shows the tile right of the first", f"第{second}名" in view["caption"],
                 view["caption"])
    checks.check(page, "the large view loads the original file",
                 wait_for(driver, "const i = document.getElementById('viewer-image');"
                                  "return i.src.startsWith('file:') && i.complete && i.naturalWidth === 800;"))
    driver.keys("escape")
    closed = driver.js("return {hidden: document.getElementById('viewer').hidden,"
                       " back: document.activeElement.closest('.tile').dataset.rank};")
    checks.check(page, "Escape closes it and the tile keeps the focus", closed == {"hidden": True, "back": str(second)},
                 str(closed))

    # Filters and sorting through the page's own controls.
    shown = driver.js("""
        const visible = () => Array.from(document.querySelectorAll('.tile')).filter(t => t.offsetParent !== null);
        const press = f => document.querySelector('button[data-filter="' + f + '"]').click();
        press('picks'); const picks = visible().length;
        const failedHidden = document.getElementById('failed').hidden;
        press('failed'); const failedOnly = visible().length;
        const failedShown = !document.getElementById('failed').hidden;
        press('all'); const all = visible().length;
        const sort = document.getElementById('sort');
        sort.value = 't2'; sort.dispatchEvent(new Event('change'));
        const bySmile = visible().map(t => Number(t.dataset.t2));
        sort.value = 'rank'; sort.dispatchEvent(new Event('change'));
        const back = visible().map(t => Number(t.dataset.rank));
        return {picks, failedHidden, failedOnly, failedShown, all, bySmile, back};""")
    checks.check(page, "filter picks shows 3", shown["picks"] == 3 and shown["failedHidden"], str(shown))
    checks.check(page, "filter failed shows only the failures", shown["failedOnly"] == 0 and shown["failedShown"])
    checks.check(page, "filter all shows 8", shown["all"] == 8)
    checks.check(page, "sort by a term, highest first", shown["bySmile"] == sorted(shown["bySmile"], reverse=True)
                 and len(shown["bySmile"]) == 8, str(shown["bySmile"]))
    checks.check(page, "sort by rank puts the tiles back", sorted(shown["back"]) == list(range(1, 9))
                 and (moments or shown["back"] == list(range(1, 9))), str(shown["back"]))

    checks.check(page, "no alert opened", driver.alert_text() is None)
    log = driver.console()
    errors = [entry for entry in log if entry.get("level") == "SEVERE"] if isinstance(log, list) else [log]
    checks.check(page, "no console errors", not errors, json.dumps(errors, ensure_ascii=False))


def check_without_scripts(driver, checks, path):
    page = path.name + " (scripts off)"
    driver.go(path.as_uri())
    state = driver.js("""
        const tiles = Array.from(document.querySelectorAll('.tile')).filter(t => t.offsetParent !== null);
        return {ranks: tiles.map(t => Number(t.dataset.rank)),
                controlsHidden: document.getElementById('controls').offsetParent === null,
                failed: document.getElementById('failed').offsetParent !== null};""")
    checks.check(page, "the grid in rank order", state["ranks"] == list(range(1, 9)), str(state["ranks"]))
    checks.check(page, "the controls stay hidden", state["controlsHidden"])
    checks.check(page, "the failures are shown", state["failed"])


def main():
    if len(sys.argv) != 2:
        print("usage: report_browser_test.py FIXTURE", file=sys.stderr)
        return 2
    chromium = shutil.which("chromium")
    chromedriver = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if not chromium or not chromedriver:
        print("SKIP: chromium and chromium-driver are not installed (scripts/setup.sh installs them)")
        return SKIP
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        subprocess.run([sys.argv[1], str(work / "pages")], check=True)
        port = free_port()
        server = subprocess.Popen([chromedriver, f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = Driver(port)
        try:
            ready = False
            for _ in range(100):
                try:
                    ready = bool(driver.call("GET", "/status").get("ready"))
                except OSError:
                    ready = False
                if ready:
                    break
                time.sleep(0.1)
            if not ready:
                print("FAIL: chromedriver did not start")
                return 1
            for page, moments in (("report.html", False), ("moments.html", True), ("folder.html", False)):
                driver.start(chromium, work / f"profile-{page}")
                try:
                    check_page(driver, checks, work / "pages" / page, moments)
                finally:
                    driver.stop()
            driver.start(chromium, work / "profile-off", scripts=False)
            try:
                check_without_scripts(driver, checks, work / "pages" / "report.html")
            finally:
                driver.stop()
        finally:
            server.terminate()
            server.wait()
    print(f"{checks.passed} checks passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
