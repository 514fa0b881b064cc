#!/usr/bin/env python3
"""seedhost serve in a real browser: headless Chromium driven through its driver.

Two simulated machines wait in remote mode on TCP lines of the loopback; seedhost serve holds
both. Through the page: a bad plan is shown with the row that is wrong, a two-lot plan is
uploaded, checked row by row and started on one machine while a second plan counts on the
other, the packets come onto the page live (the page is never reloaded), the page asks for the
next lot, and both runs complete. The ledger then holds the packets the page showed, and the
simulated machines say the same packets were taken out. Beyond the loopback every request needs
the token; loopback aliases need none.

With --screenshots DIR the live page and a lot's report are saved there as PNG files.
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
# Waits end at the first sight of what they wait for; the limit only bounds a broken run on a
# busy machine.
WAIT_LIMIT = 120


class Machine:
    """A simulated machine on a TCP port of the loopback."""

    def __init__(self, program):
        self.process = subprocess.Popen([program, "--speed", "8"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        match = re.match(r"port (\d+)", first)
        if not match:
            raise RuntimeError("the simulated machine did not start: " + first)
        self.line = "tcp:127.0.0.1:" + match.group(1)

    def packets(self):
        """The seeds of each packet the operator took out, and of the one in the end valve."""
        self.process.stdin.write("packets\n")
        self.process.stdin.flush()
        taken = [int(n) for n in self.process.stdout.readline().split()[1:]]
        in_end_valve = int(self.process.stdout.readline().split()[1])
        self.process.stdout.readline()  # what lies in the machine besides
        return taken + ([in_end_valve] if in_end_valve else [])

    def settled_packets(self, count):
        """The packets once `count` of them are out of the valve (or what there is after the
        wait's limit)."""
        deadline = time.monotonic() + WAIT_LIMIT
        packets = self.packets()
        while len(packets) < count and time.monotonic() < deadline:
            time.sleep(0.1)
            packets = self.packets()
        return packets

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class Serve:
    """seedhost serve, with what it printed when it started."""

    def __init__(self, args, lines_to_read=1):
        self.process = subprocess.Popen([ARGS.seedhost, "serve"] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.printed = [self.process.stdout.readline() for _ in range(lines_to_read)]
        match = re.search(r"http://([^/]+)/", self.printed[0])
        if not match:
            raise RuntimeError("seedhost serve did not start: " + "".join(self.printed) +
                               self.process.stderr.read())
        self.port = int(match.group(1).rsplit(":", 1)[1])

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.process.stdout.close()
            self.process.stderr.close()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--window-size=1400,1300", "--no-first-run", "--disable-extensions"):
        options.add_argument(flag)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver_path), options=options)


