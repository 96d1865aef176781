// @ts-check
// Draws what the gateway sends: the view of the client logic that runs
// there. Every string from the network is put in as text (textContent),
// never as markup, and a name is always one piece: a "|" in a name or a
// text never makes a line that looks like the program's own.

/** @param {string} id */
function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el;
}

/** @param {string} tag @param {string} className @param {string} [text] */
function make(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Controls that would break or hide a line show as a visible stand-in;
// line feeds and tabs stay as typed, as in the desktop log.
// eslint-disable-next-line no-control-regex
const HIDDEN = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029]/g;
/** @param {unknown} s */
const shown = (s) => String(s ?? '').replace(HIDDEN, '\uFFFD');

/**
 * A template piece with "#" and "$" filled by whole elements (names are
 * never split, and a "$" inside a name is not filled again).
 * @param {HTMLElement} into @param {string} piece
 * @param {Record<string, Node | string>} fill
 */
function fillInto(into, piece, fill) {
  let text = '';
  for (const c of piece) {
    if (c in fill) {
      if (text) into.append(text);
      text = '';
      into.append(fill[c]);
    } else {
      text += c;
    }
  }
  if (text) into.append(text);
}

const TEXT_KINDS = new Set(['public', 'private-in', 'private-out']);
const EVENT_KINDS = new Set(['join', 'leave', 'drop', 'rejoin', 'rename', 'full']);

export class ChatPage {
  constructor() {
    this.caption = byId('caption');
    this.state = byId('state');
    this.users = byId('users');
    this.usersToggle = byId('users-toggle');
    this.log = byId('log');
    this.entry = /** @type {HTMLInputElement} */ (byId('entry'));
    this.counter = byId('counter');
    this.name = /** @type {HTMLInputElement} */ (byId('name'));
    this.nameNote = byId('name-note');
    this.note = byId('note');
    /** @type {Record<string, string>} */
    this.texts = {};
    this.lang = 'en';
    this.maxLines = 1023;
    this.shownLines = 0;
    this.limit = 65517;
    this.selected = -1;
    this.serverConnected = false;
    this.socketOpen = false;
    this.captionText = 'Palaverix';
    this.unread = 0;
    /** @type {HTMLElement | null} where this visit's lines start */
    this.marker = null;
    /** @type {(lines: any[]) => void} told of every line from the gateway */
    this.onLines = () => {};
  }

  /** @param {Record<string, string>} texts @param {string} lang */
  setTexts(texts, lang) {
    this.texts = texts;
    this.lang = lang;
    byId('name-label').textContent = texts.name;
    byId('name-set').textContent = texts.setName;
    byId('name-rule').textContent = texts.nameRule;
    byId('send').textContent = texts.send;
    this.entry.setAttribute('aria-label', texts.message);
    this.entry.placeholder = texts.message;
    byId('entry-form').setAttribute('aria-label', texts.message);
    this.users.setAttribute('aria-label', texts.users);
    byId('users-pane').setAttribute('aria-label', texts.users);
    this.log.setAttribute('aria-label', texts.log);
    byId('notify-enable').textContent = texts.notifyEnable;
    byId('search').setAttribute('aria-label', texts.search);
    byId('search').setAttribute('placeholder', texts.search);
    byId('results').setAttribute('aria-label', texts.search);
    byId('keep-text').textContent = texts.keep;
    if (this.marker) this.marker.textContent = texts.sessionStart;
    this.drawUsersToggle();
    this.drawCounter();
    this.drawState();
  }

  /** @param {any} op one operation of the gateway */
  apply(op) {
    switch (op.t) {
      case 'caption':
        this.captionText = String(op.text);
        this.caption.textContent = this.captionText;
        this.drawTitle();
        break;
      case 'status':
        this.serverConnected = op.connected === true;
        this.drawState();
        break;
      case 'list':
        this.applyList(op);
        break;
      case 'line':
        this.addEntries([op]);
        this.onLines([op]);
        break;
      case 'lines': {
        if (op.reset) this.clearSession();
        const lines = Array.isArray(op.add) ? op.add : [];
        this.addEntries(lines);
        this.onLines(lines);
        break;
      }
      case 'limit':
        this.limit = Number(op.chars);
        if (this.texts.entryLimit) this.entry.title = this.texts.entryLimit.replaceAll('#', String(op.chars));
        this.drawCounter();
        break;
      default:
        // A message this page does not know is a fault of one side: said
        // where a developer looks, never dropped in silence.
        console.warn('palaverix: unknown operation', op);
        break;
    }
  }

