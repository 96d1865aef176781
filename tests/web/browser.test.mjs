// The page in a real browser against the real programs: two pages (German
// and English) and a desktop-like protocol peer in one chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  AXE_SCRIPT, Msg, Peer, SHOTS, certificate, launchBrowser, pageHooks, startGateway, startServer,
  waitUntil,
} from './harness.mjs';

let server;
let web;
let browser;
let peer;
let dora; // German page
let eddy; // English page

async function openPage(locale, url = web.url, options = {}, beforeGoto = async () => {}) {
  const context = await browser.newContext({ locale, ...options });
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.errors = [...(page.errors || []), e.message]; });
  await context.addInitScript(pageHooks);
  await beforeGoto(page);
  await page.goto(url);
  return page;
}

const logText = (page) => page.locator('#log').innerText();
// A shown line of the log (a text's first line, a continuation, a
// program line), as its words read.
const waitForLog = (page, line) =>
  page.waitForFunction((l) => [...document.querySelectorAll('#log .ln')]
    .some((d) => d.textContent === l), line);
const statusText = (page) => page.locator('#status').innerText();

async function say(page, text) {
  await page.locator('#entry').fill(text);
  await page.locator('#entry').press('Enter');
}

async function rename(page, name) {
  await page.locator('#name').fill(name);
  await page.locator('#name-set').click();
}

before(async () => {
  server = await startServer();
  // Every page of this file comes from 127.0.0.1, and a closed page's
  // session stays a minute for it to come back: more than the default share
  // of one address.
  web = await startGateway(server.port, ['--sessions-per-address', '64']);
  browser = await launchBrowser();
  peer = await new Peer(server.port).join('Peer');
  dora = await openPage('de-DE');
  eddy = await openPage('en-US');
  await dora.waitForFunction(() => document.title.includes('verbunden'));
  await eddy.waitForFunction(() => document.title.includes('connected'));
  await rename(dora, 'Dora');
  await rename(eddy, 'Eddy');
  await dora.waitForFunction(() => document.title === 'Palaverix (Dora, verbunden)');
  await eddy.waitForFunction(() => document.title === 'Palaverix (Eddy, connected)');
});

after(async () => {
  await browser?.close();
  peer?.close();
  await web?.stop();
  await server?.stop();
});

test('pages in both editions and a peer exchange public and private texts', async () => {
  // Each page lists the others; names come from renames the server announced.
  await dora.getByRole('option', { name: 'Eddy' }).waitFor();
  await eddy.getByRole('option', { name: 'Dora' }).waitFor();
  assert.deepEqual(await dora.getByRole('option').allInnerTexts(), ['<Alle>', 'Peer', 'Eddy']);
  assert.deepEqual(await eddy.getByRole('option').allInnerTexts(), ['<all users>', 'Peer', 'Dora']);

  await say(dora, 'Grüße äöü€');
  const pub = await peer.take((f) => f.code === Msg.Public, 'the public text');
  assert.deepEqual([pub.f1, pub.f2], ['Dora', 'Grüße äöü€']);
  await waitForLog(eddy, ' Dora:  Grüße äöü€');
  await waitForLog(dora, ' Dora:  Grüße äöü€');
  assert.equal(await dora.locator('#entry').inputValue(), '');

  await eddy.getByRole('option', { name: 'Dora' }).click();
  await say(eddy, 'nur für dich äöü€');
  await waitForLog(dora, '(Eddy:) nur für dich äöü€');
  await waitForLog(eddy, '(Eddy): nur für dich äöü€');

  peer.send(Msg.Public, 'Hallo äöü€');
  await waitForLog(dora, ' Peer:  Hallo äöü€');
  await waitForLog(eddy, ' Peer:  Hallo äöü€');
  peer.send(Msg.Private, 'Eddy', 'privat äöü€');
  await waitForLog(eddy, '(Peer): privat äöü€');

  await dora.getByRole('option', { name: 'Peer' }).click();
  await say(dora, 'an Peer äöü€');
  const priv = await peer.take((f) => f.code === Msg.Private && f.f1 === 'Dora', 'the private text');
  assert.equal(priv.f2, 'an Peer äöü€');
  assert.equal(await logText(eddy).then((t) => t.includes('an Peer')), false);
});

