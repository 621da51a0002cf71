// Files for the chat's field: chosen with the attach button, or dropped on
// the window while this chat is on screen (the window shell sends the
// paths of a drop as "file-drop"; the page never loads the file). The drag
// only shows where to drop.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { openFiles } from '../../../ui/src/bridge';
import { useEvent } from '../../frame/useEvent';

// The paths of a "file-drop" event from the window shell.
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

// A drag that carries files (the window shell sends their paths on drop).
function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

export interface FileDrop {
  dragging: boolean;
  attach: () => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
}

export function useFileDrop(shown: boolean, onPaths: (paths: string[]) => void): FileDrop {
  const [dragging, setDragging] = useState(false);
  const mounted = useRef(true);
  const visible = useRef(shown);
  visible.current = shown;
  const take = useRef(onPaths);
  take.current = onPaths;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Drops reach every page; only the chat on screen takes them.
  useEvent('file-drop', (payload) => {
    if (!visible.current) return;
    setDragging(false);
    take.current(droppedPaths(payload));
  });

  useEffect(() => {
    if (!shown) setDragging(false);
  }, [shown]);

  const attach = () => {
    openFiles()
      .then((paths) => mounted.current && take.current(paths))
      .catch(() => {});
  };
  const onDragOver = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    setDragging(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
  };
  const onDrop = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
    setDragging(false);
  };
  return { dragging, attach, onDragOver, onDragLeave, onDrop };
}
