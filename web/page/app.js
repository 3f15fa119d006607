// The page of zelweb: what the control client's window shows an operator, in a browser.
// The state comes only from zelweb (docs/zelweb.md): the page keeps what the last messages said
// and draws it. Every text from the server goes in as text, never as markup.

const MaxMessages = 50;
const MaxPanels = 128;
const MaxUserButtons = 20;
const PresetsPerTuner = 48;
const MaxCommandId = 2147483647;
// The version of zelweb's messages this page reads (docs/zelweb.md): a tab that outlived an update
// of zelweb hears another one in `hello`.
const InterfaceVersion = 2;
const OtherInterfaceText = 'zelweb has been updated since this page was loaded: reload the page.';
const ReconnectDelaysMs = [500, 1000, 2000, 4000, 8000, 15000, 30000];
const SessionEndedCode = 4001;
// This account opened more pages than it may hold, and this one was the oldest: reconnecting would
// close the next oldest, so the page waits for its user.
const PageGaveWayCode = 4029;
const PageGaveWayText = 'This page was closed: your account opened more pages elsewhere. Reload to use it here.';

const LostText = 'Connection to zelweb lost: reconnecting…';
const SessionEndedText = 'Your session has ended: please log in again.';

const $ = (id) => document.getElementById(id);

const ui = {
  connection: $('connection'),
  userBox: $('userBox'),
  userText: $('userText'),
  btnLogout: $('btnLogout'),
  loginSection: $('loginSection'),
  loginForm: $('loginForm'),
  loginMessage: $('loginMessage'),
  loginName: $('loginName'),
  loginPassword: $('loginPassword'),
  btnLogin: $('btnLogin'),
  appSection: $('appSection'),
  viewerNote: $('viewerNote'),
  overviewPlaceholder: $('overviewPlaceholder'),
  overviewTable: $('overviewTable'),
  overviewRows: $('overviewRows'),
  panelSection: $('panelSection'),
  panelHeading: $('panelHeading'),
  panelName: $('panelName'),
  panelValue: $('panelValue'),
  panelError: $('panelError'),
  panelControls: $('panelControls'),
  userButtonsNote: $('userButtonsNote'),
  userButtons: $('userButtons'),
  btnScan: $('btnScan'),
  scanState: $('scanState'),
  messages: $('messages'),
  messagesNote: $('messagesNote'),
};

const state = {
  user: '',
  role: '',
  bridge: null, // {state, text}
  panels: null, // Map address -> panel, in the server's order; null before the first `panels`
  buttons: [],
  scanning: false,
  chosen: -1, // the address of the panel shown
  pending: new Map(), // command id -> {key, address}
  nextId: 1,
  panelErrors: new Map(), // address -> the last failed command's text
};

let socket = null;
let reconnectTimer = 0;
let reconnectAttempt = 0;
let sessionTimer = 0;
let loggingOut = false; // the session's end that follows is the user's own

// ---- Reading what the server sent: anything of the wrong shape is left out, not trusted.

const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
const textOf = (v, max = 1000) => (typeof v === 'string' ? v.slice(0, max) : '');

function hex2(value) {
  return value.toString(16).toUpperCase().padStart(2, '0');
}

function readPanel(raw) {
  if (!raw || typeof raw !== 'object' || !isInt(raw.address, 0, 127))
    return null;
  const panel = {
    address: raw.address,
    addressText: textOf(raw.addressText, 16) || '0x' + hex2(raw.address),
    model: textOf(raw.model, 255),
    kind: typeof raw.kind === 'string' && Object.hasOwn(views, raw.kind) ? raw.kind : 'unknown',
    name: textOf(raw.name, 255),
    description: textOf(raw.description, 255),
    status: isInt(raw.status, 0, 255) ? raw.status : null,
    labels: [],
    tuner: isInt(raw.tuner, 0, 4) ? raw.tuner : 0,
    presets: [],
  };
  if (Array.isArray(raw.labels))
    panel.labels = raw.labels.slice(0, 8).map((label) => textOf(label, 255));
  if (Array.isArray(raw.presets)) {
    for (const preset of raw.presets.slice(0, PresetsPerTuner)) {
      if (preset && isInt(preset.preset, 1, PresetsPerTuner))
        panel.presets.push({ preset: preset.preset, text: textOf(preset.text, 64) });
    }
  }
  return panel;
}

