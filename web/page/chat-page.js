// @ts-check
// Draws what the gateway sends: the view of the client logic that runs
// there. Every string from the network is put in as text (textContent),
// never as markup.

/** @param {string} id */
function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el;
}

export class ChatPage {
  constructor() {
    this.caption = byId('caption');
    this.state = byId('state');
    this.users = byId('users');
    this.log = byId('log');
    this.entry = /** @type {HTMLInputElement} */ (byId('entry'));
    this.name = /** @type {HTMLInputElement} */ (byId('name'));
    this.note = byId('note');
    /** @type {Record<string, string>} */
    this.texts = {};
    this.maxLines = 1023;
    this.selected = -1;
    this.serverConnected = false;
    this.socketOpen = false;
    this.captionText = 'Palaverix';
    this.unread = 0;
  }

  /** @param {Record<string, string>} texts */
  setTexts(texts) {
    this.texts = texts;
    byId('name-label').textContent = texts.name;
    byId('name-set').textContent = texts.setName;
    byId('send').textContent = texts.send;
    this.entry.setAttribute('aria-label', texts.message);
    this.entry.placeholder = texts.message;
    this.users.setAttribute('aria-label', texts.users);
    this.log.setAttribute('aria-label', texts.log);
    byId('notify-enable').textContent = texts.notifyEnable;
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
      case 'log':
        if (op.reset) this.log.replaceChildren();
        this.dropLines(Number(op.drop) || 0);
        this.addLines(op.add || []);
        break;
      case 'limit':
        this.entry.maxLength = Number(op.chars);
        if (this.texts.entryLimit) this.entry.title = this.texts.entryLimit.replaceAll('#', String(op.chars));
        break;
      default:
        break;
    }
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
        const index = Number(op.index);
        if (index < 0 || index >= items.length) break;
        items[index].remove();
        this.numberOptions();
        // The selection stays on the same user, as in a list box.
        if (this.selected === index) this.select(-1);
        else if (this.selected > index) this.select(this.selected - 1);
        break;
      }
      case 'set': {
        const index = Number(op.index);
        if (index >= 0 && index < items.length) items[index].textContent = String(op.item);
        break;
      }
      default:
        break;
    }
  }

  numberOptions() {
    Array.from(this.users.children).forEach((li, i) => { li.id = `user-${i}`; });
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

  /** @param {number} n */
  dropLines(n) {
    for (let i = 0; i < n && this.log.firstChild; ++i) this.log.firstChild.remove();
  }

  /** @param {string[]} lines */
  addLines(lines) {
    if (lines.length === 0) return;
    const fragment = document.createDocumentFragment();
    for (const line of lines) {
      const div = document.createElement('div');
      div.textContent = String(line);
      fragment.append(div);
    }
    this.log.append(fragment);
    const extra = this.log.children.length - this.maxLines;
    if (extra > 0) this.dropLines(extra);
    // The newest line in view, as the desktop log does.
    this.log.scrollTop = this.log.scrollHeight;
  }

  /** A line of the page itself (not kept by the gateway). @param {string} line */
  addLocalLine(line) {
    this.addLines([line]);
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
