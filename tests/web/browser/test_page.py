#!/usr/bin/python3
"""zelweb's page in a real headless Chromium, against the real programs.

    test_page.py BIN_DIR SCREENSHOT_DIR

Starts ZelBusSim (its default panels and a switch at 0x05 that was found but never answers),
ZelServer --headless on it, and zelweb with two users (ann, an operator, and vic, a viewer) and a
client folder whose Configurations hold tuner presets, router labels and a user button; then drives the page as its users would and checks the panels with
zelctl, another seat of the same bridge. Screenshots of the page go into SCREENSHOT_DIR.
"""

import base64
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

BIN_DIR = None
SHOT_DIR = None

# axe-core's script, as scripts/install-deps installs it (CTest passes its path).
AXE_JS = os.environ.get('ZEL_AXE_JS', '')
# What axe-core must not find on the page. Its check that a control's name holds its visible text
# is not on by default.
AXE_FAILING_IMPACTS = ('serious', 'critical')
AXE_OPTIONS = {'resultTypes': ['violations'], 'rules': {'label-content-name-mismatch': {'enabled': True}}}

START_TIMEOUT = 30  # the programs are sanitizer builds on a shared machine
WAIT_TIMEOUT = 20
PASSWORDS = {'ann': 'ann-secret-42', 'vic': 'vic-secret-17'}

# Labels of router 0x02's eight inputs in the client's CurrentSetup.dat; input 3 has none.
ROUTER_LABELS = ['IC-7300', 'Ærø 40m', '', '<img src=x id=injected>', '', '', '', 'Dummy load']


def choice_name(address_text, word, n):
    """The name of a router's input or a switch's port: what it shows (its number and label), then
    which panel and which input or port. Router 0x02 has the station's labels, the others none."""
    label = ROUTER_LABELS[n - 1] if address_text == '0x02' else ''
    return f'{n} {label or word.capitalize() + " " + str(n)}, panel {address_text} {word} {n}'


def escaped_tail(path, limit=4000):
    """The end of a program's log, bounded, with control bytes shown escaped."""
    try:
        with open(path, 'rb') as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - limit))
            data = f.read()
    except OSError as error:
        return f'({path}: {error})'
    text = data.decode('utf-8', 'replace')
    return ''.join(c if c == '\n' or (c.isprintable() and c != '\\') else
                   ('\\\\' if c == '\\' else f'\\x{ord(c):02x}') for c in text)


