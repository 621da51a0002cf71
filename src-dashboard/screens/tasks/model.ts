// My tasks, the pure part: the open and closed rows built from every board
// of the workspace, the agent's "looks done" hints, the undo plan of the
// last tick and the label of a task's link.
import type { ProjectTasks, ReviewView, Task, TaskColumn, Tasks } from '../../api/records';

// A column and a position in it.
export interface Place {
  column: string;
  index: number;
}

export interface TaskRow {
  id: string;
  project: string;
  folder: string;
  column: string;
  index: number;
  task: Task;
  // Open rows: where a tick moves the task (none without a done column).
  done?: Place;
  // Closed rows of done columns: where reopening moves it.
  reopen?: Place;
}

const DONE_WORDS = new Set(['done', 'gotowe', 'zrobione', 'completed', 'zakończone']);

// The same rule as the back end's: leading emoji and punctuation do not
// count, trailing ones do.
export function isDoneColumn(title: string): boolean {
  return DONE_WORDS.has(title.trim().replace(/^[^\p{L}\p{N}]+/u, '').toLowerCase());
}

export function boardFolder(boardPath: string): string {
  return boardPath.replace(/\/TASKS\.md$/, '');
}

const rowId = (folder: string, column: string, index: number) => `${folder}\u0000${column}\u0000${index}`;

function columnsOf(b: ProjectTasks): TaskColumn[] {
  return Array.isArray(b?.tasks?.columns) ? b.tasks.columns : [];
}

export function openRows(boards: readonly ProjectTasks[]): TaskRow[] {
  const rows: TaskRow[] = [];
  for (const b of boards) {
    const folder = boardFolder(b.path);
    const columns = columnsOf(b);
    const doneCol = columns.find((c) => isDoneColumn(c.title));
    const done = doneCol ? { column: doneCol.title, index: doneCol.tasks.length } : undefined;
    for (const c of columns)
      c.tasks.forEach((task, index) => {
        if (task.done) return;
        const row: TaskRow = { id: rowId(folder, c.title, index), project: b.project, folder, column: c.title, index, task };
        if (done) row.done = done;
        rows.push(row);
      });
  }
  return rows;
}

// Ticked tasks of done columns first, then those of open columns; each
// group from the lowest line of the last board upwards.
export function closedRows(boards: readonly ProjectTasks[]): TaskRow[] {
  const inDone: TaskRow[] = [];
  const inOpen: TaskRow[] = [];
  for (let bi = boards.length - 1; bi >= 0; bi--) {
    const b = boards[bi];
    const folder = boardFolder(b.path);
    const columns = columnsOf(b);
    const firstOpen = columns.find((c) => !isDoneColumn(c.title));
    for (let ci = columns.length - 1; ci >= 0; ci--) {
      const c = columns[ci];
      const doneColumn = isDoneColumn(c.title);
      for (let index = c.tasks.length - 1; index >= 0; index--) {
        const task = c.tasks[index];
        if (!task.done) continue;
        const row: TaskRow = { id: rowId(folder, c.title, index), project: b.project, folder, column: c.title, index, task };
        if (doneColumn && firstOpen) row.reopen = { column: firstOpen.title, index: 0 };
        (doneColumn ? inDone : inOpen).push(row);
      }
    }
  }
  return [...inDone, ...inOpen];
}

// Open rows under one heading per project, in order of first appearance.
export function groupByProject(rows: readonly TaskRow[]): { key: string; project: string; rows: TaskRow[] }[] {
  const groups = new Map<string, { key: string; project: string; rows: TaskRow[] }>();
  for (const r of rows) {
    let g = groups.get(r.folder);
    if (!g) {
      g = { key: r.folder, project: r.project, rows: [] };
      groups.set(r.folder, g);
    }
    g.rows.push(r);
  }
  return [...groups.values()];
}

// ---- agent hints ----

const hintKey = (project: string, text: string) => `${project}\u0000${text.trim()}`;

// Undecided "task_done" suggestions of the waiting digest proposals, by
// project and task text. The cards are read warily: a failed or foreign
// answer gives no hints.
export function agentHints(cards: unknown): Set<string> {
  const out = new Set<string>();
  if (!Array.isArray(cards)) return out;
  for (const card of cards as Partial<ReviewView>[]) {
    if (typeof card?.project !== 'string' || !Array.isArray(card.suggestions)) continue;
    for (const s of card.suggestions)
      if (s?.kind === 'task_done' && s.decision == null && typeof s.path === 'string') out.add(hintKey(card.project, s.path));
  }
  return out;
}

export function hasHint(hints: ReadonlySet<string>, row: TaskRow): boolean {
  return hints.has(hintKey(row.project, row.task.text));
}

// ---- undo of the last tick ----

export interface LastTick {
  row: TaskRow;
  // Where the tick put it.
  landed: Place;
}

export type UndoPlan = { from: Place; to: Place } | { changed: true };

// Finds the ticked task again on the board as it is now. Columns are
// matched by their exact titles: a renamed column means the user changed
// the board and the undo is theirs to make.
export function undoTickPlan(board: Tasks, last: LastTick): UndoPlan {
  const columns = Array.isArray(board?.columns) ? board.columns : [];
  const doneCol = columns.find((c) => c.title === last.landed.column);
  const former = columns.find((c) => c.title === last.row.column);
  if (!doneCol || !former) return { changed: true };
  const text = last.row.task.text;
  let index = doneCol.tasks[last.landed.index]?.text === text ? last.landed.index : doneCol.tasks.findIndex((t) => t.text === text);
  if (index < 0) return { changed: true };
  return {
    from: { column: doneCol.title, index },
    to: { column: former.title, index: Math.min(last.row.index, former.tasks.length) },
  };
}

// ---- links ----

// What the link button shows: the last part without ".md".
export function linkLabel(link: string): string {
  const last = link.slice(link.lastIndexOf('/') + 1);
  return last.replace(/\.md$/i, '');
}
