// The files of the context panel: those opened lately in this session and
// those pinned for the workspace (stored, at most MAX_PINS).
import { useCallback, useEffect, useState } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { loadPins, MAX_PINS, pushRecent, savePins, togglePin } from './pins';

export interface Pins {
  recent: string[];
  opened: (path: string) => void;
  pins: string[];
  // Why the last pin was refused, or none.
  pinMessage: string | null;
  toggle: (path: string) => void;
  unpin: (rel: string) => void;
}

export function usePins(root: string): Pins {
  const { t } = useI18n();
  const [recent, setRecent] = useState<string[]>([]);
  const [pins, setPins] = useState<string[]>(() => loadPins(root));
  const [pinMessage, setPinMessage] = useState<string | null>(null);
  useEffect(() => {
    setPins(loadPins(root));
    setPinMessage(null);
  }, [root]);

  const opened = useCallback((path: string) => setRecent((r) => pushRecent(r, path)), []);
  const toggle = (path: string) => {
    const r = togglePin(pins, root, path);
    if (r.refused === 'limit') {
      setPinMessage(t('nav.pinLimit', { max: MAX_PINS }));
      return;
    }
    if (r.refused) return;
    setPinMessage(null);
    setPins(r.pins);
    savePins(root, r.pins);
  };
  const unpin = (rel: string) => {
    const next = pins.filter((p) => p !== rel);
    setPins(next);
    savePins(root, next);
  };
  return { recent, opened, pins, pinMessage, toggle, unpin };
}