def wait_for(condition, what, timeout=START_TIMEOUT):
    """Polls condition() until it returns something true; fails with `what` after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.05)


def ansi_text(text, capacity):
    """A fixed-capacity text field of the client's records: length byte, then the text's bytes."""
    data = text.encode('cp1252')
    assert len(data) <= capacity, text
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def tuner_file():
    """Tuner.dat: four tuner records of 780 bytes, 48 presets of 16 bytes each."""
    records = b''
    for number, address in ((1, 0x06), (2, 0x0A), (0, 0), (0, 0)):
        record = struct.pack('<iii', number, address, 0)
        for preset in range(1, 49):
            text, value = 'No \n config', 0
            if number == 1 and preset == 12:
                text, value = '7MHz\ndipole', 0x2A
            elif number == 1 and preset == 48:
                text, value = '<b>x</b>', 0x07
            elif number == 2 and preset == 1:
                text, value = '80m\nloop', 0x90
            record += ansi_text(text, 11) + struct.pack('<i', value)
        assert len(record) == 780
        records += record
    return records


def current_setup_file():
    """Configurations/CurrentSetup.dat: 128 panel records of 3,092 bytes; 0x02 in use with labels."""
    records = bytearray(128 * 3092)
    base = 0x02 * 3092
    records[base + 260] = 1  # I_bruk
    records[base + 264:base + 268] = struct.pack('<i', 0x02)  # Adresse
    records[base + 268:base + 524] = ansi_text('Zel15', 255)  # Navn
    for i, label in enumerate(ROUTER_LABELS):
        at = base + 780 + i * 256
        records[at:at + 256] = ansi_text(label, 255)
    return bytes(records)


def user_button_file(configurations):
    """UsrButtonSetup.dat: 20 entries of 280 bytes; entry 0 "Evening" in use."""
    entries = b''
    for index in range(20):
        in_use = index == 0
        name = os.path.join(configurations, '0_UserConfig.txt') if in_use else ''
        entries += (struct.pack('<i', index) + bytes([1 if in_use else 0]) + ansi_text(name, 255)
                    + ansi_text('Evening' if in_use else '', 15) + bytes(3))
    return entries


# zelweb pings each page this often and drops one silent for two intervals: short here, so that a
# page of Chromium that did not answer would be dropped within every case's life and be seen.
PING_INTERVAL_MS = '1000'
DROPPED_PAGE = re.compile(r'^zelweb: .*: a page that answered nothing for .*$', re.MULTILINE)


class Program:
    """A program started in the background with its output in files."""

    def __init__(self, folder, name, args, env=None):
        self.name = name
        base = os.path.join(folder, name)
        while os.path.exists(base + '.out'):  # a program started again keeps the first run's logs
            base += '+'
        self.stdout_path = base + '.out'
        self.stderr_path = base + '.err'

        with open(self.stdout_path, 'wb') as out, open(self.stderr_path, 'wb') as err:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)

    def stdout(self):
        with open(self.stdout_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stderr(self):
        with open(self.stderr_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def tails(self):
        return (f'--- {self.name} stdout (end) ---\n{escaped_tail(self.stdout_path)}\n'
                f'--- {self.name} stderr (end) ---\n{escaped_tail(self.stderr_path)}\n')


class PageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='zelweb-page-')
        cls.programs = []
        try:
            cls.start_programs()
        except BaseException:
            for program in cls.programs:
                sys.stderr.write(program.tails())
            cls.stop_programs()
            raise

    @classmethod
    def start(cls, name, args, env=None):
        program = Program(cls.folder, name, args, env)
        cls.programs.append(program)
        return program

    @classmethod
    def start_programs(cls):
        bus = os.path.join(cls.folder, 'zelbus')
        sim = cls.start('ZelBusSim', [os.path.join(BIN_DIR, 'ZelBusSim'), '--link', bus, '--panels',
                                      '0x02:Zel15,0x03:Zel18,0x04:Zel15,0x05:Zel18,0x06:Zel11,0x0A:Zel11,0x10:Zel0',
                                      '--silent', '0x05'])
        wait_for(lambda: os.path.exists(bus) or not sim.alive(), 'ZelBusSim to make its terminal')
        if not sim.alive():
            raise AssertionError('ZelBusSim ended at start')

        cls.bus = bus
        os.mkdir(os.path.join(cls.folder, 'server'))
        cls.start_zelserver('0')

        cls.users = os.path.join(cls.folder, 'users')
        os.close(os.open(cls.users, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        for name, role in (('ann', 'operator'), ('vic', 'viewer')):
            added = subprocess.run([os.path.join(BIN_DIR, 'zelweb'), '--users', cls.users, '--add-user', name,
                                    '--role', role], input=PASSWORDS[name] + '\n', capture_output=True, text=True,
                                   timeout=START_TIMEOUT)
            if added.returncode != 0:
                raise AssertionError(f'zelweb --add-user {name}: exit {added.returncode}: {added.stderr[-2000:]}')

        client = os.path.join(cls.folder, 'client')
        configurations = os.path.join(client, 'Configurations')
        os.makedirs(configurations)
        with open(os.path.join(configurations, 'Tuner.dat'), 'wb') as f:
            f.write(tuner_file())
        with open(os.path.join(configurations, 'CurrentSetup.dat'), 'wb') as f:
            f.write(current_setup_file())
        with open(os.path.join(configurations, 'UsrButtonSetup.dat'), 'wb') as f:
            f.write(user_button_file(configurations))
        with open(os.path.join(configurations, '0_UserConfig.txt'), 'wb') as f:
            f.write(b'Evening\r\n#0x04 Set X:1=6\r\n')

        cls.client = client
        cls.start_zelweb('0')

    @classmethod
    def start_and_wait(cls, name, arguments, started, what, env=None):
        """Starts a program and waits for the line that says it is up; the match of that line."""
        program = cls.start(name, arguments, env)
        match = wait_for(lambda: re.search(started, program.stdout(), re.M) or not program.alive(), what)
        if not program.alive():
            raise AssertionError(name + ' ended at start')
        return program, match

    @classmethod
    def start_zelserver(cls, port):
        cls.zelserver, listening = cls.start_and_wait(
            'ZelServer', [os.path.join(BIN_DIR, 'ZelServer'), '--headless', '--device', cls.bus, '--port', port,
                          '--start', '--probe', '--config-dir', os.path.join(cls.folder, 'server')],
            r'^Listening on port (\d+)$', 'ZelServer to listen')
        cls.bridge_port = listening.group(1)

    @classmethod
    def start_zelweb(cls, web_port):
        cls.zelweb, address = cls.start_and_wait(
            'zelweb', [os.path.join(BIN_DIR, 'zelweb'), '--config-dir', cls.client, '--port', cls.bridge_port,
                       '--users', cls.users, '--web-port', web_port],
            r'^zelweb: the page is at (http://127\.0\.0\.1:\d+/)$', 'zelweb to serve the page',
            {**os.environ, 'ZELWEB_PING_INTERVAL_MS': PING_INTERVAL_MS})
        cls.url = address.group(1)

    @classmethod
    def stop_programs(cls):
        problems = []
        for program in reversed(cls.programs):
            code = program.stop()
            if program.name == 'zelweb' and code != 0:
                problems.append(f'zelweb exits with {code} on SIGTERM')
            if program.name == 'zelweb' and DROPPED_PAGE.search(program.stdout()):
                problems.append('zelweb dropped a page of Chromium that did not answer its pings: '
                                + DROPPED_PAGE.search(program.stdout()).group(0))
            if re.search(r'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:', program.stderr()):
                problems.append(f'{program.name} has a sanitizer report')
        if problems:
            for program in cls.programs:
                sys.stderr.write(program.tails())
        else:
            shutil.rmtree(cls.folder, ignore_errors=True)
        return problems

    @classmethod
    def tearDownClass(cls):
        problems = cls.stop_programs()
        if problems:
            raise AssertionError('; '.join(problems))

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            sys.stderr.write(f'\n{self.id()} failed; the logs:\n{self.zelweb.tails()}')

    # ---- The browser

    def setUp(self):
        self.drivers = []

    def tearDown(self):
        # A script error or anything the page's Content-Security-Policy blocked fails the case.
        faults = []
        for driver in self.drivers:
            try:
                faults += [entry['message'][:500] for entry in driver.get_log('browser')
                           if 'Content Security Policy' in entry['message'] or 'Uncaught' in entry['message']]
            finally:
                try:
                    driver.quit()
                except WebDriverException:
                    pass
        self.assertEqual(faults, [], 'the browser console reports faults of the page')

    def browser(self, width=1280, height=900):
        options = webdriver.ChromeOptions()
        for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                         '--disable-dev-shm-usage', f'--window-size={width},{height}'):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.drivers.append(driver)
        # A headless window is not made narrower than about 500 px; a phone's width is emulated.
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                               {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 600})
        driver.set_script_timeout(WAIT_TIMEOUT)
        driver.get(self.url)
        return driver

    def wait(self, driver, condition, what, poll=0.05):
        try:
            return WebDriverWait(driver, WAIT_TIMEOUT, poll_frequency=poll).until(lambda d: condition())
        except TimeoutException:
            self.fail(f'timed out waiting for {what}')

    def save_page(self, driver, file_name):
        """A picture of the whole page, not only the window's part of it, into SCREENSHOT_DIR."""
        os.makedirs(SHOT_DIR, exist_ok=True)
        width, height = driver.execute_script(
            'return [window.innerWidth, document.documentElement.scrollHeight]')
        shot = driver.execute_cdp_cmd('Page.captureScreenshot', {
            'format': 'png', 'captureBeyondViewport': True,
            'clip': {'x': 0, 'y': 0, 'width': width, 'height': height, 'scale': 1}})
        png = base64.b64decode(shot['data'])
        self.assertEqual(png[:8], b'\x89PNG\r\n\x1a\n')
        with open(os.path.join(SHOT_DIR, file_name), 'wb') as f:
            f.write(png)

    def visible(self, driver, element_id):
        elements = driver.find_elements(By.ID, element_id)
        return elements and elements[0].is_displayed()

    def login(self, driver, name, password=None):
        self.wait(driver, lambda: self.visible(driver, 'loginForm'), 'the login form')
        for field, text in (('loginName', name), ('loginPassword', password or PASSWORDS[name])):
            driver.find_element(By.ID, field).clear()
            driver.find_element(By.ID, field).send_keys(text)
        driver.find_element(By.ID, 'btnLogin').click()

    def logged_in_page(self, name='ann', width=1280, height=900):
        driver = self.browser(width, height)
        self.login(driver, name)
        self.wait_overview(driver)
        return driver

    def wait_overview(self, driver):
        # zelweb scans at start: the overview is whole when the scan has ended.
        self.wait(driver, lambda: self.visible(driver, 'appSection') and len(self.overview(driver)) == 7
                  and not driver.find_element(By.ID, 'scanState').text, 'the overview of the seven panels')

    def control(self, driver, name):
        return driver.find_element(By.CSS_SELECTOR, f'button[aria-label="{name}"]')

    def click(self, driver, name):
        """Clicks the control of that name; a rebuild of the page in between gets a second try."""
        def clicked():
            try:
                self.control(driver, name).click()
                return True
            except StaleElementReferenceException:
                return False
        self.wait(driver, clicked, f'a click on "{name}"')

    def show_panel(self, driver, address_text):
        def clicked():
            try:
                driver.find_element(By.CSS_SELECTOR, f'.show-button[data-key="show-{int(address_text, 16)}"]').click()
                return True
            except StaleElementReferenceException:
                return False
        self.wait(driver, clicked, f'a click on the Show button of {address_text}')
        self.wait(driver, lambda: driver.find_element(By.ID, 'panelHeading').text.startswith(f'Panel {address_text}'),
                  f'panel {address_text} shown')

    def overview(self, driver):
        """The overview's rows: address text -> (the panel's texts, the value's text).

        Read in one step: a `panels` message may rebuild the rows at any time."""
        rows = driver.execute_script("""
            return [...document.querySelectorAll('#overviewRows tr')].map(
                (row) => [...row.cells].slice(0, 3).map((cell) => cell.innerText.trim()));""")
        return {address: (about, value) for address, about, value in rows}

    def buttons(self, driver):
        """Every button of Chromium's accessibility tree: computed name -> its states."""
        found = {}
        for node in driver.execute_cdp_cmd('Accessibility.getFullAXTree', {})['nodes']:
            if node.get('ignored') or node.get('role', {}).get('value') != 'button':
                continue
            states = {p['name']: p['value'].get('value') for p in node.get('properties', [])}
            found[node.get('name', {}).get('value', '')] = states
        return found

    def named(self, driver, part):
        """The names of the buttons whose name holds `part` (", panel 0x03 port ")."""
        return [name for name in self.buttons(driver) if part in name]

    def pressed(self, driver, part):
        """The names of the buttons whose name holds `part` and whose pressed state is true."""
        return sorted(name for name, states in self.buttons(driver).items()
                      if part in name and states.get('pressed') == 'true')

    def focused_name(self, driver):
        return driver.execute_script('return document.activeElement.getAttribute("aria-label")')

    def keys(self, driver, *keys):
        ActionChains(driver).send_keys(*keys).perform()

    def tab_to(self, driver, name, backwards=False):
        for _ in range(120):
            if self.focused_name(driver) == name:
                return
            if backwards:
                ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            else:
                self.keys(driver, Keys.TAB)
        self.fail(f'Tab never reached "{name}"')

    def axe_source(self):
        """axe-core's script; without it the case fails in CI and is skipped elsewhere, saying why."""
        try:
            with open(AXE_JS, encoding='utf-8') as f:
                return f.read()
        except OSError as error:
            why = (f'axe-core is not at "{AXE_JS}" ({error.strerror}): scripts/install-deps installs it into '
                   'build/axe-core')
            if os.environ.get('CI') == 'true':
                self.fail(why)
            self.skipTest(why)

    def axe_problems(self, driver, source, where):
        """What axe-core finds of serious or critical impact on the page as it is: one line each, with
        the rule, the element and axe's summary of what to fix."""
        driver.execute_script(source)
        found = driver.execute_async_script('''
            const [options, done] = arguments;
            axe.run(document, options).then(
                (result) => done(result.violations.map((rule) => ({
                    id: rule.id, impact: rule.impact, help: rule.help,
                    nodes: rule.nodes.map((node) => ({target: node.target.join(' '),
                                                      summary: node.failureSummary || ''}))}))),
                (error) => done({error: String(error)}));
        ''', AXE_OPTIONS)
        if isinstance(found, dict):
            self.fail(f'axe-core did not run on {where}: {found.get("error")}')
        problems = []
        for rule in found:
            if rule['impact'] not in AXE_FAILING_IMPACTS:
                continue
            for node in rule['nodes']:
                summary = ' '.join(node['summary'].split())[:400]
                problems.append(f'{where}: {rule["id"]} ({rule["impact"]}: {rule["help"]}) at {node["target"]}: '
                                f'{summary}')
        return problems

    # ---- zelctl, the other seat

    def zelctl(self, *args):
        done = subprocess.run([os.path.join(BIN_DIR, 'zelctl'), '--port', self.bridge_port, *args],
                              capture_output=True, text=True, timeout=WAIT_TIMEOUT)
        self.assertEqual(done.returncode, 0, f'zelctl {" ".join(args)}: {done.stderr[-2000:]}')
        return done.stdout.strip()

    def status(self, address_text):
        return int(self.zelctl('get', address_text).split()[0])

    def wait_status(self, address_text, value):
        wait_for(lambda: self.status(address_text) == value, f'{address_text} at {value}', WAIT_TIMEOUT)

    def commands_logged(self, user, address_text):
        """The set values zelweb logged for a user's commands to one panel, in order."""
        pattern = rf'zelweb: {user}: #{address_text} Set X:1=(\d+)'
        return [int(v) for v in re.findall(pattern, self.zelweb.stdout())]

    # ---- The cases

    def test_axe_finds_nothing_serious(self):
        source = self.axe_source()
        driver = self.browser()
        self.wait(driver, lambda: self.visible(driver, 'loginForm'), 'the login form')
        problems = self.axe_problems(driver, source, 'the login page')

        self.login(driver, 'ann')
        self.wait_overview(driver)
        for address_text, what in (('0x02', 'router'), ('0x03', 'switch'), ('0x06', 'tuner'),
                                   ('0x10', 'panel that answers nothing'), ('0x05', 'switch that stopped answering')):
            self.show_panel(driver, address_text)
            self.wait(driver, lambda: driver.find_element(By.ID, 'panelHeading').text.startswith(
                f'Panel {address_text}'), f'panel {address_text} shown')
            problems += self.axe_problems(driver, source, f'the operator\'s page with the {what} ({address_text})')
        # A refused command shows its error at the panel and in the messages.
        self.click(driver, choice_name('0x05', 'port', 2))
        self.wait(driver, lambda: driver.find_element(By.ID, 'panelError').is_displayed(), 'the refusal shown')
        problems += self.axe_problems(driver, source, 'the operator\'s page with a refused command')

        viewer = self.logged_in_page('vic')
        self.show_panel(viewer, '0x06')
        problems += self.axe_problems(viewer, source, 'the viewer\'s page with the tuner (0x06)')
        self.assertEqual(problems, [], 'axe-core finds serious or critical faults:\n' + '\n'.join(problems))

    def test_login_and_overview(self):
        driver = self.browser()
        message = lambda: driver.find_element(By.ID, 'loginMessage').text
        for attempt in range(3):
            self.login(driver, 'ann', f'not-the-password-{attempt}')
            self.wait(driver, lambda: message() == 'Wrong name or password.', 'the wrong password said in words')
        # After the third failure even the right password is refused for a while, and the page
        # says so in zelweb's words; it is let in once the pause is over.
        self.login(driver, 'ann')
        self.wait(driver, lambda: message().startswith('Too many failed logins from this address: try again in '),
                  'the refusal said in words')
        self.assertFalse(self.visible(driver, 'appSection'))

        def logged_in():
            if self.visible(driver, 'appSection'):
                return True
            if message().startswith('Too many failed logins') and driver.find_element(By.ID, 'btnLogin').is_enabled():
                driver.find_element(By.ID, 'btnLogin').click()
            return False
        self.wait(driver, logged_in, 'the login after the pause', poll=0.5)
        self.wait_overview(driver)
        rows = self.overview(driver)
        self.assertEqual(list(rows), ['0x02', '0x03', '0x04', '0x05', '0x06', '0x0A', '0x10'])
        self.assertIn('Zel15', rows['0x02'][0])
        self.assertIn('Zel18', rows['0x03'][0])
        self.assertIn('Zel11', rows['0x06'][0])
        self.assertIn('Zel0', rows['0x10'][0])
        self.assertIn('No Response', rows['0x10'][0])
        self.assertEqual(rows['0x10'][1], 'not answering')
        self.assertEqual(rows['0x05'][1], 'unknown')
        self.assertEqual(driver.find_element(By.ID, 'userText').text, 'ann (operator)')
        self.assertFalse(self.visible(driver, 'viewerNote'))
        # The page reads the interface its zelweb speaks: no call to reload.
        self.assertNotIn('reload the page', driver.find_element(By.ID, 'messages').text)
        self.wait(driver, lambda: 'connected' in driver.find_element(By.ID, 'connection').get_attribute('class'),
                  'the bridge connection shown as connected')
        self.assertTrue(driver.find_element(By.ID, 'connection').text.strip())
        # The first panel is shown at start; each button's name begins with what it shows.
        for address_text in rows:
            shown = 'Shown' if address_text == '0x02' else 'Show'
            self.assertIn(f'{shown}, panel {address_text}', self.buttons(driver))

        # The panel that answers nothing is shown as such, with nothing to command.
        self.show_panel(driver, '0x10')
        self.assertIn('No Response', driver.find_element(By.ID, 'panelSection').text)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, '#panelControls button'), [])

    def test_panel_that_stopped_answering_is_unknown_and_refused(self):
        # The switch at 0x05 was found by the scan but never answered its status: no port is shown
        # as chosen, and a command to it is refused at once, in zelweb's words, nothing sent.
        driver = self.logged_in_page()
        self.show_panel(driver, '0x05')
        self.assertEqual(driver.find_element(By.ID, 'panelValue').text, 'Current port: unknown')
        self.assertEqual(len(self.named(driver, ', panel 0x05 port ')), 8)
        self.assertEqual(self.pressed(driver, ', panel 0x05 port '), [])
        self.click(driver, choice_name('0x05', 'port', 3))
        self.wait(driver, lambda: driver.find_element(By.ID, 'panelError').is_displayed(),
                  'the refusal shown at the panel')
        self.assertIn('did not answer its last query: nothing was sent',
                      driver.find_element(By.ID, 'panelError').text)
        self.assertEqual(self.pressed(driver, ', panel 0x05 port '), [])

    def test_router_input_commands_the_panel(self):
        driver = self.logged_in_page()
        self.show_panel(driver, '0x02')
        before = self.status('0x02')
        target = 3 if before != 3 else 5
        name = choice_name('0x02', 'input', target)

        self.click(driver, name)
        self.wait_status('0x02', target)
        self.wait(driver, lambda: self.pressed(driver, ', panel 0x02 input ') == [name], f'"{name}" pressed')
        self.wait(driver, lambda: self.overview(driver)['0x02'][1] == str(target), 'the overview row updated')
        # Each input is named by what it shows, then its panel and number.
        self.assertEqual(sorted(self.named(driver, ', panel 0x02 input ')),
                         sorted(choice_name('0x02', 'input', n) for n in range(1, 9)))

        # The station's labels, as text: a label that looks like markup stays text.
        texts = [b.find_element(By.CLASS_NAME, 'choice-text').text
                 for b in driver.find_elements(By.CSS_SELECTOR, '#panelControls button.choice')]
        self.assertEqual(texts, ['IC-7300', 'Ærø 40m', 'Input 3', '<img src=x id=injected>',
                                 'Input 5', 'Input 6', 'Input 7', 'Dummy load'])
        self.assertEqual(driver.find_elements(By.ID, 'injected'), [])

    def test_status_from_another_seat_shows_without_reload(self):
        driver = self.logged_in_page()
        self.show_panel(driver, '0x03')
        driver.execute_script('window.notReloaded = true')
        target = 5 if self.status('0x03') != 5 else 6
        name = choice_name('0x03', 'port', target)

        self.zelctl('set', '0x03', str(target))
        self.wait(driver, lambda: self.pressed(driver, ', panel 0x03 port ') == [name], f'"{name}" pressed')
        self.wait(driver, lambda: self.overview(driver)['0x03'][1] == str(target), 'the overview row updated')
        self.assertTrue(driver.execute_script('return window.notReloaded === true'))

    def test_tuner_preset_and_step(self):
        driver = self.logged_in_page()
        self.show_panel(driver, '0x06')
        preset = self.control(driver, '12 7MHz dipole, tuner 1 preset 12')
        self.assertEqual(preset.find_element(By.CLASS_NAME, 'preset-text').text, '7MHz\ndipole')
        self.assertEqual(len(self.named(driver, ', tuner 1 preset ')), 48)
        self.assertIn('1 No config, tuner 1 preset 1', self.buttons(driver))
        self.assertIn('48 <b>x</b>, tuner 1 preset 48', self.buttons(driver))

        if self.status('0x06') == 0x2A:
            self.zelctl('set', '0x06', '0')
        preset.click()
        wait_for(lambda: self.zelctl('get', '0x06') == '42 0x2A', '0x06 at 42 0x2A', WAIT_TIMEOUT)
        self.wait(driver, lambda: driver.find_element(By.CLASS_NAME, 'tuner-hex').text == '2A', 'the display at 2A')
        self.assertIn('42', driver.find_element(By.CLASS_NAME, 'tuner-decimal').text)
        self.wait(driver, lambda: self.overview(driver)['0x06'][1] == '0x2A (42)', 'the overview row updated')

        self.click(driver, '+16, panel 0x06 step')
        self.wait_status('0x06', 0x3A)
        self.click(driver, '-1, panel 0x06 step')
        self.wait_status('0x06', 0x39)
        self.wait(driver, lambda: driver.find_element(By.CLASS_NAME, 'tuner-hex').text == '39', 'the display at 39')

        # The second tuner has its own record.
        self.show_panel(driver, '0x0A')
        self.assertIn('1 80m loop, tuner 2 preset 1', self.buttons(driver))

    def test_command_without_reply_shows_busy_then_its_error(self):
        driver = self.logged_in_page()
        self.show_panel(driver, '0x0A')
        before = self.status('0x0A')
        step = 1 if before < 255 else -1
        button = self.control(driver, f'{"+1" if step > 0 else "-1"}, panel 0x0A step')
        sim = next(p for p in self.programs if p.name == 'ZelBusSim')
        # A stopped simulator answers nothing until it goes on; the line waits in its terminal.
        sim.process.send_signal(signal.SIGSTOP)
        try:
            button.click()
            self.wait(driver, lambda: button.get_attribute('aria-busy') == 'true', 'the step shown as pending')
            self.wait(driver, lambda: driver.find_element(By.ID, 'panelError').is_displayed(),
                      'the failure shown at the panel')
        finally:
            sim.process.send_signal(signal.SIGCONT)
        self.assertIsNone(button.get_attribute('aria-busy'))
        error = driver.find_element(By.ID, 'panelError').text
        self.assertTrue(error.startswith('Last command failed: ') and len(error) > len('Last command failed: '), error)
        newest = driver.find_element(By.CSS_SELECTOR, '#messages li').text
        self.assertIn('0x0A', newest)
        self.assertIn(error[len('Last command failed: '):], newest)
        self.save_page(driver, 'page-1280x900-failed-command.png')
        # The line the simulator reads late still sets the tuner: wait for it, so that it lands
        # inside this test.
        self.wait_status('0x0A', before + step)

    def test_user_button_and_scan(self):
        driver = self.logged_in_page()
        if self.status('0x04') == 6:
            self.zelctl('set', '0x04', '1')
        self.click(driver, 'Evening, user button 1')
        self.wait_status('0x04', 6)
        self.wait(driver, lambda: self.overview(driver)['0x04'][1] == '6', 'the overview row updated')

        scans = self.zelweb.stdout().count('zelweb: ann: scan')
        scan = driver.find_element(By.ID, 'btnScan')
        scan.click()
        self.wait(driver, lambda: self.zelweb.stdout().count('zelweb: ann: scan') == scans + 1, 'zelweb to scan')
        self.wait(driver, lambda: scan.get_attribute('aria-busy') is None
                  and not driver.find_element(By.ID, 'scanState').text, 'the end of the scan')
        self.assertEqual(self.overview(driver)['0x04'][1], '6')
        self.assertEqual(len(self.overview(driver)), 7)

    def test_keyboard_only(self):
        driver = self.logged_in_page()
        before = self.status('0x03')
        first, second = [port for port in (2, 6, 7) if port != before][:2]
        logged = len(self.commands_logged('ann', '0x03'))

        self.tab_to(driver, 'Show, panel 0x03')
        self.keys(driver, Keys.SPACE)
        self.wait(driver, lambda: driver.find_element(By.ID, 'panelHeading').text.startswith('Panel 0x03'),
                  'panel 0x03 shown')
        self.tab_to(driver, choice_name('0x03', 'port', first))
        self.keys(driver, Keys.SPACE)
        self.wait_status('0x03', first)
        self.wait(driver, lambda: self.pressed(driver, ', panel 0x03 port ') == [choice_name('0x03', 'port', first)],
                  'the port pressed')
        self.assertEqual(self.focused_name(driver), choice_name('0x03', 'port', first), 'the status moved the focus')

        # Arrows, paging keys and typing on a focused port command nothing; the next command that
        # reaches the panel is the one made with Enter on another port.
        for key in (Keys.ARROW_RIGHT, Keys.ARROW_LEFT, Keys.ARROW_DOWN, Keys.ARROW_UP, Keys.HOME, Keys.END,
                    Keys.PAGE_DOWN, 'a', '5', '+'):
            self.keys(driver, key)
        self.assertEqual(self.focused_name(driver), choice_name('0x03', 'port', first))
        self.tab_to(driver, choice_name('0x03', 'port', second), backwards=second < first)
        self.keys(driver, Keys.ENTER)
        self.wait_status('0x03', second)
        wait_for(lambda: len(self.commands_logged('ann', '0x03')) >= logged + 2, 'zelweb to log the commands',
                 WAIT_TIMEOUT)
        self.assertEqual(self.commands_logged('ann', '0x03')[logged:], [first, second])

        outline = driver.execute_script('return getComputedStyle(document.activeElement).outlineStyle')
        self.assertNotEqual(outline, 'none', 'the focused port shows no outline')

    def test_viewer_commands_nothing(self):
        driver = self.logged_in_page('vic')
        self.assertEqual(driver.find_element(By.ID, 'userText').text, 'vic (viewer)')
        self.assertEqual(driver.find_element(By.ID, 'viewerNote').text, 'Viewer: you can watch, not command')
        self.show_panel(driver, '0x02')
        buttons = self.buttons(driver)
        commands = [n for n in buttons if ', panel 0x02 input ' in n or ', user button ' in n or n == 'Scan']
        self.assertEqual(len(commands), 10)
        for name in commands:
            self.assertEqual(buttons[name].get('disabled'), True, f'"{name}" is not disabled')
        self.assertTrue(buttons['Show, panel 0x06'].get('disabled') is not True)

        # The server refuses a viewer's command that comes over a WebSocket of the page's own
        # origin and cookie, as a hand-made one would.
        before = self.status('0x02')
        value = 8 if before != 8 else 7
        refused = driver.execute_async_script('''
            const [value, done] = arguments;
            const ws = new WebSocket((location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + '/ws');
            ws.onmessage = (event) => {
                const message = JSON.parse(event.data);
                if (message.type === 'hello')
                    ws.send(JSON.stringify({command: 'set', address: 2, value: value, id: 77}));
                else if (message.type === 'error' || message.type === 'result') {
                    ws.close();
                    done(message);
                }
            };
            ws.onclose = (event) => done({closed: event.code});
        ''', value)
        self.assertEqual(refused.get('type'), 'error', refused)
        self.assertEqual(refused.get('id'), 77)
        self.assertTrue(refused.get('error'))
        self.assertEqual(self.status('0x02'), before)
        self.assertNotIn('zelweb: vic:', self.zelweb.stdout())
        self.assertNotIn(f'#0x02 Set X:1={value}', self.zelserver.stdout())

    def test_ended_session_goes_back_to_login(self):
        driver = self.logged_in_page()
        # The session ends under the open page (as a logout elsewhere or the user's removal would
        # end it): the server closes the page's WebSocket, and the page asks for a new login.
        driver.execute_script(
            "fetch('/api/logout', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})")
        self.wait(driver, lambda: self.visible(driver, 'loginForm'), 'the login form')
        self.assertEqual(driver.find_element(By.ID, 'loginMessage').text,
                         'Your session has ended: please log in again.')
        self.assertFalse(self.visible(driver, 'appSection'))

        self.login(driver, 'ann')
        self.wait_overview(driver)
        driver.find_element(By.ID, 'btnLogout').click()
        self.wait(driver, lambda: self.visible(driver, 'loginForm'), 'the login form after Log out')
        self.assertEqual(driver.find_element(By.ID, 'loginMessage').text, 'You have logged out.')
        status = driver.execute_async_script(
            "fetch('/api/session').then((r) => arguments[0](r.status), () => arguments[0](0))")
        self.assertEqual(status, 401)

    def test_lost_bridge(self):
        driver = self.logged_in_page()
        connection = lambda: driver.find_element(By.ID, 'connection')
        self.wait(driver, lambda: 'connected' in connection().get_attribute('class').split(), 'the bridge connected')
        self.zelserver.stop()
        self.wait(driver, lambda: 'lost' in connection().get_attribute('class').split(), 'the bridge shown lost')
        lost = connection().text
        self.assertIn(self.bridge_port, lost)
        self.assertEqual(len(self.overview(driver)), 7, 'the panels stay shown while the bridge is away')

        type(self).start_zelserver(self.bridge_port)
        self.wait(driver, lambda: 'connected' in connection().get_attribute('class').split(), 'the bridge back')
        self.assertNotEqual(connection().text, lost)

    def test_restarted_zelweb(self):
        driver = self.logged_in_page()
        address = re.match(r'http://127\.0\.0\.1:(\d+)/$', self.url)
        self.assertEqual(self.zelweb.stop(), 0)
        self.wait(driver, lambda: driver.find_element(By.ID, 'connection').text
                  == 'Connection to zelweb lost: reconnecting…', 'the lost connection said in words')
        self.assertTrue(self.visible(driver, 'appSection'))

        # The sessions were zelweb's alone: the page comes back to the login form, on its own.
        type(self).start_zelweb(address.group(1))
        self.assertEqual(self.url, address.group(0))
        self.wait(driver, lambda: self.visible(driver, 'loginForm'), 'the login form')
        self.assertEqual(driver.find_element(By.ID, 'loginMessage').text,
                         'Your session has ended: please log in again.')
        self.login(driver, 'ann')
        self.wait_overview(driver)

    def test_screenshots(self):
        for width, height in ((360, 780), (1280, 900)):
            driver = self.logged_in_page(width=width, height=height)
            for address_text, what in (('0x02', 'router'), ('0x03', 'switch'), ('0x06', 'tuner'), ('0x10', 'silent')):
                self.show_panel(driver, address_text)
                driver.execute_script('window.scrollTo(0, 0)')
                overflow = driver.execute_script('return document.documentElement.scrollWidth')
                self.assertLessEqual(overflow, width, f'the page is wider than {width} px with the {what}')
                self.save_page(driver, f'page-{width}x{height}-{what}.png')


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit('usage: test_page.py BIN_DIR SCREENSHOT_DIR [unittest options]')
    BIN_DIR = os.path.abspath(sys.argv[1])
    SHOT_DIR = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