  /** The list item of a user by name (item 0 is everybody). @param {string} name */
  itemOf(name) {
    const items = this.users.children;
    for (let i = 1; i < items.length; ++i) if (items[i].textContent === name) return i;
    return -1;
  }

  /** The name the entry's text goes to; '' for everybody. */
  recipient() {
    return this.selected > 0 ? String(this.users.children[this.selected]?.textContent ?? '') : '';
  }

  /** @param {any} op */
  applyList(op) {
    const items = this.users.children;
    switch (op.op) {
      case 'clear':
        this.users.replaceChildren();
        this.select(-1);
        break;
      case 'add': {
        const li = document.createElement('li');
        li.setAttribute('role', 'option');
        li.setAttribute('aria-selected', 'false');
        li.textContent = String(op.item);
        this.users.append(li);
        this.numberOptions();
        break;
      }
      case 'remove': {
        const name = String(op.item);
        const index = this.itemOf(name);
        if (index < 0) break;
        const wasChosen = this.selected === index;
        items[index].remove();
        this.numberOptions();
        if (wasChosen) {
          // The choice goes to everybody, and the user is told.
          this.select(0);
          if (this.texts.recipientLeft) {
            this.addEntries([{ kind: 'program', at: Date.now(),
              text: '', local: this.texts.recipientLeft, from: name }]);
          }
        } else if (this.selected > index) {
          this.select(this.selected - 1);
        }
        break;
      }
      case 'set': {
        const index = this.itemOf(String(op.old));
        if (index >= 0) items[index].textContent = String(op.item);
        break;
      }
      default:
        console.warn('palaverix: unknown list operation', op);
        break;
    }
    this.drawUsersToggle();
  }

  numberOptions() {
    Array.from(this.users.children).forEach((li, i) => { li.id = `user-${i}`; });
  }

  drawUsersToggle() {
    const count = Math.max(0, this.users.children.length - 1);
    this.usersToggle.textContent = (this.texts.usersButton || '#').replaceAll('#', String(count));
  }

  /** @param {number} index -1 for none */
  select(index) {
    const items = this.users.children;
    if (index >= items.length) index = items.length - 1;
    const old = items[this.selected];
    if (old) old.setAttribute('aria-selected', 'false');
    this.selected = index;
    const li = items[index];
    if (li) {
      li.setAttribute('aria-selected', 'true');
      this.users.setAttribute('aria-activedescendant', li.id);
      li.scrollIntoView({ block: 'nearest' });
    } else {
      this.users.removeAttribute('aria-activedescendant');
    }
  }

