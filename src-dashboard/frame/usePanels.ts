// What the frame shows beside and over the current view: the context
// panel (remembered), the creation and capture dialogs, and the top bar's
// filter, which starts empty on every view.
import { useEffect, useState } from 'react';
import { PREF, readPref, writePref } from './prefs';
import type { View } from './views';

export interface Panels {
  contextOpen: boolean;
  setContext: (open: boolean) => void;
  createOpen: boolean;
  setCreateOpen: (open: boolean) => void;
  captureOpen: boolean;
  setCaptureOpen: (open: boolean) => void;
  filter: string;
  setFilter: (text: string) => void;
}

export function usePanels(view: View): Panels {
  const [contextOpen, setContextOpen] = useState(() => readPref(PREF.ctxOpen) === '1');
  const setContext = (open: boolean) => {
    setContextOpen(open);
    writePref(PREF.ctxOpen, open ? '1' : '0');
  };
  const [createOpen, setCreateOpen] = useState(false);
  const [captureOpen, setCaptureOpen] = useState(false);
  const [filter, setFilter] = useState('');
  useEffect(() => setFilter(''), [view]);
  return { contextOpen, setContext, createOpen, setCreateOpen, captureOpen, setCaptureOpen, filter, setFilter };
}