// ---- Small DOM helpers

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className)
    node.className = className;
  if (text !== undefined)
    node.textContent = text;
  return node;
}

function commandButton(key, label, text) {
  const button = element('button', 'command', text);
  button.type = 'button';
  button.dataset.key = key;
  button.setAttribute('aria-label', label);
  button.disabled = state.role !== 'operator';
  if (isBusy(key))
    button.setAttribute('aria-busy', 'true');
  return button;
}

function isBusy(key) {
  for (const pending of state.pending.values()) {
    if (pending.key === key)
      return true;
  }
  return false;
}

function setBusy(key, busy) {
  const button = document.querySelector(`[data-key="${key}"]`);
  if (!button)
    return;
  if (busy)
    button.setAttribute('aria-busy', 'true');
  else if (!isBusy(key))
    button.removeAttribute('aria-busy');
}

// Rebuilding a part of the page must not take the focus away from the control the user is on:
// the control with the same key gets it back.
function keepingFocus(rebuild) {
  const focused = document.activeElement;
  const key = focused && focused.dataset ? focused.dataset.key : undefined;
  rebuild();
  if (key && !document.contains(focused)) {
    const again = document.querySelector(`[data-key="${CSS.escape(key)}"]`);
    if (again)
      again.focus({ preventScroll: true });
  }
}

// ---- Messages

function addMessage(text, kind = 'error') {
  const item = element('li', kind);
  const time = element('time', 'message-time', new Date().toLocaleTimeString());
  item.append(time, ' ', element('span', '', text));
  ui.messages.prepend(item);
  while (ui.messages.childElementCount > MaxMessages)
    ui.messages.lastElementChild.remove();
  ui.messagesNote.hidden = true;
}

function showConnection(text, kind) {
  ui.connection.textContent = text;
  ui.connection.className = 'connection ' + kind;
}

function showBridge() {
  if (!state.bridge) {
    showConnection('Waiting for zelweb to say how the bridge server is…', 'connecting');
    return;
  }
  const kind = ['connected', 'connecting', 'lost'].includes(state.bridge.state) ? state.bridge.state : 'lost';
  showConnection(state.bridge.text || 'Bridge server: ' + state.bridge.state, kind);
}

// ---- Login and session

function setLoginMessage(text, progress = false) {
  ui.loginMessage.textContent = text;
  ui.loginMessage.classList.toggle('progress', progress);
}

// What the last user saw goes from the page: the next one starts from what zelweb sends them.
function showLogin(message) {
  closeSocket();
  state.user = '';
  state.role = '';
  resetState();
  ui.messages.replaceChildren();
  ui.messagesNote.hidden = false;
  renderAll();
  ui.appSection.hidden = true;
  ui.userBox.hidden = true;
  ui.loginSection.hidden = false;
  setLoginMessage(message || '', false);
  ui.btnLogin.disabled = false;
  showConnection('Not logged in.', 'connecting');
  ui.loginPassword.value = '';
  (ui.loginName.value ? ui.loginPassword : ui.loginName).focus();
}

function showApp(user, role) {
  state.user = textOf(user, 200);
  state.role = role === 'operator' ? 'operator' : 'viewer';
  ui.loginSection.hidden = true;
  ui.appSection.hidden = false;
  ui.userBox.hidden = false;
  ui.userText.textContent = `${state.user} (${state.role})`;
  ui.viewerNote.hidden = state.role === 'operator';
  renderAll();
  connect();
}

async function readJson(response) {
  try {
    const body = await response.json();
    return body && typeof body === 'object' ? body : {};
  } catch {
    return {};
  }
}