  /**
   * One entry of the log: its time, then its lines; a text's continuation
   * lines (after each "|") are indented under it.
   * @param {any} e
   */
  entryElement(e) {
    const kind = String(e.kind);
    const div = make('div', `entry k-${kind}${e.own ? ' own' : ''}`);
    const at = new Date(Number(e.at) || Date.now());
    const time = /** @type {HTMLTimeElement} */ (make('time', 'at',
      at.toLocaleTimeString(this.lang, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })));
    time.dateTime = at.toISOString();
    time.title = at.toLocaleString(this.lang, { dateStyle: 'full', timeStyle: 'medium' });
    div.append(time);
    const lines = make('div', 'lines');
    div.append(lines);
    const from = () => make('b', 'from', shown(e.from));
    const other = () => make('b', 'from', shown(e.to));
    if (TEXT_KINDS.has(kind)) {
      const parts = shown(e.text).split('|');
      const tpl = kind === 'public' ? this.texts.tplPublic : this.texts.tplPrivate;
      const first = make('div', 'ln');
      fillInto(first, (tpl || '#: $').split('|')[0], { '#': from(), '$': parts[0] });
      lines.append(first);
      for (const part of parts.slice(1)) lines.append(make('div', 'ln cont', part));
      if (kind === 'private-out' && e.to) {
        div.insertBefore(make('span', 'to', `\u2192 ${shown(e.to)}`), lines);
      }
    } else if (EVENT_KINDS.has(kind)) {
      for (const piece of String(e.text).split('|')) {
        const ln = make('div', 'ln');
        fillInto(ln, piece, { '#': from(), '$': other() });
        lines.append(ln);
      }
    } else if (e.local) {
      const ln = make('div', 'ln');
      fillInto(ln, String(e.local), { '#': from() });
      lines.append(ln);
    } else if (e.from || e.to) {
      // A line of the program that names someone: the names go in whole
      // after the line is split.
      for (const piece of String(e.text).split('|')) {
        const ln = make('div', 'ln');
        fillInto(ln, piece, e.from ? { '#': from() } : { $: make('span', '', shown(e.to)) });
        lines.append(ln);
      }
    } else {
      for (const piece of shown(e.text).split('|')) lines.append(make('div', 'ln', piece));
    }
    return div;
  }

  /** Removes this visit's lines (the earlier ones and the marker stay). */
  clearSession() {
    if (this.marker) {
      while (this.marker.nextSibling) this.marker.nextSibling.remove();
    } else {
      this.log.replaceChildren();
    }
    this.shownLines = 0;
  }

  /** Shows where this visit starts, once, below whatever is shown. */
  startVisit() {
    if (this.marker) return;
    this.marker = make('div', 'marker', this.texts.sessionStart || '');
    this.marker.setAttribute('role', 'separator');
    this.log.prepend(this.marker);
  }

  /** Kept lines of earlier visits, above the marker. @param {any[]} entries */
  addEarlier(entries) {
    if (!this.marker || entries.length === 0) return;
    const fragment = document.createDocumentFragment();
    for (const e of entries) fragment.append(this.entryElement(e));
    this.marker.before(fragment);
    this.log.scrollTop = this.log.scrollHeight;
  }

  /** Found kept lines, newest first, in place of the log. @param {any[] | null} found */
  showResults(found) {
    const results = byId('results');
    results.hidden = found === null;
    this.log.hidden = found !== null;
    results.replaceChildren(...(found || []).map((e) => this.entryElement(e)));
  }

  /** @param {Array<import('./messages.js').Line | any>} entries */
  addEntries(entries) {
    if (entries.length === 0) return;
    const fragment = document.createDocumentFragment();
    for (const e of entries) {
      const div = this.entryElement(e);
      this.shownLines += div.querySelectorAll('.ln').length;
      fragment.append(div);
    }
    this.log.append(fragment);
    // The oldest of this visit go; earlier visits' lines are not counted.
    for (;;) {
      const oldest = this.marker ? this.marker.nextElementSibling : this.log.firstElementChild;
      if (this.shownLines <= this.maxLines || !oldest || !oldest.nextElementSibling) break;
      this.shownLines -= oldest.querySelectorAll('.ln').length;
      oldest.remove();
    }
    // The newest line in view, as the desktop log does.
    this.log.scrollTop = this.log.scrollHeight;
  }

  /** A line of the page itself (not kept by the gateway). @param {string} line */
  addLocalLine(line) {
    this.addEntries([{ kind: 'program', at: Date.now(), text: line }]);
  }

  drawCounter() {
    // Shown near the limit only: what is left, below zero when over.
    const left = this.limit - this.entry.value.length;
    const near = left < Math.min(1000, this.limit / 10);
    this.counter.hidden = !near;
    this.counter.classList.toggle('over', left < 0);
    if (near) this.counter.textContent = (this.texts.charsLeft || '#').replaceAll('#', String(left));
  }

  /** @param {boolean} open */
  setSocketOpen(open) {
    this.socketOpen = open;
    this.drawState();
  }

  drawState() {
    const connected = this.socketOpen && this.serverConnected;
    document.body.classList.toggle('offline', !connected);
    this.state.textContent = connected ? '' : (this.texts.notConnected || '');
  }

  drawTitle() {
    document.title = this.unread > 0 ? `(${this.unread}) ${this.captionText}` : this.captionText;
  }

  /** @param {number} n */
  setUnread(n) {
    this.unread = n;
    this.drawTitle();
  }

  /** @param {string} text */
  showNote(text) {
    this.note.textContent = text;
    this.note.hidden = false;
  }
}
