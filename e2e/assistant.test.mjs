// The card editor's assistant in Chromium against the test host and a fake
// portal: the editor page alone may reach the portal, a streamed answer cut
// anywhere across chunks asks for the selected blocks and proposes an edit
// that is accepted into the file, a failed request shows the connection
// error, and HTML in what the service says never runs.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HOOK_MS, screenshot, watchPage, withHost } from './lib/host.mjs';
import { signIn, startPortal } from './lib/portal.mjs';

const CHAT = '/api/v1/editor/chat';
const PROVIDE = '/api/v1/editor/provide-document';
const FRONT = '---\ntype: procedure\nimportance: 0.8\n---\n';
const CARD = `${FRONT}# Wdrożenie w piątek\n\nPierwszy akapit.\n\nDrugi akapit.\n\nTrzeci akapit.\n\nCzwarty akapit.\n`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The version folder's name the editor uses: djb2 over UTF-16 units.
function djb2(name) {
  let h = 5381;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 33) + name.charCodeAt(i)) >>> 0;
  return h.toString(16);
}

const line = (type, data = {}) => `data: ${JSON.stringify({ type, data })}\n`;

// The stream in pieces of `size` bytes, so lines (and the Polish letters in
// them) are cut mid-way, each piece after a pause.
function chunked(text, size = 23, delayMs = 60) {
  const bytes = Buffer.from(text, 'utf8');
  const chunks = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push({ data: bytes.subarray(at, at + size), delayMs });
  return { contentType: 'text/event-stream', chunks };
}

