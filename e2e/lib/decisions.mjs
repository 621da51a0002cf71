// The portal's desktop routes around weekly reports and decision requests
// as state, behind the fake portal (portal.otherwise), for the browser
// tests of the lead line, the recipient picker and the decisions:
//
//   GET   /api/v1/desktop/projects/{id}/lead          {lead: {pm}, can: {setLead}, candidates}
//   PUT   /api/v1/desktop/projects/{id}/lead          {pmUserId}: 403 not_participant
//                                                     for someone outside the project,
//                                                     403 not_allowed without the right
//   GET   /api/v1/desktop/projects/{id}/report        {recipients} only: the recipient
//                                                     entries of the project's groups
//   GET   /api/v1/desktop/groups/report-recipients    {recipients, canManage}
//   PUT   /api/v1/desktop/groups/{id}/report-recipient {userId or null}
//   GET   /api/v1/desktop/decision-requests           ?box=to_me|from_me|project
//                                                     &projectId&status=open|recent
//   POST  /api/v1/desktop/decision-requests           a new request; the same
//                                                     clientRequestId answers the
//                                                     request it made
//   PATCH /api/v1/desktop/decision-requests/{id}      {action, expectedRevision,
//                                                     actionId, text}: 409
//                                                     stale_revision with the request,
//                                                     409 invalid_transition
//
// Every route wants a bearer (401 without). Errors are {"error": code} as
// the portal sends them. The signed-in user is `me`; a request's `can` is
// worked out for that user. Unknown projects and groups are 404 with a code.
const API = '/api/v1/desktop/';
const json = (status, body) => ({ status, body });

