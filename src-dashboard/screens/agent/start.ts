// How the agent's start went, as the tab follows it, and what the tab says
// when it did not start: the chat must not offer a ready agent that is not
// there, and the terminal's line must read in the page's language.
import { invoke } from '../../../ui/src/bridge';
import { ERROR_TEXT_SHAPE, localizeError } from '../../../ui/src/client';

export type StartFailure =
  // agent_start failed; the back end's error text as it came.
  | { kind: 'error'; error: string }
  // The agent ended at once; the last lines of its screen.
  | { kind: 'exited'; output: string[] };

export type AgentStart = { phase: 'starting' } | { phase: 'running'; at: number } | { phase: 'failed'; failure: StartFailure };

// An exit this soon after the start, before the user sent the agent
// anything, is the agent failing to come up rather than a session ending.
export const EARLY_EXIT_MS = 10_000;

// Starts the agent; a failure rejects with the back end's error text
// untranslated, so the tab can tell the codes apart and translate a detail
// that is a code itself.
export async function startAgent(id: string, tool: string, rows: number, cols: number, cwd: string | null, sessionId: string): Promise<void> {
  try {
    await invoke<null>('agent_start', { id, tool, rows, cols, cwd, sessionId });
  } catch (e) {
    throw e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
  }
}

// A start error in the page's language: a known code's text, with its
// detail translated too when that is a code of its own (why the pinned CLI
// could not be installed, say).
export function startErrorText(error: string): string {
  const m = ERROR_TEXT_SHAPE.exec(error);
  if (!m || m[2] === undefined) return String(localizeError(error));
  return String(localizeError(`${m[1]}: ${String(localizeError(m[2]))}`));
}

// The errors that mean the CLI itself is missing: the tab then says where
// the program looks for it.
const CLI_MISSING = /^(claude_unavailable|claude_not_found)(?::|$)/;

type T = (key: string, args?: Record<string, string | number>) => string;

export interface FailureText {
  title: string;
  message?: string;
  output?: string[];
  hint?: string;
}

export function failureText(f: StartFailure, t: T): FailureText {
  const restart = t('agent.restart');
  if (f.kind === 'exited') return { title: t('chat.startExited'), output: f.output, hint: t('chat.startExitedHint', { restart }) };
  return { title: t('chat.startFailed'), message: startErrorText(f.error), hint: CLI_MISSING.test(f.error) ? t('chat.startHint', { restart }) : undefined };
}

// The last lines the agent left on its screen, blank ones left out.
export function lastLines(rows: string[], max = 8): string[] {
  return rows
    .map((r) => r.trimEnd())
    .filter((r) => r.trim() !== '')
    .slice(-max);
}
