// The judging service on the fake portal (e2e/lib/portal.mjs), for the
// browser tests of the pages that ask it (the Edit screen's margin, the
// note routing, the Today pick, the session panel's fact scores):
//
//   GET  /api/v1/decisions   {enabled, region, dailyLimit, usedToday}
//   POST /api/v1/installs    {installKey}
//   POST /api/v1/decisions   {kind, input} -> {kind, result, confidence, decisionId}
//
// Answers are scripted per kind: `script(kind, fn)` where fn(input, hit)
// returns {result, confidence} (or a whole answer {status, body, headers}
// to send a failure, e.g. 429 with Retry-After or 503). A kind without a
// script is answered {result: null, confidence: 0}. Every asked decision is
// kept in `asked` ({kind, input, hit}) in order.
//
// The host must run with QVX_TEST_PORTAL_URL = portal.url and the settings
// that let the pages ask: `applyJudgingSettings`.
import assert from 'node:assert/strict';

export function serveJudging(portal, { enabled = true, region = 'eu', dailyLimit = 500 } = {}) {
  const scripts = new Map();
  const asked = [];
  let used = 0;
  let seq = 0;
  let failNext = [];

  portal.on('GET', '/api/v1/decisions', () => ({ body: { enabled, region, dailyLimit, usedToday: used } }));
  portal.on('POST', '/api/v1/installs', () => ({ body: { installKey: 'e2e-install-key' } }));
  portal.on('POST', '/api/v1/decisions', async (hit) => {
    let req;
    try {
      req = hit.json();
    } catch {
      return { status: 400, body: { error: 'invalid_input' } };
    }
    const kind = String(req.kind ?? '');
    const input = req.input;
    asked.push({ kind, input, hit });
    if (failNext.length) return failNext.shift();
    const fn = scripts.get(kind);
    const out = fn ? await fn(input, hit) : { result: null, confidence: 0 };
    if (out && out.status) return out;
    used++;
    seq++;
    return { body: { kind, result: out?.result ?? null, confidence: out?.confidence ?? 0, decisionId: `d-${seq}` } };
  });

  return {
    // fn(input, hit) -> {result, confidence} or a whole failing answer.
    script(kind, fn) {
      scripts.set(kind, fn);
    },
    // The next answers of POST /api/v1/decisions, whatever their kind.
    failNext(...answers) {
      failNext.push(...answers);
    },
    rateLimited(seconds = 60) {
      return { status: 429, headers: { 'Retry-After': String(seconds) }, body: { error: 'rate_limited' } };
    },
    unavailable() {
      return { status: 503, body: { error: 'unavailable' } };
    },
    asked(kind) {
      return asked.filter((a) => !kind || a.kind === kind);
    },
  };
}

// The settings under which the back end asks the judging service: the
// analysis mode "ulvo" with its notice acknowledged, and the portal profile.
export async function applyJudgingSettings(host, portal) {
  const current = (await host.invoke('get_config')).value;
  const saved = await host.invoke('save_config', {
    config: { ...current, dashboard_url: portal.url, background_analysis: 'ulvo', ulvo_notice_seen: true, ulvo_notice_shown: true, backend_profile: 'portal' },
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
}
