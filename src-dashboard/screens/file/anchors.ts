// Comment anchors in the rendered body: a comment remembers a piece of the
// text the reader selected, and finding it again means searching the text
// the reader sees, across the elements Markdown made of it.

export interface TextRange {
  startNode: Text;
  startOffset: number;
  endNode: Text;
  endOffset: number;
}

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = root.ownerDocument!.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

// The node and offset where the joined text's position `at` lies. An end
// position stays in the node it ends (`end` true), a start moves on to the
// node that holds the next character.
function position(nodes: Text[], starts: number[], at: number, end: boolean): { node: Text; offset: number } {
  for (let i = 0; i < nodes.length; i++) {
    const len = nodes[i].data.length;
    const inside = end ? at <= starts[i] + len : at < starts[i] + len;
    if (inside) return { node: nodes[i], offset: at - starts[i] };
  }
  const last = nodes[nodes.length - 1];
  return { node: last, offset: last.data.length };
}

// The first occurrence of the trimmed anchor in the root's text, in
// document order; null for an empty anchor or one that is not there.
export function findAnchor(root: Node, anchor: string): TextRange | null {
  const want = anchor.trim();
  if (!want) return null;
  const nodes = textNodes(root);
  const starts: number[] = [];
  let joined = '';
  for (const n of nodes) {
    starts.push(joined.length);
    joined += n.data;
  }
  const at = joined.indexOf(want);
  if (at < 0) return null;
  const s = position(nodes, starts, at, false);
  const e = position(nodes, starts, at + want.length, true);
  return { startNode: s.node, startOffset: s.offset, endNode: e.node, endOffset: e.offset };
}

// The selection's text when it is worth a comment: not blank, and begun
// inside the rendered body.
export function selectionInside(root: Node, sel: Selection | null): string | null {
  if (!sel || sel.rangeCount === 0) return null;
  const text = sel.toString().trim();
  if (!text) return null;
  const start = sel.getRangeAt(0).startContainer;
  return root.contains(start) ? text : null;
}
