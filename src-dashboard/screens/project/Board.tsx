// The task board: one column per board column, cards dragged with the
// pointer (after 8 pixels) or the keyboard. While a card is dragged the
// screen works on a copy of the board; the drop becomes one move_task.
import {
  closestCorners,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { Group, Text } from '@mantine/core';
import { useEffect, useRef, useState, type UIEvent } from 'react';
import { moveTask } from '../../api/commands';
import { lastComponent } from '../../frame/paths';
import { columnTone, dragBoard, dragOver, dropToMove, parseCardId, resolveLink, type DragColumn } from './model';
import { errorText } from './notice';
import type { FolderFile, Task, TaskColumn } from '../../api/records';

const TONE_COLOR = {
  gray: 'var(--qvx-muted)',
  accent: 'var(--qvx-accent)',
  bluegray: '#6b7f95',
  green: 'var(--status-done-fg, #5d8a4e)',
} as const;

export interface BoardProps {
  folder: string;
  columns: TaskColumn[];
  files: FolderFile[];
  highlight?: string;
  onOpen: (path: string) => void;
  // Re-reads the project record; resolves when it has arrived.
  reload: () => Promise<void>;
  onMoveFailed: (message: string) => void;
}

// The board scrolls sideways only. A card dragged below the columns makes
// the board taller than itself for a moment, and the drag's auto-scroll
// would scroll it down until every column has gone out of sight.
function keepColumnsInView(e: UIEvent<HTMLDivElement>) {
  if (e.currentTarget.scrollTop !== 0) e.currentTarget.scrollTop = 0;
}

export function Board({ folder, columns, files, highlight, onOpen, reload, onMoveFailed }: BoardProps) {
  const [copy, setCopy] = useState<DragColumn[] | null>(null);
  const copyRef = useRef<DragColumn[] | null>(null);
  const inFlight = useRef(false);
  const [moving, setMoving] = useState(false);
  const setBoardCopy = (c: DragColumn[] | null) => {
    copyRef.current = c;
    setCopy(c);
  };
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const board = copy ?? dragBoard(columns);

  // The task the frame asked to show: the first card with that text is
  // scrolled to the middle and flashed, once per value.
  const rootRef = useRef<HTMLDivElement | null>(null);
  const applied = useRef<string | null>(null);
  const [flashId, setFlashId] = useState<string | null>(null);
  useEffect(() => {
    if (!highlight || applied.current === highlight) return;
    const id = dragBoard(columns)
      .flatMap((c) => c.ids)
      .find((i) => taskOf(i)?.text === highlight);
    if (!id) return;
    applied.current = highlight;
    const node = [...(rootRef.current?.querySelectorAll<HTMLElement>('[data-card]') ?? [])].find((n) => n.dataset.card === id);
    node?.scrollIntoView?.({ block: 'center' });
    setFlashId(id);
    flashTimer.current = setTimeout(() => setFlashId(null), 2600);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [highlight, columns]);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(flashTimer.current), []);
  const taskOf = (id: string): Task | null => {
    const at = parseCardId(id);
    return at ? (columns.find((c) => c.title === at.column)?.tasks[at.index] ?? null) : null;
  };

  const onDragOver = ({ active, over }: DragOverEvent) => {
    if (!over || !copyRef.current) return;
    const dragged = active.rect.current.translated;
    const below = dragged != null && dragged.top > over.rect.top + over.rect.height / 2;
    const next = dragOver(copyRef.current, String(active.id), String(over.id), below);
    if (next !== copyRef.current) setBoardCopy(next);
  };

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const current = copyRef.current;
    const move = current ? dropToMove(current, String(active.id), over ? String(over.id) : null) : null;
    if (!move) {
      setBoardCopy(null);
      return;
    }
    // A move already on its way: this drop only rearranges the copy, which
    // the coming reload replaces.
    if (inFlight.current) return;
    inFlight.current = true;
    setMoving(true);
    moveTask(folder, move.fromColumn, move.fromIndex, move.toColumn, move.toIndex)
      .then(
        () => reload(),
        (e) => {
          setBoardCopy(null);
          onMoveFailed(errorText(e));
        },
      )
      .finally(() => {
        inFlight.current = false;
        setMoving(false);
        setBoardCopy(null);
      });
  };

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCorners}
      onDragStart={() => setBoardCopy(dragBoard(columns))}
      onDragOver={onDragOver}
      onDragEnd={onDragEnd}
      onDragCancel={() => setBoardCopy(null)}
    >
      <div className="qvx-board" data-testid="project-board" data-moving={moving ? '' : undefined} ref={rootRef} onScroll={keepColumnsInView}>
        {board.map((col) => (
          <Column key={col.title} column={col}>
            {col.ids.map((id) => {
              const task = taskOf(id);
              return task ? <Card key={id} id={id} task={task} files={files} flashing={flashId === id} onOpen={onOpen} /> : null;
            })}
          </Column>
        ))}
      </div>
    </DndContext>
  );
}

function Column({ column, children }: { column: DragColumn; children: React.ReactNode }) {
  const { setNodeRef } = useDroppable({ id: column.title });
  return (
    <div className="qvx-board-column" ref={setNodeRef} data-testid="board-column" data-column={column.title}>
      <div className="qvx-board-bar" style={{ background: TONE_COLOR[columnTone(column.title)] }} />
      <Group justify="space-between" gap={4} mb={6}>
        <Text size="sm" fw={600}>
          {column.title}
        </Text>
        <Text size="xs" c="dimmed" data-testid="column-count">
          {column.ids.length}
        </Text>
      </Group>
      <SortableContext items={column.ids} strategy={verticalListSortingStrategy}>
        <div className="qvx-board-cards">{children}</div>
      </SortableContext>
    </div>
  );
}

function Card({ id, task, files, flashing, onOpen }: { id: string; task: Task; files: FolderFile[]; flashing: boolean; onOpen: (path: string) => void }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  const link = task.links[0];
  const linked = link ? resolveLink(link, files) : null;
  return (
    <div
      ref={setNodeRef}
      className={`qvx-task-card${flashing ? ' is-flashing' : ''}`}
      style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.4 : task.done ? 0.55 : 1 }}
      data-testid="task-card"
      data-card={id}
      {...attributes}
      {...listeners}
    >
      <Text size="sm">{task.text}</Text>
      {link ? (
        linked ? (
          <button
            type="button"
            className="qvx-task-link"
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => e.stopPropagation()}
            onClick={() => onOpen(linked.path)}
          >
            {lastComponent(linked.path)}
          </button>
        ) : (
          <Text size="xs" c="dimmed">
            {link}
          </Text>
        )
      ) : null}
      {task.assignee || task.due || task.priority ? (
        <Group gap={6} mt={2}>
          {task.assignee ? <Text size="xs" c="dimmed">@{task.assignee}</Text> : null}
          {task.due ? <Text size="xs" c="dimmed">{task.due}</Text> : null}
          {task.priority ? <Text size="xs" c="dimmed">!{task.priority}</Text> : null}
        </Group>
      ) : null}
    </div>
  );
}