async function checkSession() {
  clearTimeout(sessionTimer);
  showConnection('Asking zelweb who is logged in…', 'connecting');
  let response;
  try {
    response = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
  } catch {
    showConnection('Cannot reach zelweb: trying again…', 'lost');
    sessionTimer = setTimeout(checkSession, 3000);
    return;
  }
  const body = await readJson(response);
  if (response.status === 200)
    showApp(body.user, body.role);
  else if (response.status === 401)
    showLogin('');
  else {
    showConnection(`zelweb answered ${response.status}: ${textOf(body.error, 300)} Trying again…`, 'lost');
    sessionTimer = setTimeout(checkSession, 5000);
  }
}

async function login(event) {
  event.preventDefault();
  const name = ui.loginName.value.trim();
  const password = ui.loginPassword.value;
  if (!name || !password) {
    setLoginMessage('Enter your name and password.');
    return;
  }
  ui.btnLogin.disabled = true;
  setLoginMessage('Logging in…', true);
  let response;
  try {
    response = await postJson('/api/login', { name, password });
  } catch {
    ui.btnLogin.disabled = false;
    setLoginMessage('Cannot reach zelweb: try again.');
    return;
  }
  const body = await readJson(response);
  ui.btnLogin.disabled = false;
  if (response.status === 200) {
    ui.loginPassword.value = '';
    setLoginMessage('');
    showApp(body.user, body.role);
    return;
  }
  const said = textOf(body.error, 300);
  if (response.status === 401)
    setLoginMessage(said || 'Wrong name or password.');
  else if (response.status === 429)
    setLoginMessage(said || 'Too many failed logins: try again later.');
  else
    setLoginMessage(`Login failed (HTTP ${response.status})${said ? ': ' + said : '.'}`);
  ui.loginPassword.select();
}