test('rename shows in every user list', async () => {
  await rename(eddy, 'Edgar');
  await dora.getByRole('option', { name: 'Edgar' }).waitFor();
  await waitForLog(dora, 'Eddy nennt sich jetzt Edgar.');
  const renamed = await peer.take((f) => f.code === Msg.Renamed, 'the rename');
  assert.deepEqual([renamed.f1, renamed.f2], ['Eddy', 'Edgar']);
  await rename(eddy, 'Eddy');
  await dora.getByRole('option', { name: 'Eddy' }).waitFor();
  await peer.take((f) => f.code === Msg.Renamed && f.f2 === 'Eddy', 'the rename back');
});

test('a text with an emoji is refused in the log and stays in the entry', async () => {
  await dora.getByRole('option', { name: '<Alle>' }).click();
  peer.frames = [];
  await say(dora, 'hi 😀');
  await waitForLog(dora, 'Text nicht gesendet: das Zeichen „😀“ lässt sich nicht übertragen.');
  assert.equal(await dora.locator('#entry').inputValue(), 'hi 😀');
  assert.equal(await peer.expectNothingMore(), null);
  await dora.locator('#entry').fill('');
});

test('markup from peers and pages shows literally and makes no element', async () => {
  const attack = '<img src=x onerror="window.__pwned=1">';
  peer.send(Msg.Public, attack);
  await waitForLog(dora, ` Peer:  ${attack}`);
  await eddy.getByRole('option', { name: '<all users>' }).click();
  await say(eddy, attack);
  await waitForLog(dora, ` Eddy:  ${attack}`);
  for (const page of [dora, eddy]) {
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  }
});

test('keyboard alone picks a recipient and sends', async () => {
  await dora.locator('#name').focus();
  const focused = () => dora.evaluate(() => document.activeElement && document.activeElement.id);
  // Name, its button, the search, the keep switch, the user list: Tab
  // reaches each in turn.
  for (const id of ['name-set', 'search', 'keep', 'users']) {
    await dora.keyboard.press('Tab');
    if (await focused() !== id) await dora.keyboard.press('Tab'); // past a shown notice button
    assert.equal(await focused(), id);
  }
  await dora.keyboard.press('Home');
  await dora.keyboard.press('ArrowDown');
  assert.equal(await dora.locator('[aria-selected="true"]').innerText(), 'Peer');
  await dora.keyboard.press('Tab');
  await dora.keyboard.press('Tab');
  assert.equal(await focused(), 'entry');
  await dora.keyboard.type('per Tastatur');
  await dora.keyboard.press('Enter');
  const priv = await peer.take((f) => f.code === Msg.Private, 'the private text');
  assert.equal(priv.f2, 'per Tastatur');
  // Every control has a name a screen reader can say.
  for (const [role, name] of [['textbox', 'Nachricht'], ['textbox', 'Benutzername'],
    ['button', 'Senden'], ['button', 'Übernehmen'], ['listbox', 'Benutzer'], ['log', 'Verlauf']]) {
    assert.equal(await dora.getByRole(role, { name, exact: true }).count(), 1, `${role} ${name}`);
  }
  assert.equal(await dora.getByRole('status').count(), 1);
});

