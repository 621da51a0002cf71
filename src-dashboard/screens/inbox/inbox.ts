// The Inbox screen's data without drawing it: the lists it loads together,
// how a load that failed in part is taken in, the decisions hidden for the
// whole visit, the count in its heading and the order of the news rows.
import {
  listInbox,
  listMemoryProposals,
  listReturned,
  projectKnowledgeNews,
  sessionReview,
  workspaceFolders,
} from '../../api/commands';
import type { InboxNote, JournalProposal, NewsItem, ReturnedItem, ReviewView, WorkspaceFolder } from '../../api/records';
import type { Plan } from '../../frame/data';
import { applyHidden, hiddenSetOf, undecidedCards, workCards } from './rules';

// One round of calls as it came back. The notes and the folders are
// undefined when their call failed; a failed session review is null (it
// hides nothing); the other lists failed are empty.
export interface InboxAnswers {
  notes: InboxNote[] | undefined;
  folders: WorkspaceFolder[] | undefined;
  proposals: JournalProposal[];
  reviews: ReviewView[] | null;
  returned: ReturnedItem[];
  news: NewsItem[];
}

export interface InboxState {
  loaded: boolean;
  notes: InboxNote[];
  folders: WorkspaceFolder[];
  proposals: JournalProposal[];
  // The review views with the hidden set applied.
  reviews: ReviewView[];
  returned: ReturnedItem[];
  news: NewsItem[];
  // Taken at the first load whose notes and folders came back; null until then.
  hidden: ReadonlySet<string> | null;
}

export const EMPTY_INBOX: InboxState = { loaded: false, notes: [], folders: [], proposals: [], reviews: [], returned: [], news: [], hidden: null };

const listOr = <T>(p: Promise<T[]>): Promise<T[]> => p.then((v) => (Array.isArray(v) ? v : []), () => []);
const listOrUndefined = <T>(p: Promise<T[]>): Promise<T[] | undefined> => p.then((v) => (Array.isArray(v) ? v : []), () => undefined);

// Every list at once; the knowledge news only for a signed-in user.
export async function fetchInbox(plan: Plan): Promise<InboxAnswers> {
  const [notes, folders, proposals, reviews, returned, news] = await Promise.all([
    listOrUndefined(listInbox()),
    listOrUndefined(workspaceFolders()),
    listOr(listMemoryProposals()),
    sessionReview().then((v) => (Array.isArray(v) ? v : []), () => null),
    listOr(listReturned()),
    plan === 'anon' ? Promise.resolve([] as NewsItem[]) : listOr(projectKnowledgeNews()),
  ]);
  return { notes, folders, proposals, reviews, returned, news };
}

// A load without the notes or the folders empties the notes and leaves
// every other list as it was; only a whole load takes the new lists, and
// the first whole one fixes what stays hidden for the visit.
export function takeAnswers(prev: InboxState, a: InboxAnswers): InboxState {
  if (a.notes === undefined || a.folders === undefined) return { ...prev, loaded: true, notes: [] };
  const hidden = prev.hidden ?? hiddenSetOf(a.reviews ?? []);
  return {
    loaded: true,
    notes: a.notes,
    folders: a.folders,
    proposals: a.proposals,
    reviews: applyHidden(a.reviews ?? [], hidden),
    returned: a.returned,
    news: a.news,
    hidden,
  };
}

// The heading's count. The weekly reports and decision requests come
// from their own sections' counts.
export function headerCount(s: Pick<InboxState, 'notes' | 'proposals' | 'reviews' | 'returned'>, waitingReports: number, openDecisions: number): number {
  return s.notes.length + s.proposals.length + undecidedCards(workCards(s.reviews)) + s.returned.length + waitingReports + openDecisions;
}

// ---- the knowledge news ----

export const newsKey = (n: Pick<NewsItem, 'project' | 'file'>) => `${n.project}/${n.file}`;

function byNewest(a: NewsItem, b: NewsItem): number {
  return b.ts - a.ts || newsKey(a).localeCompare(newsKey(b));
}

export interface NewsRow {
  item: NewsItem;
  read: boolean;
}

// The news and what was marked read here and has left the news, in one
// list newest first: a row the user marks read stays where it was, its
// button turned into the "read" pill, instead of jumping to the end.
export function newsRows(news: readonly NewsItem[], readHere: readonly NewsItem[]): NewsRow[] {
  const readKeys = new Set(readHere.map(newsKey));
  const listed = new Set(news.map(newsKey));
  const unread = news.map((item) => ({ item, read: readKeys.has(newsKey(item)) }));
  const gone = readHere.filter((r) => !listed.has(newsKey(r))).map((item) => ({ item, read: true }));
  return [...unread, ...gone].sort((x, y) => byNewest(x.item, y.item));
}

// A row read here replaces an earlier one of the same fact.
export function addReadHere(readHere: readonly NewsItem[], item: NewsItem): NewsItem[] {
  return [...readHere.filter((r) => newsKey(r) !== newsKey(item)), item];
}

// The distinct authors of the rows in row order, blank names left out.
export function newsAuthors(rows: readonly NewsRow[]): string[] {
  const out: string[] = [];
  for (const { item } of rows) {
    const a = item.author.trim();
    if (a && !out.includes(a)) out.push(a);
  }
  return out;
}

export function newsSourceLine(n: Pick<NewsItem, 'author' | 'source' | 'file'>): string {
  return [n.author, n.source, n.file ? `knowledge/${n.file}` : ''].filter((p) => p.trim() !== '').join(' · ');
}

// ---- journal proposals ----

// Topics typed as one comma-separated text, decisions one per line.
export const splitTopics = (text: string): string[] => text.split(',').map((s) => s.trim()).filter(Boolean);
export const splitLines = (text: string): string[] => text.split(/\r?\n/).map((s) => s.trim()).filter(Boolean);

export interface ResolvedProposal {
  proposal: JournalProposal;
  decision: 'accepted' | 'rejected';
}

// One resolved row per session: a later decision replaces an earlier one.
export function addResolved(list: readonly ResolvedProposal[], r: ResolvedProposal): ResolvedProposal[] {
  return [...list.filter((x) => x.proposal.session_id !== r.proposal.session_id), r];
}
