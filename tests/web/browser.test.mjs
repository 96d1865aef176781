// The page in a real browser against the real programs: two pages (German
// and English) and a desktop-like protocol peer in one chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  Msg, Peer, SHOTS, certificate, launchBrowser, pageHooks, startGateway, startServer, waitUntil,
} from './harness.mjs';

let server;
let web;
let browser;
let peer;
let dora; // German page
let eddy; // English page

async function openPage(locale, url = web.url, options = {}) {
  const context = await browser.newContext({ locale, ...options });
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.errors = [...(page.errors || []), e.message]; });
  await context.addInitScript(pageHooks);
  await page.goto(url);
  return page;
}

const logText = (page) => page.locator('#log').innerText();
const waitForLog = (page, line) =>
  page.waitForFunction((l) => [...document.querySelectorAll('#log div')]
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
  web = await startGateway(server.port);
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
  // Name, its button, the user list: Tab reaches each in turn.
  for (const id of ['name-set', 'users']) {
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