test('a hidden page counts unread texts in its title and notifies', async () => {
  const context = eddy.context();
  await context.grantPermissions(['notifications'], { origin: new URL(web.url).origin });
  await eddy.evaluate(() => window.__setHidden(true));
  peer.send(Msg.Public, 'while you were away');
  peer.send(Msg.Private, 'Eddy', 'just for you|second line');
  await eddy.waitForFunction(() => document.title === '(2) Palaverix (Eddy, connected)');
  const shown = await eddy.evaluate(() => window.__notifications);
  assert.deepEqual(shown, [{ title: 'Peer', body: 'while you were away' },
    { title: 'Peer (private)', body: 'just for you' }]);
  await eddy.evaluate(() => window.__setHidden(false));
  await eddy.waitForFunction(() => document.title === 'Palaverix (Eddy, connected)');
});

test('a reload resumes the session: no leave or join, log and name kept', async () => {
  peer.frames = [];
  await dora.reload();
  await dora.waitForFunction(() => document.title === 'Palaverix (Dora, verbunden)');
  await waitForLog(dora, ' Dora:  Grüße äöü€');
  assert.equal(await dora.locator('#name').inputValue(), 'Dora');
  assert.equal(await peer.expectNothingMore(), null);
  await say(dora, 'wieder da');
  await waitForLog(eddy, ' Dora:  wieder da');
});

test('a server restart shows in the status and the page reconnects', async () => {
  const port = server.port;
  await server.stop();
  await dora.waitForFunction(() => document.querySelector('#state').textContent !== '');
  assert.match(await statusText(dora), /Sie sind im Moment nicht verbunden/);
  await waitForLog(dora, 'Verbindung wurde getrennt.');
  server = await startServer(port);
  await dora.waitForFunction(() => document.title === 'Palaverix (Dora, verbunden)');
  assert.equal(await dora.locator('#state').innerText(), '');
  peer = await new Peer(server.port).join('Peer');
  await dora.getByRole('option', { name: 'Peer' }).waitFor();
});

test('screenshots at phone and desktop size', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  await dora.setViewportSize({ width: 390, height: 844 });
  const noSideways = await dora.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.equal(noSideways, true);
  await dora.screenshot({ path: path.join(SHOTS, 'phone.png') });
  await dora.setViewportSize({ width: 1280, height: 800 });
  await dora.screenshot({ path: path.join(SHOTS, 'desktop.png') });
  for (const page of [dora, eddy]) assert.deepEqual(page.errors || [], []);
});

test('the 257th user gets the server-full text', async () => {
  const full = await startServer();
  const gateway = await startGateway(full.port);
  const peers = [];
  try {
    for (let i = 0; i < 256; ++i) peers.push(new Peer(full.port));
    await Promise.all(peers.map((p) => p.take((f) => f.code === Msg.UserList, 'a greeting')));
    const late = await openPage('de-DE', gateway.url);
    await waitForLog(late, 'Server voll (256 Benutzer)');
    await waitForLog(late, 'Bitte später nochmal versuchen.');
    await late.context().close();
  } finally {
    peers.forEach((p) => p.close());
    await gateway.stop();
    await full.stop();
  }
});

test('a page refused a session says why and tries no more', async () => {
  const tight = await startGateway(server.port, ['--sessions-per-address', '1']);
  try {
    const first = await openPage('en-US', tight.url);
    await first.waitForFunction(() => document.title.includes('connected'));
    const context = await browser.newContext({ locale: 'de-DE' });
    const second = await context.newPage();
    second.on('pageerror', (e) => { second.errors = [...(second.errors || []), e.message]; });
    let sockets = 0;
    second.on('websocket', () => { sockets += 1; });
    await context.addInitScript(pageHooks);
    await second.goto(tight.url);
    await second.getByRole('note').waitFor();
    assert.match(await second.getByRole('note').innerText(),
      /Kein Chat für diese Seite: von dieser Adresse sind schon so viele Chatseiten offen/);
    // Far longer than the page's first retry would wait.
    await second.waitForTimeout(4000);
    assert.equal(sockets, 1);
    fs.mkdirSync(SHOTS, { recursive: true });
    await second.screenshot({ path: path.join(SHOTS, 'refused.png') });
    assert.deepEqual(second.errors || [], []);
    await tight.said(/refused a session for 127\.0\.0\.1: it holds 1 sessions/, 'the report');
    await context.close();
    await first.context().close();
  } finally {
    await tight.stop();
  }
});

