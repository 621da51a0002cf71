// The card editor's assistant in Chromium against the test host and a fake
// portal: the editor page alone may reach the portal, a streamed answer cut
// anywhere across chunks asks for the selected blocks and proposes an edit
// that is accepted into the file, a failed request shows the connection
// error, and HTML in what the service says never runs.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, HOOK_MS, repo, screenshot, startBrowser, until, watchPage, withHost } from './lib/host.mjs';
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

// An answer that asks for the document, says a little and proposes to
// replace block 2 with `newText`, cut into pieces of 17 bytes.
function scriptProposal(portal, newText) {
  portal.reset();
  portal.on('POST', PROVIDE, { body: {} });
  portal.on(
    'POST',
    CHAT,
    chunked(
      line('status', { status: 'Czytam dokument' }) +
        line('request_document', { conversation_id: 'srv-conv' }) +
        'keep-alive\n' +
        line('agent_message', { content: 'Skracam drugi akapit — zażółć.' }) +
        line('edit_proposal', { edits: [{ blockIndex: 2, action: 'replace', newText }] }) +
        line('done'),
      17,
      80,
    ),
  );
}

async function ask(page, text) {
  await page.getByTestId('assistant-input').fill(text);
  await page.getByTestId('assistant-input').press('Enter');
}


// The panel alone, bundled as it is and mounted in a page of a made-up
// origin with a fake back end and a fake editor, so the stream, the portal
// calls and the rendering run in Chromium without the editor page.
const HARNESS = `
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { MantineProvider } from '@mantine/core';
import { setTransport } from './src/bridge';
import { createTranslator, I18nProvider, setActiveTranslator } from './src/i18n';
import pl from './locales/pl.json';
import { AssistantPanel } from './src/editor/assistant/AssistantPanel';

window.mountPanel = (portalUrl, range) => {
  const answers = {
    get_token: { ok: true, value: 'tok-h' },
    get_config: { ok: true, value: { dashboard_url: portalUrl } },
    write_local_file: { ok: true, value: null },
  };
  setTransport({
    kind: 'test',
    call: async (name) => answers[name] ?? { ok: false, error: 'No such file or directory' },
    connect: async () => {},
  });
  const translator = createTranslator('pl', pl);
  setActiveTranslator(translator);
  const blocks = ['# Tytuł', 'Pierwszy', 'Drugi', 'Trzeci', 'Czwarty'];
  window.__applied = [];
  const ops = {
    documentText: (r) => blocks.map((text, index) => ({ index, text })).filter((b) => !r || (b.index >= r.startBlock && b.index <= r.endBlock)),
    selectedRange: () => range,
    clearSelection: () => {},
    applyProposal: async (edits) => { window.__applied.push(edits); },
    acceptProposal: async () => {},
    rejectProposal: async () => {},
  };
  const collection = { name: 'Docs', path: '/sync/T/Docs', callbackId: 'cb-docs', files: [] };
  createRoot(document.getElementById('root')).render(
    createElement(MantineProvider, null,
      createElement(I18nProvider, { translator },
        createElement(AssistantPanel, { filePath: '/sync/T/Docs/karta.md', collection, proposalPending: false, ops }))),
  );
};
`;

