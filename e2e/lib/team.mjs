// The portal's team-project routes as state, behind the fake portal's
// scripted answers (portal.otherwise), for the browser tests of sharing:
//
//   POST   /api/v1/vemblespace/projects          create {name, visibility};
//                                                409 for a live name taken
//                                                in the team
//   GET    /api/v1/vemblespace/projects          the team's projects,
//                                                retired ones as "moved"
//   POST   /api/v1/vemblespace/projects/retire   {projectId}: 404 unknown or
//                                                retired already, 403 for
//                                                another team
//   POST   /api/v1/vemblespace/sync/manifest     the project, a `server` entry
//                                                per stored path, a `putUrl`
//                                                per posted path
//   POST   /api/v1/vemblespace/sync/projects/{id}/files   confirm the last PUT
//   DELETE /api/v1/vemblespace/sync/projects/{id}/files   delete
//   GET/PUT /presigned/{key}?sig=...             the transfers
//   GET    /api/v1/vemblespace/members           the team's people
//   GET    /api/v1/vemblespace/groups            the team's groups, each with
//                                                its `grantCount`
//   POST   /api/v1/vemblespace/groups            create {name}; 409 for a
//                                                name taken in the team
//   PUT    /api/v1/vemblespace/groups/{id}       {members}: replace them
//   DELETE /api/v1/vemblespace/groups/{id}       delete, and its grants go
//   GET    /api/v1/vemblespace/projects/grants?projectId=   {grants}
//   PUT    /api/v1/vemblespace/projects/grants  {projectId, grants}: replace
//                                                them; 400 for a grant of
//                                                another shape
//
// A group or project of another team is unknown (404). A new project grants
// the whole organisation, as the portal does until told otherwise.
//
// Every API route wants a bearer (401 without) and acts for the team in
// "X-Team-Id"; a project of another team is unknown to it (404). Transfers
// carry a signature in the query and answer 403 when they bring
// Authorization or X-Team-Id.
//
// Content hashes are BLAKE3, which Node lacks: a confirmation stores the
// `contentHash` the client names for the bytes it put (the client hashed
// them), and files seeded by a test are hashed with the b3sum tool. So every
// download carries a hash that matches its bytes.
import { execFileSync } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';

const API = '/api/v1/vemblespace/';
const CONTENT_HASH = /^[0-9a-f]{64}$/;

export function blake3Hex(bytes) {
  return execFileSync('b3sum', ['--no-names'], { input: bytes }).toString('utf8').trim();
}

const json = (status, body) => ({ status, body });

