// The Settings screen's rules that need no component: the page preferences
// it keeps, the choices of its selects, and the texts its cards compute
// from the commands' answers.
import { isErrorCode, localizeError } from '../../../ui/src/client';
import type { Translator } from '../../../ui/src/i18n';
import { readPref } from '../../frame/prefs';
import type { Plan } from '../../kit/account';
import type {
  AnalysisMode,
  BackendProfile,
  BackgroundOverview,
  BackgroundProject,
  Identity,
  OrgMember,
  UlvoStatus,
} from '../../api/records';

type T = Translator['t'];

// ---- page preferences ----

export const AGENT_TOOL_KEY = 'qvx.agentTool';
export const DOC_THEME_KEY = 'qvx.docTheme';

export const AGENT_TOOLS = [
  { value: 'claude', label: 'Claude' },
  { value: 'codex', label: 'Codex' },
] as const;
export type AgentTool = (typeof AGENT_TOOLS)[number]['value'];
export const DEFAULT_AGENT_TOOL: AgentTool = 'claude';

export const DOC_THEMES = ['serif-classic', 'modern-sans', 'business-report', 'minimal', 'academic'] as const;
export type DocTheme = (typeof DOC_THEMES)[number];
export const DEFAULT_DOC_THEME: DocTheme = 'serif-classic';

function readChoice<V extends string>(key: string, allowed: readonly V[], fallback: V): V {
  const v = readPref(key);
  return (allowed as readonly string[]).includes(v ?? '') ? (v as V) : fallback;
}

export function readAgentTool(): AgentTool {
  return readChoice(AGENT_TOOL_KEY, AGENT_TOOLS.map((o) => o.value), DEFAULT_AGENT_TOOL);
}

export function readDocTheme(): DocTheme {
  return readChoice(DOC_THEME_KEY, DOC_THEMES, DEFAULT_DOC_THEME);
}

// The older page flag that asks the server-copy card to switch team
// synchronisation on once.
export function vembleSyncFlagKey(root: string): string {
  return `qvx.vembleSync:${root}`;
}

// ---- account ----

// "Name · e-mail", or the e-mail alone when there is no name.
export function identityLine(identity: Pick<Identity, 'name' | 'email'>): string {
  const name = identity.name?.trim();
  return name ? `${name} · ${identity.email ?? ''}` : identity.email ?? '';
}

// The team the organisation select shows: the chosen one from the settings,
// else the identity's own team.
export function selectedTeam(identity: Partial<Identity>, selectedTeamId: number | null | undefined): number | null {
  return selectedTeamId ?? identity.team_id ?? null;
}

// ---- background analysis ----

export const ANALYSIS_MODES: readonly AnalysisMode[] = ['ulvo', 'agent', 'off'];

// What the card needs of the judging service's status; the mode is null
// when it is not known.
export type AnalysisState = Pick<UlvoStatus, 'enabled' | 'reason' | 'dailyLimit' | 'usedToday'> & { mode: AnalysisMode | null };

export interface AnalysisOption {
  mode: AnalysisMode;
  label: string;
  hint: string;
  disabled: boolean;
  note: string | null;
}

const REASON_NOTES: Record<string, string> = {
  rate_limited: 'bg.reasonLimited',
  ulvo_unavailable: 'bg.reasonUnavailable',
  no_portal: 'bg.reasonNoPortal',
};

// The three options of the background-analysis card, in their order.
export function analysisOptions(status: AnalysisState, plan: Plan, t: T): AnalysisOption[] {
  let ulvoHint = `${t('analysis.ulvoHint')} ${t(plan === 'org' ? 'bg.limitOrg' : 'bg.limitFree')}`;
  if (status.enabled && status.dailyLimit != null) {
    ulvoHint += ` · ${t('bg.usage', { used: status.usedToday ?? 0, limit: status.dailyLimit })}`;
  }
  ulvoHint += '.';
  let note: string | null = null;
  if (status.mode === 'ulvo' && !status.enabled) {
    if (status.reason === 'ulvo_disabled') note = t('bg.reasonDisabled');
    else if (status.reason && REASON_NOTES[status.reason]) note = t(REASON_NOTES[status.reason], { meanwhile: t('bg.meanwhile') });
  }
  return [
    {
      mode: 'ulvo',
      label: t('analysis.ulvo'),
      hint: ulvoHint,
      disabled: status.reason === 'ulvo_disabled' && status.mode !== 'ulvo',
      note,
    },
    { mode: 'agent', label: t('analysis.agent'), hint: t('analysis.agentHint'), disabled: false, note: null },
    { mode: 'off', label: t('analysis.off'), hint: t('analysis.offHint'), disabled: false, note: null },
  ];
}

export function isAnalysisMode(v: unknown): v is AnalysisMode {
  return v === 'ulvo' || v === 'agent' || v === 'off';
}

// ---- background work ----

