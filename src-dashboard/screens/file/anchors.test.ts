import { describe, expect, it } from 'vitest';
import { findAnchor, selectionInside } from './anchors';

function body(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
}

// The text the found range covers.
function covered(root: HTMLElement, anchor: string): string | null {
  const r = findAnchor(root, anchor);
  if (!r) return null;
  const range = document.createRange();
  range.setStart(r.startNode, r.startOffset);
  range.setEnd(r.endNode, r.endOffset);
  return range.toString();
}

describe('finding a comment anchor in the rendered body', () => {
  const html = '<h1>Plan</h1><p>Ship the <b>new</b> <em>board</em> today.</p><p>Ship again.</p>';
  it.each([
    ['Ship the new board', 'Ship the new board'],
    ['  new board  ', 'new board'],
    ['PlanShip', 'PlanShip'],
    ['Ship', 'Ship'],
    ['today.', 'today.'],
    ['again.', 'again.'],
    ['missing text', null],
    ['   ', null],
    ['', null],
  ])('%j → %j', (anchor, want) => {
    expect(covered(body(html), anchor)).toBe(want);
  });

  it('finds the first occurrence in document order', () => {
    const root = body(html);
    const r = findAnchor(root, 'Ship')!;
    expect(r.startNode.parentElement?.tagName).toBe('P');
    expect(r.startNode.data.startsWith('Ship the')).toBe(true);
  });

  it('starts in the node of the first character, not at the end of the one before', () => {
    const root = body('<p><b>bold</b>plain</p>');
    const r = findAnchor(root, 'plain')!;
    expect(r.startNode.data).toBe('plain');
    expect(r.startOffset).toBe(0);
  });
});

describe('a selection worth a comment', () => {
  it('is not blank and starts inside the body', () => {
    const root = body('<p>inside text</p>');
    const outside = body('<p>outside text</p>');
    const sel = window.getSelection()!;
    const select = (node: Node, from: number, to: number) => {
      const r = document.createRange();
      r.setStart(node, from);
      r.setEnd(node, to);
      sel.removeAllRanges();
      sel.addRange(r);
    };
    const inner = root.querySelector('p')!.firstChild!;
    select(inner, 0, 6);
    expect(selectionInside(root, sel)).toBe('inside');
    select(inner, 6, 7);
    expect(selectionInside(root, sel)).toBeNull();
    select(outside.querySelector('p')!.firstChild!, 0, 7);
    expect(selectionInside(root, sel)).toBeNull();
    sel.removeAllRanges();
    expect(selectionInside(root, sel)).toBeNull();
  });
});