// `owner`: the portal user id a created project records as its owner.
export function teamStore(portal, { owner = 7 } = {}) {
  const secret = randomBytes(16).toString('hex');
  const projects = new Map();
  const blobs = new Map(); // GET key -> { project, rel, bytes }
  const uploads = new Map(); // PUT key -> { project, rel }
  const people = new Map(); // team -> [{ id, name, email }]
  const groups = new Map(); // id -> { id, team, name, members }
  let nextProject = 101;
  let nextGroup = 501;
  let nextKey = 1;

  const sign = (method, key) => createHmac('sha256', secret).update(`${method}\n${key}`).digest('hex').slice(0, 32);
  const presign = (method, key) => `${portal.url}/presigned/${key}?expires=3600&sig=${sign(method, key)}`;

  const add = (team, name, visibility, ownerUserId) => {
    const p = { id: nextProject++, team, name, visibility, status: 'active', owner: ownerUserId, files: new Map(), staged: new Map(), grants: [{ kind: 'org' }] };
    projects.set(p.id, p);
    return p;
  };
  const storeFile = (p, rel, bytes, hash) => {
    const key = `b${nextKey++}`;
    blobs.set(key, { project: p.id, rel, bytes });
    p.files.set(rel, { hash, key, deleted: false });
    return hash;
  };
  const live = (p, rel) => {
    const f = p.files.get(rel);
    return f && !f.deleted ? f : null;
  };
  const remote = (p) => ({
    id: p.id,
    name: p.name,
    status: p.status,
    fileCount: [...p.files.values()].filter((f) => !f.deleted).length,
    lastSyncAt: null,
    visibility: p.visibility,
    ownerUserId: p.owner ?? null,
  });
  const visible = (team, id) => {
    const p = projects.get(id);
    return p && team !== null && p.team === team ? p : null;
  };
  const baseOf = (body) => (body.baseHash === undefined ? null : body.baseHash);

  function manifest(team, body) {
    const p = visible(team, body.projectId);
    if (!p) return json(404, { error: 'project_not_found' });
    const server = new Map();
    if (p.status !== 'moved') {
      for (const [rel, f] of p.files) {
        const e = { relPath: rel, deleted: f.deleted, serverHash: f.deleted ? null : f.hash };
        if (!f.deleted) e.getUrl = presign('GET', f.key);
        server.set(rel, e);
      }
      for (const file of body.files ?? []) {
        const e = server.get(file.relPath) ?? { relPath: file.relPath };
        const key = `u${nextKey++}`;
        uploads.set(key, { project: p.id, rel: file.relPath });
        e.putUrl = presign('PUT', key);
        server.set(file.relPath, e);
      }
    }
    const project = { id: p.id, status: p.status };
    if (p.owner != null) project.ownerUserId = p.owner;
    return json(200, { project, server: [...server.values()], curation: null });
  }

  function confirm(p, body) {
    const current = live(p, body.relPath)?.hash ?? null;
    if (baseOf(body) !== current) return json(409, current ? { serverHash: current } : {});
    if (!CONTENT_HASH.test(body.contentHash ?? '')) return json(400, { error: 'bad_hash' });
    const staged = p.staged.get(body.relPath);
    if (!staged) return json(400, { error: 'nothing_uploaded' });
    p.staged.delete(body.relPath);
    return json(200, { newHash: storeFile(p, body.relPath, staged, body.contentHash) });
  }

  function remove(p, body) {
    const f = live(p, body.relPath);
    const current = f?.hash ?? null;
    if (baseOf(body) !== current) return json(409, current ? { serverHash: current } : {});
    if (f) f.deleted = true;
    return json(200, {});
  }

  function transfer(hit) {
    if (hit.headers.authorization || hit.headers['x-team-id']) return { status: 403, body: '<Error><Code>AccessDenied</Code></Error>', contentType: 'application/xml' };
    const key = hit.path.slice('/presigned/'.length);
    if (hit.query.sig !== sign(hit.method, key)) return { status: 403, body: '<Error><Code>SignatureDoesNotMatch</Code></Error>', contentType: 'application/xml' };
    if (hit.method === 'PUT') {
      const up = uploads.get(key);
      if (!up) return { status: 404, body: '<Error><Code>NoSuchKey</Code></Error>', contentType: 'application/xml' };
      projects.get(up.project).staged.set(up.rel, hit.raw);
      return { status: 200, body: '' };
    }
    const blob = blobs.get(key);
    if (hit.method !== 'GET' || !blob) return { status: 404, body: '<Error><Code>NoSuchKey</Code></Error>', contentType: 'application/xml' };
    return { status: 200, body: blob.bytes, contentType: 'application/octet-stream' };
  }

  const groupOf = (team, id) => {
    const g = groups.get(id);
    return g && g.team === team ? g : null;
  };
  const addGroup = (team, name, members) => {
    const g = { id: nextGroup++, team, name, members };
    groups.set(g.id, g);
    return g;
  };
  const grantCount = (g) => [...projects.values()].filter((p) => p.status !== 'moved' && p.grants.some((x) => x.kind === 'group' && x.groupId === g.id)).length;
  const wire = (g) => ({ id: g.id, name: g.name, members: g.members, grantCount: grantCount(g) });
  const isGrant = (x) =>
    x && ((x.kind === 'org' && Object.keys(x).length === 1) || (x.kind === 'group' && Number.isInteger(x.groupId)) || (x.kind === 'user' && Number.isInteger(x.userId)));

  function groupRoutes(team, hit, body) {
    const rest = hit.path.slice(API.length);
    if (rest === 'members' && hit.method === 'GET') return json(200, { members: people.get(team) ?? [] });
    if (rest === 'groups' && hit.method === 'GET') return json(200, { groups: [...groups.values()].filter((g) => g.team === team).map(wire) });
    if (rest === 'groups' && hit.method === 'POST') {
      if ([...groups.values()].some((g) => g.team === team && g.name === body.name)) return json(409, { error: 'name_taken' });
      return json(201, { group: wire(addGroup(team, body.name, [])) });
    }
    const one = /^groups\/(\d+)$/.exec(rest);
    if (one) {
      const g = groupOf(team, Number(one[1]));
      if (!g) return json(404, { error: 'group_not_found' });
      if (hit.method === 'PUT') {
        g.members = body.members;
        return json(200, { group: wire(g) });
      }
      if (hit.method === 'DELETE') {
        groups.delete(g.id);
        for (const p of projects.values()) p.grants = p.grants.filter((x) => !(x.kind === 'group' && x.groupId === g.id));
        return json(204, '');
      }
    }
    if (rest === 'projects/grants') {
      const id = hit.method === 'GET' ? Number(hit.query.projectId) : body.projectId;
      const p = visible(team, id);
      if (!p || p.status === 'moved') return json(404, { error: 'project_not_found' });
      if (hit.method === 'GET') return json(200, { grants: p.grants });
      if (hit.method === 'PUT') {
        if (!Array.isArray(body.grants) || !body.grants.every(isGrant)) return json(400, { error: 'bad_grants' });
        p.grants = body.grants;
        return json(200, { grants: p.grants });
      }
    }
    return null;
  }

  function answer(hit) {
    if (hit.path.startsWith('/presigned/')) return transfer(hit);
    if (!hit.path.startsWith(API)) return null;
    if (!(hit.headers.authorization ?? '').startsWith('Bearer ')) return json(401, { error: 'unauthorized' });
    const teamHeader = Number.parseInt(hit.headers['x-team-id'] ?? '', 10);
    const team = Number.isInteger(teamHeader) ? teamHeader : null;
    let body = {};
    try {
      if (hit.body) body = JSON.parse(hit.body);
    } catch {
      return json(400, { error: 'bad_json' });
    }
    const route = `${hit.method} ${hit.path.slice(API.length)}`;
    if (route === 'POST projects') {
      if (team === null) return json(403, { error: 'no_team' });
      if ([...projects.values()].some((p) => p.team === team && p.name === body.name && p.status !== 'moved')) return json(409, { error: 'name_taken' });
      return json(201, { project: remote(add(team, body.name, body.visibility ?? 'team', owner)) });
    }
    if (route === 'GET projects') return json(200, { projects: [...projects.values()].filter((p) => p.team === team).map(remote) });
    if (route === 'POST projects/retire') {
      const p = projects.get(body.projectId);
      if (!p || p.status === 'moved') return json(404, { error: 'project_not_found' });
      if (p.team !== team) return json(403, { error: 'forbidden' });
      p.status = 'moved';
      return json(200, { ok: true });
    }
    if (route === 'POST sync/manifest') return manifest(team, body);
    const grouped = groupRoutes(team, hit, body);
    if (grouped) return grouped;
    const files = /^sync\/projects\/(\d+)\/files$/.exec(hit.path.slice(API.length));
    if (files) {
      const p = visible(team, Number(files[1]));
      if (!p) return json(404, { error: 'project_not_found' });
      if (hit.method === 'POST') return confirm(p, body);
      if (hit.method === 'DELETE') return remove(p, body);
    }
    return null;
  }

  portal.otherwise(answer);

  return {
    // A project of `team` as if someone had shared it, its files seeded.
    createProject(team, name, { ownerUserId = owner, files = {} } = {}) {
      const p = add(team, name, 'team', ownerUserId);
      for (const [rel, text] of Object.entries(files)) {
        const bytes = Buffer.from(text);
        storeFile(p, rel, bytes, blake3Hex(bytes));
      }
      return p.id;
    },
    project: (id) => projects.get(id) ?? null,
    // The people of `team`, as its members list answers them.
    setPeople(team, list) {
      people.set(team, list);
    },
    // A group of `team` made on the portal; its id.
    createGroup(team, name, members = []) {
      return addGroup(team, name, members).id;
    },
    group: (id) => groups.get(id) ?? null,
    groupsOf: (team) => [...groups.values()].filter((g) => g.team === team),
    setGrants(id, grants) {
      projects.get(id).grants = grants;
    },
    byName: (team, name) => [...projects.values()].find((p) => p.team === team && p.name === name && p.status !== 'moved') ?? null,
    // The stored text of a live file, or null.
    fileText(id, rel) {
      const f = live(projects.get(id), rel);
      return f ? blobs.get(f.key).bytes.toString('utf8') : null;
    },
  };
}
