#!/usr/bin/python3
"""The live scope in a real browser: headless Chromium driven by Selenium
against `chainrun --scope` running the shipped chain.

Checks the page's own state (window.scopeState), not pixels alone, and leaves
a screenshot of the page for people to look at.

usage: scope_browser_test.py --bin BUILD/bin --screenshot FILE.png
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError as missing:  # told in main, after the check for Chromium itself
    SELENIUM_MISSING = missing
else:
    SELENIUM_MISSING = None

ARGS = None


def browser_options(profile_dir):
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1250",
                 "--user-data-dir=" + profile_dir):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    options.binary_location = os.environ.get("CHROMIUM") or shutil.which("chromium") or ""
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})  # the console, for checks
    return options


# Every wait is for an event of the page or of the chain, never a fixed time; the
# limit is what a 2-core machine needs with a parallel build beside it (a chain
# start, a browser start, an interpol_fac change through every view), with room.
PATIENCE = 60.0


def wait_until(what, condition, limit=PATIENCE):
    """Polls condition() until it is true; fails with `what` after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {limit} s: {what}")
        time.sleep(0.1)


def status_of(url, method="GET", headers=None):
    request = urllib.request.Request(url, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=5) as response:
            return response.status
    except urllib.error.HTTPError as error:
        return error.code


