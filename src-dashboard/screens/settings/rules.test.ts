import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import { ghostProjects } from '../../frame/data';
import {
  analysisOptions,
  type AnalysisState,
  BACKEND_OPTIONS,
  currentServer,
  digestLine,
  futureTime,
  isSignInError,
  projectLine,
  readAgentTool,
  readDocTheme,
  selectedTeam,
  serverChoices,
  serverStatusText,
  toggleManager,
  toggleMember,
} from './rules';
import type { BackgroundOverview, BackgroundProject } from '../../api/records';

const en = () => useLocale('en');

beforeEach(() => localStorage.clear());
afterEach(() => setActiveTranslator(null));

describe('background-analysis options', () => {
  it.each<[string, AnalysisState, 'anon' | 'free' | 'org', { disabled: boolean; hint: string; note: string | null }]>([
    [
      'enabled with a limit: usage, 0 when nothing was used',
      { enabled: true, mode: 'ulvo', dailyLimit: 50 },
      'free',
      { disabled: false, hint: 'Free daily limit · today 0 of 50.', note: null },
    ],
    ['enabled without a limit: no usage', { enabled: true, mode: 'ulvo', usedToday: 3 }, 'org', { disabled: false, hint: 'Daily limit of the organization plan.', note: null }],
    // A limit is only shown while the service can be used.
    ['not enabled: no usage', { enabled: false, mode: 'agent', dailyLimit: 50, usedToday: 9 }, 'anon', { disabled: false, hint: 'Free daily limit.', note: null }],
    [
      'switched off on the server, another mode: ulvo cannot be chosen',
      { enabled: false, mode: 'agent', reason: 'ulvo_disabled' },
      'org',
      { disabled: true, hint: 'Daily limit of the organization plan.', note: null },
    ],
    [
      'switched off on the server while in ulvo: still selectable, with the note',
      { enabled: false, mode: 'ulvo', reason: 'ulvo_disabled' },
      'free',
      { disabled: false, hint: 'Free daily limit.', note: 'Ulvo is switched off on the server side (possibly only for your organization).' },
    ],
    [
      'limit used up while in ulvo: the note carries the meanwhile text',
      { enabled: false, mode: 'ulvo', reason: 'rate_limited' },
      'free',
      { disabled: false, hint: 'Free daily limit.', note: "Today's Ulvo limit is used up. Until then, summaries reach the Inbox unfiltered." },
    ],
    ['an unknown reason gives no note', { enabled: false, mode: 'ulvo', reason: 'something_else' }, 'free', { disabled: false, hint: 'Free daily limit.', note: null }],
    ['a reason outside ulvo mode gives no note', { enabled: false, mode: 'off', reason: 'no_portal' }, 'free', { disabled: false, hint: 'Free daily limit.', note: null }],
  ])('%s', (_name, status, plan, want) => {
    const t = en().t;
    const [ulvo, agent, off] = analysisOptions(status, plan, t);
    expect([ulvo.mode, agent.mode, off.mode]).toEqual(['ulvo', 'agent', 'off']);
    expect(ulvo.disabled).toBe(want.disabled);
    expect(ulvo.hint).toBe(`${t('analysis.ulvoHint')} ${want.hint}`);
    expect(ulvo.note).toBe(want.note);
    expect([agent.disabled, off.disabled, agent.note, off.note]).toEqual([false, false, null, null]);
  });
});