def fetch(url, headers=None):
    """The status and body of a GET, a refusal included."""
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read(2000).decode(errors="replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def card(driver, name):
    return driver.find_element(By.CSS_SELECTOR, '.machine[data-name="%s"]' % name)


def packet_rows(driver, name):
    """The packets shown on a machine's card: lot, batch, packet, seeds, target, event."""
    # Read in one go by the page's own script: the rows are redrawn with every event.
    rows = driver.execute_script(
        "return Array.from(document.querySelectorAll("
        "'.machine[data-name=\"' + arguments[0] + '\"] table.packets tbody tr'),"
        " tr => Array.from(tr.cells, td => td.textContent));", name)
    return [tuple(row[1:]) for row in rows]


def wait_for(driver, holds, what):
    try:
        # An element read while the page redraws it is looked for again.
        return WebDriverWait(driver, WAIT_LIMIT, poll_frequency=0.2,
                             ignored_exceptions=[StaleElementReferenceException]).until(
                                 lambda d: holds())
    except TimeoutException:
        raise AssertionError("the page never showed " + what)


class ServePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="seedhost-serve-")
        cls.machines = {}
        cls.serve = None
        cls.driver = None
        try:
            cls.machines = {"North": Machine(ARGS.machine), "South": Machine(ARGS.machine)}
            cls.ledger = os.path.join(cls.folder, "ledger.sqlite")
            args = ["--listen", "127.0.0.1:0", "--ledger", cls.ledger]
            for name, machine in cls.machines.items():
                args += ["--line", machine.line, "--machine", name]
            cls.serve = Serve(args)
            cls.base = "http://127.0.0.1:%d/" % cls.serve.port
            cls.driver = browser()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.serve:
            cls.serve.stop()
        for machine in cls.machines.values():
            machine.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def plan_file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def upload(self, path):
        field = self.driver.find_element(By.ID, "plan-file")
        field.clear()
        field.send_keys(path)

    def checked_rows(self):
        return [tuple(row) for row in self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#plan-rows tbody tr'),"
            " tr => [tr.className, tr.cells[tr.cells.length - 1].textContent]);")]

    def start_plan(self, machine, ask):
        Select(self.driver.find_element(By.ID, "plan-machine")).select_by_value(machine)
        box = self.driver.find_element(By.ID, "plan-ask")
        if box.is_selected() != ask:
            box.click()
        self.driver.find_element(By.ID, "plan-start").click()
        message = self.driver.find_element(By.ID, "plan-message")
        wait_for(self.driver, lambda: "started on " + machine in message.text,
                 "the plan started on " + machine)

    def test_plans_run_on_two_machines_live_to_the_ledger(self):
        driver = self.driver
        driver.get(self.base)
        for name in self.machines:
            wait_for(driver, lambda: card(driver, name).get_attribute("data-connected") == "yes",
                     name + " connected")

        # A plan that does not fit is shown with its bad row, and cannot start.
        bad = self.plan_file("bad.csv", "lot,packets,seeds\nA,10,50\nB,10,0\n")
        self.upload(bad)
        wait_for(driver, lambda: len(self.checked_rows()) == 2, "the bad plan's rows")
        self.assertEqual(self.checked_rows(), [("good", "ok"),
                                               ("bad", 'seeds "0" is outside 1 to 32767')])
        self.assertFalse(driver.find_element(By.ID, "plan-start").is_enabled())

        # South counts one lot straight through while North runs two, asked between them.
        south = self.plan_file("south.csv", "lot,packets,seeds,seed_type\nS-2026-001,6,20,WHEAT\n")
        self.upload(south)
        wait_for(driver, lambda: self.checked_rows() == [("good", "ok")], "the south plan checked")
        self.start_plan("South", ask=False)
        north = self.plan_file("north.csv", "lot,packets,seeds,seed_type\n"
                                            "W-2026-014,3,10,WHEAT\nW-2026-015,2,25,WHEAT\n")
        self.upload(north)
        wait_for(driver, lambda: self.checked_rows() == [("good", "ok"), ("good", "ok")],
                 "the north plan checked")
        self.start_plan("North", ask=True)

        # Packets come onto the page as they are counted; it is not reloaded from here on.
        wait_for(driver, lambda: len(packet_rows(driver, "North")) >= 1, "North's first packet")
        wait_for(driver, lambda: len(packet_rows(driver, "South")) >= 1, "South's first packet")
        both_counting = [card(driver, n).get_attribute("data-activity") for n in self.machines]
        if ARGS.screenshots:
            driver.save_screenshot(os.path.join(ARGS.screenshots, "serve-live.png"))
        self.assertNotIn("idle", both_counting, "both machines busy on the one page")

        # Between the lots the page asks for the next; a lot id that is not it is refused.
        north_card = card(driver, "North")
        asking = north_card.find_element(By.CLASS_NAME, "asking")
        wait_for(driver, asking.is_displayed, "the question for the next lot")
        self.assertIn("W-2026-015", asking.text)
        self.assertEqual(len(packet_rows(driver, "North")), 3)
        # The lot's last packet is counted: the card stays within its batch, not one past it.
        with urllib.request.urlopen(self.base + "api/machines", timeout=10) as response:
            north_now = [m for m in json.load(response) if m["name"] == "North"][0]["run"]["now"]
        self.assertEqual((north_now["packet"], north_now["packets"]), (3, 3))
        asking.find_element(By.CLASS_NAME, "next-lot").send_keys("W-2026-016")
        asking.find_element(By.CLASS_NAME, "next").click()
        message = north_card.find_element(By.CSS_SELECTOR, ":scope > .message")
        wait_for(driver, lambda: "not the plan's next lot" in message.text, "the wrong lot refused")
        lot_field = asking.find_element(By.CLASS_NAME, "next-lot")
        lot_field.clear()
        lot_field.send_keys("W-2026-015")
        asking.find_element(By.CLASS_NAME, "next").click()

        for name in self.machines:
            outcome = card(driver, name).find_element(By.CLASS_NAME, "outcome")
            wait_for(driver, lambda: outcome.get_attribute("data-outcome") == "complete",
                     name + "'s run complete")
        shown = {name: list(reversed(packet_rows(driver, name))) for name in self.machines}
        self.assertEqual(shown["North"], [
            ("W-2026-014", "1", "1", "10", "10", "full"),
            ("W-2026-014", "1", "2", "10", "10", "full"),
            ("W-2026-014", "1", "3", "10", "10", "full"),
            ("W-2026-015", "2", "1", "25", "25", "full"),
            ("W-2026-015", "2", "2", "25", "25", "full")])
        self.assertEqual(shown["South"], [("S-2026-001", "1", str(n), "20", "20", "full")
                                          for n in range(1, 7)])

        # The ledger holds what the page showed, and what the machines really packeted.
        with sqlite3.connect(self.ledger) as db:
            for name in self.machines:
                rows = db.execute(
                    "SELECT p.lot_id, p.batch, p.packet, p.seeds, p.target, p.event FROM packets p "
                    "JOIN runs r ON r.id = p.run WHERE r.machine = ? ORDER BY p.id",
                    (name,)).fetchall()
                self.assertEqual([tuple(str(v) for v in row) for row in rows], shown[name], name)
                # What the operator took out of the machine, seed for seed: the machine is
                # dumped after each lot, so no lot's seeds go into the next lot's packets.
                truth = self.machines[name].settled_packets(len(rows))
                self.assertEqual(truth, [int(row[3]) for row in rows], name)
                outcome, = db.execute("SELECT outcome FROM runs WHERE machine = ?",
                                      (name,)).fetchone()
                self.assertEqual(outcome, "complete")
            states = db.execute("SELECT lot, state FROM lots ORDER BY id").fetchall()
            self.assertEqual(sorted(states), [("S-2026-001", "done"), ("W-2026-014", "done"),
                                              ("W-2026-015", "done")])

        # A run has one shape wherever it leaves seedhost: the page's API gives what
        # `seedhost runs --json` gives, field for field.
        with urllib.request.urlopen(self.base + "api/runs", timeout=10) as response:
            page_runs = json.loads(response.read())
        listed = subprocess.run([ARGS.seedhost, "runs", "--json", "--ledger", self.ledger],
                                capture_output=True, text=True, check=True).stdout
        cli_runs = [json.loads(line) for line in listed.splitlines()]
        self.assertEqual(len(cli_runs), 2)
        self.assertEqual(sorted(page_runs, key=lambda run: run["run"]),
                         sorted(cli_runs, key=lambda run: run["run"]))

        # History: the lots searched by id, each with its report and its charts.
        driver.get(self.base + "history")
        driver.find_element(By.ID, "search-lot").send_keys("W-2026-01")
        driver.find_element(By.CSS_SELECTOR, "#search button").click()
        found = lambda: driver.execute_script(
            "return Array.from(document.querySelectorAll('#lots tbody tr'),"
            " tr => Array.from(tr.cells, td => td.textContent));")
        wait_for(driver, lambda: sorted(row[3] for row in found()) == ["W-2026-014", "W-2026-015"],
                 "the lots found by id")
        lot_row = [row for row in found() if row[3] == "W-2026-014"][0]
        self.assertEqual(lot_row[4:7], ["done", "3", "30"])
        row = driver.find_element(By.CSS_SELECTOR, '#lots tbody tr[data-lot="W-2026-014"]')
        # The lot's exports and label sheet, as the page links them.
        for name, starts in (("csv", "run,time,lot,"), ("brapi", '{\n  "seedlots": ['),
                             ("labels", "%PDF")):
            href = row.find_element(By.CLASS_NAME, name).get_attribute("href")
            status, body = fetch(href)
            self.assertEqual(status, 200, href)
            self.assertTrue(body.startswith(starts), (name, body[:80]))
            if name == "csv":
                self.assertEqual(len(body.strip().split("\n")), 1 + 3, body)
        row.find_element(By.CLASS_NAME, "report").click()
        wait_for(driver, lambda: "Lot W-2026-014" in driver.title, "the lot's report")
        self.assertEqual(len(driver.find_elements(By.TAG_NAME, "svg")), 2, "its two charts")
        self.assertIn("3 packets", driver.find_element(By.TAG_NAME, "body").text)
        if ARGS.screenshots:
            driver.save_screenshot(os.path.join(ARGS.screenshots, "serve-report.png"))
        # The lot's own day, from it and to it, holds the lot: "to" takes in the whole day.
        status, body = fetch(self.base + "api/lots")
        day = next(l["day"] for l in json.loads(body) if l["lot"] == "W-2026-014")
        status, body = fetch(self.base + "api/lots?from=%s&to=%s" % (day, day))
        self.assertEqual(status, 200)
        self.assertIn("W-2026-014", [l["lot"] for l in json.loads(body)], body[:200])
        # A day with no runs finds nothing; a date that is not one is refused.
        status, body = fetch(self.base + "api/lots?from=2001-01-01&to=2001-01-02")
        self.assertEqual((status, json.loads(body)), (200, []))
        status, body = fetch(self.base + "api/lots?from=yesterday")
        self.assertEqual(status, 400)
        # The history gives the newest lots and runs, as many as asked; a lot id is searched
        # for as it is written.
        every = json.loads(fetch(self.base + "api/lots")[1])
        status, body = fetch(self.base + "api/lots?limit=1")
        self.assertEqual((status, json.loads(body)), (200, every[-1:]))
        runs = json.loads(fetch(self.base + "api/runs")[1])
        self.assertEqual(json.loads(fetch(self.base + "api/runs?limit=1")[1]), runs[-1:])
        for bad in ("api/lots?limit=0", "api/runs?limit=x", "api/lots?limit=100001"):
            self.assertEqual(fetch(self.base + bad)[0], 400, bad)
        self.assertEqual(json.loads(fetch(self.base + "api/lots?lot=w-2026-014")[1]), [])
        self.assertEqual([lot["lot"] for lot in
                          json.loads(fetch(self.base + "api/lots?lot=2026-014")[1])],
                         ["W-2026-014"])

    def test_bad_requests_get_a_clear_refusal(self):
        post = lambda path, body, headers: urllib.request.Request(
            self.base + path, data=body.encode(), headers=headers, method="POST")
        page = {"X-Seedhost": "1"}
        cases = [
            ("api/machines/North/plan", "{not json", page, 400, "not a JSON object"),
            ("api/machines/Nowhere/command", '{"command":"Stop"}', page, 404, "no machine"),
            ("api/machines/North/command", '{"command":"Halt"}', page, 400, "unknown command"),
            ("api/machines/North/next", "{}", page, 409, "not waiting for a lot"),
            ("api/machines/North/plan", '{"csv":"lot,packets\\nA,1\\n"}', page, 422, "seeds"),
            ("api/machines/North/command", '{"command":"Stop"}', {}, 403, "from the page"),
        ]
        for path, body, headers, status, says in cases:
            with self.subTest(path=path, body=body):
                try:
                    urllib.request.urlopen(post(path, body, headers), timeout=10)
                    self.fail("taken")
                except urllib.error.HTTPError as error:
                    self.assertEqual(error.code, status)
                    self.assertIn(says, error.read().decode())
        self.assertEqual(fetch(self.base + "lots/999/report")[0], 404)
        # A lot number past any row id is no lot, not a server error.
        for kind in ("report", "labels.pdf", "export.csv", "packets"):
            self.assertEqual(fetch(self.base + "lots/99999999999999999999999/" + kind)[0], 404,
                             kind)
        self.assertEqual(fetch(self.base + "no/such/page")[0], 404)
        # A site whose name was made to point at this computer is not served.
        self.assertEqual(fetch(self.base, {"Host": "attacker.example:80"})[0], 403)
        self.assertIsNone(self.serve.process.poll(), "the server still runs")