const pad2 = (n: number) => String(n).padStart(2, '0');

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// When a future moment (Unix seconds) comes: "in 12 min" up to 89 minutes
// ahead, else the time of day today or tomorrow, else "day.month hh:mm".
// Local time of the page.
export function futureTime(secs: number | null | undefined, t: T, nowMs: number = Date.now()): string {
  if (!secs) return '';
  const minutes = Math.round((secs * 1000 - nowMs) / 60000);
  if (minutes >= 0 && minutes <= 89) return t('bg.inMinutes', { n: minutes });
  const at = new Date(secs * 1000);
  const time = `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
  const now = new Date(nowMs);
  if (sameDay(at, now)) return t('bg.today', { time });
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(at, tomorrow)) return t('bg.tomorrow', { time });
  return `${at.getDate()}.${at.getMonth() + 1} ${time}`;
}

export function rhythmText(o: Pick<BackgroundOverview, 'digest_every_hours' | 'digest_hour'>, t: T): string {
  return o.digest_every_hours ? t('bg.rhythmEvery', { hours: o.digest_every_hours }) : t('bg.rhythmDaily', { hour: o.digest_hour });
}

export function scanLine(o: BackgroundOverview, t: T, rel: (secs: number | null) => string): string {
  if (!o.status.scan_enabled) return t('backgroundCard.scanOff');
  return o.status.last_scan_secs ? t('backgroundCard.checked', { when: rel(o.status.last_scan_secs) }) : t('backgroundCard.firstScan');
}

export function digestLine(o: BackgroundOverview, t: T, rel: (secs: number | null) => string, nowMs: number = Date.now()): string {
  if (!o.status.digest_enabled) return t('backgroundCard.digestOff');
  const last = o.status.digest_nothing
    ? t('bg.lastNothing')
    : o.status.last_digest_secs
      ? t('bg.last', { when: rel(o.status.last_digest_secs) })
      : '';
  return t('backgroundCard.next', { when: futureTime(o.next_digest_secs, t, nowMs), last });
}

// What follows a project's name in the curation list.
export function projectLine(p: BackgroundProject, digestEnabled: boolean, t: T, rel: (secs: number | null) => string, nowMs: number = Date.now()): string {
  if (!p.curation) return '';
  if (p.failed) {
    let line = ` · ${t('backgroundCard.digestFailed', { reason: String(localizeError(p.failed)) })}`;
    if (digestEnabled) {
      const ahead = p.retry_secs != null && p.retry_secs * 1000 > nowMs;
      line += ` · ${ahead ? t('backgroundCard.retry', { when: futureTime(p.retry_secs, t, nowMs) }) : t('backgroundCard.nextScan')}`;
    }
    return line;
  }
  if (p.nothing) return ` · ${t('bg.projectNothing')}`;
  return p.last_digest_secs ? ` · ${t('bg.projectLast', { when: rel(p.last_digest_secs) })}` : '';
}

export function sourceLine(s: { supported: boolean; found: boolean }, t: T): string {
  if (!s.supported) return t('backgroundCard.soon');
  return t(s.found ? 'backgroundCard.read' : 'backgroundCard.none');
}

// ---- server ----

// The allow-listed portal servers, the default first.
export const BACKEND_OPTIONS: readonly { value: string; label: string }[] = [
  { value: 'https://portal.quorvance.com', label: 'backend.portalProduction' },
  { value: 'https://staging.quorvance.com', label: 'backend.staging' },
  { value: 'https://app.quorvance.com', label: 'backend.production' },
  { value: 'https://portal-staging.quorvance.com', label: 'backend.portalStaging' },
];

export function currentServer(dashboardUrl: string | null | undefined): string {
  const url = dashboardUrl ?? '';
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

// The server choices; an address that is none of them comes first,
// labelled with itself.
export function serverChoices(current: string, t: T): { value: string; label: string }[] {
  const known = BACKEND_OPTIONS.map((o) => ({ value: o.value, label: t(o.label) }));
  if (BACKEND_OPTIONS.some((o) => o.value === current)) return known;
  return [{ value: current, label: current }, ...known];
}

export function serverStatusText(p: Pick<BackendProfile, 'kind'> & Partial<BackendProfile>, t: T): string {
  if (p.kind === 'portal') {
    const parts = [t('backendCard.portal'), p.environment, p.version, p.status === 'degraded' ? t('backendCard.degraded') : null];
    return parts.filter((x): x is string => !!x).join(' · ');
  }
  return t(p.kind === 'legacy' ? 'backendCard.legacy' : 'backendCard.down');
}

// ---- groups ----

export function managesGroup(identity: Partial<Identity>, groupId: number): boolean {
  return (identity.groups ?? []).some((g) => g.id === groupId && g.isManager);
}

export function recipientLabel(m: OrgMember): string {
  const name = m.name?.trim();
  return name ? name : m.email.split('@')[0];
}

// The member list the members dialog saves: ticking a member adds it,
// unticking removes it with its manager mark; the manager mark only
// changes for members.
export type MemberDraft = Map<number, boolean>;

export function toggleMember(draft: MemberDraft, userId: number, member: boolean): MemberDraft {
  const next = new Map(draft);
  if (member) next.set(userId, next.get(userId) ?? false);
  else next.delete(userId);
  return next;
}

export function toggleManager(draft: MemberDraft, userId: number, manager: boolean): MemberDraft {
  if (!draft.has(userId)) return draft;
  const next = new Map(draft);
  next.set(userId, manager);
  return next;
}

// ---- knowledge sources ----

export function isSignInError(message: string): boolean {
  return isErrorCode(message, 'not_signed_in') || message.includes('No token') || message.includes('Unauthorized');
}

export function toggledIds(ids: readonly number[], id: number, on: boolean): number[] {
  const rest = ids.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}

// ---- errors ----

// The text of a failure as the command client delivers it (already
// through localizeError), whatever shape it arrived in.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(localizeError(e));
}