describe('next-time texts', () => {
  // A fixed zone and clock: 2025-03-29 20:00 in Warsaw (UTC+1), the evening
  // before the clocks go forward. The moments are instants (UTC), so a text
  // built from UTC fields instead of local ones shows.
  let zone: string | undefined;
  beforeAll(() => {
    zone = process.env.TZ;
    process.env.TZ = 'Europe/Warsaw';
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  const now = Date.UTC(2025, 2, 29, 19, 0, 0);
  const utc = (...a: [number, number, number, number, number]) => Date.UTC(...a) / 1000;
  it.each<[string, number | null, string]>([
    ['nothing', null, ''],
    ['now', now / 1000, 'in 0 min'],
    ['rounded to the nearest minute', now / 1000 + 29.6 * 60, 'in 30 min'],
    ['45 minutes ahead', now / 1000 + 45 * 60, 'in 45 min'],
    ['89 minutes ahead', now / 1000 + 89 * 60, 'in 89 min'],
    ['90 minutes ahead, still today', now / 1000 + 90 * 60, 'today 21:30'],
    ['23:30 UTC is already tomorrow here', utc(2025, 2, 29, 23, 30), 'tomorrow 00:30'],
    ['tomorrow 09:05 in summer time', utc(2025, 2, 30, 7, 5), 'tomorrow 09:05'],
    ['the day after: day.month and time', utc(2025, 2, 31, 7, 0), '31.3 09:00'],
    ['later, no leading zeros', utc(2025, 3, 2, 7, 0), '2.4 09:00'],
    // A moment already past is not "in -5 min".
    ['five minutes ago', now / 1000 - 300, 'today 19:55'],
  ])('%s', (_name, secs, text) => {
    expect(futureTime(secs, en().t, now)).toBe(text);
  });

  it('words the digest row with the last summary', () => {
    const t = useLocale('pl').t;
    const rel = (s: number | null) => (s ? '2 godz. temu' : '');
    const o = (status: Partial<BackgroundOverview['status']>, next: number | null = now / 1000 + 45 * 60): BackgroundOverview => ({
      status: { scan_enabled: true, last_scan_secs: null, digest_enabled: true, digest_nothing: false, last_digest_secs: null, ...status } as BackgroundOverview['status'],
      next_digest_secs: next, digest_hour: 18, digest_every_hours: null, projects: [], sources: [],
    });
    expect(digestLine(o({ last_digest_secs: now / 1000 - 7200 }), t, rel, now)).toBe('następne za 45 min · ostatnie 2 godz. temu');
    expect(digestLine(o({ digest_nothing: true, last_digest_secs: now / 1000 - 7200 }), t, rel, now)).toBe('następne za 45 min · ostatnie: nic wartego podsumowania');
    expect(digestLine(o({}, utc(2025, 2, 30, 7, 5)), t, rel, now)).toBe('następne jutro 09:05');
    expect(digestLine(o({ digest_enabled: false }), t, rel, now)).toBe('wyłączone');
  });
});

describe('curation line of a project', () => {
  const now = 1_700_000_000_000;
  const base: BackgroundProject = { name: 'A', path: '/w/A', curation: true, failed: null, retry_secs: null, nothing: false, last_digest_secs: now / 1000 - 7200 };
  it.each<[string, Partial<BackgroundProject>, boolean, string]>([
    ['curation off: nothing', { curation: false, failed: 'agent_timeout' }, true, ''],
    ['last summary', {}, true, ' · summary 2 h ago'],
    ['curated, no summary yet: nothing', { last_digest_secs: null }, true, ''],
    ['nothing worth summarising', { nothing: true }, true, ' · nothing worth summarizing'],
    ['failed, retry ahead', { failed: 'no_sessions', retry_secs: now / 1000 + 600 }, true, ' · summary failed: {reason} · retrying in 10 min'],
    ['failed, retry passed', { failed: 'no_sessions', retry_secs: now / 1000 - 600 }, true, ' · summary failed: {reason} · at the next review'],
    ['failed with the digest off: no retry text', { failed: 'no_sessions', retry_secs: now / 1000 + 600 }, false, ' · summary failed: {reason}'],
  ])('%s', (_name, change, digestOn, text) => {
    const tr = en();
    const reason = tr.t('errors.no_sessions');
    expect(reason).not.toBe('errors.no_sessions');
    const rel = (s: number | null) => (s ? '2 h ago' : '');
    expect(projectLine({ ...base, ...change }, digestOn, tr.t, rel, now)).toBe(text.replace('{reason}', reason));
  });
});

describe('server choices', () => {
  it('lists the allow-listed servers in order, the default first', () => {
    const t = en().t;
    const choices = serverChoices('https://portal.quorvance.com', t);
    expect(choices.map((c) => c.value)).toEqual(BACKEND_OPTIONS.map((o) => o.value));
    expect(choices[0].label).toBe('portal.quorvance.com — curator portal (default)');
    expect(choices.every((c) => !c.label.startsWith('backend.'))).toBe(true);
  });

  it('shows an address outside the list first, labelled with itself', () => {
    const choices = serverChoices(currentServer('https://dev.example.test/'), en().t);
    expect(choices[0]).toEqual({ value: 'https://dev.example.test', label: 'https://dev.example.test' });
    expect(choices.length).toBe(BACKEND_OPTIONS.length + 1);
    // Only one trailing slash goes.
    expect(currentServer('https://portal.quorvance.com//')).toBe('https://portal.quorvance.com/');
  });

  it.each([
    [{ kind: 'portal', environment: 'staging', version: '2.1.0', status: 'ok' }, 'Portal server · staging · 2.1.0'],
    [{ kind: 'portal', environment: null, version: '2.1.0', status: 'degraded' }, 'Portal server · 2.1.0 · partly unavailable'],
    [{ kind: 'legacy' }, 'Older server (1.0)'],
    [{ kind: 'unknown' }, "The server isn't answering"],
  ])('status text %#', (profile, text) => {
    expect(serverStatusText(profile, en().t)).toBe(text);
  });
});

describe('account', () => {
  it('presets the organisation to the chosen team, else the own team', () => {
    const identity = { email: 'a@b', team_id: 2, teams: [{ id: 1, name: 'One', slug: 'one' }, { id: 2, name: 'Two', slug: 'two' }] };
    expect(selectedTeam(identity, 1)).toBe(1);
    expect(selectedTeam(identity, null)).toBe(2);
    expect(selectedTeam({ email: 'a@b' }, undefined)).toBe(null);
  });
});

describe('page preferences', () => {
  it.each([
    [null, 'claude'],
    ['codex', 'codex'],
    ['claude', 'claude'],
    ['Codex', 'claude'],
    ['gemini', 'claude'],
  ])('agent tool stored %j reads %j', (stored, tool) => {
    if (stored !== null) localStorage.setItem('qvx.agentTool', stored);
    expect(readAgentTool()).toBe(tool);
  });

  it('reads the document template, defaulting to serif-classic', () => {
    expect(readDocTheme()).toBe('serif-classic');
    localStorage.setItem('qvx.docTheme', 'academic');
    expect(readDocTheme()).toBe('academic');
    localStorage.setItem('qvx.docTheme', 'comic-sans');
    expect(readDocTheme()).toBe('serif-classic');
  });
});

describe('team projects to offer', () => {
  it('leaves out moved projects and those bound to a local project', () => {
    const remote = [
      { id: 1, name: 'Here', fileCount: 3 },
      { id: 2, name: 'Moved', status: 'moved', fileCount: 1 },
      { id: 3, name: 'Offered', status: 'active', fileCount: 0 },
      { id: 4, name: 'Folder only', fileCount: 2 },
    ];
    const folders = [
      { isProject: true, cloud_id: 1 },
      // A plain folder's binding does not count.
      { isProject: false, cloud_id: 4 },
      { isProject: true, cloud_id: null },
    ];
    expect(ghostProjects(remote, folders).map((p) => p.name)).toEqual(['Offered', 'Folder only']);
  });
});

describe('group members draft', () => {
  it('unticking a member clears its manager mark; the mark needs membership', () => {
    let d = new Map<number, boolean>([[1, true]]);
    d = toggleManager(d, 2, true);
    expect([...d]).toEqual([[1, true]]);
    d = toggleMember(d, 2, true);
    d = toggleManager(d, 2, true);
    d = toggleMember(d, 1, false);
    d = toggleMember(d, 1, true);
    expect([...d]).toEqual([
      [2, true],
      [1, false],
    ]);
  });
});

describe('knowledge sources', () => {
  it('tells a missing sign-in from other failures, localised or not', () => {
    const t = en();
    expect(isSignInError('not_signed_in')).toBe(true);
    expect(isSignInError(t.t('errors.not_signed_in'))).toBe(true);
    expect(isSignInError('portal: No token stored')).toBe(true);
    expect(isSignInError('HTTP 401 Unauthorized')).toBe(true);
    expect(isSignInError('not_implemented: fetch_manifest')).toBe(false);
  });
});
