// Which agent session a tab runs.
import { lastSession } from '../../api/commands';

export function randomUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The session a tab runs: the one it was given, else (first opening of a
// Claude Code tab with a folder) the folder's last one, else a new one.
export async function chooseSession(opts: { tool: 'claude' | 'codex'; first: boolean; sessionId?: string; cwd?: string }): Promise<string> {
  if (opts.tool === 'claude' && opts.first) {
    if (opts.sessionId) return opts.sessionId;
    if (opts.cwd) {
      try {
        const last = await lastSession(opts.cwd);
        if (typeof last === 'string' && last !== '') return last;
      } catch {
        // a new session
      }
    }
  }
  return randomUuid();
}
