import { describe, expect, it } from 'vitest';
import type { InboxNote } from '../../api/records';
import {
  acceptable,
  cacheKey,
  chooseProject,
  judgingText,
  openableLink,
  passNotes,
  projectDescriptions,
  readAnswer,
  rows,
  snippetWithoutTitle,
  type Answer,
  type OfferedProject,
  type Route,
} from './notes';

const project = (name: string, over: Partial<OfferedProject> = {}): OfferedProject => ({ name, path: `/w/${name}`, sharing: null, title: null, brief: null, ...over });
const note = (n: number, over: Partial<InboxNote> = {}): InboxNote => ({ path: `/w/_inbox/${n}.md`, title: `Note ${n}`, snippet: '', captured_at: n, resource: null, ...over });
const A = project('Alpha');
const B = project('Beta');

describe('the project of a card', () => {
  const task = (p: string | null): Route => ({ kind: 'task', project: p });
  it.each([
    ['its own pick first', 'Beta', task('Alpha'), 'Alpha', [A, B], 'Beta'],
    ['a pick no longer offered falls to the hint', 'Gone', task('Beta'), 'Alpha', [A, B], 'Beta'],
    ['a hint not offered falls to the last pick', null, task('Gone'), 'Beta', [A, B], 'Beta'],
    ['a last pick not offered falls to the first project', null, null, 'Gone', [B, A], 'Beta'],
    ['no project offered', 'Alpha', task('Alpha'), 'Alpha', [], null],
  ] as const)('%s', (_what, picked, route, last, offered, want) => {
    expect(chooseProject(picked, route, last, offered)).toBe(want);
  });
});

describe('reading a judging answer', () => {
  const answer = (confidence: number, result: unknown) => ({ confidence, result: result as never });
  it.each<[string, ReturnType<typeof answer>, OfferedProject[], Answer]>([
    ['below 0.7 gives no route', answer(0.69, { kind: 'task' }), [A, B], 'none'],
    ['0.7 with a task gives a task route', answer(0.7, { kind: 'task' }), [A, B], { kind: 'task', project: null }],
    ['an unknown kind gives none', answer(0.9, { kind: 'email' }), [A, B], 'none'],
    ['a confident offered project', answer(0.9, { kind: 'knowledge', project: { id: 'Beta', confidence: 0.7 } }), [A, B], { kind: 'knowledge', project: 'Beta' }],
    ['an unsure project is dropped', answer(0.9, { kind: 'task', project: { id: 'Beta', confidence: 0.69 } }), [A, B], { kind: 'task', project: null }],
    ['a project not offered is dropped', answer(0.9, { kind: 'task', project: { id: 'Gamma', confidence: 1 } }), [A, B], { kind: 'task', project: null }],
    ['the only project stands in', answer(0.8, { kind: 'task', project: { id: 'Gamma', confidence: 1 } }), [A], { kind: 'task', project: 'Alpha' }],
    ['a missing result gives none', answer(0.9, null), [A], 'none'],
  ])('%s', (_what, a, offered, want) => {
    expect(readAnswer(a, offered)).toEqual(want);
  });
});

describe('what the service is asked', () => {
  it('sends the title and the rest of the snippet, without the repeated title', () => {
    expect(snippetWithoutTitle({ title: ' Buy milk ', snippet: 'Buy milk and bread' })).toBe('and bread');
    expect(snippetWithoutTitle({ title: 'Same', snippet: 'Same' })).toBe('');
    expect(judgingText({ title: 'Buy milk', snippet: 'Buy milk and bread' })).toBe('Buy milk\nand bread');
    expect(Array.from(judgingText({ title: '😀'.repeat(2100), snippet: '' }))).toHaveLength(2000);
  });

  it('describes projects only when there is a choice, at most twelve', () => {
    expect(projectDescriptions([A])).toEqual([]);
    const many = Array.from({ length: 14 }, (_, i) => project(`P${i}`, { title: i === 0 ? '  Site ' : '', brief: i === 0 ? 'x'.repeat(400) : null }));
    const d = projectDescriptions(many);
    expect(d).toHaveLength(12);
    expect(d[0].text).toBe(`Site — ${'x'.repeat(300)}`.slice(0, 300));
    expect(d[1]).toEqual({ id: 'P1', text: 'P1' });
    // The same text asked with other projects is another question.
    expect(cacheKey('t', [])).toBe('t');
    expect(cacheKey('t', d)).not.toBe(cacheKey('t', d.slice(0, 2)));
  });

  it('takes the five newest unanswered notes per pass', () => {
    const notes = [1, 2, 3, 4, 5, 6, 7].map((n) => note(n));
    notes.push(note(8, { title: '  ', snippet: '' }));
    const cache = new Map<string, Answer>([[cacheKey('Note 7', []), 'none']]);
    expect(passNotes(notes, cache, []).map((n) => n.note.captured_at)).toEqual([6, 5, 4, 3, 2]);
  });
});

describe('the rows and accept-all', () => {
  it('keeps done cards in place and hides one whose note is listed again', () => {
    const receipt = { kind: 'task', project: 'Alpha', note: '', trashed: '', column: 'To do', line: '- [ ] x', file: null, hash: null } as const;
    const open = [note(1), note(3)];
    const done = [
      { item: note(2), receipt },
      { item: note(3), receipt },
    ];
    expect(rows(open, done).map((r) => ('open' in r ? `open ${r.open.captured_at}` : `done ${r.done.item.captured_at}`))).toEqual(['open 3', 'done 2', 'open 1']);
  });

  it('accepts only task hints that name an offered project', () => {
    const notes = [note(1), note(2), note(3), note(4)];
    const routes = new Map<string, Route | null>([
      [notes[0].path, { kind: 'task', project: 'Alpha' }],
      [notes[1].path, { kind: 'task', project: null }],
      [notes[2].path, { kind: 'knowledge', project: 'Alpha' }],
      [notes[3].path, { kind: 'task', project: 'Gone' }],
    ]);
    expect(acceptable(notes, routes, [A, B])).toEqual([notes[0]]);
  });

  it('opens only web and mail links', () => {
    expect(['https://x.org', 'http://x.org/a', 'mailto:a@b.c', 'javascript:alert(1)', 'file:///etc/passwd', 'x.org', ''].map(openableLink)).toEqual([true, true, true, false, false, false, false]);
  });
});
