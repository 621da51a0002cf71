// The test host itself: it serves exactly the built files, refuses requests
// without the token, and answers commands as the page expects.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HOOK_MS, buildDir, startHost } from './lib/host.mjs';

function builtFiles(dir, root = dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? builtFiles(p, root) : [relative(root, p)];
  });
}

const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8' };

describe('qvx-webhost', () => {
  let host;
  before(async () => (host = await startHost()), { timeout: HOOK_MS });
  after(async () => host?.stop(), { timeout: HOOK_MS });

  it('serves every built file byte for byte with its type', { timeout: 30_000 }, async () => {
    const dist = join(buildDir, 'pages');
    const files = builtFiles(dist);
    for (const page of ['dashboard.html', 'editor.html', 'index.html', 'sidebar.html']) assert.ok(files.includes(page), page);
    for (const f of files) {
      const res = await fetch(`${host.base}/${f}`, { headers: { 'X-Qvx-Token': host.token } });
      assert.equal(res.status, 200, f);
      const ext = f.split('.').pop();
      if (TYPES[ext]) assert.equal(res.headers.get('content-type'), TYPES[ext], f);
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), readFileSync(join(dist, f)), f);
    }
  });

  it('puts the content-security policy on every page and runs no inline script', { timeout: 30_000 }, async () => {
    for (const page of ['dashboard.html', 'editor.html', 'index.html', 'sidebar.html']) {
      const html = await (await fetch(host.pageUrl(page))).text();
      const csp = /<meta http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)?.[1] ?? '';
      assert.match(csp, /script-src 'self'(;|$)/, page);
      assert.match(csp, /object-src 'none'/, page);
      // Only the card editor connects beyond its own origin (its assistant
      // calls the portal); no page loads anything from elsewhere.
      const connect = csp.split(/;\s*/).find((d) => d.startsWith('connect-src ')) ?? '';
      const rest = csp.split(/;\s*/).filter((d) => d !== connect).join('; ');
      assert.doesNotMatch(rest, /unsafe-eval|script-src[^;]*unsafe-inline|https?:/, page);
      if (page === 'editor.html') assert.match(connect, /^connect-src 'self' https:\/\/portal\.quorvance\.com .*http:\/\/127\.0\.0\.1:\*$/, page);
      else assert.equal(connect, "connect-src 'self'", page);
      for (const tag of html.match(/<script\b[^>]*>/g) ?? []) assert.match(tag, /\ssrc="\.\//, `${page}: ${tag}`);
    }
  });

  it('refuses requests without the right token', { timeout: 30_000 }, async () => {
    const cases = [
      [`${host.base}/dashboard.html`, {}],
      [`${host.base}/dashboard.html?token=wrong`, {}],
      [`${host.base}/events`, {}],
      [`${host.base}/invoke/get_config`, { method: 'POST', body: '{}' }],
      [`${host.base}/invoke/get_config`, { method: 'POST', body: '{}', headers: { 'X-Qvx-Token': `${host.token}x` } }],
      [`${host.base}/test/pick`, { method: 'POST', body: '{"path":null}' }],
    ];
    for (const [url, init] of cases) assert.equal((await fetch(url, init)).status, 403, `${init.method ?? 'GET'} ${url}`);
  });

  it('keeps the token of a page load as a cookie for its assets', { timeout: 30_000 }, async () => {
    const res = await fetch(host.pageUrl('dashboard.html'));
    const cookie = res.headers.get('set-cookie') ?? '';
    assert.match(cookie, /^qvx_token=[0-9a-f]+; Path=\/; HttpOnly; SameSite=Strict$/);
    const asset = /src="\.\/(assets\/dashboard-[^"]+\.js)"/.exec(await res.text())[1];
    const again = await fetch(`${host.base}/${asset}`, { headers: { Cookie: cookie.split(';')[0] } });
    assert.equal(again.status, 200);
  });

  it('answers commands through the real dispatcher', { timeout: 30_000 }, async () => {
    assert.deepEqual(await host.invoke('get_workspace'), { ok: true, value: null });
    assert.deepEqual(await host.invoke('Get_config'), { ok: false, error: 'Command Get_config not found' });
    assert.deepEqual(await host.invoke('open_url'), { ok: false, error: 'command open_url missing required key url' });
    assert.deepEqual(await host.invoke('set_workspace', { path: host.workspace }), { ok: true, value: null });
    assert.deepEqual(await host.invoke('get_workspace'), { ok: true, value: host.workspace });
    const bad = await fetch(`${host.base}/invoke/get_config`, { method: 'POST', body: '{', headers: { 'X-Qvx-Token': host.token } });
    assert.equal(bad.status, 400);
    const missing = await fetch(`${host.base}/nope.js`, { headers: { 'X-Qvx-Token': host.token } });
    assert.equal(missing.status, 404);
  });

  it('answers the folder picker with what the test set', { timeout: 30_000 }, async () => {
    const pick = (path) =>
      fetch(`${host.base}/test/pick`, { method: 'POST', headers: { 'X-Qvx-Token': host.token }, body: JSON.stringify({ path }) });
    assert.deepEqual(await host.invoke('pick_folder'), { ok: true, value: null });
    assert.equal((await pick(join(host.workspace, 'Alpha'))).status, 200);
    assert.deepEqual(await host.invoke('pick_folder'), { ok: true, value: join(host.workspace, 'Alpha') });
    assert.equal((await pick(null)).status, 200);
    assert.deepEqual(await host.invoke('pick_folder'), { ok: true, value: null });
  });
});
