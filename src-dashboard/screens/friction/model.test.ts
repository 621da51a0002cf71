import { describe, expect, it } from 'vitest';
import { frictionEntry, workspaceFolder } from './fixtures';
import { bodyRows, chipsOf, chosenProject, eligibleProjects, groupTopics, localDay, projectNames, proposalLine, quoteOf, sessionGroups, statsOf, topicKey } from './model';

const entry = frictionEntry;

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h, 0).getTime() / 1000;

describe('topic keys', () => {
  it.each([
    ['case, digits and spacing fold together', { description: 'Exit code 127  from  npm' }, { description: 'exit code 1 from npm' }, true],
    ['a tool decides over the description', { tool: 'Bash', description: 'a' }, { tool: 'Bash', description: 'b' }, true],
    ['different tools never share a topic', { tool: 'Bash', description: 'same' }, { tool: 'Read', description: 'same' }, false],
    ['a tool and no tool differ', { tool: 'Bash', description: 'same' }, { description: 'same' }, false],
    ['the category is part of the key', { category: 'access', description: 'same' }, { category: 'context', description: 'same' }, false],
    ['an empty tool counts as none', { tool: '', description: 'X 1' }, { description: 'x 22' }, true],
  ] as const)('%s', (_, a, b, same) => {
    expect(topicKey(entry(a)) === topicKey(entry(b))).toBe(same);
  });

  it('writes the key from the category and the tool or the normalised text', () => {
    expect(topicKey(entry({ tool: 'Bash' }))).toBe('tooling|tool:Bash');
    expect(topicKey(entry({ description: '  Port\t8080 busy\n(2 tries) ' }))).toBe('tooling|port # busy (# tries)');
  });
});

describe('quotes', () => {
  it.each([
    ['no evidence anywhere', [null, '  \n\t'], null],
    ['the first entry that has evidence, its first non-blank line trimmed', [null, '\n   \n  first line  \nsecond', 'other'], 'first line'],
    ['140 characters stay whole', ['a'.repeat(140)], 'a'.repeat(140)],
    ['longer lines keep 139, trimmed, with an ellipsis', [`${'a'.repeat(138)} bcd`], `${'a'.repeat(138)}…`],
    ['a cut never splits a surrogate pair', ['😀'.repeat(141)], `${'😀'.repeat(139)}…`],
  ] as const)('%s', (_, evidence, want) => {
    expect(quoteOf(evidence.map((ev) => entry({ evidence: ev })))).toBe(want);
  });
});

describe('topics', () => {
  it('counts, picks the newest entry as representative and sorts by count then recency', () => {
    const list = [
      entry({ ts: 300, sid: 'a', description: 'Disk full', tool: null, project: 'Beta' }),
      entry({ ts: 500, sid: 'b', category: 'access', tool: 'Read', description: 'denied /etc', evidence: 'EACCES' }),
      entry({ ts: 200, sid: 'b', description: 'disk  FULL', project: 'Alpha' }),
      entry({ ts: 300, sid: 'c', description: 'disk full ', project: 'Beta' }),
      entry({ ts: 900, sid: 'd', category: 'ux', description: 'slow' }),
    ];
    const topics = groupTopics(list);
    expect(topics.map((t) => [t.key, t.count, t.sessions])).toEqual([
      ['tooling|disk full', 3, 3],
      ['ux|slow', 1, 1],
      ['access|tool:Read', 1, 1],
    ]);
    // Equal newest times: the first in list order represents the topic.
    expect(topics[0]).toMatchObject({ title: 'Disk full', latestTs: 300, projects: ['Beta', 'Alpha'], quote: null, tool: null });
    expect(topics[2]).toMatchObject({ tool: 'Read', quote: 'EACCES', projects: [] });
  });

  it('groups a topic by session, newest first, ties by session id', () => {
    const groups = sessionGroups([
      entry({ sid: 'zz', ts: 100 }),
      entry({ sid: 'bb', ts: 400, project: '' }),
      entry({ sid: 'zz', ts: 400, project: 'Alpha', evidence: 'boom' }),
      entry({ sid: 'aa', ts: 400, project: 'Beta' }),
      entry({ sid: 'cc', ts: 50 }),
    ]);
    expect(groups.map((g) => [g.sid, g.ts, g.count, g.project, g.quote])).toEqual([
      ['aa', 400, 1, 'Beta', null],
      ['bb', 400, 1, null, null],
      ['zz', 400, 2, 'Alpha', 'boom'],
      ['cc', 50, 1, null, null],
    ]);
  });

  it('counts stats over every entry and shows chips only for values present, in fixed order', () => {
    const now = 10 * 86400;
    const list = [
      entry({ ts: now - 7 * 86400, category: 'ux', surface: 'external' }),
      entry({ ts: now - 7 * 86400 - 1, category: 'access' }),
      entry({ ts: now, category: 'access', surface: 'document', description: 'other' }),
      entry({ ts: now, category: 'weird' }),
    ];
    expect(statsOf(list, now)).toEqual({ entries: 4, week: 3, topics: 4 });
    expect(chipsOf(list).map((c) => `${c.kind}:${c.value}:${c.count}`)).toEqual([
      'category:access:2',
      'category:ux:1',
      'surface:project:2',
      'surface:document:1',
      'surface:external:1',
    ]);
  });
});

