// An edit proposal from the assistant, turned into the order the editor
// applies it in and the list of changes its bar steps through.
import type { Edit } from './types';

export type ChangeKind = 'modified' | 'added' | 'removed';

export interface PlannedEdit {
  edit: Edit;
  changeId: number;
}

export interface ProposalPlan {
  // Descending `blockIndex`: marking a later block never moves an earlier
  // one, so every index still names the block that was sent. Edits past the
  // end of the document are left out.
  steps: PlannedEdit[];
  // Every received edit in the order it came, for the bar.
  changes: { changeId: number; kind: ChangeKind }[];
}

export const KIND_OF: Record<Edit['action'], ChangeKind> = { replace: 'modified', insert: 'added', delete: 'removed' };

// Change ids count up across the whole page, so the marks of one proposal
// never share an id with an earlier one's.
export function changeCounter(start = 100): () => number {
  let next = start;
  return () => next++;
}

export function planProposal(edits: readonly Edit[], blockCount: number, nextId: () => number): ProposalPlan {
  const order = edits.map((edit, received) => ({ edit, received })).sort((a, b) => b.edit.blockIndex - a.edit.blockIndex);
  const ids = new Map<number, number>();
  const steps: PlannedEdit[] = [];
  for (const { edit, received } of order) {
    const changeId = nextId();
    ids.set(received, changeId);
    if (Number.isInteger(edit.blockIndex) && edit.blockIndex >= 0 && edit.blockIndex < blockCount) steps.push({ edit, changeId });
  }
  return { steps, changes: edits.map((edit, i) => ({ changeId: ids.get(i)!, kind: KIND_OF[edit.action] ?? 'modified' })) };
}
