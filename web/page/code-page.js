// @ts-check
// The characters the chat can carry: those of the Windows-1252 code page.
// The gateway checks again; this only lets the page say so at once, without
// a round trip, and keep the text in the entry.

// Code points that Windows-1252 puts at bytes 0x80..0x9F (the five bytes it
// leaves undefined keep their own C1 code point).
const HIGH = new Set([
  0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
  0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
]);

/**
 * The first character of text that the chat cannot carry, or null.
 * @param {string} text
 * @returns {string | null}
 */
export function firstOutsideCodePage(text) {
  for (const ch of text) {
    const c = /** @type {number} */ (ch.codePointAt(0));
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || HIGH.has(c)) continue;
    return ch;
  }
  return null;
}
