// The team-sync loop in the browser: a burst of "files-changed" from the
// back end leads to one sync pass, 4 s after the last event of the burst.
// The page runs on Playwright's clock so the test controls those seconds;
// the host's vemble_sync is answered in the page's network layer, which
// counts the calls.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { until, watchPage, withHost } from './lib/host.mjs';

const realWait = (ms) => new Promise((r) => setTimeout(r, ms));

describe('team sync after file changes', () => {
  const emit = async (event) => {
    const res = await fetch(`${host.base}/test/emit`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
      body: JSON.stringify({ event }),
    });
    assert.equal(res.status, 200);
  };

  const { host, browser } = withHost({
    prepare: (host) => {
      // Alpha (from the host) is live; an archived project is never synced.
      mkdirSync(join(host.workspace, 'Old'));
      writeFileSync(join(host.workspace, 'Old', '_project.md'), '---\nstatus: archived\n---\n# Old\n');
    },
    workspace: true,
    ready: async (host) => {
      const config = await host.invoke('get_config');
      assert.ok(config.ok);
      assert.deepEqual(await host.invoke('save_config', { config: { ...config.value, vemble_sync_enabled: true } }), { ok: true, value: null });
    },
  });

  it('calls vemble_sync once, 4 s after the last of a burst', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const synced = [];
    await page.route('**/invoke/vemble_sync', async (route) => {
      synced.push(JSON.parse(route.request().postData() ?? '{}').project);
      await route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: true, value: { uploaded: 0, downloaded: 0, deleted: 0, conflicts: 0, errors: [] } }),
      });
    });
    let refreshes = 0;
    page.on('request', (r) => {
      if (r.url().includes('/invoke/get_workspace')) refreshes++;
    });

    await page.clock.install();
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-project-Alpha').waitFor();
    // The pass at start, for the live project only.
    await until(() => synced.length === 1, 'the start pass');
    assert.deepEqual(synced, [join(host.workspace, 'Alpha')]);
    await page.clock.pauseAt(Date.now() + 1000);

    // Five changes a second apart: each one restarts the wait.
    for (let i = 0; i < 5; i++) {
      const seen = refreshes;
      await emit('files-changed');
      await until(() => refreshes > seen, 'the page to hear the event');
      if (i < 4) await page.clock.runFor(1000);
    }
    assert.equal(synced.length, 1, 'nothing during the burst');

    await page.clock.runFor(3900);
    await realWait(300);
    assert.equal(synced.length, 1, 'not before 4 s have passed');

    await page.clock.runFor(200);
    await until(() => synced.length === 2, 'the pass after the burst');
    await realWait(300);
    assert.deepEqual(synced, [join(host.workspace, 'Alpha'), join(host.workspace, 'Alpha')]);

    assert.deepEqual(problems, []);
    await page.close();
  });
});