test('plain http on a network name says once that notifications need https', async () => {
  const named = await startGateway(server.port, ['--name', 'chat.palaverix.test']);
  const lan = await launchBrowser([`--host-resolver-rules=MAP chat.palaverix.test 127.0.0.1`]);
  try {
    const context = await lan.newContext({ locale: 'de-DE' });
    const page = await context.newPage();
    await page.goto(`http://chat.palaverix.test:${named.port}/`);
    await page.waitForFunction(() => document.title.includes('verbunden'));
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.match(await page.getByRole('note').innerText(), /Benachrichtigungen brauchen HTTPS/);
    await page.reload();
    await page.waitForFunction(() => document.title.includes('verbunden'));
    assert.equal(await page.getByRole('note').isHidden(), true);
  } finally {
    await lan.close();
    await named.stop();
  }
});

test('https with a certificate serves the page and its socket', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'palaverix-tls-'));
  const { cert, key } = certificate(dir);
  const secure = await startGateway(server.port, ['--cert', cert, '--key', key]);
  try {
    assert.match(secure.url, /^https:\/\/127\.0\.0\.1:\d+\/$/);
    const page = await openPage('en-US', secure.url, { ignoreHTTPSErrors: true });
    await page.waitForFunction(() => document.title.includes('connected'));
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.equal(await page.getByRole('note').isHidden(), true);
    await page.context().close();
  } finally {
    await secure.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Refused options are a table of the C++ tests (PalvoWebOptions).
test('a chat server that is not there is reported once, not per attempt', async () => {
  const lonely = await startGateway(1);
  const page = await openPage('en-US', lonely.url);
  await lonely.said(/cannot reach the chat server 127\.0\.0\.1:1: /, 'the report');
  await page.context().close();
  await lonely.stop();
  assert.equal(lonely.err.match(/cannot reach/g).length, 1);
});

// ---- names, recipients, lines, layout, accessibility -----------------------

/**
 * A page whose incoming messages the test can hold back, as a slow phone
 * or a busy network would: while held, what the gateway sends waits.
 */
async function openHeldPage(locale) {
  const gate = { hold: false, queue: [] };
  const page = await openPage(locale, web.url, {}, async (p) => {
    await p.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => server.send(m));
      server.onMessage((m) => { if (gate.hold) gate.queue.push(m); else ws.send(m); });
      gate.release = () => { gate.hold = false; gate.queue.splice(0).forEach((m) => ws.send(m)); };
    });
  });
  page.gate = gate;
  return page;
}

const heldHas = (page, pred) => waitUntil(
  () => page.gate.queue.some((m) => JSON.parse(m).some(pred)), 'a held message');