describe('the proposal line', () => {
  const base = { title: 'npm  missing', count: 4, sessions: 1, latestTs: at(2024, 3, 5), quote: null };
  it.each([
    ['one session', base, 'npm missing — 4× w 1 sesji, ostatnio 05.03.2024'],
    ['three sessions, with the quote', { ...base, sessions: 3, quote: 'npm: not\tfound' }, 'npm missing — 4× w 3 sesjach, ostatnio 05.03.2024; agent: „npm: not found”'],
    ['two-digit day and month', { ...base, latestTs: at(2024, 11, 23, 23) }, 'npm missing — 4× w 1 sesji, ostatnio 23.11.2024'],
  ] as const)('%s', (_, topic, want) => {
    expect(proposalLine(topic)).toBe(want);
  });

  it('keeps 300 code points, trims the end and marks the cut', () => {
    const tail = ' — 1× w 1 sesji, ostatnio 05.03.2024';
    const fits = { ...base, count: 1, title: 'ż'.repeat(300 - Array.from(tail).length) };
    expect(Array.from(proposalLine(fits))).toHaveLength(300);
    expect(proposalLine(fits).endsWith('…')).toBe(false);
    const long = { ...base, title: `${'😀'.repeat(299)} and more` };
    expect(proposalLine(long)).toBe(`${'😀'.repeat(299)}…`);
  });

  it('writes the local day', () => {
    expect(localDay(at(2025, 1, 9, 0))).toBe('09.01.2025');
  });
});

describe('blocker projects', () => {
  const folder = workspaceFolder;
  const { names, shared } = projectNames([
    folder('Alpha', { sharing: 'team' }),
    folder('Old', { status: 'archived', sharing: 'team' }),
    folder('notes', { isProject: false }),
    folder('Beta', { status: 'active' }),
  ]);

  it('offers active projects only, the pick while eligible, else the first', () => {
    expect(names).toEqual(['Alpha', 'Beta']);
    expect([...shared]).toEqual(['Alpha']);
    expect(eligibleProjects({ projects: ['Old'] }, names)).toEqual([]);
    const two = eligibleProjects({ projects: ['Beta', 'Old', 'Alpha'] }, names);
    expect(two).toEqual(['Beta', 'Alpha']);
    expect(chosenProject(two, undefined)).toBe('Beta');
    expect(chosenProject(two, 'Alpha')).toBe('Alpha');
    expect(chosenProject(['Beta'], 'Alpha')).toBe('Beta');
    expect(chosenProject([], 'Alpha')).toBeNull();
  });
});

it.each([
  ['', 6],
  ['a\nb\nc\nd\ne\nf\ng\nh\ni', 9],
  ['x\n'.repeat(30), 14],
])('sizes the report editor to %j', (body, rows) => {
  expect(bodyRows(body)).toBe(rows);
});