class Token(unittest.TestCase):
    def test_beyond_the_loopback_every_request_needs_the_token(self):
        folder = tempfile.mkdtemp(prefix="seedhost-token-")
        # Bound to every address, reached only through the loopback.
        serve = Serve(["--listen", "0.0.0.0:0", "--ledger", os.path.join(folder, "l.sqlite"),
                       "--line", "tcp:127.0.0.1:1", "--machine", "Lab"], lines_to_read=3)
        driver = None
        try:
            self.assertIn("warning:", serve.printed[1])
            self.assertIn("other computers can reach", serve.printed[1])
            token = re.search(r"\?token=([0-9a-f]{64})$", serve.printed[2].strip()).group(1)
            # The address printed is one another computer can open, not "every interface".
            self.assertNotIn("0.0.0.0", serve.printed[0] + serve.printed[2])
            base = "http://127.0.0.1:%d/" % serve.port
            for path in ("", "history", "events", "api/machines", "api/runs", "lots/1/report"):
                with self.subTest(path=path):
                    self.assertEqual(fetch(base + path)[0], 401)
                    self.assertEqual(fetch(base + path + "?token=" + "0" * 64)[0], 401)
                    self.assertEqual(
                        fetch(base + path, {"Authorization": "Bearer " + token[:-1]})[0], 401)
            status, body = fetch(base + "api/machines", {"Authorization": "Bearer " + token})
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)[0]["name"], "Lab")
            # The address printed at start opens the page, whose script and stream then go on
            # with the cookie it was given.
            driver = browser()
            driver.get(base + "?token=" + token)
            wait_for(driver, lambda: driver.find_element(By.ID, "stream-state").text == "live",
                     "the live stream with the token")
            self.assertEqual(card(driver, "Lab").get_attribute("data-connected"), "no")
        finally:
            if driver:
                driver.quit()
            serve.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_loopback_alias_needs_no_token(self):
        folder = tempfile.mkdtemp(prefix="seedhost-token-")
        serve = Serve(["--listen", "127.0.0.2:0", "--ledger", os.path.join(folder, "l.sqlite"),
                       "--line", "tcp:127.0.0.1:1"])
        try:
            self.assertNotIn("?token=", "".join(serve.printed))
            status, body = fetch("http://127.0.0.2:%d/api/machines" % serve.port)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)[0]["name"], "machine 1")
        finally:
            serve.stop()
            shutil.rmtree(folder, ignore_errors=True)