test('a private text goes to the chosen name, never to who took its place', async () => {
  const [bert, cleo, dag] = [await new Peer(server.port).join('Bert'),
    await new Peer(server.port).join('Cleo'), await new Peer(server.port).join('Dag')];
  const anna = await openHeldPage('en-US');
  try {
    await anna.getByRole('option', { name: 'Dag' }).waitFor();
    await anna.getByRole('option', { name: 'Cleo' }).click();
    // Bert, above Cleo in the list, leaves while the page hears nothing.
    anna.gate.hold = true;
    bert.close();
    await heldHas(anna, (op) => op.t === 'list' && op.op === 'remove' && op.item === 'Bert');
    assert.equal(await anna.getByRole('option', { name: 'Bert' }).count(), 1);
    cleo.frames = [];
    dag.frames = [];
    await say(anna, 'for Cleo only');
    const got = await cleo.take((f) => f.code === Msg.Private, 'the text at Cleo');
    assert.equal(got.f2, 'for Cleo only');
    assert.equal(await dag.expectNothingMore(), null);
    anna.gate.release();

    // Now Cleo herself leaves while the page still shows her: refused
    // visibly, the text stays in the entry.
    anna.gate.hold = true;
    cleo.close();
    await heldHas(anna, (op) => op.t === 'list' && op.op === 'remove' && op.item === 'Cleo');
    await say(anna, 'are you there?');
    await heldHas(anna, (op) => op.t === 'sent' && op.ok === false && op.gone === true);
    await dag.take((f) => f.code === Msg.Disconnected && f.f1 === 'Cleo', 'Cleo leaving');
    assert.equal(await dag.expectNothingMore(), null);
    anna.gate.release();
    await waitForLog(anna, 'Text not sent: Cleo is no longer here.');
    assert.equal(await anna.locator('#entry').inputValue(), 'are you there?');
    // The choice went to everybody, and the page said so.
    await waitForLog(anna, 'Cleo has left: your texts go to everybody now.');
    assert.equal(await anna.locator('[aria-selected="true"]').innerText(), '<all users>');
    assert.deepEqual(anna.errors || [], []);
  } finally {
    [bert, cleo, dag].forEach((p) => p.close());
    await anna.context().close();
  }
});

test('a pasted text longer than the limit is kept whole and refused on Enter', async () => {
  const page = await openPage('en-US');
  try {
    await page.waitForFunction(() => document.title.includes('connected'));
    const entry = page.locator('#entry');
    await entry.focus();
    await page.keyboard.insertText('x'.repeat(70000));
    assert.equal((await entry.inputValue()).length, 70000);
    assert.equal(await entry.evaluate((e) => e.maxLength), -1);
    // The counter shows what is left: below zero.
    assert.equal(await page.locator('#counter').innerText(), '-4483 characters left');
    peer.frames = [];
    await page.keyboard.press('Enter');
    await waitForLog(page, 'Text not sent: 65517 characters at most');
    assert.equal((await entry.inputValue()).length, 70000);
    assert.equal(await peer.expectNothingMore(), null);
    // Exactly at the limit it goes out whole.
    await entry.fill('');
    await page.keyboard.insertText('y'.repeat(65517));
    assert.equal(await page.locator('#counter').innerText(), '0 characters left');
    await page.keyboard.press('Enter');
    const sent = await peer.take((f) => f.code === Msg.Public && f.f2.startsWith('y'), 'the long text');
    assert.equal(sent.f2.length, 65517);
    await page.waitForFunction(() => document.querySelector('#entry').value === '');
    assert.equal(await page.locator('#counter').isHidden(), true);
  } finally {
    await page.context().close();
  }
});

test('names against the rule or in use are refused with the reason, never remembered', async () => {
  const page = await openPage('en-US');
  try {
    await page.waitForFunction(() => document.title.includes('connected'));
    const caption = await page.locator('#caption').innerText();
    const cases = [
      ['Jürgen', 'Name not changed: The character "ü" cannot be used: only letters without accents, digits, punctuation.'],
      ['x'.repeat(17), 'Name not changed: At most 16 characters.'],
      [' Ann', 'Name not changed: No space at the start or end.'],
      // Peer is in the chat: the server says nothing, the page says why.
      ['Peer', 'The server did not take the name "Peer"; it may be in use.'],
    ];
    for (const [name, reason] of cases) {
      await rename(page, name);
      await page.waitForFunction((r) => document.querySelector('#name-note').textContent === r,
        reason, { timeout: 10000 });
      await waitForLog(page, reason);
      assert.equal(await page.locator('#name').inputValue(), name, 'what was typed stays');
      assert.equal(await page.evaluate(() => localStorage.getItem('palaverix.name')), null);
      assert.equal(await page.locator('#caption').innerText(), caption);
    }
    // The reason is what a screen reader says of the field.
    assert.match(await page.locator('#name').evaluate((e) => e.getAttribute('aria-describedby')),
      /name-note/);
    await rename(page, 'Fine-Name');
    await page.waitForFunction(() => document.title === 'Palaverix (Fine-Name, connected)');
    assert.equal(await page.evaluate(() => localStorage.getItem('palaverix.name')), 'Fine-Name');
    assert.equal(await page.locator('#name-note').innerText(), '');
  } finally {
    await page.context().close();
  }
});