// zelweb takes a POST only as JSON (a type a form of another site cannot send).
function postJson(path, body) {
  return fetch(path, {
    method: 'POST',
    credentials: 'same-origin',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

async function logout() {
  ui.btnLogout.disabled = true;
  loggingOut = true;
  let response = null;
  try {
    response = await postJson('/api/logout', {});
  } catch {
    response = null;
  }
  ui.btnLogout.disabled = false;
  loggingOut = false;
  if (!response || response.status !== 200) {
    const said = response ? textOf((await readJson(response)).error, 300) : '';
    const why = response ? ` (HTTP ${response.status})` : ': zelweb cannot be reached';
    addMessage(`Log out failed${why}${said ? ': ' + said : '.'}`);
    return;
  }
  showLogin('You have logged out.');
}

// ---- The WebSocket

function closeSocket() {
  clearTimeout(reconnectTimer);
  if (socket) {
    const old = socket;
    socket = null;
    old.onclose = old.onmessage = old.onopen = old.onerror = null;
    old.close(1000);
  }
}

function resetState() {
  state.bridge = null;
  state.panels = null;
  state.buttons = [];
  state.scanning = false;
  state.pending.clear();
  state.panelErrors.clear();
}

function connect() {
  closeSocket();
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/ws`);
  socket = ws;
  if (!state.bridge)
    showConnection('Connecting to zelweb…', 'connecting');
  ws.onmessage = (event) => {
    if (ws === socket)
      receive(event.data);
  };
  ws.onclose = (event) => {
    if (ws === socket)
      lost(event.code, event.reason);
  };
}

function lost(code, reason) {
  socket = null;
  for (const [id, pending] of state.pending) {
    state.pending.delete(id);
    setBusy(pending.key, false);
  }
  if (code === SessionEndedCode) {
    if (loggingOut)
      return;
    showLogin(SessionEndedText);
    return;
  }
  if (code === PageGaveWayCode) {
    showConnection(PageGaveWayText, 'lost');
    addMessage(PageGaveWayText);
    return;
  }
  const delay = ReconnectDelaysMs[Math.min(reconnectAttempt, ReconnectDelaysMs.length - 1)];
  reconnectAttempt += 1;
  showConnection(LostText, 'lost');
  const why = closeReason(code, reason);
  addMessage(why ? `${LostText} (${why})` : LostText);
  reconnectTimer = setTimeout(connect, delay);
}

function closeReason(code, reason) {
  const said = textOf(reason, 120);
  switch (code) {
  case 1008: return 'too many refused messages' + (said ? ': ' + said : '');
  case 1009: return 'a message was too long';
  case 1013:
  case 4013: return 'too many browsers at once';
  case 4003: return 'refused: the page came from another address';
  default: return said;
  }
}

function send(message, key, address) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    addMessage('Not sent: the connection to zelweb is not open.');
    return;
  }
  const id = state.nextId;
  state.nextId = state.nextId >= MaxCommandId ? 1 : state.nextId + 1;
  state.pending.set(id, { key, address });
  setBusy(key, true);
  socket.send(JSON.stringify({ ...message, id }));
}

function receive(data) {
  if (typeof data !== 'string')
    return;
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    addMessage('zelweb sent a message that is not JSON.');
    return;
  }
  if (!message || typeof message !== 'object')
    return;
  switch (message.type) {
  case 'hello':
    reconnectAttempt = 0;
    if (message.interface !== InterfaceVersion)
      addMessage(OtherInterfaceText, 'problem');
    if (typeof message.user === 'string' && (message.role === 'operator' || message.role === 'viewer')
        && (message.user !== state.user || message.role !== state.role)) {
      state.user = textOf(message.user, 200);
      state.role = message.role;
      ui.userText.textContent = `${state.user} (${state.role})`;
      ui.viewerNote.hidden = state.role === 'operator';
      renderAll();
    }
    break;
  case 'bridge':
    state.bridge = { state: textOf(message.state, 32), text: textOf(message.text, 500) };
    showBridge();
    break;
  case 'panels':
    receivePanels(message);
    break;
  case 'status':
    receiveStatus(message);
    break;
  case 'result':
    receiveResult(message);
    break;
  case 'error':
    receiveError(message);
    break;
  case 'problem':
    addMessage(textOf(message.text, 500) || 'zelweb reports a problem.', 'problem');
    break;
  default:
    break;
  }
}

function receivePanels(message) {
  const panels = new Map();
  if (Array.isArray(message.panels)) {
    for (const raw of message.panels.slice(0, MaxPanels)) {
      const panel = readPanel(raw);
      if (panel)
        panels.set(panel.address, panel);
    }
  }
  state.panels = panels;
  state.buttons = [];
  if (Array.isArray(message.buttons)) {
    for (const button of message.buttons.slice(0, MaxUserButtons)) {
      if (button && isInt(button.button, 0, MaxUserButtons - 1))
        state.buttons.push({ button: button.button, caption: textOf(button.caption, 64) });
    }
  }
  state.scanning = message.scanning === true;
  if (!panels.has(state.chosen))
    state.chosen = panels.size ? panels.keys().next().value : -1;
  renderAll();
}

function receiveStatus(message) {
  if (!state.panels || !Array.isArray(message.panels))
    return;
  for (const change of message.panels.slice(0, MaxPanels)) {
    // null: the panel has not answered since the last scan, and its value is unknown.
    if (!change || !isInt(change.address, 0, 127) || !(change.status === null || isInt(change.status, 0, 255)))
      continue;
    const panel = state.panels.get(change.address);
    if (!panel)
      continue;
    panel.status = change.status;
    updateOverviewRow(panel);
    if (panel.address === state.chosen)
      updatePanelStatus(panel);
  }
}

function receiveResult(message) {
  const pending = state.pending.get(message.id);
  if (!pending)
    return;
  state.pending.delete(message.id);
  setBusy(pending.key, false);
  if (message.ok === true) {
    if (pending.address >= 0 && state.panelErrors.delete(pending.address) && pending.address === state.chosen)
      showPanelError();
    return;
  }
  failed(pending, textOf(message.error, 500) || 'The command failed.');
}

function receiveError(message) {
  const text = textOf(message.error, 500) || 'zelweb refused a message.';
  const pending = state.pending.get(message.id);
  if (pending) {
    state.pending.delete(message.id);
    setBusy(pending.key, false);
    failed(pending, text);
  } else {
    addMessage(text);
  }
}

function failed(pending, text) {
  const panel = state.panels && state.panels.get(pending.address);
  addMessage(panel && !text.includes(panel.addressText) ? `Panel ${panel.addressText}: ${text}` : text);
  if (panel) {
    state.panelErrors.set(panel.address, text);
    if (panel.address === state.chosen)
      showPanelError();
  }
}

// ---- Drawing

function renderAll() {
  keepingFocus(() => {
    renderOverview();
    renderPanel();
    renderUserButtons();
  });
}

// How the page shows each kind of panel zelweb names (docs/zelweb.md): its value in the overview,
// the controls it gets, and what a new status changes in them. A kind the page does not know is
// read as unknown.
const views = {
  router: selectorView('input'),
  switch: selectorView('port'),
  tuner: {
    valueText: (panel) => (panel.status === null ? 'unknown' : `0x${hex2(panel.status)} (${panel.status})`),
    render: renderTuner,
    update: updateTuner,
  },
  silent: {
    absent: true,
    valueText: () => 'not answering',
    render: () => ui.panelControls.append(element('p', 'absent-note',
      'No Response: the panel is present on the bus but does not answer. It has no controls.')),
    update: () => {
      ui.panelValue.textContent = 'Value: none (the panel does not answer)';
    },
  },
  unknown: {
    valueText: plainValueText,
    render: () => ui.panelControls.append(element('p', 'placeholder',
      'A model this page does not know: its value only, no controls.')),
    update: (panel) => {
      ui.panelValue.textContent = `Value: ${panel.status === null ? 'unknown' : panel.status}`;
    },
  },
};

function selectorView(word) {
  return {
    valueText: plainValueText,
    render: (panel) => renderSelector(panel, word),
    update: (panel) => updateSelector(panel, word),
  };
}

function viewOf(panel) {
  return views[panel.kind] || views.unknown;
}

function plainValueText(panel) {
  return panel.status === null ? 'unknown' : String(panel.status);
}

function valueText(panel) {
  return viewOf(panel).valueText(panel);
}

// A scan gives each panel its long name as its description until the station writes its own.
function ownDescription(panel) {
  return panel.description.trim() !== '' && panel.description.trim() !== panel.name.trim();
}

function panelTitle(panel) {
  return `Panel ${panel.addressText}`;
}

function renderOverview() {
  ui.overviewRows.replaceChildren();
  if (!state.panels) {
    ui.overviewPlaceholder.textContent = 'Waiting for the panels…';
    ui.overviewPlaceholder.hidden = false;
    ui.overviewTable.hidden = true;
    return;
  }
  if (state.panels.size === 0) {
    ui.overviewPlaceholder.textContent = state.scanning ? 'Scanning the bus…' : 'No panels found: press Scan';
    ui.overviewPlaceholder.hidden = false;
    ui.overviewTable.hidden = true;
    return;
  }
  ui.overviewPlaceholder.hidden = true;
  ui.overviewTable.hidden = false;
  for (const panel of state.panels.values()) {
    const row = element('tr');
    row.dataset.address = String(panel.address);
    row.append(element('td', 'address', panel.addressText));
    const about = element('td', 'about');
    about.append(element('span', 'model', panel.model || '(no model)'));
    if (panel.name)
      about.append(element('span', 'long-name', panel.name));
    if (ownDescription(panel))
      about.append(element('span', 'description', panel.description));
    row.append(about);
    const value = element('td', 'value', valueText(panel));
    if (viewOf(panel).absent)
      value.classList.add('absent');
    row.append(value);
    const cell = element('td', 'show');
    const show = element('button', 'show-button');
    show.type = 'button';
    show.dataset.key = `show-${panel.address}`;
    show.dataset.addressText = panel.addressText;
    show.addEventListener('click', () => choosePanel(panel.address));
    cell.append(show);
    row.append(cell);
    ui.overviewRows.append(row);
  }
  markChosenRow();
}

function markChosenRow() {
  for (const row of ui.overviewRows.children) {
    const chosen = Number(row.dataset.address) === state.chosen;
    row.classList.toggle('chosen', chosen);
    const show = row.querySelector('.show-button');
    show.textContent = chosen ? 'Shown' : 'Show';
    show.setAttribute('aria-label', `${show.textContent}, panel ${show.dataset.addressText}`);
    if (chosen)
      show.setAttribute('aria-current', 'true');
    else
      show.removeAttribute('aria-current');
  }
}

function updateOverviewRow(panel) {
  const row = ui.overviewRows.querySelector(`tr[data-address="${panel.address}"]`);
  if (row)
    row.querySelector('.value').textContent = valueText(panel);
}

function choosePanel(address) {
  if (!state.panels || !state.panels.has(address))
    return;
  state.chosen = address;
  markChosenRow();
  renderPanel();
  // On a narrow screen the panel lies below the overview: bring it into view, and let Tab go on
  // from its heading to its controls.
  ui.panelHeading.focus({ preventScroll: true });
  ui.panelSection.scrollIntoView({ block: 'nearest' });
}

function choiceText(panel, n, word) {
  const label = (panel.labels[n - 1] || '').trim();
  if (label)
    return label;
  return `${word[0].toUpperCase()}${word.slice(1)} ${n}`;
}

// What a name says of a text that may hold line feeds and runs of spaces: what is seen, on one line.
function spokenText(text) {
  return text.replace(/\s+/g, ' ').trim();
}

function renderPanel() {
  const panel = state.panels && state.panels.get(state.chosen);
  ui.panelControls.replaceChildren();
  if (!panel) {
    ui.panelSection.hidden = true;
    return;
  }
  ui.panelSection.hidden = false;
  ui.panelHeading.textContent = `${panelTitle(panel)}: ${panel.model || '(no model)'}`;
  ui.panelName.textContent = [panel.name, ownDescription(panel) ? panel.description : ''].filter(Boolean).join(' · ');
  ui.panelName.hidden = !ui.panelName.textContent;
  showPanelError();

  viewOf(panel).render(panel);
  updatePanelStatus(panel);
}

function renderSelector(panel, word) {
  const group = element('div', 'choices');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', `${panelTitle(panel)} ${word}s`);
  for (let n = 1; n <= 8; ++n) {
    const text = choiceText(panel, n, word);
    const name = `${n} ${spokenText(text)}, panel ${panel.addressText} ${word} ${n}`;
    const button = commandButton(`${word}-${panel.address}-${n}`, name, '');
    button.classList.add('choice');
    button.dataset.value = String(n);
    // The space between number and text is not laid out (the button is a flex box), but it keeps
    // them two words in what the button's text says.
    button.append(element('span', 'choice-number', String(n)), ' ', element('span', 'choice-text', text));
    button.setAttribute('aria-pressed', 'false');
    button.addEventListener('click', () =>
      send({ command: 'set', address: panel.address, value: n }, button.dataset.key, panel.address));
    group.append(button);
  }
  ui.panelControls.append(group);
}

function renderTuner(panel) {
  const display = element('div', 'tuner-display');
  display.append(element('span', 'tuner-hex'), element('span', 'tuner-decimal'));
  ui.panelControls.append(display);

  const steps = element('div', 'steps');
  steps.setAttribute('role', 'group');
  steps.setAttribute('aria-label', `Tuner at ${panel.addressText} steps`);
  for (const step of [16, 1, -1, -16]) {
    const sign = step > 0 ? '+' : '-';
    const text = `${sign}${Math.abs(step)}`;
    const button = commandButton(`step-${panel.address}-${step}`, `${text}, panel ${panel.addressText} step`, text);
    button.classList.add('step');
    button.addEventListener('click', () =>
      send({ command: 'step', address: panel.address, step }, button.dataset.key, panel.address));
    steps.append(button);
  }
  ui.panelControls.append(steps);

  if (panel.tuner === 0) {
    ui.panelControls.append(element('p', 'placeholder',
      'This tuner has no tuner number (only the first four tuners have one), so it has no presets.'));
    return;
  }
  ui.panelControls.append(element('h3', 'presets-heading', `Presets of tuner ${panel.tuner}`));
  if (panel.presets.length === 0) {
    ui.panelControls.append(element('p', 'placeholder', 'zelweb sent no presets for this tuner.'));
    return;
  }
  const presets = element('div', 'presets');
  presets.setAttribute('role', 'group');
  presets.setAttribute('aria-label', `Presets of tuner ${panel.tuner}`);
  for (const preset of panel.presets) {
    const text = preset.text.trim() ? preset.text : '(empty)';
    const label = `${preset.preset} ${spokenText(text)}, tuner ${panel.tuner} preset ${preset.preset}`;
    const button = commandButton(`preset-${panel.address}-${preset.preset}`, label, '');
    button.classList.add('preset');
    button.append(element('span', 'preset-number', String(preset.preset)), ' ', element('span', 'preset-text', text));
    button.addEventListener('click', () =>
      send({ command: 'preset', address: panel.address, preset: preset.preset }, button.dataset.key, panel.address));
    presets.append(button);
  }
  ui.panelControls.append(presets);
}

// A status changes only texts and attributes: the buttons stay, and so does the focus.
function updatePanelStatus(panel) {
  viewOf(panel).update(panel);
}

function updateSelector(panel, word) {
  const status = panel.status;
  if (status === null)
    ui.panelValue.textContent = `Current ${word}: unknown`;
  else if (status >= 1 && status <= 8)
    ui.panelValue.textContent = `Current ${word}: ${status} (${choiceText(panel, status, word)})`;
  else
    ui.panelValue.textContent = `Current ${word}: ${status} (none chosen)`;
  for (const button of ui.panelControls.querySelectorAll('button.choice'))
    button.setAttribute('aria-pressed', String(Number(button.dataset.value) === status));
}

function updateTuner(panel) {
  const status = panel.status;
  const hex = ui.panelControls.querySelector('.tuner-hex');
  const decimal = ui.panelControls.querySelector('.tuner-decimal');
  if (status === null) {
    hex.textContent = '--';
    decimal.textContent = 'setting unknown';
    ui.panelValue.textContent = 'Setting: unknown';
  } else {
    hex.textContent = hex2(status);
    decimal.textContent = `decimal ${status}`;
    ui.panelValue.textContent = `Setting: 0x${hex2(status)} (${status})`;
  }
}

function showPanelError() {
  const text = state.panelErrors.get(state.chosen);
  ui.panelError.textContent = text ? `Last command failed: ${text}` : '';
  ui.panelError.hidden = !text;
}

function renderUserButtons() {
  ui.userButtons.replaceChildren();
  for (const entry of state.buttons) {
    const caption = entry.caption.trim() || `Button ${entry.button + 1}`;
    const button = commandButton(`replay-${entry.button}`, `${spokenText(caption)}, user button ${entry.button + 1}`,
      caption);
    button.addEventListener('click', () => send({ command: 'replay', button: entry.button }, button.dataset.key, -1));
    ui.userButtons.append(button);
  }
  ui.userButtonsNote.hidden = state.buttons.length > 0;
  ui.btnScan.disabled = state.role !== 'operator';
  if (state.scanning)
    ui.btnScan.setAttribute('aria-busy', 'true');
  else
    setBusy('scan', false);
  ui.scanState.textContent = state.scanning ? 'Scanning the bus…' : '';
}

// ---- Start

ui.btnScan.dataset.key = 'scan';
ui.btnScan.addEventListener('click', () => send({ command: 'scan' }, 'scan', -1));
ui.loginForm.addEventListener('submit', login);
ui.btnLogout.addEventListener('click', logout);
checkSession();