class OneMachine(unittest.TestCase):
    """One machine through a plan's life on the page: refused, run, stopped, ended, resumed."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="seedhost-one-")
        self.machine = Machine(ARGS.machine)
        self.ledger = os.path.join(self.folder, "ledger.sqlite")
        self.serve = Serve(["--listen", "127.0.0.1:0", "--ledger", self.ledger, "--line",
                            self.machine.line, "--machine", "East"])
        self.driver = browser()
        self.base = "http://127.0.0.1:%d/" % self.serve.port

    def tearDown(self):
        self.driver.quit()
        self.assertIsNone(self.serve.process.poll(), "the server still runs")
        self.serve.stop()
        self.machine.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def q(self, selector):
        return card(self.driver, "East").find_element(By.CSS_SELECTOR, selector)

    def shown(self, selector):
        """The text of a part of the card as the reader sees it ("" when it is not shown)."""
        return self.driver.execute_script(
            "const e = document.querySelector('.machine[data-name=\"East\"] ' + arguments[0]);"
            " return e && e.offsetParent !== null ? e.textContent : '';", selector)

    def choose_plan(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as out:
            out.write(text)
        field = self.driver.find_element(By.ID, "plan-file")
        field.send_keys(path)
        start = self.driver.find_element(By.ID, "plan-start")
        wait_for(self.driver, start.is_enabled, "the plan checked")
        return start

    def set_field(self, field_id, value):
        field = self.driver.find_element(By.ID, field_id)
        field.clear()
        field.send_keys(value)

    def accept_confirm(self):
        WebDriverWait(self.driver, WAIT_LIMIT).until(lambda d: d.switch_to.alert).accept()

    def full_packets(self):
        with sqlite3.connect(self.ledger) as db:
            return db.execute("SELECT lot_id, batch, packet FROM packets WHERE event = 'full' "
                              "ORDER BY id").fetchall()

    def test_a_plan_refused_stopped_ended_and_resumed_from_the_page(self):
        driver = self.driver
        driver.get(self.base)
        wait_for(driver, lambda: card(driver, "East").get_attribute("data-connected") == "yes",
                 "East's line open")
        # The form starts from the command line's defaults.
        ids = driver.find_element(By.ID, "plan-packet-id")
        wait_for(driver, lambda: ids.get_attribute("value") == "{lot}-{batch}-{packet:03}",
                 "the default packet-id template")
        start = self.choose_plan("long.csv", "lot,packets,seeds\nE-1,14,20\nE-2,4,20\n")
        box = driver.find_element(By.ID, "plan-ask")
        if box.is_selected():
            box.click()

        # Refused by the engine: its own reason, and nothing said to have started.
        self.set_field("plan-packet-id", "{lot}-{oops}")
        start.click()
        message = driver.find_element(By.ID, "plan-message")
        wait_for(driver, lambda: "unknown field {oops}" in message.text, "the engine's reason")
        self.assertNotIn("started", message.text)
        self.assertEqual(card(driver, "East").get_attribute("data-activity"), "idle")

        self.set_field("plan-packet-id", "{lot}/{batch}/{packet:02}")
        self.set_field("plan-operator", "Ada")
        start.click()
        wait_for(driver, lambda: "started on East" in message.text, "the plan started")
        self.assertEqual(card(driver, "East").get_attribute("data-badge"), "counting")

        # While packets come the plan's bar fills and its time left goes down.
        bar = lambda: driver.execute_script(
            "return document.querySelector('.machine[data-name=\"East\"] .plan-progress .bar')"
            ".style.width;")
        wait_for(driver, lambda: self.shown(".plan-left") not in ("", "–"), "the plan's time left")
        first_bar, first_left = bar(), self.shown(".plan-left")
        seen = len(packet_rows(driver, "East"))
        wait_for(driver, lambda: len(packet_rows(driver, "East")) >= seen + 2, "two more packets")
        wait_for(driver, lambda: self.shown(".plan-left") not in ("", "–"), "a time left again")
        self.assertGreater(float(bar().rstrip("%")), float(first_bar.rstrip("%")))
        minutes = lambda text: sum(float(part) * 60 ** i
                                   for i, part in enumerate(reversed(text.split(":"))))
        self.assertLess(minutes(self.shown(".plan-left")), minutes(first_left))
        self.assertIn("packets ", self.shown(".plan-figures"))
        self.assertIn(" of 18", self.shown(".plan-figures"))
        self.assertIn("operator Ada", self.shown(".activity"))

        # Stop: the card says the feed stopped, with no time left running on.
        self.q('button[data-command="Stop"]').click()
        said = self.q(":scope > .message")
        wait_for(driver, lambda: "Stop sent" in said.text, "Stop's answer")
        self.assertIn("the machine stopped counting", said.text)
        wait_for(driver, lambda: "stopped" in self.shown(".activity"), "the card stopped")
        self.assertEqual(self.shown(".plan-left"), "–")

        # End plan: idle, the run stopped, and no figures of a packet no longer filled.
        self.q(".end-plan").click()
        self.accept_confirm()
        outcome = self.q(".outcome")
        wait_for(driver, lambda: outcome.get_attribute("data-outcome") == "stopped",
                 "the run stopped")
        wait_for(driver, lambda: "plan ended" in said.text, "End plan's answer")
        self.assertEqual(card(driver, "East").get_attribute("data-activity"), "idle")
        for part in (".figures", ".packet-now", ".plan-progress", ".end-plan"):
            self.assertEqual(self.shown(part), "", part + " still shown")
        self.assertEqual(self.shown(".activity"), "idle")
        status, body = fetch(self.base + "api/machines")
        self.assertNotIn("now", json.loads(body)[0]["run"], "figures of a run that has ended")
        before = self.full_packets()
        self.assertLess(len(before), 18)

        # Resume: the rest of the plan, and every packet of it once in the ledger.
        resume = self.q(".resume")
        wait_for(driver, resume.is_displayed, "the Resume button")
        resume.click()
        wait_for(driver, lambda: outcome.get_attribute("data-outcome") == "complete",
                 "the resumed run complete")
        plan = sorted([("E-1", 1, n) for n in range(1, 15)] + [("E-2", 2, n) for n in range(1, 5)])
        self.assertEqual(sorted(self.full_packets()), plan)
        with sqlite3.connect(self.ledger) as db:
            runs = db.execute("SELECT id, outcome, resumes, operator FROM runs ORDER BY id").fetchall()
            ids = [i for i, in db.execute("SELECT packet_id FROM packets WHERE event = 'full'")]
        self.assertEqual([(r[1], r[3]) for r in runs], [("stopped", "Ada"), ("complete", "Ada")])
        self.assertEqual(runs[1][2], runs[0][0])
        self.assertIn("E-1/1/01", ids)

        # History: the first run's lots say where they were counted on.
        driver.get(self.base + "history")
        rows = lambda: driver.execute_script(
            "return Array.from(document.querySelectorAll('#lots tbody tr'),"
            " tr => Array.from(tr.cells, td => td.textContent));")
        wait_for(driver, lambda: len(rows()) == 4, "the four lot rows")
        first_run = [row for row in rows() if row[1] == str(runs[0][0])]
        self.assertTrue(all("run %d: done" % runs[1][0] in row[4] for row in first_run),
                        first_run)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seedhost", required=True)
    parser.add_argument("--machine", required=True, help="the simulated machine's program")
    parser.add_argument("--screenshots", help="save the live page and a report here")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