test('a first visit asks for a name with its rule; a later visit uses the remembered one', async () => {
  const page = await openPage('de-DE');
  try {
    await page.waitForFunction(() => document.title.includes('verbunden'));
    await page.waitForFunction(() => document.activeElement?.id === 'name');
    assert.match(await page.locator('#name-rule').innerText(), /1 bis 16 Zeichen/);
    assert.equal(await page.locator('#name-rule').isVisible(), true);
    await rename(page, 'Erstbesuch');
    await page.waitForFunction(() => document.title === 'Palaverix (Erstbesuch, verbunden)');
    assert.equal(await page.locator('#name-rule').isVisible(), false);
  } finally {
    await page.context().close();
  }
  // A later visit (its first session long gone): in under the kept name.
  const later = await openPage('de-DE', web.url, {}, async (p) => {
    await p.addInitScript(() => {
      if (!localStorage.getItem('palaverix.name')) localStorage.setItem('palaverix.name', 'Wieder');
    });
  });
  try {
    await later.waitForFunction(() => document.title === 'Palaverix (Wieder, verbunden)');
    assert.notEqual(await later.evaluate(() => document.activeElement?.id), 'name');
    assert.equal(await later.locator('#name-rule').isVisible(), false);
    assert.equal(await later.locator('#name').inputValue(), 'Wieder');
  } finally {
    await later.context().close();
  }
});

test('lines carry time, sender and kind; a "|" never forges a line of the program', async () => {
  const forger = await new Peer(server.port).join('a|Disconnected|');
  try {
    await eddy.getByRole('option', { name: 'a|Disconnected|' }).waitFor();
    const programLines = () => eddy.locator('#log .entry.k-program .ln').allTextContents();
    const before = await programLines();
    forger.send(Msg.Public, 'x|Disconnected|');
    await eddy.waitForFunction(() => [...document.querySelectorAll('#log .entry.k-public')]
      .some((e) => e.querySelector('.from')?.textContent === 'a|Disconnected|'));
    const entry = eddy.locator('#log .entry.k-public').last();
    // The name is whole, the text's pieces are continuation lines of it.
    assert.equal(await entry.locator('.from').innerText(), 'a|Disconnected|');
    assert.deepEqual(await entry.locator('.ln').allTextContents(),
      [' a|Disconnected|:  x', 'Disconnected', '']);
    assert.equal(await entry.locator('.ln.cont').count(), 2);
    // Its rename (it joined as "#n"): both names whole on one line.
    const renamed = eddy.locator('#log .entry.k-rename').last();
    assert.equal(await renamed.locator('.from').last().innerText(), 'a|Disconnected|');
    assert.equal(await renamed.locator('.ln').count(), 1);
    // Nothing the peer sent became a line of the program.
    assert.deepEqual(await programLines(), before);

    // The time as HH:MM, the full date on hover.
    const time = entry.locator('time');
    assert.match(await time.innerText(), /^\d\d:\d\d$/);
    assert.match(await time.getAttribute('title'), /\d{4}/);
    assert.ok(!Number.isNaN(Date.parse(await time.getAttribute('datetime'))));

    // One's own texts and private texts are marked.
    await eddy.getByRole('option', { name: '<all users>' }).click();
    await say(eddy, 'mine');
    await waitForLog(eddy, ' Eddy:  mine');
    assert.equal(await eddy.locator('#log .entry.own').last().locator('.ln').first().innerText(),
      ' Eddy:  mine');
    forger.send(Msg.Private, 'Eddy', 'psst');
    await waitForLog(eddy, '(a|Disconnected|): psst');
    assert.equal(await eddy.locator('#log .entry.k-private-in').count() > 0, true);
    await eddy.getByRole('option', { name: 'a|Disconnected|' }).click();
    await say(eddy, 'back at you');
    await waitForLog(eddy, '(Eddy): back at you');
    const out = eddy.locator('#log .entry.k-private-out.own', { hasText: 'back at you' });
    assert.equal(await out.locator('.to').innerText(), '\u2192 a|Disconnected|');
    // New lines go into the log's polite live region.
    assert.equal(await eddy.locator('#log').getAttribute('aria-live'), 'polite');
    assert.equal(await out.locator('.ln').first().innerText(), '(Eddy): back at you');
    assert.equal(await out.evaluate((e) => e.closest('[aria-live="polite"]')?.getAttribute('role')),
      'log');
  } finally {
    forger.close();
    await eddy.getByRole('option', { name: '<all users>' }).click();
  }
});