async function until(check, what, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

describe('card editor assistant', () => {
  const opts = { env: {} };
  let portal;
  let syncDir;
  let cardPath;
  before(async () => {
    portal = await startPortal();
    opts.env.QVX_TEST_PORTAL_URL = portal.url;
  }, { timeout: HOOK_MS });
  opts.ready = async (host) => {
    syncDir = join(host.root, 'sync');
    const docs = join(syncDir, 'Zespół', 'Docs');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, '.config'), JSON.stringify({ callbackId: 'cb-docs' }));
    cardPath = join(docs, 'wdrozenie.md');
    writeFileSync(cardPath, CARD);
    await signIn(host, portal, { config: { sync_dir: syncDir } });
  };
  const { host, browser } = withHost(opts);
  after(async () => {
    await portal?.stop();
  }, { timeout: HOOK_MS });

  // Opens the card in the editor page and selects blocks 2 and 3.
  async function openCard() {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('editor.html'));
    await page.getByText('Wdrożenie w piątek', { exact: true }).first().click();
    await page.getByText('Drugi akapit.', { exact: true }).waitFor();
    return { page, problems };
  }

  async function selectBlocks(page) {
    await page.getByText('Drugi akapit.', { exact: true }).click();
    await page.keyboard.down('Shift');
    await page.getByText('Trzeci akapit.', { exact: true }).click();
    await page.keyboard.up('Shift');
    await page.getByTestId('assistant-selection').filter({ hasText: 'Zaznaczenie: bloki 2–3 (2 bloki)' }).waitFor();
  }

  async function ask(page, text) {
    await page.getByTestId('assistant-input').fill(text);
    await page.getByTestId('assistant-input').press('Enter');
  }

  it('lets the editor page alone connect to the portal', { timeout: 60_000 }, async () => {
    portal.on('POST', PROVIDE, { body: {} });
    const reach = (page) =>
      page.evaluate(async (url) => {
        try {
          const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer x' }, body: '{}' });
          return res.status;
        } catch (e) {
          return String(e);
        }
      }, `${portal.url}${PROVIDE}`);

    const editor = await browser.context.newPage();
    const editorProblems = watchPage(editor);
    await editor.goto(host.pageUrl('editor.html'));
    assert.equal(await reach(editor), 200);
    assert.deepEqual(editorProblems, []);

    portal.clear();
    const dashboard = await browser.context.newPage();
    const dashboardProblems = watchPage(dashboard);
    await dashboard.goto(host.pageUrl('dashboard.html'));
    assert.match(String(await reach(dashboard)), /TypeError/);
    assert.deepEqual(portal.hits('POST', PROVIDE), [], 'the dashboard reached the portal');
    assert.ok(dashboardProblems.some((p) => /Content Security Policy/.test(p)), dashboardProblems.join('\n'));
    await screenshot(editor, 'assistant-policy');
    await editor.close();
    await dashboard.close();
  });

  it('sends the selection, provides only those blocks and accepts the streamed proposal', { timeout: 90_000 }, async () => {
    portal.reset();
    portal.on('POST', PROVIDE, { body: {} });
    portal.on(
      'POST',
      CHAT,
      chunked(
        line('status', { status: 'Czytam dokument' }) +
          line('request_document', { conversation_id: 'srv-conv' }) +
          'keep-alive\n' +
          line('agent_message', { content: 'Skracam drugi akapit.' }) +
          line('edit_proposal', { edits: [{ blockIndex: 2, action: 'replace', newText: 'Drugi akapit, krócej.' }] }) +
          line('done'),
      ),
    );
    const { page, problems } = await openCard();
    await selectBlocks(page);
    await ask(page, 'Skróć drugi akapit');

    await page.getByTestId('assistant-message').filter({ hasText: 'Propozycja zmian jest w dokumencie' }).waitFor();
    const [chat] = portal.hits('POST', CHAT);
    assert.equal(chat.headers.authorization, 'Bearer e2e-token');
    const body = chat.json();
    assert.equal(body.message, 'Użytkownik zaznaczył fragment dokumentu (bloki 2–3). Edytuj TYLKO w ramach tego zaznaczenia.\n\nSkróć drugi akapit');
    assert.equal(body.collection_id, 'cb-docs');
    assert.equal(body.model_tier, 'medium');
    assert.deepEqual(body.messages, [{ role: 'user', content: body.message }]);
    const provided = await until(() => portal.hits('POST', PROVIDE)[0], 'provide-document');
    assert.deepEqual(provided.json(), {
      conversation_id: 'srv-conv',
      blocks: [
        { index: 2, text: 'Drugi akapit.' },
        { index: 3, text: 'Trzeci akapit.' },
      ],
    });
    await screenshot(page, 'assistant-proposal');

    await page.getByTestId('assistant-accept').click();
    const written = await until(() => {
      const t = readFileSync(cardPath, 'utf8');
      return t.includes('Drugi akapit, krócej.') && t;
    }, 'the accepted edit in the file');
    assert.ok(written.startsWith(FRONT), written);
    assert.ok(!written.includes('Drugi akapit.\n'), written);
    const entries = join(syncDir, 'Zespół', 'Docs', '.editor', 'history', djb2('wdrozenie.md'), 'entries.json');
    await until(() => existsSync(entries) && JSON.parse(readFileSync(entries, 'utf8')).entries.some((e) => e.label === 'Edycja AI przyjęta'), 'the accepted version');
    await page.getByTestId('assistant-accept').waitFor({ state: 'detached' });
    await screenshot(page, 'assistant-accepted');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the connection error on a failed request', { timeout: 60_000 }, async () => {
    portal.reset();
    portal.on('POST', CHAT, { status: 500, body: 'boom' });
    const { page, problems } = await openCard();
    await ask(page, 'Cokolwiek');
    await page.getByTestId('assistant-message').filter({ hasText: 'Błąd połączenia: HTTP 500: Internal Server Error' }).waitFor();
    await screenshot(page, 'assistant-error');
    // The failed request itself is the one console line the page may show.
    assert.deepEqual(problems.filter((p) => !p.includes('500')), []);
    await page.close();
  });

  it('shows HTML in an assistant message as text and runs none of it', { timeout: 60_000 }, async () => {
    portal.reset();
    const hostile = '**Uwaga** <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    portal.on('POST', CHAT, chunked(line('agent_message', { content: hostile }) + line('done')));
    const { page, problems } = await openCard();
    await ask(page, 'Co tu jest?');
    const message = page.getByTestId('assistant-message').filter({ hasText: 'Uwaga' });
    await message.waitFor();
    await sleep(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await message.locator('img, script').count(), 0);
    assert.match(await message.innerText(), /<img src=x onerror="window.__pwned=1">/);
    await screenshot(page, 'assistant-hostile');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
