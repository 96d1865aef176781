// @ts-check
// The characters the chat can carry: those of the Windows-1252 code page.
// The gateway checks again; this only lets the page say so at once, without
// a round trip, and keep the text in the entry.

// What Windows-1252 puts at bytes 0x80..0x9F comes from the gateway's own
// table (hello's "high"), so there is one table; until it came, only the
// bytes that are the same in Latin-1 count.
/** @type {Set<number>} */
let high = new Set();

/** @param {string} characters the 32 characters of bytes 0x80..0x9F */
export function setHighCharacters(characters) {
  high = new Set(Array.from(characters, (c) => /** @type {number} */ (c.codePointAt(0))));
}

/**
 * The first character of text that the chat cannot carry, or null.
 * @param {string} text
 * @returns {string | null}
 */
export function firstOutsideCodePage(text) {
  for (const ch of text) {
    const c = /** @type {number} */ (ch.codePointAt(0));
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || high.has(c)) continue;
    return ch;
  }
  return null;
}
