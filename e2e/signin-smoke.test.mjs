// Signing in and out in the real desktop program under Xvfb, against a
// stand-in portal on loopback (the test build's plain-http loopback entry):
// the login page has a form that sets a session cookie and redirects, the
// desktop-token route checks that cookie and the device body, and the
// revocation and "me" routes check the bearer.
//
// Driven like the shell's smoke test: the test build's control protocol on
// standard input, every process in one group killed at the end.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, artifacts, eventually, until } from './lib/host.mjs';
import { Program, bridge, environment, missing, writeSettings } from './lib/desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The stand-in portal. Tokens are handed out in turn; every request is kept.
function startPortal() {
  const seen = [];
  let issued = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const path = req.url.split('?')[0];
      const html = (s) => res.writeHead(200, { 'Content-Type': 'text/html' }).end(`<!doctype html><html><body>${s}</body></html>`);
      if (path === '/api/status') return res.writeHead(404, { 'Content-Type': 'application/json' }).end('{}');
      const signedIn = /(^|; )portal_session=s3cret(;|$)/.test(req.headers.cookie ?? '');
      // Like a real portal: a browser still signed in skips the form.
      if ((path === '/login' || req.url === '/?auth=login') && signedIn) return res.writeHead(302, { Location: '/dashboard' }).end();
      if (path === '/login' || req.url === '/?auth=login')
        return html('<form method="post" action="/session"><input name="email"><input name="password" type="password"><button id="go">Sign in</button></form>');
      if (path === '/session' && req.method === 'POST')
        return res.writeHead(302, { 'Set-Cookie': 'portal_session=s3cret; Path=/; HttpOnly', Location: '/dashboard' }).end();
      if (path === '/dashboard') return html('<h1>Portal dashboard</h1>');
      if (path === '/api/v1/auth/desktop-token' && req.method === 'POST') {
        let device = null;
        try {
          device = JSON.parse(body);
        } catch {
          // refused below
        }
        const fine = /(^|; )portal_session=s3cret(;|$)/.test(req.headers.cookie ?? '') && device?.appVersion === '0.1.0' && typeof device?.deviceLabel === 'string';
        if (!fine) return res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"error":"no session"}');
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ token: `desk-tok-${++issued}` }));
      }
      if (path === '/api/v1/auth/desktop-token' && req.method === 'DELETE') return res.writeHead(204).end();
      if (path === '/api/v1/vemblespace/me') {
        if (!/^Bearer desk-tok-\d+$/.test(req.headers.authorization ?? '')) return res.writeHead(401).end();
        return res
          .writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ user: { id: 7, email: 'ann@example.com', name: 'Ann' }, currentTeamId: 3, teams: [{ id: 3, name: 'Team', slug: 'team' }] }));
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

