// The Edit screen's source pane: a CodeMirror editor with Markdown support,
// the margin's paragraph gutter ("¶n" with a dot in the row's tone), the
// selected paragraph's highlight and the wavy line under open
// contradictions. The screen changes the text through the handle; those
// edits are marked as the margin's own, so they never move the live block.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { Annotation, EditorSelection, EditorState, RangeSet, StateEffect, StateField, type Extension, type Range } from '@codemirror/state';
import { Decoration, EditorView, gutter, GutterMarker, keymap, type DecorationSet } from '@codemirror/view';
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import type { LiveEdit } from './blocks';
import type { Tone } from './rules';

export interface BlockMark {
  n: number;
  from: number;
  to: number;
  tone: Tone | null;
  conflict: boolean;
}

export interface SourcePaneHandle {
  // Replaces [from, to) as the margin's own edit and selects [selFrom, selTo).
  replace(from: number, to: number, text: string, selFrom: number, selTo: number): void;
  // Scrolls the block's first line to the middle of the pane.
  reveal(pos: number): void;
  text(): string;
}

export interface SourcePaneProps {
  initial: string;
  marks: BlockMark[] | null;
  selected: number | null;
  // The writer's change (with where it ended), or the margin's own (null)
  // with the map of old positions to new ones.
  onChange: (text: string, live: LiveEdit | null, mapPos: (pos: number) => number) => void;
  onSave: () => void;
  onSelectBlock: (n: number) => void;
}

const ownEdit = Annotation.define<boolean>();
const setMarks = StateEffect.define<{ marks: BlockMark[]; selected: number | null }>();

class NumberMarker extends GutterMarker {
  constructor(
    readonly n: number,
    readonly tone: Tone | null,
  ) {
    super();
  }
  eq(other: NumberMarker) {
    return other.n === this.n && other.tone === this.tone;
  }
  toDOM() {
    const el = document.createElement('span');
    el.className = 'qvx-edit-gutter-n';
    el.dataset.n = String(this.n);
    el.textContent = `¶${this.n}`;
    if (this.tone) {
      const dot = document.createElement('span');
      dot.className = `qvx-edit-dot tone-${this.tone}`;
      el.appendChild(dot);
    }
    return el;
  }
}

interface MarkState {
  gutter: RangeSet<GutterMarker>;
  decorations: DecorationSet;
}

function build(state: EditorState, marks: BlockMark[], selected: number | null): MarkState {
  const len = state.doc.length;
  const gutterRanges: Range<GutterMarker>[] = [];
  const decos: Range<Decoration>[] = [];
  for (const m of marks) {
    const from = Math.min(m.from, len);
    const to = Math.min(m.to, len);
    gutterRanges.push(new NumberMarker(m.n, m.tone).range(state.doc.lineAt(from).from));
    if (m.n === selected) {
      for (let line = state.doc.lineAt(from).number; line <= state.doc.lineAt(to).number; line++)
        decos.push(Decoration.line({ class: 'qvx-edit-selected' }).range(state.doc.line(line).from));
    }
    if (m.conflict && to > from) decos.push(Decoration.mark({ class: 'qvx-edit-conflict' }).range(from, to));
  }
  return { gutter: RangeSet.of(gutterRanges, true), decorations: Decoration.set(decos, true) };
}

const marksField = StateField.define<MarkState>({
  create: () => ({ gutter: RangeSet.empty, decorations: Decoration.none }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setMarks)) return build(tr.state, e.value.marks, e.value.selected);
    return tr.docChanged ? { gutter: value.gutter.map(tr.changes), decorations: value.decorations.map(tr.changes) } : value;
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.decorations),
});

function marginGutter(onSelect: (n: number) => void): Extension {
  return gutter({
    class: 'qvx-edit-gutter',
    markers: (view) => view.state.field(marksField).gutter,
    domEventHandlers: {
      mousedown(_view, _line, event) {
        const n = Number((event.target as HTMLElement | null)?.closest?.('.qvx-edit-gutter-n')?.getAttribute('data-n'));
        if (!Number.isFinite(n) || n < 1) return false;
        onSelect(n);
        return true;
      },
    },
  });
}

export const SourcePane = forwardRef<SourcePaneHandle, SourcePaneProps>(function SourcePane(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const listener = EditorView.updateListener.of((u) => {
      if (!u.docChanged) return;
      const own = u.transactions.some((tr) => tr.annotation(ownEdit));
      let pos = -1;
      u.changes.iterChangedRanges((_fa, _ta, _fb, toB) => (pos = toB));
      const changes = u.changes;
      latest.current.onChange(u.state.doc.toString(), own ? null : { pos, at: Date.now() }, (p) => changes.mapPos(p));
    });
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: props.initial,
        extensions: [
          history(),
          keymap.of([
            {
              key: 'Mod-s',
              preventDefault: true,
              run: () => {
                latest.current.onSave();
                return true;
              },
            },
            ...defaultKeymap,
            ...historyKeymap,
          ]),
          markdown(),
          EditorView.lineWrapping,
          marksField,
          marginGutter((n) => latest.current.onSelectBlock(n)),
          listener,
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is made once per screen; later text comes from the user.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    view.current?.dispatch({ effects: setMarks.of({ marks: props.marks ?? [], selected: props.selected }) });
  }, [props.marks, props.selected]);

  useImperativeHandle(
    ref,
    () => ({
      replace(from, to, text, selFrom, selTo) {
        const v = view.current;
        if (!v) return;
        v.dispatch({
          changes: { from, to, insert: text },
          selection: EditorSelection.single(selFrom, selTo),
          annotations: ownEdit.of(true),
          scrollIntoView: true,
        });
        v.focus();
      },
      reveal(pos) {
        const v = view.current;
        if (!v) return;
        const at = Math.min(pos, v.state.doc.length);
        v.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'center' }) });
      },
      text: () => view.current?.state.doc.toString() ?? '',
    }),
    [],
  );

  return <div ref={host} className="qvx-edit-source" data-testid="edit-source" />;
});
