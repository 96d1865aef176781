// @ts-check
// The lines the page shows, kept in this browser's IndexedDB so a new tab
// or a later visit shows them again. Per gateway and chat server; bounded
// by age and count, oldest first; nothing of it goes to the gateway.

const DB_NAME = 'palaverix';
const STORE = 'lines';
export const MAX_AGE_MS = 90 * 24 * 3600 * 1000;
export const MAX_LINES = 100000;

/** Words as the desktop history compares them: case and accents ignored. @param {string} s */
export function fold(s) {
  return s.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
}

/** @template T @param {IDBRequest<T>} request @returns {Promise<T>} */
function done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** @returns {Promise<IDBDatabase>} */
function openDatabase() {
  const request = indexedDB.open(DB_NAME, 1);
  request.onupgradeneeded = () => {
    const store = request.result.createObjectStore(STORE, { keyPath: 'id' });
    store.createIndex('scopeAt', ['scope', 'at']);
    store.createIndex('at', 'at');
  };
  return done(request);
}

export class LineStore {
  /** @param {string} scope the gateway and the chat server */
  constructor(scope) {
    this.scope = scope;
    /** @type {Promise<IDBDatabase> | null} */
    this.db = null;
    this.added = 0;
  }

  database() {
    if (!this.db) this.db = openDatabase();
    return this.db;
  }

  /** @param {IDBTransactionMode} mode */
  async store(mode) {
    return (await this.database()).transaction(STORE, mode).objectStore(STORE);
  }

  /**
   * Keeps lines of the session token; a line replayed on a resume has the
   * same number and replaces itself.
   * @param {string} token @param {any[]} lines
   */
  async put(token, lines) {
    if (lines.length === 0) return;
    const store = await this.store('readwrite');
    for (const l of lines) {
      store.put({ id: `${this.scope}|${token}|${l.n}`, scope: this.scope, token, n: Number(l.n),
        at: Number(l.at), kind: l.kind, from: l.from, to: l.to, text: l.text, own: l.own === true });
    }
    await new Promise((resolve) => { store.transaction.oncomplete = resolve; store.transaction.onerror = resolve; });
    this.added += lines.length;
    if (this.added >= 1000) {
      this.added = 0;
      await this.prune();
    }
  }

  /**
   * The newest lines of other sessions, oldest first, at most limit.
   * @param {string} token @param {number} limit @returns {Promise<any[]>}
   */
  async earlier(token, limit) {
    return (await this.newest((l) => l.token !== token, limit)).reverse();
  }

  /**
   * Lines holding every word of query, newest first, at most limit.
   * @param {string} query @param {number} limit @returns {Promise<any[]>}
   */
  async search(query, limit) {
    const words = fold(query).split(/\s+/).filter(Boolean);
    if (words.length === 0) return [];
    return this.newest((l) => {
      const haystack = fold(`${l.from ?? ''} ${l.to ?? ''} ${l.text ?? ''}`);
      return words.every((w) => haystack.includes(w));
    }, limit);
  }

  /**
   * This scope's lines that pass keep, newest first, at most limit.
   * @param {(line: any) => boolean} keep @param {number} limit @returns {Promise<any[]>}
   */
  async newest(keep, limit) {
    const store = await this.store('readonly');
    const range = IDBKeyRange.bound([this.scope, -Infinity], [this.scope, Infinity]);
    /** @type {any[]} */
    const found = [];
    return new Promise((resolve, reject) => {
      const request = store.index('scopeAt').openCursor(range, 'prev');
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor || found.length >= limit) { resolve(found); return; }
        if (keep(cursor.value)) found.push(cursor.value);
        cursor.continue();
      };
    });
  }

  /** Drops lines older than 90 days, then the oldest beyond 100,000. */
  async prune(now = Date.now(), maxLines = MAX_LINES) {
    const store = await this.store('readwrite');
    const total = await done(store.count());
    let extra = total - maxLines;
    await new Promise((resolve, reject) => {
      // Oldest first: what is too old goes, then what is too many.
      const request = store.index('at').openCursor();
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) { resolve(undefined); return; }
        const tooOld = cursor.value.at < now - MAX_AGE_MS;
        if (!tooOld && extra <= 0) { resolve(undefined); return; }
        cursor.delete();
        extra -= 1;
        cursor.continue();
      };
    });
  }

  /** Everything kept, for every gateway and server: the off switch. */
  async clear() {
    const store = await this.store('readwrite');
    await done(store.clear());
  }
}
