// @ts-check
// The messages between the page and the gateway, as types the page is
// checked against (tsc --checkJs). The gateway's builders are WebView and
// WebSession (the table in docs/DESIGN.md); a change there changes these.
// Types only: nothing here runs in the browser.

/**
 * One log line with its facts.
 * @typedef {object} Line
 * @property {number} n       the line's number in its session (from 1)
 * @property {number} at      milliseconds since the epoch
 * @property {'public' | 'private-in' | 'private-out' | 'join' | 'leave' | 'drop' | 'rejoin' |
 *   'rename' | 'full' | 'server' | 'program'} kind
 * @property {string} [from]  texts: the sender; user events: the name ("#")
 * @property {string} [to]    private texts: the recipient; a rename: the new name ("$")
 * @property {string} text    texts: as received; user events: the template; else the line
 * @property {boolean} [own]  written by this user
 */

/**
 * Gateway to page: each message is an array of these.
 * @typedef {{t: 'hello', token: string, lang: string, resumed: boolean, maxLines: number,
 *     maxChars: number, server: string, high: string, name: string,
 *     texts: Record<string, string>}
 *   | {t: 'caption', text: string}
 *   | {t: 'status', connected: boolean}
 *   | {t: 'list', op: 'clear'}
 *   | {t: 'list', op: 'add' | 'remove', item: string}
 *   | {t: 'list', op: 'set', old: string, item: string}
 *   | ({t: 'line'} & Line)
 *   | {t: 'lines', reset?: boolean, add: Line[]}
 *   | {t: 'limit', chars: number}
 *   | {t: 'notice', kind: 'public' | 'private' | 'join', title: string, body: string}
 *   | {t: 'sent', id: number, ok: boolean, gone?: boolean}
 *   | {t: 'named', ok: boolean, name: string, reason?: string}} ToPage
 */

/**
 * Page to gateway: one object a message.
 * @typedef {{t: 'hello', token: string | null, lang: string, name: string | null}
 *   | {t: 'send', id: number, text: string, to?: string}
 *   | {t: 'name', name: string}
 *   | {t: 'visible', visible: boolean}} ToGateway
 */

export {};