export function desktopStore(portal, { me = 7 } = {}) {
  const people = new Map(); // userId -> name
  const projects = new Map(); // id -> { id, name, pm, candidates: [ids], groups: [ids], canSetLead }
  const groups = new Map(); // id -> { id, name, recipient, since }
  const requests = new Map(); // id -> stored request
  let canManage = false;
  let nextRequest = 901;
  let clock = Date.parse('2026-12-14T09:00:00Z');
  // A fixed, moving clock: each new stamp is a minute after the last.
  const stamp = () => new Date((clock += 60_000)).toISOString();

  const person = (id) => ({ userId: id, name: people.get(id) ?? `#${id}` });
  const entry = (g) => ({ group: { id: g.id, name: g.name }, recipient: person(g.recipient), since: g.since });
  const recipientsOf = (p) => p.groups.map((id) => groups.get(id)).filter((g) => g && g.recipient != null).map(entry);

  const wire = (r) => ({
    id: r.id,
    status: r.status,
    revision: r.revision,
    title: r.title,
    context: r.context ?? null,
    amount: r.amount ?? null,
    currency: null,
    answer: r.answer ?? null,
    createdAt: r.createdAt,
    answeredAt: r.answeredAt ?? null,
    undoUntil: r.undoUntil ?? null,
    can: {
      accept: r.status === 'open' && r.addressee === me,
      answer: r.status === 'open' && r.addressee === me,
      withdraw: r.status === 'open' && r.requester === me,
      undo: (r.status === 'accepted' || r.status === 'answered') && r.addressee === me,
    },
    project: { id: r.project, name: projects.get(r.project)?.name ?? '' },
    requester: person(r.requester),
    addressee: person(r.addressee),
  });

  function lead(p, hit, body) {
    if (hit.method === 'GET')
      return json(200, { lead: { pm: p.pm == null ? null : person(p.pm) }, can: { setLead: p.canSetLead }, candidates: p.candidates.map(person) });
    if (hit.method === 'PUT') {
      if (!p.canSetLead) return json(403, { error: 'not_allowed' });
      if (!p.candidates.includes(body.pmUserId)) return json(403, { error: 'not_participant' });
      p.pm = body.pmUserId;
      return json(200, { lead: { pm: person(p.pm) } });
    }
    return null;
  }

  function create(body) {
    const twin = [...requests.values()].find((r) => r.clientRequestId === body.clientRequestId);
    if (twin) return json(200, wire(twin));
    const p = projects.get(body.projectId);
    if (!p) return json(404, { error: 'project_not_found' });
    const allowed = new Set([...p.candidates, ...recipientsOf(p).map((e) => e.recipient.userId)]);
    if (!allowed.has(body.addresseeId) || body.addresseeId === me) return json(403, { error: 'addressee_not_allowed' });
    const r = {
      id: nextRequest++,
      clientRequestId: body.clientRequestId,
      status: 'open',
      revision: 1,
      title: body.title,
      context: body.context,
      amount: body.amount,
      createdAt: stamp(),
      project: p.id,
      requester: me,
      addressee: body.addresseeId,
    };
    requests.set(r.id, r);
    return json(201, wire(r));
  }

  function act(r, body) {
    if (body.expectedRevision !== r.revision) return json(409, { error: 'stale_revision', request: wire(r) });
    const mine = r.requester === me;
    const toMe = r.addressee === me;
    const next = {
      withdraw: r.status === 'open' && mine ? 'withdrawn' : null,
      accept: r.status === 'open' && toMe ? 'accepted' : null,
      answer: r.status === 'open' && toMe ? 'answered' : null,
      undo: (r.status === 'accepted' || r.status === 'answered') && toMe ? 'open' : null,
    }[body.action];
    if (!next) return json(409, { error: 'invalid_transition' });
    r.status = next;
    r.revision++;
    if (next === 'accepted' || next === 'answered') {
      r.answer = body.text ?? null;
      r.answeredAt = stamp();
      r.undoUntil = new Date(Date.parse(r.answeredAt) + 15 * 60_000).toISOString();
    }
    if (next === 'open') r.answer = r.answeredAt = r.undoUntil = null;
    return json(200, wire(r));
  }

  function list(query) {
    const box = query.box;
    const projectId = query.projectId === undefined ? null : Number(query.projectId);
    let out = [...requests.values()].filter((r) => (box === 'to_me' ? r.addressee === me : box === 'from_me' ? r.requester === me : true));
    if (projectId !== null) out = out.filter((r) => r.project === projectId);
    if (query.status === 'open') out = out.filter((r) => r.status === 'open');
    out.sort((a, b) => b.id - a.id);
    return json(200, { requests: out.map(wire), truncated: false });
  }

  function answer(hit) {
    if (!hit.path.startsWith(API)) return null;
    if (!(hit.headers.authorization ?? '').startsWith('Bearer ')) return json(401, { error: 'unauthorized' });
    let body = {};
    try {
      if (hit.body) body = JSON.parse(hit.body);
    } catch {
      return json(400, { error: 'bad_json' });
    }
    const rest = hit.path.slice(API.length);
    let m = /^projects\/(\d+)\/(lead|report)$/.exec(rest);
    if (m) {
      const p = projects.get(Number(m[1]));
      if (!p) return json(404, { error: 'project_not_found' });
      if (m[2] === 'lead') return lead(p, hit, body);
      if (hit.method === 'GET') return json(200, { recipients: recipientsOf(p) });
      return null;
    }
    if (rest === 'groups/report-recipients' && hit.method === 'GET')
      return json(200, { recipients: [...groups.values()].filter((g) => g.recipient != null).map(entry), canManage });
    m = /^groups\/(\d+)\/report-recipient$/.exec(rest);
    if (m && hit.method === 'PUT') {
      const g = groups.get(Number(m[1]));
      if (!g) return json(404, { error: 'group_not_found' });
      if (!canManage) return json(403, { error: 'admin_only' });
      g.recipient = body.userId ?? null;
      g.since = stamp();
      return json(200, { recipient: g.recipient == null ? null : person(g.recipient) });
    }
    if (rest === 'decision-requests') {
      if (hit.method === 'GET') return list(hit.query);
      if (hit.method === 'POST') return create(body);
      return null;
    }
    m = /^decision-requests\/(\d+)$/.exec(rest);
    if (m && hit.method === 'PATCH') {
      const r = requests.get(Number(m[1]));
      if (!r) return json(404, { error: 'request_not_found' });
      return act(r, body);
    }
    return null;
  }

  portal.otherwise(answer);

  return {
    setPeople(map) {
      for (const [id, name] of Object.entries(map)) people.set(Number(id), name);
    },
    // A shared project: its lead, the people who may lead it, its groups.
    addProject(id, name, { pm = null, candidates = [], groups: gs = [], canSetLead = true } = {}) {
      projects.set(id, { id, name, pm, candidates, groups: gs, canSetLead });
    },
    project: (id) => projects.get(id) ?? null,
    addGroup(id, name, recipient = null) {
      groups.set(id, { id, name, recipient, since: recipient == null ? null : stamp() });
    },
    group: (id) => groups.get(id) ?? null,
    setCanManage(v) {
      canManage = v;
    },
    // A request someone else sent to `me` (or `me` to someone), as stored.
    addRequest({ project, requester, addressee, title, context, amount, status = 'open' }) {
      const r = { id: nextRequest++, status, revision: 1, title, context, amount, createdAt: stamp(), project, requester, addressee };
      requests.set(r.id, r);
      return r.id;
    },
    request: (id) => requests.get(id) ?? null,
    requests: () => [...requests.values()],
  };
}