def stop(process, limit=10):
    """SIGTERM, then SIGKILL when it has not ended within limit seconds."""
    process.terminate()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_naming_service(data_dir):
    """omniNames of our own on a free loopback port; returns (process, corbaloc)."""
    port = free_port()
    process = subprocess.Popen(
        ["omniNames", "-start", str(port), "-always", "-datadir", data_dir,
         "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def answers():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            return False
    wait_until("omniNames accepts connections", answers, 10)
    return process, f"corbaloc::127.0.0.1:{port}/NameService"


class PrintedFrames:
    """Counts the whole frames the printer has written, at 8 and at 16 samples per bit.

    The file grows by megabytes a second for as long as the chain runs, so each
    call reads only what was added since the last one."""

    PERIODS = (8, 16)
    CHUNK = 1 << 24

    def __init__(self, path):
        self.path, self.offset, self.tail = path, 0, b""
        self.counts = dict.fromkeys(self.PERIODS, 0)

    def __call__(self, samples_per_bit):
        if not os.path.exists(self.path):
            return 0
        with open(self.path, "rb") as lines:
            lines.seek(self.offset)
            while chunk := lines.read(self.CHUNK):
                self.offset += len(chunk)
                text = self.tail + chunk
                cut = text.rfind(b"\n") + 1  # whole lines only; the rest waits for its end
                self.tail = text[cut:]
                whole = b"\n" + text[:cut]
                for period in self.PERIODS:
                    self.counts[period] += whole.count(f"\nSymbol {5060 * period - 1}: ".encode())
        return self.counts[samples_per_bit]


class BrowserFixture(unittest.TestCase):
    """The shipped chain with its scope, a browser, and the helpers the cases share."""

    @classmethod
    def setUpClass(cls):
        # Each piece is cleaned up even when a later one fails to come up.
        cls.work = tempfile.mkdtemp(prefix="scope-browser-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.samples = os.path.join(cls.work, "samples.txt")
        cls.frames_in = PrintedFrames(cls.samples)
        os.mkdir(os.path.join(cls.work, "naming"))
        cls.naming, cls.corbaloc = start_naming_service(os.path.join(cls.work, "naming"))
        cls.addClassCleanup(stop, cls.naming)
        cls.log = open(os.path.join(cls.work, "chainrun.log"), "w+")
        cls.addClassCleanup(cls.log.close)
        cls.chain = subprocess.Popen(
            [os.path.join(ARGS.bin, "chainrun"), "--scope", "--seconds", "600",
             "--naming", cls.corbaloc, "--output", cls.samples],
            stdout=subprocess.DEVNULL, stderr=cls.log)
        cls.addClassCleanup(stop, cls.chain, 30)

        def url_line():
            cls.log.seek(0)
            found = re.search(r"^chainrun: scope at (\S+)$", cls.log.read(), re.M)
            if cls.chain.poll() is not None:
                raise AssertionError("chainrun ended: " + open(cls.log.name).read())
            return found and found.group(1)
        cls.url = wait_until("chainrun prints the scope's URL", url_line)
        cls.base, cls.token = re.match(r"(http://[^/]+)/\?token=([0-9a-f]{32})$", cls.url).groups()
        service = Service(executable_path=os.environ.get("CHROMEDRIVER")
                          or shutil.which("chromedriver") or "/usr/bin/chromedriver")
        cls.driver = webdriver.Chrome(service=service,
                                      options=browser_options(os.path.join(cls.work, "profile")))
        cls.addClassCleanup(cls.driver.quit)

    def state(self, path=""):
        return self.driver.execute_script("return window.scopeState" + path)

    def console_errors(self):
        """The console's errors since the last call (reading the log empties it)."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE"]

    def setUp(self):
        self.console_errors()  # what an earlier test left

    def tearDown(self):
        self.assertEqual(self.console_errors(), [], "the page threw or logged errors")

    def open_page(self, url=None):
        self.driver.get(url or self.url)
        wait_until("the page has drawn a view", lambda: (self.state() or {}).get("updates", 0) > 0)

    def page_files(self):
        """The paths of every file the page itself loads (stylesheets, scripts)."""
        with urllib.request.urlopen(self.url, timeout=5) as response:
            page = response.read().decode()
        return sorted(set(re.findall(r'(?:href|src)="(/[^"?]*)', page)))

    def updates_later(self, count):
        """Waits until the page has drawn count more views: time by the page's own clock."""
        start = self.state(".updates")
        wait_until(f"{count} more views", lambda: self.state(".updates") >= start + count)

    def start_scope(self, *arguments):
        """A chainscope of its own beside the chain's; returns (url, its standard error file)."""
        errors = open(os.path.join(self.work, f"chainscope-{len(arguments)}-{time.monotonic_ns()}.log"),
                      "w+")
        self.addCleanup(errors.close)
        scope = subprocess.Popen([os.path.join(ARGS.bin, "chainscope"), *arguments],
                                 stdout=subprocess.PIPE, stderr=errors, text=True)
        self.addCleanup(stop, scope)
        self.addCleanup(scope.stdout.close)
        # The page leaves before its scope ends, so no reconnecting stream is left to fail.
        self.addCleanup(self.driver.get, "about:blank")
        line = scope.stdout.readline().strip()
        self.assertTrue(line.startswith("chainscope: http://"), line + self.said(errors))
        return line[len("chainscope: "):], errors

    def said(self, errors):
        errors.seek(0)
        return errors.read()



class ScopeInBrowser(BrowserFixture):
    def test_1_every_request_needs_the_token(self):
        wrong = "0" * 32
        files = self.page_files()
        self.assertTrue(any(f.endswith(".css") for f in files), files)
        self.assertTrue(any(f.endswith(".js") for f in files), files)
        calls = [("/events?bits=8", "GET"), ("/configure", "POST"), ("/start", "POST"),
                 ("/stop", "POST")]
        for path, method in [("/", "GET")] + [(f, "GET") for f in files] + calls:
            joiner = "&" if "?" in path else "?"
            self.assertEqual(status_of(self.base + path, method), 403, path)
            self.assertEqual(status_of(self.base + path + joiner + "token=" + wrong, method), 403,
                             path + " with a wrong token")
            self.assertEqual(status_of(self.base + path, method, {"X-Scope-Token": wrong}), 403,
                             path + " with a wrong token header")
        self.driver.get(self.base + "/")
        self.assertIn("access token", self.driver.find_element(By.TAG_NAME, "body").text)
        self.assertIsNone(self.state())
        refused = self.console_errors()  # the refused page itself, and nothing else
        self.assertTrue(all("403" in line for line in refused), refused)
        self.assertEqual(status_of(self.base + "/uPlot.iife.min.js?token=" + self.token), 200)

    def test_2_views_show_data_and_keep_updating(self):
        self.open_page()
        wait_until("waveform, eye and spectrum hold data", lambda: (
            self.state(".waveform.points") > 0 and self.state(".eye.traces") > 0
            and self.state(".spectrum.points") > 0 and self.state(".spectrum.peak") is not None))
        self.assertEqual(self.state(".waveform.bits"), 64)  # the default window
        # It goes on updating without a reload (the rate itself is measured by scope_bench).
        before = self.state(".updates")
        wait_until("the page draws new views", lambda: self.state(".updates") >= before + 5)
        # The chain's statistics: every component answers query.
        components = {c["name"]: c for c in self.state(".chain.components")}
        self.assertEqual(set(components), {"bitfeed1", "wavemold1", "symdump1"})
        self.assertTrue(all(c["answering"] for c in components.values()))
        # Port statistics as query returns them, named from the PRF.
        wavemold = {p.get("name"): p["value"] for p in components["wavemold1"]["properties"]}
        received = {m["name"]: m["value"] for m in wavemold["dataIn statistics"]}
        self.assertGreater(received["packets"], 0)
        self.assertEqual(received["queue_capacity"], 5)
        connections = [{m["name"]: m["value"] for m in c} for c in wavemold["samplesOut connections"]]
        self.assertTrue(any(c["connection_id"].startswith("chainscope-") for c in connections),
                        "the scope's own tap is one of the shaper's connections")
        self.driver.find_element(By.CSS_SELECTOR, "#statistics-panel summary").click()  # collapsed
        shown = self.driver.find_element(By.ID, "statistics").text
        for text in ("dataIn statistics", "samplesOut connections", "queue_capacity"):
            self.assertIn(text, shown)
        # The whole page, for people to look at.
        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        self.driver.set_window_size(1400, height + 140)
        self.updates_later(3)  # a few redraws at the new size
        self.driver.save_screenshot(ARGS.screenshot)
        self.driver.set_window_size(1400, 1250)

    def spectrum_peak(self, samples_per_bit):
        def settled():
            spectrum = self.state(".spectrum")
            return spectrum.get("samplesPerBit") == samples_per_bit and spectrum["peak"] and spectrum
        return wait_until(f"a spectrum at {samples_per_bit} samples per bit", settled)

    def check_peak_and_lobe(self, samples_per_bit):
        # Theory: every 1 of the preamble is a pulse of two half-sine lobes whose polarity
        # flips after each 1, so the preamble repeats every two bits; its fundamental, half
        # the bit rate, is the strongest line: 1 / (2 interpol_fac) cycles per sample, which
        # falls on bin fftLength / (2 interpol_fac) of the power-of-two segment. The main
        # lobe around it ends in nulls inside the pulse's own main lobe, which the lobe pair
        # of each bit closes at two bit rates (2 cycles per bit).
        spectrum = self.spectrum_peak(samples_per_bit)
        peak = spectrum["peak"]
        self.assertEqual(peak["bin"], spectrum["fftLength"] // (2 * samples_per_bit))
        self.assertAlmostEqual(peak["cyclesPerSample"], 1 / (2 * samples_per_bit))
        self.assertAlmostEqual(peak["cyclesPerBit"], 0.5)
        low, high = spectrum["mainLobe"]["low"], spectrum["mainLobe"]["high"]
        self.assertLess(low["bin"], peak["bin"])
        self.assertGreater(high["bin"], peak["bin"])
        self.assertLessEqual(high["cyclesPerBit"], 2.0)
        self.assertLess(high["db"], peak["db"] - 20)

    def test_3_spectrum_peak_where_the_pulse_theory_puts_it(self):
        self.open_page()
        self.check_peak_and_lobe(8)

    def wavemold_value(self, name):
        for component in self.state(".chain.components"):
            if component["name"] == "wavemold1":
                for p in component["properties"]:
                    if p.get("name") == name:
                        return p["value"]
        return None

    def control(self, component, name):
        return self.driver.find_element(
            By.CSS_SELECTOR, f'[data-component="{component}"][data-property="{name}"]')

    def set_in_page(self, name, value, component="wavemold1"):
        field = self.control(component, name)
        if field.tag_name == "select":
            Select(field).select_by_value(str(value))
        else:
            field.clear()
            field.send_keys(str(value))
        self.driver.execute_script("window.scopeState.lastControl = null")
        field.find_element(By.XPATH, "following-sibling::button").click()
        return wait_until("the scope answers the control call", lambda: self.state(".lastControl"))

    def test_4_a_refused_value_says_why_beside_the_control_and_in_the_failures(self):
        self.open_page()
        reply = self.set_in_page("interpol_fac", 2000)
        self.assertFalse(reply["ok"])
        self.assertIn("0..1024", reply["message"])
        self.assertIn("0..1024", self.driver.find_element(By.ID, "control-result").text)
        # The refusal's own HTTP status is the one line the console may hold.
        refused = self.console_errors()
        self.assertTrue(all("/configure?" in line and " 422 " in line for line in refused), refused)
        beside = self.control("wavemold1", "interpol_fac").find_element(
            By.XPATH, "following-sibling::span[contains(@class, 'answer')]")
        self.assertIn("refused", beside.text)
        self.assertIn("0..1024", beside.text)
        self.assertIn("bad", beside.get_attribute("class"))
        self.assertIn("0..1024", next(iter(self.state(".refusals").values())))
        self.driver.find_element(By.CSS_SELECTOR, "#failures-panel summary").click()  # collapsed
        wait_until("the refusal is in the failures list",
                   lambda: "interpol_fac = 2000 refused" in
                   self.driver.find_element(By.ID, "failures").text)
        self.assertEqual(self.wavemold_value("interpol_fac"), 8)

    def test_4b_a_selector_is_a_choice_of_its_named_values(self):
        self.open_page()
        field = self.control("bitfeed1", "type_of_output")
        self.assertEqual(field.tag_name, "select")
        self.assertEqual([o.text for o in Select(field).options], ["bit frames (0)", "zero packets (1)"])
        self.assertEqual(Select(field).first_selected_option.text, "bit frames (0)")
        self.assertEqual(self.control("bitfeed1", "delay").tag_name, "input")  # a plain number
        reply = self.set_in_page("type_of_output", 0, component="bitfeed1")
        self.assertTrue(reply["ok"], reply["message"])

    def test_5_interpol_fac_set_in_the_page_reaches_wavemold(self):
        self.open_page()
        reply = self.set_in_page("interpol_fac", 16)
        self.assertTrue(reply["ok"], reply["message"])
        wait_until("wavemold's query shows interpol_fac 16",
                   lambda: self.wavemold_value("interpol_fac") == 16)
        wait_until("the views take a bit period of 16 samples", lambda: (
            self.state(".waveform.samplesPerBit") == 16
            and self.state(".eye.samplesPerBit") == 16))
        self.check_peak_and_lobe(16)
        wait_until("the printer prints frames of 5060 x 16 samples",
                   lambda: self.frames_in(16) >= 2)
        self.assertTrue(self.set_in_page("interpol_fac", 8)["ok"])
        wait_until("back at 8", lambda: self.state(".eye.samplesPerBit") == 8)

    def test_6_closing_the_page_leaves_the_chain_running(self):
        self.open_page()
        received = self.state(".packets.received")
        self.driver.get("about:blank")  # the page and its event stream are gone
        printed = self.frames_in(8)
        wait_until("the printer goes on printing", lambda: self.frames_in(8) >= printed + 5)
        self.assertIsNone(self.chain.poll(), "chainrun ended")
        self.open_page()
        # The printer's file lags the chain by what its writes buffer, so the scope's own
        # count is waited for, not assumed from the frames printed meanwhile.
        wait_until("the scope received on while no page was open",
                   lambda: self.state(".packets.received") > received + 5)

    def click(self, button):
        self.driver.execute_script("window.scopeState.lastControl = null")
        self.driver.find_element(By.ID, button).click()
        reply = wait_until(f"the scope answers {button}", lambda: self.state(".lastControl"))
        self.assertTrue(reply["ok"], reply["message"])

    def test_7_random_bits_fill_the_pulse_main_lobe_and_start_stop_drive_the_chain(self):
        self.open_page()
        self.click("stop")

        def stopped():
            received = self.state(".packets.received")
            self.updates_later(12)  # at 20 views a second, six frames' time at 100 ms a frame
            return self.state(".packets.received") == received
        wait_until("no more frames after stop", stopped)

        # Random bits straight into the shaper: a continuous spectrum. Each bit is two
        # half-sine lobes half a bit long whose signs never drift (+- for a 0, ++ or --
        # alternating for 1s), so the lobe signs' spectrum is null at DC and, repeating at
        # the lobe rate, at 2 cycles per bit: the main lobe runs from 0 to 2 cycles per bit,
        # 0 to 2 / interpol_fac cycles per sample.
        source = subprocess.run(
            [os.path.join(ARGS.bin, "bit_source"), self.corbaloc, "wavemold1", "dataIn", "12",
             "5060", "50"], capture_output=True, text=True, timeout=60)
        self.assertEqual(source.returncode, 0, source.stderr)

        def random_spectrum():
            spectrum = self.state(".spectrum")
            lobe = spectrum.get("mainLobe")
            return (lobe and abs(lobe["high"]["cyclesPerBit"] - 2.0) <= 1 / 64
                    and lobe["low"]["cyclesPerBit"] <= 1 / 32 and spectrum)
        spectrum = wait_until("the main lobe of random bits", random_spectrum)
        self.assertAlmostEqual(spectrum["mainLobe"]["high"]["cyclesPerSample"], 2 / 8, delta=1 / 512)
        self.assertGreater(self.state(".eye.traces"), 15)  # random bits: more than frames give

        self.click("start")
        printed = self.frames_in(8)
        wait_until("frames again after start", lambda: self.frames_in(8) > printed + 2)

    def test_8_a_browser_that_stops_reading_slows_nothing(self):
        self.open_page()
        host, port = self.base[len("http://"):].split(":")
        stalled = socket.create_connection((host, int(port)), timeout=5)
        self.addCleanup(stalled.close)
        stalled.sendall(f"GET /events?token={self.token}&bits=100000 HTTP/1.1\r\n"
                        f"Host: {host}\r\n\r\n".encode())
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # and never reads
        printed, updates = self.frames_in(8), self.state(".updates")
        wait_until("the printer goes on beside a stalled reader",
                   lambda: self.frames_in(8) >= printed + 20)
        self.assertGreater(self.state(".updates"), updates + 20, "the page went on updating")

    def test_9a_no_signal_says_why_and_keeps_trying(self):
        dead = f"corbaloc::127.0.0.1:{free_port()}/NameService"
        cases = (
            ("no naming service", ["--tap", "wavemold1.samplesOut", "--naming", dead],
             f"no naming service at {dead}"),
            ("nothing bound", ["--tap", "nobody1.samplesOut", "--naming", self.corbaloc],
             "nothing bound as nobody1 in the naming service at " + self.corbaloc),
            ("a provides port", ["--tap", "wavemold1.dataIn", "--naming", self.corbaloc],
             "wavemold1.dataIn is not a sample output port"),
            ("bits, not samples", ["--tap", "bitfeed1.dataOut", "--naming", self.corbaloc],
             "bitfeed1.dataOut is not a sample output port"),
        )
        for name, arguments, why in cases:
            with self.subTest(name):
                url, errors = self.start_scope(*arguments)
                wait_until(f"chainscope says on standard error: {why}",
                           lambda: why in self.said(errors) and "retrying" in self.said(errors))
                self.open_page(url)
                wait_until("the page says why in red", lambda: why in (self.state(".signalProblem") or ""))
                alarm = self.driver.find_element(By.ID, "signal-problem")
                self.assertTrue(alarm.is_displayed())
                self.assertIn(why, alarm.text)
                self.assertEqual(self.driver.find_element(By.ID, "tap").get_attribute("class"), "bad")
                self.updates_later(10)  # still trying, and the page still drawing without a signal
                self.assertIn(why, self.state(".signalProblem"))
                self.assertEqual(self.state(".waveform.points"), 0)
                self.assertEqual(self.console_errors(), [], name)
                self.assertEqual(self.said(errors).count(why), 1, "said once, not on every retry")

    def test_9b_axes_at_a_sample_rate_carry_its_unit_and_distinct_labels(self):
        for rate, time_unit, frequency_unit in ((48000, "ms", "kHz"), (2.4e6, "\u00b5s", "MHz"),
                                                (8, "s", "Hz")):
            with self.subTest(rate=rate):
                url, _ = self.start_scope("--tap", "wavemold1.samplesOut", "--naming", self.corbaloc,
                                          "--rate", str(rate))
                self.open_page(url)
                wait_until("a waveform and a spectrum", lambda: (
                    self.state(".waveform.points") > 0 and self.state(".spectrum.points") > 0))
                self.updates_later(2)
                self.assertEqual(self.state(".waveform.unit"), time_unit)
                self.assertEqual(self.state(".spectrum.unit"), frequency_unit)
                axes = self.state(".axes")
                for axis in ("waveform.x", "spectrum.x"):
                    labels = axes[axis]
                    self.assertGreater(len(labels), 2, axis)
                    self.assertEqual(len(set(labels)), len(labels), f"{axis} repeats a label: {labels}")
                self.assertEqual(self.state(".waveform.axisLabel"),
                                 f"time before the newest sample ({time_unit})")
                self.assertEqual(self.state(".spectrum.axisLabel"), f"frequency ({frequency_unit})")


DEFAULT_SETTINGS = (("trigger", "free"), ("mode", "auto"), ("edge", "rising"), ("level", "0"),
                    ("position", "0.1"), ("fftSize", "0"), ("averaging", "off"),
                    ("averageCount", "8"), ("maxHold", "off"), ("peaks", "3"),
                    ("eyePackets", "8"), ("eyeBits", "2"))


def first_frame(path, samples_per_bit):
    """The samples of the first whole frame the printer wrote."""
    last = 5060 * samples_per_bit - 1
    frame = []
    with open(path, errors="replace") as lines:
        for line in lines:
            number, _, value = line.partition(": ")
            if number == "Symbol 0":
                frame = []
            frame.append(int(value))
            if number == f"Symbol {last}" and len(frame) == last + 1:
                return frame
    return None


class ScopeAsAnInstrument(BrowserFixture):
    """Each control driven in the page, its effect read from the page's own state."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.reset_settings)
        self.open_page()
        wait_until("a signal in every view", lambda: (
            self.state(".waveform.points") > 0 and self.state(".eye.opening")
            and self.state(".spectrum.points") > 0))

    def reset_settings(self):
        for name, value in DEFAULT_SETTINGS:
            request = urllib.request.Request(f"{self.base}/view?name={name}&value={value}",
                                             method="POST", headers={"X-Scope-Token": self.token})
            urllib.request.urlopen(request, timeout=5).close()

    def setting(self, name, value):
        """Sets an instrument control as a person does and waits until the scope holds it."""
        control = self.driver.find_element(By.CSS_SELECTOR, f'[data-setting="{name}"]')
        if control.tag_name == "select":
            Select(control).select_by_value(str(value))
        elif control.get_attribute("type") == "checkbox":
            if control.is_selected() != (value == "on"):
                control.click()
        else:
            control.send_keys(Keys.CONTROL, "a")
            control.send_keys(str(value), Keys.TAB)
        wait_until(f"the scope holds {name} = {value}",
                   lambda: str((self.state(".settings") or {}).get(name)) == str(value))

    def chart_position(self, chart, x, y=None):
        """Offsets from the centre of a chart's plotting area, for the mouse, of (x, y) in its units."""
        return self.driver.execute_script(
            "const c = window.scopeCharts[arguments[0]].chart;"
            "const r = c.over.getBoundingClientRect();"
            "return [c.valToPos(arguments[1], 'x') - r.width / 2,"
            "        (arguments[2] === null ? r.height / 2 : c.valToPos(arguments[2], 'y')) - r.height / 2];",
            chart, x, y)

    def over(self, chart):
        return self.driver.find_element(By.CSS_SELECTOR, f"#{chart} .u-over")

    def test_hold_freezes_every_view_and_run_lets_them_go(self):
        self.driver.find_element(By.ID, "run").click()
        self.assertTrue(self.state(".hold"))
        frozen = self.state(".drawnVersion")
        self.updates_later(10)
        self.assertEqual(self.state(".drawnVersion"), frozen)
        self.assertEqual(self.driver.find_element(By.ID, "run-state").text, "held")
        self.driver.find_element(By.ID, "run").click()
        wait_until("the views move again", lambda: self.state(".drawnVersion") > frozen)

    def test_single_shot_captures_the_next_trigger_then_holds(self):
        self.setting("trigger", "frame")
        self.driver.find_element(By.ID, "single").click()
        wait_until("the single shot is taken", lambda: self.state(".single") == "done")
        self.assertTrue(self.state(".hold"))
        self.assertTrue(self.state(".waveform.triggered"))
        taken = self.state(".drawnVersion")
        self.updates_later(5)
        self.assertEqual(self.state(".drawnVersion"), taken)

    def test_frame_start_trigger_puts_the_frame_start_at_the_trigger_position(self):
        self.setting("trigger", "frame")
        self.setting("position", "0.25")
        wait_until("a triggered trace", lambda: self.state(".waveform.triggered"))
        points = self.state(".waveform.points")
        self.assertEqual(points, 64 * 8)
        self.assertEqual(self.state(".waveform.triggerIndex"), points // 4)
        self.assertEqual(self.state(".waveform.axisLabel"), "time from the trigger (bit periods)")
        # What follows the trigger is how the printer's every frame begins; before it, how one ends.
        frame = wait_until("a whole frame printed", lambda: first_frame(self.samples, 8))
        levels = self.driver.execute_script("return window.scopeCharts.waveform.chart.data[1]")
        at = points // 4
        self.assertEqual([abs(v) for v in levels[at:at + 64]], [abs(v) for v in frame[:64]])
        self.assertEqual([abs(v) for v in levels[at - 32:at]], [abs(v) for v in frame[-32:]])

    def test_edge_trigger_crosses_its_level_at_the_position(self):
        self.setting("trigger", "edge")
        for edge, level in (("rising", 1000), ("falling", -500)):
            self.setting("edge", edge)
            self.setting("level", level)

            def crossing():
                index, here, before = (self.state(".waveform.triggerIndex"),
                                       self.state(".waveform.triggerLevel"),
                                       self.state(".waveform.beforeTrigger"))
                return (self.state(".waveform.triggered") and index is not None and before is not None
                        and ((before < level <= here) if edge == "rising" else (before > level >= here))
                        and index)
            index = wait_until(f"a {edge} crossing of {level}", crossing)
            self.assertAlmostEqual(index / self.state(".waveform.points"), 0.1, delta=0.01)

    def test_drag_zooms_double_click_resets_and_y_can_be_fixed(self):
        for chart in ("waveform", "eye", "spectrum"):
            with self.subTest(chart):
                full = self.driver.execute_script(
                    f"return window.scopeCharts['{chart}'].range().x")
                left = self.chart_position(chart, full[0] + 0.3 * (full[1] - full[0]))
                right = self.chart_position(chart, full[0] + 0.6 * (full[1] - full[0]))
                (ActionChains(self.driver).move_to_element_with_offset(self.over(chart), *left)
                 .click_and_hold().move_by_offset(int(right[0] - left[0]), 0).release().perform())
                zoom = wait_until("the zoom is taken", lambda: self.state(f".zoom.{chart}"))
                width = full[1] - full[0]
                self.assertAlmostEqual(zoom[0], full[0] + 0.3 * width, delta=0.03 * width)
                self.assertAlmostEqual(zoom[1], full[0] + 0.6 * width, delta=0.03 * width)
                ActionChains(self.driver).double_click(self.over(chart)).perform()
                wait_until("the zoom is reset", lambda: self.state(f".zoom.{chart}") is None)
        box = self.driver.find_element(By.CSS_SELECTOR, '.y-range[data-chart="waveform"]')
        low, high = box.find_elements(By.TAG_NAME, "input")
        Select(box.find_element(By.TAG_NAME, "select")).select_by_value("fixed")
        for field, value in ((low, -5000), (high, 5000)):
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(str(value), Keys.TAB)
        wait_until("y fixed at -5000..5000", lambda: self.driver.execute_script(
            "return window.scopeCharts.waveform.range().y") == [-5000, 5000])
        box.find_element(By.TAG_NAME, "button").click()  # autoscale
        wait_until("y back to the data", lambda: self.driver.execute_script(
            "return window.scopeCharts.waveform.range().y")[1] < 2100)

    def test_spectrum_fft_size_averaging_max_hold_and_markers(self):
        # Markers: the strongest line is the preamble's, half the bit rate: 1 / (2 interpol_fac).
        peaks = wait_until("peak markers", lambda: self.state(".spectrum.peaks"))
        self.assertAlmostEqual(peaks[0]["cyclesPerSample"], 1 / 16)
        self.assertGreaterEqual(len(peaks), 2)
        self.assertTrue(all(peaks[0]["db"] >= p["db"] for p in peaks))
        # The marker at the cursor reads the frequency and level under it.
        peak_x = peaks[0]["cyclesPerBit"]
        ActionChains(self.driver).move_to_element_with_offset(
            self.over("spectrum"), *self.chart_position("spectrum", peak_x)).perform()
        marker = wait_until("the marker follows the mouse", lambda: self.state(".spectrum.marker"))
        self.assertAlmostEqual(marker["x"], peak_x, delta=0.05)
        self.assertIn("marker", self.driver.find_element(By.ID, "spectrum-marker").text)

        self.setting("fftSize", 1024)
        wait_until("segments of 1024", lambda: self.state(".spectrum.fftLength") == 1024)
        self.setting("averaging", "count")
        self.setting("averageCount", 4)
        wait_until("four spectra averaged", lambda: self.state(".spectrum.averaged") == 4)
        self.setting("maxHold", "on")
        wait_until("a max hold trace", lambda: self.state(".spectrum.maxHold"))
        held, level = self.state(".spectrum.maxHold"), self.state(".spectrum.levelDb")
        self.assertEqual(len(held), len(level))
        self.assertTrue(all(h >= v - 0.01 for h, v in zip(held, level)))

    def test_waterfall_fills_newest_first_with_its_colour_scale(self):
        first = wait_until("waterfall rows", lambda: self.state(".waterfall.rows"))
        wait_until("more rows", lambda: self.state(".waterfall.rows") >= min(first + 3, 80))
        waterfall = self.state(".waterfall")
        self.assertGreater(waterfall["columns"], 100)
        self.assertLess(waterfall["lowestDb"], waterfall["highestDb"])
        self.assertIn("dB", self.driver.find_element(By.ID, "colour-high").text)

    def test_eye_opening_matches_the_reference_pulse_and_its_controls_take(self):
        frame = wait_until("a whole frame printed", lambda: first_frame(self.samples, 8))
        # A frame opens with a 1 and ends with a 0: their pulses bound the eye at each instant.
        one, zero = frame[:8], frame[-8:]
        reference = max(2 * min(abs(a), abs(b)) for a, b in zip(one, zero))
        opening = self.state(".eye.opening")
        self.assertEqual(opening["height"], reference)
        self.assertIn(f"eye opening {reference}", self.driver.find_element(By.ID, "eye-opening").text)
        self.setting("eyeBits", 3)
        wait_until("traces of three bits", lambda: self.state(".eye.bits") == 3
                   and self.state(".eye.points") == 3 * 8 + 1)
        self.setting("eyePackets", 2)
        wait_until("a persistence of two packets", lambda: self.state(".eye.persistencePackets") == 2)

    def test_two_cursors_read_time_and_level_differences(self):
        self.driver.find_element(By.ID, "run").click()  # held, so the trace stays under the cursors
        xs, levels = self.driver.execute_script("return window.scopeCharts.waveform.chart.data")
        for i in (100, 300):
            ActionChains(self.driver).move_to_element_with_offset(
                self.over("waveform"), *self.chart_position("waveform", xs[i])).click().perform()
        cursors = self.state(".cursors")
        self.assertAlmostEqual(cursors["a"]["time"], xs[100], delta=0.2)
        self.assertAlmostEqual(cursors["dt"], xs[300] - xs[100], delta=0.4)
        self.assertEqual(cursors["dlevel"], cursors["b"]["level"] - cursors["a"]["level"])
        self.assertIn("\u0394t", self.driver.find_element(By.ID, "cursor-readout").text)

    def test_the_page_fits_1400_by_1000(self):
        self.driver.set_window_size(1400, 1000)
        self.addCleanup(self.driver.set_window_size, 1400, 1250)
        self.updates_later(3)
        width, height, inner_width, inner_height = self.driver.execute_script(
            "const d = document.documentElement;"
            "return [d.scrollWidth, d.scrollHeight, window.innerWidth, window.innerHeight]")
        self.assertLessEqual(width, inner_width)
        self.assertLessEqual(height, inner_height)
        for view in ("waveform", "eye", "spectrum", "waterfall"):
            self.assertTrue(self.driver.find_element(By.ID, view).is_displayed(), view)

    def test_zz_panel_pictures(self):
        """With --panels DIR: a picture of each view with its controls, as the README shows them."""
        if not ARGS.panels:
            self.skipTest("no --panels directory given")
        self.setting("trigger", "frame")
        self.setting("position", "0.25")
        self.setting("averaging", "exponential")
        self.setting("maxHold", "on")
        wait_until("a triggered trace", lambda: self.state(".waveform.triggered"))
        wait_until("a filled waterfall", lambda: self.state(".waterfall.rows") >= 30)
        self.driver.find_element(By.ID, "run").click()
        xs = self.driver.execute_script("return window.scopeCharts.waveform.chart.data[0]")
        for i in (128, 160):
            ActionChains(self.driver).move_to_element_with_offset(
                self.over("waveform"), *self.chart_position("waveform", xs[i])).click().perform()
        peak = self.state(".spectrum.peaks")[0]["cyclesPerBit"]
        ActionChains(self.driver).move_to_element_with_offset(
            self.over("spectrum"), *self.chart_position("spectrum", peak)).perform()
        os.makedirs(ARGS.panels, exist_ok=True)
        for name, selector in (("waveform", "#waveform"), ("eye", "#eye"), ("power", "#spectrum"),
                               ("waterfall", "#waterfall-box")):
            panel = self.driver.find_element(By.CSS_SELECTOR, selector).find_element(
                By.XPATH, "ancestor::section")
            panel.screenshot(os.path.join(ARGS.panels, f"scope-{name}.png"))
        self.driver.set_window_size(1400, 1000)
        self.addCleanup(self.driver.set_window_size, 1400, 1250)
        self.driver.save_screenshot(os.path.join(ARGS.panels, "chainscope.png"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--panels", help="also leave a picture of each view here")
    ARGS, rest = parser.parse_known_args()
    # Where the distribution builds no Chromium for this machine, say so and skip.
    if not (os.environ.get("CHROMIUM") or shutil.which("chromium")):
        print("skipped: no chromium on this machine (the Debian package chromium)")
        sys.exit(77)
    if SELENIUM_MISSING:
        sys.exit(f"the browser test needs Debian's python3-selenium: {SELENIUM_MISSING}")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