test('on a phone the user list is a drawer behind a button that counts users', async () => {
  const page = await openPage('en-US', web.url, { viewport: { width: 390, height: 844 } });
  try {
    await page.waitForFunction(() => document.title.includes('connected'));
    const toggle = page.locator('#users-toggle');
    const dora = page.getByRole('option', { name: 'Dora', includeHidden: true });
    await dora.waitFor({ state: 'attached' });
    const users = await page.evaluate(() => document.querySelectorAll('#users li').length - 1);
    assert.equal(await toggle.innerText(), `Users (${users})`);
    assert.equal(await page.locator('#users').isVisible(), false);
    // The log gets the width of the screen.
    const logWidth = await page.locator('#log').evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(logWidth > 390 * 0.9, `log ${logWidth} px wide`);
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#users').isVisible(), true);
    await page.getByRole('option', { name: 'Dora' }).click();
    assert.equal(await page.locator('#users').isVisible(), false);
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    // By keyboard: open, Escape closes and gives the focus back.
    await toggle.focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'users');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'users-toggle');
    assert.equal(await page.locator('#users').isVisible(), false);
    // At desktop width there is no drawer.
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await toggle.isVisible(), false);
    assert.equal(await page.locator('#users').isVisible(), true);
  } finally {
    await page.context().close();
  }
});

test('axe finds nothing at desktop and phone size, light and dark, in both languages', async () => {
  for (const locale of ['de-DE', 'en-US']) {
    // The page's policy allows no inline script; axe comes in as one.
    const page = await openPage(locale, web.url, { bypassCSP: true });
    try {
      await page.waitForFunction(() => document.title.includes('erbunden') ||
        document.title.includes('onnected'));
      await page.getByRole('option').nth(1).waitFor();
      await page.addScriptTag({ path: AXE_SCRIPT });
      for (const width of [1280, 390]) {
        for (const colorScheme of ['light', 'dark']) {
          await page.setViewportSize({ width, height: 800 });
          await page.emulateMedia({ colorScheme });
          const violations = await page.evaluate(async () => (await window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa',
              'best-practice'] },
          })).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
          assert.deepEqual(violations, [], `${locale} ${width} px ${colorScheme}`);
        }
      }
      // The drawer's list is a landmark where it shows.
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.equal(await page.locator('h1').count(), 1);
      for (const role of ['banner', 'complementary', 'main', 'form']) {
        assert.equal(await page.getByRole(role).count(), 1, role);
      }
    } finally {
      await page.context().close();
    }
  }
});

