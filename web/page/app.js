// @ts-check
// The page's wiring: one WebSocket to the gateway, the page's controls, the
// title count and notifications. All chat rules run in the gateway.
import { ChatPage } from './chat-page.js';
import { firstOutsideCodePage } from './code-page.js';

const TOKEN_KEY = 'palaverix.token';
const NAME_KEY = 'palaverix.name';
const NOTE_KEY = 'palaverix.httpsNoteShown';
const TAKEN_OVER = 4001;
// The gateway gave this page no session; it says why in a 'refused' op.
const NO_SEAT = 4002;

const page = new ChatPage();
/** @type {WebSocket | null} */
let socket = null;
let nextId = 1;
/** @type {Map<number, string>} texts sent and not yet answered */
const pending = new Map();
let retryDelay = 1000;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let retryTimer;
// Refused a session: the page tries nothing more until it is loaded again.
let refused = false;

/** @param {string} key */
function stored(key, storage = localStorage) {
  try { return storage.getItem(key); } catch { return null; }
}
/** @param {string} key @param {string | null} value */
function store(key, value, storage = localStorage) {
  try {
    if (value === null) storage.removeItem(key); else storage.setItem(key, value);
  } catch { /* private mode: nothing is remembered */ }
}

/** @param {object} message */
function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify(message));
    return true;
  }
  return false;
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/ws`);
  socket = ws;
  ws.addEventListener('open', () => {
    retryDelay = 1000;
    ws.send(JSON.stringify({
      t: 'hello',
      token: stored(TOKEN_KEY, sessionStorage),
      lang: navigator.language,
      name: stored(NAME_KEY),
    }));
  });
  ws.addEventListener('message', (event) => {
    /** @type {any[]} */
    const ops = JSON.parse(String(event.data));
    for (const op of ops) handle(op);
  });
  ws.addEventListener('close', (event) => {
    if (socket !== ws) return;
    socket = null;
    pending.clear();
    page.setSocketOpen(false);
    // Another page of this browser took the session over: this one starts
    // its own.
    if (event.code === TAKEN_OVER) store(TOKEN_KEY, null, sessionStorage);
    if (refused || event.code === NO_SEAT) {
      refused = true;
      return;
    }
    retryTimer = setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 8000);
  });
}

/** @param {any} op */
function handle(op) {
  switch (op.t) {
    case 'hello':
      store(TOKEN_KEY, String(op.token), sessionStorage);
      document.documentElement.lang = String(op.lang);
      page.maxLines = Number(op.maxLines) || page.maxLines;
      page.setTexts(op.texts);
      if (document.activeElement !== page.name) page.name.value = String(op.name);
      page.setSocketOpen(true);
      send({ t: 'visible', visible: !document.hidden });
      offerNotifications();
      break;
    case 'sent': {
      const text = pending.get(op.id);
      pending.delete(op.id);
      // The entry is emptied only for a text that went out, and only when
      // the user has not typed on since.
      if (op.ok && text !== undefined && page.entry.value === text) page.entry.value = '';
      break;
    }
    case 'named':
      page.name.value = String(op.name);
      if (op.ok && op.name) store(NAME_KEY, String(op.name));
      break;
    case 'notice':
      notify(op);
      break;
    case 'refused':
      refused = true;
      page.showNote(String(op.text));
      break;
    default:
      page.apply(op);
      break;
  }
}

function sendEntry() {
  const text = page.entry.value;
  const outside = firstOutsideCodePage(text);
  if (outside !== null) {
    page.addLocalLine(page.texts.outsideCodePage.replaceAll('$', outside));
    return;
  }
  const id = nextId++;
  if (send({ t: 'send', id, text, to: page.selected })) pending.set(id, text);
}

// ---- notifications and the title count -------------------------------

function offerNotifications() {
  if (!('Notification' in window)) return;
  if (!window.isSecureContext) {
    // Browsers give notifications only to https pages (and localhost).
    if (!stored(NOTE_KEY)) {
      page.showNote(page.texts.notifyNeedsHttps);
      store(NOTE_KEY, '1');
    }
    return;
  }
  const button = /** @type {HTMLButtonElement} */ (document.getElementById('notify-enable'));
  button.hidden = Notification.permission !== 'default';
}

/** @param {any} op */
function notify(op) {
  if (!document.hidden) return;
  if (op.kind !== 'join') page.setUnread(page.unread + 1);
  if (!window.isSecureContext || !('Notification' in window) ||
      Notification.permission !== 'granted') return;
  const n = new Notification(String(op.title), { body: String(op.body), tag: String(op.title) });
  n.addEventListener('click', () => { window.focus(); n.close(); });
}

// ---- controls -------------------------------------------------------------

/** @type {HTMLFormElement} */ (document.getElementById('entry-form'))
  .addEventListener('submit', (event) => { event.preventDefault(); sendEntry(); });
page.entry.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && socket) page.entry.value = '';
});
/** @type {HTMLFormElement} */ (document.getElementById('name-form'))
  .addEventListener('submit', (event) => {
    event.preventDefault();
    send({ t: 'name', name: page.name.value });
  });

page.users.addEventListener('click', (event) => {
  const li = /** @type {HTMLElement} */ (event.target).closest('li');
  if (li) page.select(Array.prototype.indexOf.call(page.users.children, li));
});
page.users.addEventListener('keydown', (event) => {
  const last = page.users.children.length - 1;
  /** @type {Record<string, number>} */
  const moves = {
    ArrowDown: Math.min(page.selected + 1, last),
    ArrowUp: Math.max(page.selected - 1, 0),
    Home: 0,
    End: last,
  };
  if (!(event.key in moves) || last < 0) return;
  event.preventDefault();
  page.select(moves[event.key]);
});

document.getElementById('notify-enable')?.addEventListener('click', async (event) => {
  const button = /** @type {HTMLButtonElement} */ (event.currentTarget);
  await Notification.requestPermission();
  button.hidden = Notification.permission !== 'default';
});

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) page.setUnread(0);
  // A phone coming back from another app or the lock screen reconnects at
  // once, within the session's minute, instead of when a throttled timer
  // fires.
  if (!document.hidden && !socket && !refused) {
    clearTimeout(retryTimer);
    connect();
    return;
  }
  send({ t: 'visible', visible: !document.hidden });
});

// The entry stays above an on-screen keyboard: the page is as tall as the
// part of the window the keyboard leaves.
function fitViewport() {
  const height = window.visualViewport ? window.visualViewport.height : window.innerHeight;
  document.documentElement.style.setProperty('--app-height', `${height}px`);
}
window.visualViewport?.addEventListener('resize', fitViewport);
window.addEventListener('resize', fitViewport);
fitViewport();

connect();
