#!/usr/bin/env python3
"""Loads the report pages in headless Chromium through chromedriver's WebDriver HTTP API.

report_browser_test.py FIXTURE [--batch tarnovel-batch --measures-model tarnovel-measures-model
                                --cascade CASCADE.xml --photos DIR]
(FIXTURE: the report_page_fixture program, which writes the pages; with --batch, a page of a
real run over DIR is checked too.)

Checks, on each page: one tile per photo and three marked picks; the hostile file name shows as
text, made no element and opened no alert; nothing was loaded from other than the disk; the
page logged no console error (a script or style the Content-Security-Policy refused would log
one); the large view opens with the keyboard, shows the original photo and closes with Escape;
the filters and a sort by term work; with scripts off the grid is still there in rank order.
Exits 77 (skipped) with one line when chromium or chromedriver is not installed.
"""
import argparse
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


def check_page(driver, checks, path, expect):
    """expect: tiles, picks, names (to be among the tiles'), failed, moments, thumbnails (bool),
    original_width (the width the large view's original has, or None)."""
    page = path.name
    moments = expect["moments"] > 0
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
          styled: getComputedStyle(document.body).paddingTop === '16px' &&
                  getComputedStyle(document.querySelector('.grid')).display === 'flex',
          moments: document.querySelectorAll('.moment').length,
          failed: document.querySelectorAll('#failed li').length,
          remote: performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('file:')),
        };""")
    tiles = expect["tiles"]
    checks.check(page, f"tile count equals photo count ({tiles})", state["tiles"] == tiles, str(state["tiles"]))
    checks.check(page, f"{expect['picks']} picks marked", state["picks"] == expect["picks"], str(state["picks"]))
    for name in expect["names"]:
        checks.check(page, f"name shown as text: {name}", name in state["names"], str(state["names"]))
    checks.check(page, "no element made from a name or message", state["strayImages"] == 0)
    checks.check(page, "nothing loaded but the disk's own files", not state["remote"], str(state["remote"]))
    if expect["thumbnails"]:
        checks.check(page, "every thumbnail loaded", state["loadedThumbs"] == tiles, str(state["loadedThumbs"]))
        checks.check(page, "a face box per tile", state["faceBoxes"] == tiles, str(state["faceBoxes"]))
    checks.check(page, "the script ran (controls shown)", state["controlsShown"])
    checks.check(page, "the style applied", state["styled"])
    checks.check(page, "failed files listed", state["failed"] == expect["failed"], str(state["failed"]))
    checks.check(page, "moments grouped" if moments else "no moment groups",
                 state["moments"] == expect["moments"], str(state["moments"]))
    if not moments:
        checks.check(page, "grid in rank order", state["ranks"] == list(range(1, tiles + 1)), str(state["ranks"]))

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
    if expect["original_width"]:
        checks.check(page, "the large view loads the original file",
                     wait_for(driver, "const i = document.getElementById('viewer-image');"
                                      "return i.src.startsWith('file:') && i.complete && "
                                      f"i.naturalWidth === {expect['original_width']};"))
    driver.keys("escape")
    closed = driver.js("return {hidden: document.getElementById('viewer').hidden,"
                       " back: document.activeElement.closest('.tile').dataset.rank};")
    checks.check(page, "Escape closes it and the tile keeps the focus", closed == {"hidden": True, "back": str(second)},
                 str(closed))

    # Filters and sorting through the page's own controls.
    shown = driver.js("""
        const visible = () => Array.from(document.querySelectorAll('.tile')).filter(t => t.offsetParent !== null);
        const press = f => document.querySelector('button[data-filter="' + f + '"]').click();
        const failed = document.getElementById('failed');
        press('picks'); const picks = visible().length;
        const failedHidden = !failed || failed.hidden;
        press('failed'); const failedOnly = visible().length;
        const failedShown = !failed || !failed.hidden;
        press('all'); const all = visible().length;
        const sort = document.getElementById('sort');
        const hasTerm = sort.querySelector('option[value="t2"]') !== null;
        sort.value = hasTerm ? 't2' : 'name'; sort.dispatchEvent(new Event('change'));
        const bySmile = visible().map(t => Number(t.dataset.t2));
        sort.value = 'rank'; sort.dispatchEvent(new Event('change'));
        const back = visible().map(t => Number(t.dataset.rank));
        return {picks, failedHidden, failedOnly, failedShown, all, hasTerm, bySmile, back};""")
    checks.check(page, f"filter picks shows {expect['picks']}", shown["picks"] == expect["picks"]
                 and shown["failedHidden"], str(shown))
    checks.check(page, "filter failed shows only the failures", shown["failedOnly"] == 0 and shown["failedShown"])
    checks.check(page, f"filter all shows {tiles}", shown["all"] == tiles)
    checks.check(page, "a sort entry per term", shown["hasTerm"] == expect["terms"])
    if shown["hasTerm"]:
        checks.check(page, "sort by a term, highest first", shown["bySmile"] == sorted(shown["bySmile"], reverse=True)
                     and len(shown["bySmile"]) == tiles, str(shown["bySmile"]))
    checks.check(page, "sort by rank puts the tiles back", sorted(shown["back"]) == list(range(1, tiles + 1))
                 and (moments or shown["back"] == list(range(1, tiles + 1))), str(shown["back"]))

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


def batch_page(args, work):
    """Runs tarnovel-batch --report over the committed photos plus a face photo under the hostile
    name; returns the page and what it must show, from the run's own stdout lines."""
    run = work / "batch"
    photos = run / "photos"
    photos.mkdir(parents=True)
    (run / "data").mkdir()
    (run / "best").mkdir()
    os.symlink(args.cascade, run / "data" / "haarcascade_frontalface_alt.xml")
    for photo in sorted(Path(args.photos).iterdir()):
        if photo.suffix.lower() in (".jpg", ".png"):
            shutil.copy(photo, photos / photo.name)
    shutil.copy(Path(args.photos) / "anne_helene.jpg", photos / HOSTILE)
    subprocess.run([args.measures_model, "--output-dir", "models"], cwd=run, check=True, stdout=subprocess.DEVNULL)
    done = subprocess.run([args.batch, "--images", "photos", "--output", "best", "--count", "3",
                           "--report", "report.html"], cwd=run, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"tarnovel-batch failed ({done.returncode}): {done.stderr}")
    # A report name that could be a photo's is refused before anything is written.
    refused = subprocess.run([args.batch, "--images", "photos", "--output", "best", "--count", "3",
                              "--report", "photos/anne_helene.jpg"], cwd=run, capture_output=True, text=True)
    refused_ok = refused.returncode == 2 and ".html" in refused.stderr and \
        (photos / "anne_helene.jpg").read_bytes() == (Path(args.photos) / "anne_helene.jpg").read_bytes()
    scored = [line[:-len("分")].rsplit(": ", 1)[0] for line in done.stdout.splitlines()
              if line.endswith("分") and ": " in line]
    expect = {"tiles": len(scored), "picks": min(3, len(scored)), "names": [HOSTILE] if HOSTILE in scored else [],
              "failed": 0, "moments": 0, "thumbnails": False, "original_width": None,
              "terms": (run / "models").exists() and "term_" in (run / "models" / "model.ncnn.param").read_text()}
    return run / "report.html", expect, HOSTILE in scored, refused_ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("fixture", help="the report_page_fixture program")
    parser.add_argument("--batch", help="tarnovel-batch, to check a page of a real run as well")
    parser.add_argument("--measures-model", help="tarnovel-measures-model, for that run's model")
    parser.add_argument("--cascade", help="haarcascade_frontalface_alt.xml, for that run")
    parser.add_argument("--photos", help="the committed photos, for that run")
    args = parser.parse_args()
    for name in ("fixture", "batch", "measures_model", "cascade", "photos"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    chromium = shutil.which("chromium")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        print("SKIP: chromium and chromium-driver are not installed (scripts/setup.sh installs them)")
        return SKIP
    checks = Checks()
    fixture = {"tiles": 8, "picks": 3, "names": [HOSTILE, "caf\ufffd.jpg", "%1 %20.jpg"], "failed": 2,
               "thumbnails": True, "original_width": 800, "terms": True}
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        subprocess.run([args.fixture, str(work / "pages")], check=True)
        pages = [(work / "pages" / "report.html", dict(fixture, moments=0)),
                 (work / "pages" / "moments.html", dict(fixture, moments=3)),
                 (work / "pages" / "folder.html", dict(fixture, moments=0))]
        if args.batch:
            page, expect, hostile_scored, refused_ok = batch_page(args, work)
            checks.check(page.name, "the hostile copy of a face photo was scored", hostile_scored)
            checks.check(page.name, "--report naming a photo is refused (status 2), the photo kept", refused_ok)
            pages.append((page, expect))
        port = free_port()
        server = subprocess.Popen([chromedriver, f"--port={port}"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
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
            for number, (page, expect) in enumerate(pages):
                driver.start(chromium, work / f"profile-{number}")
                try:
                    check_page(driver, checks, page, expect)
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
