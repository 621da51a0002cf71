// Decision requests without components: the texts of a request, what the
// user may do with it now, the bodies the pages send, the composer's form
// check and the people it offers, and the message of a failure.
import type { DecisionRequest, Json, ProjectLead, ProjectReport } from '../../api/records';
import { parsePortalError, portalMessageWith } from '../../kit/portalError';
import { amountDisplay, readAmount } from './amount';

type T = (key: string, args?: Record<string, string | number>) => string;

// ---- texts ----

export function requestTitle(r: Pick<DecisionRequest, 'title' | 'amount' | 'currency'>, locale: string): string {
  return r.amount ? `${r.title}: ${amountDisplay(r.amount, r.currency, locale)}` : r.title;
}

// Project, requester and context, the ones there are.
export function requestSubline(r: DecisionRequest): string {
  return [r.project?.name, r.requester?.name, r.context].filter((s): s is string => typeof s === 'string' && s.trim() !== '').join(' · ');
}

export type StateTone = 'ok' | 'plain';

const STATES: Record<string, StateTone> = { open: 'plain', accepted: 'ok', answered: 'plain', withdrawn: 'plain' };

// The state's label and pill; an unknown status shows as it came.
export function requestState(status: string, t: T): { label: string; tone: StateTone } {
  const tone = STATES[status];
  return tone ? { label: t(`decision.state.${status}`), tone } : { label: status, tone: 'plain' };
}

export function canUndoNow(r: Pick<DecisionRequest, 'can' | 'undoUntil'>, nowMs: number): boolean {
  if (!r.can?.undo || !r.undoUntil) return false;
  const until = Date.parse(r.undoUntil);
  return Number.isFinite(until) && nowMs < until;
}

// ---- bodies ----

export type DecisionAction = 'accept' | 'answer' | 'undo' | 'withdraw';

// An answer always carries its text, an acceptance only when there is one.
export function actionBody(r: Pick<DecisionRequest, 'revision'>, action: DecisionAction, actionId: string, text = ''): Record<string, Json> {
  const body: Record<string, Json> = { action, expectedRevision: r.revision, actionId };
  const trimmed = text.trim();
  if (action === 'answer' || (action === 'accept' && trimmed !== '')) body.text = trimmed;
  return body;
}

// ---- the composer ----

export const TITLE_MAX = 140;
export const CONTEXT_MAX = 600;

export interface ComposerForm {
  addresseeId: number | null;
  title: string;
  context: string;
  amount: string;
}

export type ComposerCheck = { ok: true; body: Record<string, Json> } | { ok: false; key: string; args?: Record<string, number> };

const chars = (s: string) => [...s].length;

// The first failing rule's text, else the body to send.
export function checkComposer(form: ComposerForm, clientRequestId: string, cloudId: number, locale: string): ComposerCheck {
  const title = form.title.trim();
  const context = form.context.trim();
  if (form.addresseeId === null) return { ok: false, key: 'decision.form.pickAddressee' };
  if (title === '') return { ok: false, key: 'decision.form.noTitle' };
  if (chars(title) > TITLE_MAX) return { ok: false, key: 'decision.form.titleMax', args: { max: TITLE_MAX } };
  if (chars(context) > CONTEXT_MAX) return { ok: false, key: 'decision.form.contextMax', args: { max: CONTEXT_MAX } };
  const amount = readAmount(form.amount, locale);
  if (!amount.ok) return { ok: false, key: 'decision.form.amountInvalid' };
  const body: Record<string, Json> = { clientRequestId, projectId: cloudId, addresseeId: form.addresseeId, title };
  if (context !== '') body.context = context;
  if (amount.amount !== null) body.amount = amount.amount;
  return { ok: true, body };
}

export interface Askable {
  userId: number;
  name: string;
}

// The project's people, then the report's recipients; never the user,
// each person once (the first mention wins), by name in the page's language.
export function askablePeople(lead: ProjectLead | null, report: ProjectReport | null, selfId: number | string, locale: string): Askable[] {
  const seen = new Map<number, Askable>();
  const add = (p: { userId: number; name?: string | null } | null | undefined) => {
    if (!p || String(p.userId) === String(selfId) || seen.has(p.userId)) return;
    seen.set(p.userId, { userId: p.userId, name: p.name ?? '' });
  };
  for (const c of lead?.candidates ?? []) add(c);
  for (const e of report?.recipients ?? []) add(e.recipient);
  const collator = new Intl.Collator(locale);
  return [...seen.values()].sort((a, b) => collator.compare(a.name, b.name));
}

// A refusal the portal is sure of asks for a new client request id; when
// it is unclear whether the request arrived the same id goes again, so the
// portal can recognise it.
export function keepsClientRequestId(errorText: string): boolean {
  const { code } = parsePortalError(errorText);
  if (code === 'unknown' || code === 'offline' || code === 'idempotency_conflict') return true;
  return !/^[a-z_]+$/.test(code);
}

// After an unclear send: the open request of this project to that person
// with the same subject, if it did arrive.
export function findSent(list: readonly DecisionRequest[], cloudId: number, addresseeId: number, title: string): DecisionRequest | null {
  const subject = title.trim();
  return list.find((r) => r.status === 'open' && r.project?.id === cloudId && r.addressee?.userId === addresseeId && r.title.trim() === subject) ?? null;
}

// ---- failures ----

const DECISION_ERRORS: Record<string, string> = {
  addressee_not_allowed: 'decision.error.addresseeNotAllowed',
  not_addressee: 'decision.error.notAddressee',
  not_requester: 'decision.error.notRequester',
  undo_expired: 'decision.error.undoExpired',
  stale_revision: 'decision.error.staleRevision',
  invalid_transition: 'decision.error.invalidTransition',
  request_not_found: 'decision.error.requestNotFound',
  project_not_found: 'lead.error.projectNotFound',
  invalid_input: 'decision.error.invalidInput',
  idempotency_conflict: 'decision.error.idempotencyConflict',
  unknown: 'decision.error.unknown',
};

export function decisionErrorMessage(t: T, errorText: string): string {
  return portalMessageWith(t, errorText, DECISION_ERRORS);
}

// The request as it now stands, when a stale-revision refusal brought it.
export function staleRequest(errorText: string): DecisionRequest | null {
  const { code, details } = parsePortalError(errorText);
  if (code !== 'stale_revision' || !details) return null;
  const r = details.request;
  return r && typeof r === 'object' && !Array.isArray(r) && typeof (r as { id?: unknown }).id === 'number' ? (r as unknown as DecisionRequest) : null;
}

// After these the list on screen may be wrong: it is read again.
export function reloadsAfter(errorText: string): boolean {
  const { code } = parsePortalError(errorText);
  return code === 'stale_revision' || code === 'invalid_transition' || code === 'unknown';
}