describe('assistant panel in Chromium', () => {
  let portal;
  let browser;
  let server;
  let origin;
  before(async () => {
    const { build } = createRequire(join(repo, 'ui', 'package.json'))('esbuild');
    const out = await build({
      stdin: { contents: HARNESS, resolveDir: join(repo, 'ui'), sourcefile: 'harness.tsx', loader: 'tsx' },
      bundle: true,
      format: 'iife',
      jsx: 'automatic',
      write: false,
      logLevel: 'silent',
      define: { 'process.env.NODE_ENV': '"production"' },
      nodePaths: [join(repo, 'ui', 'node_modules')],
      // The harness hands the panel the whole dictionary, so the page build's
      // per-screen text parts are not needed: an empty table stands in.
      plugins: [{
        name: 'no-text-parts',
        setup(b) {
          b.onResolve({ filter: /^virtual:qvx-texts$/ }, (a) => ({ path: a.path, namespace: 'texts' }));
          b.onLoad({ filter: /.*/, namespace: 'texts' }, () => ({
            contents: 'export const textParts = []; export const textLoaders = { pl: {}, en: {} };',
            loader: 'js',
          }));
        },
      }],
    });
    const bundle = out.outputFiles[0].text;
    // Served from loopback like the test host's pages, at another port than
    // the portal's, so the panel's calls are cross-origin as in the program.
    server = createServer((req, res) => {
      const js = req.url === '/panel.js';
      res.writeHead(200, { 'Content-Type': js ? 'text/javascript' : 'text/html' });
      res.end(js ? bundle : '<!doctype html><meta charset="utf-8"><div id="root" style="height:600px;width:380px"></div><script src="/panel.js"></script>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${server.address().port}`;
    portal = await startPortal();
    browser = await startBrowser();
  }, { timeout: HOOK_MS });
  after(async () => {
    await browser?.stop();
    await portal?.stop();
    server?.closeAllConnections();
    await new Promise((r) => (server ? server.close(r) : r()));
  }, { timeout: HOOK_MS });

  async function mount(range = null) {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(`${origin}/`);
    await page.evaluate(([url, r]) => window.mountPanel(url, r), [portal.url, range]);
    await page.getByTestId('assistant-input').waitFor();
    return { page, problems };
  }

  it('reads a stream cut mid-line, provides only the selected blocks and hands over the proposal', { timeout: 60_000 }, async () => {
    scriptProposal(portal, 'Krócej.');
    const { page, problems } = await mount({ startBlock: 2, endBlock: 3, blockCount: 2 });
    await page.getByTestId('assistant-selection').filter({ hasText: 'Zaznaczenie: bloki 2–3 (2 bloki)' }).waitFor();
    await ask(page, 'Skróć');
    await page.getByTestId('assistant-message').filter({ hasText: 'Propozycja zmian jest w dokumencie' }).waitFor();

    const [chat] = portal.hits('POST', CHAT);
    assert.equal(chat.headers.authorization, 'Bearer tok-h');
    assert.equal(chat.headers.origin, origin);
    const body = chat.json();
    assert.equal(body.message, 'Użytkownik zaznaczył fragment dokumentu (bloki 2–3). Edytuj TYLKO w ramach tego zaznaczenia.\n\nSkróć');
    assert.match(body.conversation_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await eventually(() =>
      assert.deepEqual(portal.hits('POST', PROVIDE).map((h) => h.json()), [
        { conversation_id: 'srv-conv', blocks: [{ index: 2, text: 'Drugi' }, { index: 3, text: 'Trzeci' }] },
      ]),
    );
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.__applied), [[{ blockIndex: 2, action: 'replace', newText: 'Krócej.' }]]));
    // The status goes with the stream's last line, after the proposal.
    await eventually(async () => assert.equal(await page.getByTestId('assistant-status').count(), 0));
    await screenshot(page, 'assistant-panel-stream');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('stops on Escape with the partial answer kept, and shows the connection error on 500', { timeout: 60_000 }, async () => {
    portal.reset();
    const slow = chunked(line('agent_message', { content: 'Częściowa odpowiedź' }), 64, 0);
    slow.chunks.push({ data: line('agent_message', { content: ' i reszta' }), delayMs: 20_000 });
    portal.on('POST', CHAT, [slow, { status: 500, body: 'boom' }]);
    const { page, problems } = await mount();
    await ask(page, 'Pierwsze');
    await page.getByTestId('assistant-message').filter({ hasText: 'Częściowa odpowiedź' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('assistant-stop').waitFor({ state: 'detached' });
    assert.doesNotMatch(await page.getByTestId('assistant-messages').innerText(), /i reszta/);

    await ask(page, 'Drugie');
    await page.getByTestId('assistant-message').filter({ hasText: 'Błąd połączenia: HTTP 500: Internal Server Error' }).waitFor();
    // The cancelled answer never reached the history.
    assert.deepEqual(portal.hits('POST', CHAT)[1].json().messages, [
      { role: 'user', content: 'Pierwsze' },
      { role: 'user', content: 'Drugie' },
    ]);
    await screenshot(page, 'assistant-panel-error');
    // The browser reports the failed answer itself on the console.
    assert.deepEqual(problems.filter((p) => !/500|ERR_ABORTED|aborted/i.test(p)), []);
    await page.close();
  });

  it('shows HTML in what the service says as text and runs none of it', { timeout: 60_000 }, async () => {
    portal.reset();
    // Polish letters cut across chunks must come out whole.
    const hostile = '**Uwaga** zażółć gęślą jaźń <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> <a href="javascript:window.__pwned=3">x</a>';
    portal.on('POST', CHAT, chunked(line('agent_message', { content: hostile }) + line('done'), 7, 20));
    const { page, problems } = await mount();
    await ask(page, 'Co tu jest?');
    const message = page.getByTestId('assistant-message').filter({ hasText: 'Uwaga' });
    await message.waitFor();
    await sleep(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await message.locator('img, script, a[href^="javascript"]').count(), 0);
    assert.equal(await message.locator('strong').innerText(), 'Uwaga');
    assert.match(await message.innerText(), /zażółć gęślą jaźń/);
    assert.match(await message.innerText(), /<img src=x onerror="window.__pwned=1"><script>window.__pwned=2<\/script>/);
    await screenshot(page, 'assistant-panel-hostile');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// With the card editor page: these need its file panel and document.
describe('card editor assistant', () => {
  const opts = { env: {}, workspace: true };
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

  // Opens the card, as the fixture wrote it (an earlier test may have
  // accepted an edit), in the editor page.
  async function openCard() {
    writeFileSync(cardPath, CARD);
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
    // The browser's report of the refusal may come after the call's end.
    await eventually(() => assert.ok(dashboardProblems.some((p) => /Content Security Policy/.test(p)), dashboardProblems.join('\n')));
    await screenshot(editor, 'assistant-policy');
    await editor.close();
    await dashboard.close();
  });

  it('sends the selection, provides only those blocks and accepts the streamed proposal', { timeout: 90_000 }, async () => {
    scriptProposal(portal, 'Drugi akapit, krócej.');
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
    // Polish letters cut across chunks must come out whole.
    const hostile = '**Uwaga** zażółć gęślą jaźń <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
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
