// Team synchronisation runs while a workspace is loaded, and hears of its
// file changes.
import { useEffect, useRef } from 'react';
import { startTeamSync, type TeamSync } from './teamSync';
import { useEvent } from './useEvent';

export function useTeamSync(root: string): void {
  const sync = useRef<TeamSync | null>(null);
  useEffect(() => {
    const s = startTeamSync(root);
    sync.current = s;
    return () => {
      s.stop();
      if (sync.current === s) sync.current = null;
    };
  }, [root]);
  useEvent('files-changed', () => sync.current?.filesChanged());
}