describe('signing in and out under Xvfb', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root, env, app, portal, config;
  // The token's fall-back file: the test's session bus has no keyring.
  const tokenFile = () => join(config, 'token');
  const identityFile = () => join(config, 'identity.json');
  const mcpFile = () => join(config, 'mcp', 'quorvance.json');
  const tokenHits = (method) => portal.seen.filter((h) => h.url === '/api/v1/auth/desktop-token' && h.method === method);
  const readToken = () => (existsSync(tokenFile()) ? readFileSync(tokenFile(), 'utf8') : null);

  before(async () => {
    portal = await startPortal();
    root = mkdtempSync(join(tmpdir(), 'qvx-signin-'));
    env = environment(root, portal.url);
    config = join(env.XDG_CONFIG_HOME, 'app.quorvance.desktop');
    const ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    writeSettings(env, ws);
    app = new Program(env);
    await app.until('dashboard', 'return typeof window.__qvxDeliver', (v) => v === 'function');
    await app.call(
      'dashboard',
      'window.__auth = []; const prev = window.__qvxDeliver; window.__qvxDeliver = (e) => { if (e.event.startsWith("auth-")) window.__auth.push(e.event); if (prev) prev(e); }; return 1',
    );
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
    portal?.server.closeAllConnections();
    portal?.server.close();
  }, { timeout: HOOK_MS });

  it('opens the portal login page, which cannot reach the program', { timeout: 30_000 }, async () => {
    assert.deepEqual(await app.call('dashboard', bridge('open_login')), { ok: true, value: null });
    await app.until('login', 'return [location.href, document.readyState]', (v) => v[0].startsWith(portal.url) && v[1] === 'complete');
    assert.equal(await app.call('login', 'return typeof window.webkit'), 'undefined');
    // Neither the bridge nor the program's own pages answer it.
    const reached = await app.call(
      'login',
      'try { await window.webkit.messageHandlers.qvx.postMessage({ name: "store_token", args: { token: "evil" } }); return "bridge" } catch (e) {} try { await fetch("qvx://app/dashboard.html"); return "scheme" } catch (e) { return "none" }',
    );
    assert.equal(reached, 'none');
    await sleep(500);
    assert.equal(readToken(), null);
  });

  it('leaves the user signed out when the login window is closed', { timeout: 30_000 }, async () => {
    await app.request('close login');
    await until(async () => (await app.request('visible login')) === false, 'the login window hidden', 30_000);
    await sleep(2500); // a few polls of the watcher
    assert.equal(readToken(), null);
    assert.equal(tokenHits('POST').length, 0);
    assert.match(await app.logSoon(/\[login-detect\] Error getting URL/), /\[login-detect\] Error getting URL/);
  });

  it('signs in through the form: token stored, main window back, identity refreshed', { timeout: 30_000 }, async () => {
    await app.request('close main');
    assert.deepEqual(await app.call('dashboard', bridge('open_login')), { ok: true, value: null });
    await app.until('login', 'return [location.href, !!document.getElementById("go")]', (v) => v[1]);
    await app.call(
      'login',
      'document.querySelector("[name=email]").value = "ann@example.com"; document.querySelector("[name=password]").value = "pw"; setTimeout(() => document.getElementById("go").click(), 0); return 1',
    );
    // The watcher of the closed window gave way to this one: one exchange.
    const token = await until(() => readToken(), 'the token stored', 30_000);
    assert.equal(token, 'desk-tok-1');
    assert.equal(tokenHits('POST').length, 1);
    const post = tokenHits('POST').at(-1);
    assert.match(post.headers.cookie, /portal_session=s3cret/);
    assert.equal(post.headers.authorization, undefined);
    assert.equal(JSON.parse(post.body).appVersion, '0.1.0');
    await until(async () => (await app.call('dashboard', 'return window.__auth')).includes('auth-success'), 'auth-success in the page', 30_000);
    await until(async () => (await app.request('visible main')) === true, 'the main window shown', 30_000);
    await eventually(() => assert.rejects(app.call('login', 'return 1'), /no web view login/));
    const identity = await until(() => existsSync(identityFile()) && JSON.parse(readFileSync(identityFile(), 'utf8')), 'the identity file', 30_000);
    assert.equal(identity.email, 'ann@example.com');
    assert.match(await app.logSoon(/Token stored!/), /\[login-detect\] Token stored! Emitting auth-success/);
    assert.ok(!app.stderr.includes('s3cret') && !app.stderr.includes(token), 'neither cookie nor token in the log');
    mkdirSync(artifacts, { recursive: true });
    await app.request(`snapshot dashboard ${join(artifacts, 'signin-after.png')}`);
  });

  it('disconnects: revoked with the bearer, token and identity gone, the page told', { timeout: 30_000 }, async () => {
    const token = readToken();
    assert.deepEqual(await app.call('dashboard', bridge('disconnect')), { ok: true, value: null });
    await until(() => tokenHits('DELETE').find((h) => h.headers.authorization === `Bearer ${token}`), 'the revocation with the bearer', 30_000);
    await eventually(() => assert.equal(readToken(), null));
    await eventually(() => assert.equal(existsSync(identityFile()), false));
    await until(async () => (await app.call('dashboard', 'return window.__auth')).includes('auth-changed'), 'auth-changed in the page', 30_000);
    assert.equal(await app.request('visible main'), true);
  });

  it('trades the session on demand without handing the token to the page', { timeout: 30_000 }, async () => {
    assert.deepEqual(await app.call('dashboard', bridge('acquire_desktop_token')), { ok: true, value: null });
    assert.match(readToken(), /^desk-tok-\d+$/);
  });

  it('connecting again signs the old session out before the portal sees it', { timeout: 60_000 }, async () => {
    const old = readToken();
    assert.deepEqual(await app.call('dashboard', bridge('open_login')), { ok: true, value: null });
    await app.until('login', 'return [location.href, !!document.getElementById("go")]', (v) => v[1]);
    await until(() => tokenHits('DELETE').find((h) => h.headers.authorization === `Bearer ${old}`), 'the old session revoked', 30_000);
    await sleep(2500);
    assert.equal(readToken(), null);
    // Signing in again in the same window works as the first time.
    await app.call('login', 'setTimeout(() => document.getElementById("go").click(), 0); return 1');
    assert.match(await until(() => readToken(), 'the new token', 30_000), /^desk-tok-\d+$/);
    assert.notEqual(readToken(), old);
    await until(async () => (await app.request('visible main')) === true, 'the main window shown', 30_000);
  });

  it('logs out to a fresh login window', { timeout: 60_000 }, async () => {
    const token = readToken();
    mkdirSync(join(config, 'mcp'), { recursive: true });
    writeFileSync(mcpFile(), '{}');
    // The main window goes away with its page: the message is posted after
    // the call has answered, or WebKit may tear the page down mid-answer.
    await app.call('dashboard', 'setTimeout(() => window.webkit.messageHandlers.qvx.postMessage({ name: "logout", args: {} }), 0); return 1');
    await until(() => tokenHits('DELETE').find((h) => h.headers.authorization === `Bearer ${token}`), 'the revocation with the bearer', 30_000);
    const left = () => ({ token: readToken() !== null, mcp: existsSync(mcpFile()), identity: existsSync(identityFile()) });
    await eventually(() => assert.deepEqual(left(), { token: false, mcp: false, identity: false }, 'what logging out left behind'), 30_000);
    const page = await app.until('login', 'return [location.href, document.readyState]', (v) => v[0].startsWith(portal.url) && v[1] === 'complete');
    // The portal's session went before the window opened, so it asks again
    // instead of signing the old account straight back in.
    assert.match(page[0], /\/(login|\?auth=login)$/);
    await sleep(2500);
    assert.equal(readToken(), null);
    await assert.rejects(app.call('dashboard', 'return 1'), /no web view dashboard/);
    assert.match(await app.logSoon(/\[logout\] Main window destroyed/), /\[logout\] Main window destroyed/);
  });
});
