// The sharing side of the Project screen without components: the badge and
// the action a project's team state offers, who may invite, the people
// box's order and labels, the grant list of a choice of people, and the
// three flows that change where the team copy lives (share, set the
// organisation, move). Every flow reloads the project itself; the texts it
// alerts are the dictionary's.
import type { Translator } from '../../../ui/src/i18n';
import { retireProject, setSelectedTeamId, vembleSetProjectGrants, vembleShare, vembleSync } from '../../api/commands';
import type { Identity, IdentityTeam, ProjectGrant, ProjectMeta, ProjectPeople, ProjectPerson } from '../../api/records';
import { isAdministrator } from '../../kit/account';
import type { SharingMode } from './model';
import { errorText } from './notice';

type T = Translator['t'];

// ---- state and badge ----

export type SharingAction = 'republish' | 'move-org' | 'set-org';

type StateMeta = Pick<ProjectMeta, 'moved' | 'no_access' | 'cloud_id' | 'team_id'>;

export function sharingAction(meta: StateMeta, mode: SharingMode, owner: boolean): SharingAction | null {
  if (meta.moved) return null;
  if (mode === 'active') return meta.cloud_id == null ? 'republish' : owner ? 'move-org' : null;
  if (mode === 'other-org' && meta.team_id == null) return 'set-org';
  return null;
}

export type BadgeTone = 'warning' | 'ok' | 'plain';

export interface SharingBadge {
  key: string;
  tone: BadgeTone;
  // The organisation the text names (otherOrgNamed).
  org?: string;
  action: SharingAction | null;
}

export const teamName = (teams: readonly Pick<IdentityTeam, 'id' | 'name'>[] | undefined, id: number | null | undefined): string | null =>
  id == null ? null : (teams ?? []).find((tm) => tm.id === id)?.name ?? null;

// The badge beside the people chip; none for a plain local project. The
// markers come first: a project without access or moved away offers nothing.
export function sharingBadge(meta: StateMeta, mode: SharingMode, owner: boolean, teams: readonly IdentityTeam[] | undefined): SharingBadge | null {
  if (meta.no_access) return { key: 'projectView.noAccess', tone: 'warning', action: null };
  if (meta.moved) return { key: 'projectView.movedAway', tone: 'plain', action: null };
  if (mode === 'local') return null;
  const action = sharingAction(meta, mode, owner);
  if (mode === 'active') return action === 'republish' ? { key: 'projectView.needsRepublish', tone: 'warning', action } : { key: 'projectView.sharedTeam', tone: 'ok', action };
  if (action === 'set-org') return { key: 'projectView.noOrg', tone: 'warning', action };
  const org = teamName(teams, meta.team_id);
  return org ? { key: 'projectView.otherOrgNamed', tone: 'plain', org, action: null } : { key: 'projectView.otherOrgGeneric', tone: 'plain', action: null };
}

// The team a dialog starts with: for setting the organisation the first of
// the user's teams, for moving the first that is not the project's.
export function moveTargets(identity: Identity | null, projectTeam: number | null): IdentityTeam[] {
  return (identity?.teams ?? []).filter((tm) => tm.id !== projectTeam);
}

// ---- people ----

// The answer of the people request, as the box shows it: not asked (the
// project is not shared with the selected team), on its way, failed.
export type PeopleState = ProjectPeople | 'none' | 'loading' | 'failed';

// The answer decides; until it is there, the owner and the organisation's
// administrators of a published project may.
export function mayInvite(people: PeopleState, meta: Pick<ProjectMeta, 'cloud_id'>, owner: boolean, identity: Identity | null): boolean {
  if (typeof people === 'object') return people.canInvite;
  return meta.cloud_id != null && (owner || (identity != null && isAdministrator(identity)));
}

