// The real desktop program under Xvfb: the tray's settings entry shows the
// sync-settings window with the fake portal's collections.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, artifacts, eventually } from './lib/host.mjs';
import { Program, environment, invoke, missing, writeSettings } from './lib/desktop.mjs';
import { IDENTITY, startPortal } from './lib/portal.mjs';
import { scriptKnowledge } from './lib/knowledge.mjs';

describe('sync-settings window in the desktop program', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let app;
  let portal;

  before(async () => {
    portal = await startPortal();
    scriptKnowledge(portal);
    root = mkdtempSync(join(tmpdir(), 'qvx-syncwin-'));
    const env = environment(root, portal.url);
    const ws = join(root, 'workspace');
    mkdirSync(ws, { recursive: true });
    writeSettings(env, ws);
    // Signed in before the start, as a finished sign-in leaves it.
    const stored = spawnSync(invoke, ['store_token', JSON.stringify({ token: 'e2e-token' })], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(stored.status, 0, stored.stderr);
    const config = join(env.XDG_CONFIG_HOME, 'app.quorvance.desktop');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'identity.json'), JSON.stringify(IDENTITY));
    app = new Program(env);
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
    await portal?.stop();
  }, { timeout: HOOK_MS });

  it('shows the collections of the portal after "menu settings"', { timeout: 90_000 }, async () => {
    // The main window's page is up before the tray entry is used.
    await app.until('dashboard', 'return document.readyState', (v) => v === 'complete');
    await app.request('menu settings');
    assert.ok(await app.visibleSoon('settings', true), 'the settings window is shown');
    const rows = await app.until(
      'settings',
      'return [...document.querySelectorAll("[role=checkbox]")].map((b) => b.textContent)',
      (v) => Array.isArray(v) && v.length === 3,
    );
    assert.deepEqual(rows, ['Docs4 karty', 'Archive1 karta', 'Empty0 kart']);
    await eventually(async () =>
      assert.deepEqual(await app.call('settings', 'return [...document.querySelectorAll(".sw-team-name")].map((e) => e.textContent)'), ['Zespół', 'Idle']),
    );
    assert.ok(portal.hits('GET', '/api/v1/sync/manifest').length > 0);

    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, 'syncwin-desktop.png');
    rmSync(file, { force: true });
    await app.request(`snapshot settings ${file}`);
    assert.deepEqual([...readFileSync(file).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  });
});
