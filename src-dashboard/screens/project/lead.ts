// The lead line of a shared project without components: who leads it, who
// receives its weekly report (the recipient summary, also used by the
// report views), whether the user may change the lead, and when the
// picker may save.
import type { LeadPerson, ProjectLead, RecipientEntry } from '../../api/records';

type T = (key: string, args?: Record<string, string | number>) => string;

// A person as the user reads them: "(you)" after the user's own name.
export function displayName(person: LeadPerson, userId: number | string, t: T): string {
  return String(person.userId) === String(userId) ? t('lead.you', { name: person.name }) : person.name;
}

// One part per recipient, in order of first appearance, each with the
// distinct names of the groups whose reports they receive.
export function recipientSummary(entries: readonly RecipientEntry[], t: T): string {
  const people = new Map<number, { name: string; groups: string[] }>();
  for (const e of entries) {
    if (!e.recipient) continue;
    const person = people.get(e.recipient.userId) ?? { name: e.recipient.name ?? '', groups: [] };
    if (!person.groups.includes(e.group.name)) person.groups.push(e.group.name);
    people.set(e.recipient.userId, person);
  }
  return [...people.values()].map((p) => t('lead.recipient', { name: p.name, count: p.groups.length, groups: p.groups.join(', ') })).join(', ');
}

// The line's text; `recipients` null when the report could not be read.
export function leadLineText(answer: ProjectLead, recipients: readonly RecipientEntry[] | null, userId: number | string, t: T): string {
  const pm = answer.lead?.pm ? t('lead.pm', { name: displayName(answer.lead.pm, userId, t) }) : t('lead.noPm');
  let to = '';
  if (recipients !== null) to = recipients.length > 0 ? t('lead.recipientPart', { who: recipientSummary(recipients, t) }) : ` · ${t('lead.noRecipient')}`;
  return t('lead.line', { pm, to });
}

// The link's text key, or null when there is nothing the user could change:
// a set lead with a single candidate has nobody to be swapped for.
export function leadLinkKey(answer: ProjectLead): string | null {
  const candidates = answer.candidates ?? [];
  if (!answer.can?.setLead || candidates.length === 0) return null;
  const pm = answer.lead?.pm ?? null;
  if (pm && candidates.length < 2) return null;
  return pm ? 'lead.change' : 'lead.set';
}

// Saving needs a chosen candidate that differs from the current lead.
export function leadSaveAllowed(current: number | null, choice: number | null, saving: boolean): boolean {
  return !saving && choice !== null && choice !== current;
}