// `initials`, else the first letters of the name's first two words.
export function initialsOf(p: { initials?: string | null; name?: string | null }): string {
  const own = p.initials?.trim();
  if (own) return own;
  const words = (p.name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words
    .slice(0, 2)
    .map((w) => [...w][0])
    .join('')
    .toUpperCase();
}

function byName(locale: string) {
  const collator = new Intl.Collator(locale);
  return (a: ProjectPerson, b: ProjectPerson) => collator.compare(a.name, b.name);
}

// The user first, then the owners, then by name.
export function displayOrder(people: readonly ProjectPerson[], meId: number, locale: string): ProjectPerson[] {
  const names = byName(locale);
  const rank = (p: ProjectPerson) => (p.userId === meId ? 0 : p.owner ? 1 : 2);
  return [...people].sort((a, b) => rank(a) - rank(b) || names(a, b));
}

// The chip's label: a viewer sees who works on the project (owners first),
// everyone else the invitation.
export function chipLabel(answer: ProjectPeople, locale: string, t: T, list: (items: readonly string[]) => string): string {
  if (answer.me.access !== 'viewer') return t('people.invite');
  const names = byName(locale);
  const sorted = [...answer.people].sort((a, b) => Number(b.owner) - Number(a.owner) || names(a, b)).map((p) => p.name);
  if (sorted.length <= 3) return list(sorted);
  return list([...sorted.slice(0, 2), t('people.others', { count: sorted.length - 2 })]);
}

// The line under a person's name in the box.
export function personLine(p: Pick<ProjectPerson, 'owner' | 'pm' | 'deputy'>, t: T): string {
  const parts: string[] = [];
  if (p.owner) parts.push(t('people.owner'));
  if (p.pm) parts.push(t('people.pm'));
  if (p.deputy) parts.push(t('people.deputy'));
  return parts.join(' · ');
}

// ---- who gets access ----

export interface WhoChoice {
  wholeOrg: boolean;
  groups: number[];
  people: number[];
}

export const NOBODY: WhoChoice = { wholeOrg: false, groups: [], people: [] };

export function choiceFromGrants(grants: readonly ProjectGrant[]): WhoChoice {
  const out: WhoChoice = { wholeOrg: false, groups: [], people: [] };
  for (const g of grants) {
    if (g.kind === 'org') out.wholeOrg = true;
    else if (g.kind === 'group') out.groups.push(g.groupId);
    else if (g.kind === 'user') out.people.push(g.userId);
  }
  return out;
}

// The whole organisation alone, else the groups followed by the people;
// nothing chosen leaves the owner alone.
export function grantList(c: WhoChoice): ProjectGrant[] {
  if (c.wholeOrg) return [{ kind: 'org' }];
  return [...c.groups.map((groupId) => ({ kind: 'group' as const, groupId })), ...c.people.map((userId) => ({ kind: 'user' as const, userId }))];
}

export const nobodyChosen = (c: WhoChoice) => !c.wholeOrg && c.groups.length === 0 && c.people.length === 0;

export function toggled(ids: readonly number[], id: number, on: boolean): number[] {
  const rest = ids.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}

// ---- flows ----

export interface FlowUi {
  t: T;
  alert: (text: string) => void;
  reload: () => Promise<void>;
}

function shareFailure(e: unknown, t: T): string {
  const message = errorText(e);
  return message.includes('name-taken') ? t('projectView.nameTaken') : t('projectView.shareFailed', { message });
}

// Shares the folder with the selected team; with `grants`, also says who
// gets access (a failure there leaves the portal's default and goes on).
// A failed share stops at once.
export async function shareProject(folder: string, grants: ProjectGrant[] | null, ui: FlowUi): Promise<void> {
  let cloudId: unknown;
  try {
    cloudId = await vembleShare(folder);
  } catch (e) {
    ui.alert(shareFailure(e, ui.t));
    return;
  }
  if (grants && typeof cloudId === 'number') {
    try {
      await vembleSetProjectGrants(cloudId, grants);
    } catch (e) {
      ui.alert(ui.t('projectView.grantsFailed', { message: errorText(e) }));
    }
  }
  // The first pass uploads the files; the loop tries again if this fails.
  await vembleSync(folder).catch(() => undefined);
  await ui.reload();
}

// Binds a team project that has no organisation to `teamId`.
export async function setOrganisation(folder: string, teamId: number, ui: FlowUi): Promise<void> {
  try {
    await setSelectedTeamId(teamId);
  } catch {
    return;
  }
  try {
    await vembleShare(folder);
    await vembleSync(folder);
  } catch (e) {
    ui.alert(shareFailure(e, ui.t));
  }
  await ui.reload();
}

// Retires the team copy and shares the folder anew with `teamId`.
export async function moveProject(folder: string, teamId: number, ui: FlowUi): Promise<void> {
  try {
    await retireProject(folder);
    await setSelectedTeamId(teamId);
    await vembleShare(folder);
    await vembleSync(folder);
  } catch (e) {
    ui.alert(ui.t('projectView.moveFailed', { message: errorText(e) }));
  }
  await ui.reload();
}
