// @ts-check
// The page's wiring: one WebSocket to the gateway, the page's controls, the
// title count and notifications. All chat rules run in the gateway.
import { ChatPage } from './chat-page.js';
import { firstOutsideCodePage, setHighCharacters } from './code-page.js';
import { LineStore } from './line-store.js';

const TOKEN_KEY = 'palaverix.token';
const NAME_KEY = 'palaverix.name';
const NOTE_KEY = 'palaverix.httpsNoteShown';
const KEEP_KEY = 'palaverix.keep';
const TAKEN_OVER = 4001;
// Lines of earlier visits shown above this one; search reaches them all.
const EARLIER_SHOWN = 500;
const FOUND_SHOWN = 200;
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

// ---- lines kept on this device ------------------------------------------

/** @type {LineStore | null} */
let lineStore = null;
let sessionToken = '';
const keeping = () => stored(KEEP_KEY) !== 'off';
/** @param {unknown} error */
const storeFailed = (error) => console.warn('palaverix: lines not kept', error);
page.onLines = (lines) => {
  if (lineStore && keeping()) lineStore.put(sessionToken, lines).catch(storeFailed);
};

/** @param {any} hello */
function startKeeping(hello) {
  sessionToken = String(hello.token);
  if (!('indexedDB' in window)) return;
  if (!lineStore) lineStore = new LineStore(`${location.host} ${String(hello.server)}`);
  if (!keeping() || page.marker) return;
  page.startVisit();
  lineStore.earlier(sessionToken, EARLIER_SHOWN).then((lines) => page.addEarlier(lines))
    .catch(storeFailed);
  lineStore.prune().catch(storeFailed);
}

/** @param {import('./messages.js').ToGateway} message */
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
    /** @type {import('./messages.js').ToGateway} */
    const hello = {
      t: 'hello',
      token: stored(TOKEN_KEY, sessionStorage),
      lang: navigator.language,
      name: stored(NAME_KEY),
    };
    ws.send(JSON.stringify(hello));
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

/** @param {any} op one of ToPage (messages.js); checked by its "t" */
function handle(op) {
  switch (op.t) {
    case 'hello': {
      store(TOKEN_KEY, String(op.token), sessionStorage);
      document.documentElement.lang = String(op.lang);
      page.maxLines = Number(op.maxLines) || page.maxLines;
      page.setTexts(op.texts, String(op.lang));
      setHighCharacters(String(op.high ?? ''));
      startKeeping(op);
      const name = String(op.name ?? '');
      if (name && document.activeElement !== page.name) page.name.value = name;
      page.setSocketOpen(true);
      send({ t: 'visible', visible: !document.hidden });
      offerNotifications();
      // The first visit: the chat is joined already; the name is asked
      // for with its rule beside it.
      if (!stored(NAME_KEY) && !op.resumed) {
        document.body.classList.add('first-visit');
        page.name.focus();
      }
      break;
    }
    case 'sent': {
      const text = pending.get(op.id);
      pending.delete(op.id);
      // The entry is emptied only for a text that went out, and only when
      // the user has not typed on since.
      if (op.ok && text !== undefined && page.entry.value === text) {
        page.entry.value = '';
        page.drawCounter();
      }
      break;
    }
    case 'named':
      // Only a name the server confirmed is remembered; a refusal keeps
      // what was typed, with the reason beside it.
      page.nameNote.textContent = op.ok ? '' : String(op.reason ?? '');
      if (op.ok && op.name) {
        store(NAME_KEY, String(op.name));
        document.body.classList.remove('first-visit');
        if (document.activeElement !== page.name) page.name.value = String(op.name);
      }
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
  // Refused here as the desktop refuses it on Enter, kept whole.
  if (text.length > page.limit) {
    page.addLocalLine(page.texts.textTooLong.replaceAll('#', String(page.limit)));
    return;
  }
  const id = nextId++;
  // The recipient goes by name: the gateway sends it to that name only if
  // it is still there.
  const to = page.recipient();
  if (send(to ? { t: 'send', id, text, to } : { t: 'send', id, text })) pending.set(id, text);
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
  if (event.key === 'Escape' && socket) {
    page.entry.value = '';
    page.drawCounter();
  }
});
page.entry.addEventListener('input', () => page.drawCounter());
/** @type {HTMLFormElement} */ (document.getElementById('name-form'))
  .addEventListener('submit', (event) => {
    event.preventDefault();
    send({ t: 'name', name: page.name.value });
  });

page.users.addEventListener('click', (event) => {
  const li = /** @type {HTMLElement} */ (event.target).closest('li');
  if (!li) return;
  page.select(Array.prototype.indexOf.call(page.users.children, li));
  setDrawer(false);
});

// Under 600 px the user list is a drawer over the log.
/** @param {boolean} open */
function setDrawer(open) {
  document.body.classList.toggle('drawer-open', open);
  page.usersToggle.setAttribute('aria-expanded', String(open));
}
page.usersToggle.addEventListener('click', () => {
  const open = !document.body.classList.contains('drawer-open');
  setDrawer(open);
  if (open) page.users.focus();
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && document.body.classList.contains('drawer-open')) {
    setDrawer(false);
    page.usersToggle.focus();
  }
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

const keepBox = /** @type {HTMLInputElement} */ (document.getElementById('keep'));
keepBox.checked = keeping();
keepBox.addEventListener('change', () => {
  store(KEEP_KEY, keepBox.checked ? null : 'off');
  if (keepBox.checked) return;
  // Off clears what is kept, and what of it is shown (a shared PC).
  lineStore?.clear().catch(storeFailed);
  if (page.marker) {
    while (page.marker.previousSibling) page.marker.previousSibling.remove();
    page.marker.remove();
    page.marker = null;
  }
  page.showResults(null);
  searchBox.value = '';
});

const searchBox = /** @type {HTMLInputElement} */ (document.getElementById('search'));
/** @type {ReturnType<typeof setTimeout> | undefined} */
let searchTimer;
let searchRun = 0;
searchBox.addEventListener('input', () => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    const query = searchBox.value.trim();
    const run = ++searchRun;
    if (!query || !lineStore) { page.showResults(null); return; }
    lineStore.search(query, FOUND_SHOWN).then((found) => {
      if (run === searchRun) page.showResults(found);
    }).catch(storeFailed);
  }, 150);
});
document.getElementById('search-form')?.addEventListener('submit', (event) => event.preventDefault());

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
