// A stand-in for the portal server on 127.0.0.1 at a random port, for the
// browser and desktop tests. Tests script answers per method and path and
// read back what was asked (method, path, query, headers, body), like the
// C++ tests' fake portal.
//
// An answer: { status = 200, body (text or bytes, or any other value sent as JSON),
// contentType, headers, delayMs (before the answer begins), chunks }.
// `chunks` sends the body in pieces: [{ data, delayMs }], each written after
// its pause, so a stream can be cut anywhere, mid-line included.
//
// Every answer carries CORS headers for the asking origin, and a preflight
// (OPTIONS) is answered 204 allowing Authorization and Content-Type: the card
// editor's page calls the portal itself.
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

export async function startPortal() {
  const routes = new Map(); // "METHOD path" -> [{ query, answers, next }]
  const hits = [];
  // Answers what no route answers (a stateful store behind the scripts).
  let otherwise = null;

  const pick = (method, path, query) => {
    const list = routes.get(`${method} ${path}`) ?? [];
    // Routes that name query pairs come before the plain one of the path.
    const match =
      list.find((r) => r.query && Object.entries(r.query).every(([k, v]) => query.get(k) === String(v))) ??
      list.find((r) => !r.query);
    if (!match) return null;
    const a = match.answers[Math.min(match.next, match.answers.length - 1)];
    match.next++;
    return a;
  };

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', async () => {
      const raw = Buffer.concat(chunks);
      const body = raw.toString('utf8');
      const url = new URL(req.url, 'http://127.0.0.1');
      const cors = corsHeaders(req);
      if (req.method === 'OPTIONS') {
        hits.push({ method: 'OPTIONS', path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body: '' });
        res.writeHead(204, cors).end();
        return;
      }
      const hit = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body, raw };
      hit.json = () => JSON.parse(hit.body);
      hits.push(hit);
      let answer = pick(req.method, url.pathname, url.searchParams);
      if (typeof answer === 'function') answer = await answer(hit);
      if (!answer && otherwise) answer = await otherwise(hit);
      if (!answer) {
        res.writeHead(404, { 'Content-Type': 'application/json', ...cors }).end('{"error":"not found"}');
        return;
      }
      if (answer.delayMs) await sleep(answer.delayMs);
      const text = answer.body === undefined ? '' : typeof answer.body === 'string' || Buffer.isBuffer(answer.body) ? answer.body : JSON.stringify(answer.body);
      const headers = { 'Content-Type': answer.contentType ?? 'application/json', ...cors, ...(answer.headers ?? {}) };
      if (!res.writable) return;
      if (answer.chunks) {
        res.writeHead(answer.status ?? 200, headers);
        for (const c of answer.chunks) {
          if (c.delayMs) await sleep(c.delayMs);
          if (res.destroyed) return;
          res.write(c.data);
        }
        res.end();
        return;
      }
      res.writeHead(answer.status ?? 200, headers).end(text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    // The answers for METHOD and exact path, in turn, the last repeating.
    // `query` (optional) limits the route to requests holding those pairs.
    // An answer may be a function of the hit returning an answer.
    on(method, path, answers, query) {
      const list = (routes.get(`${method} ${path}`) ?? []).filter((r) => JSON.stringify(r.query) !== JSON.stringify(query));
      list.push({ query, answers: Array.isArray(answers) ? answers : [answers], next: 0 });
      routes.set(`${method} ${path}`, list);
    },
    // Answers the requests no route answers: a function of the hit giving
    // an answer, or nothing for a 404.
    otherwise(fn) {
      otherwise = fn;
    },
    // What was asked, oldest first; only METHOD and path when given.
    hits(method, path) {
      return hits.filter((h) => (!method || h.method === method) && (!path || h.path === path));
    },
    clear() {
      hits.length = 0;
    },
    reset() {
      hits.length = 0;
      routes.clear();
      otherwise = null;
    },
    async stop() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

// The identity the tests sign in as: Ann of team 3.
export const IDENTITY = {
  id: 7,
  email: 'ann@example.com',
  name: 'Ann',
  team_id: 3,
  teams: [{ id: 3, name: 'Zespół', slug: 'zespol' }],
  role: null,
  groups: [],
};

// Signs the test host in against the portal: the portal address in the
// settings, a token in the store, and the signed-in identity on disk.
// The host must have been started with QVX_TEST_PORTAL_URL = portal.url.
export async function signIn(host, portal, { token = 'e2e-token', identity = IDENTITY, config = {} } = {}) {
  const current = (await host.invoke('get_config')).value;
  const saved = await host.invoke('save_config', { config: { ...current, dashboard_url: portal.url, ...config } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  assert.deepEqual(await host.invoke('store_token', { token }), { ok: true, value: null });
  const dir = join(host.home, '.config', 'app.quorvance.desktop');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'identity.json'), JSON.stringify(identity));
}