test('a new tab shows earlier lines and finds them; the switch clears them', async () => {
  const first = await openPage('en-US');
  const context = first.context();
  try {
    await first.waitForFunction(() => document.title.includes('connected'));
    peer.send(Msg.Public, 'Grüße aus Köln');
    await waitForLog(first, ' Peer:  Grüße aus Köln');
    // A reload resumes the session: its lines are kept once, not twice.
    await first.reload();
    await waitForLog(first, ' Peer:  Grüße aus Köln');

    const later = await context.newPage();
    const sent = [];
    later.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(JSON.parse(f.payload).t)));
    await later.goto(web.url);
    await later.waitForFunction(() => document.title.includes('connected'));
    // Above the marker, before anything of this visit.
    await later.waitForFunction(() => {
      const marker = document.querySelector('#log .marker');
      const line = [...document.querySelectorAll('#log .ln')]
        .find((l) => l.textContent === ' Peer:  Grüße aus Köln');
      return marker && line && (line.compareDocumentPosition(marker) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    assert.equal(await later.locator('#log .marker').innerText(), 'Earlier visits above, this one below');
    // Found by words, ignoring case and accents.
    await later.getByRole('searchbox').fill('gruße KÖLN');
    await later.locator('#results .ln').first().waitFor();
    assert.deepEqual(await later.locator('#results .ln').allTextContents(), [' Peer:  Grüße aus Köln']);
    assert.equal(await later.locator('#log').isHidden(), true);
    await later.getByRole('searchbox').fill('');
    await later.locator('#log').waitFor();
    // Nothing of it went to the gateway.
    assert.deepEqual([...new Set(sent)].filter((t) => !['hello', 'visible'].includes(t)), []);

    // Off: cleared from the device and from the screen.
    await later.locator('#keep').uncheck();
    assert.equal(await later.locator('#log .marker').count(), 0);
    assert.equal(await later.evaluate(() => localStorage.getItem('palaverix.keep')), 'off');
    const third = await context.newPage();
    await third.goto(web.url);
    await third.waitForFunction(() => document.title.includes('connected'));
    await later.locator('#keep').check();
    await third.getByRole('searchbox').fill('Köln');
    await third.waitForTimeout(500);
    assert.equal(await third.locator('#results .ln').count(), 0);
    assert.equal(await third.locator('#log .marker').count(), 0);
  } finally {
    await context.close();
  }
});

test('kept lines are bounded by age and count, the oldest dropped first', async () => {
  // Keeping off: the page's own lines stay out of the count.
  const page = await openPage('en-US', web.url, {}, async (p) => {
    await p.addInitScript(() => localStorage.setItem('palaverix.keep', 'off'));
  });
  try {
    await page.waitForFunction(() => document.title.includes('connected'));
    const left = await page.evaluate(async () => {
      const { LineStore, MAX_AGE_MS } = await import('/line-store.js');
      const store = new LineStore('bounds test');
      const now = Date.now();
      const day = 24 * 3600 * 1000;
      const line = (n, at) => ({ n, at, kind: 'public', from: 'Otto', text: `line ${n}` });
      await store.put('old', [line(1, now - MAX_AGE_MS - day), line(2, now - MAX_AGE_MS + day)]);
      await store.put('new', [3, 4, 5, 6].map((n) => line(n, now - (10 - n) * 1000)));
      const texts = async () => (await store.search('line', 100)).map((l) => l.text).sort();
      await store.prune(now, 6);
      const afterAge = await texts();
      await store.prune(now, 3);
      return [afterAge, await texts()];
    });
    // Past 90 days goes however few lines there are; beyond the cap the
    // oldest go first.
    assert.deepEqual(left[0], ['line 2', 'line 3', 'line 4', 'line 5', 'line 6']);
    assert.deepEqual(left[1], ['line 4', 'line 5', 'line 6']);
  } finally {
    await page.context().close();
  }
});

test('screenshots at 1280 and 390 px, light and dark', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [who, page] of [['de', dora], ['en', eddy]]) {
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      for (const [width, height] of [[1280, 800], [390, 844]]) {
        await page.setViewportSize({ width, height });
        await page.screenshot({ path: path.join(SHOTS, `page-${who}-${width}-${colorScheme}.png`) });
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(page.errors || [], []);
  }
});
