// The agent's terminal emulator and how the tab reads its screen.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export interface AgentTerminal {
  term: Terminal;
  fit: FitAddon;
}

export function createTerminal(): AgentTerminal {
  const term = new Terminal({
    fontSize: 13,
    fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace',
    cursorBlink: true,
    theme: { background: '#1c1a16', foreground: '#ece8df' },
    allowProposedApi: false,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  return { term, fit };
}

// Fits the emulator to its box; a hidden box has no size and is left alone.
export function fitTerminal(t: AgentTerminal, box: HTMLElement | null): boolean {
  if (!box || box.offsetWidth === 0 || box.offsetHeight === 0) return false;
  try {
    const before = `${t.term.rows}x${t.term.cols}`;
    t.fit.fit();
    return `${t.term.rows}x${t.term.cols}` !== before;
  } catch {
    return false;
  }
}

function rowsFrom(term: Terminal, start: number): string[] {
  const buf = term.buffer.active;
  const out: string[] = [];
  for (let r = 0; r < term.rows; r++) out.push(buf.getLine(start + r)?.translateToString(true) ?? '');
  return out;
}

// The rows the user sees.
export function visibleRows(term: Terminal): string[] {
  return rowsFrom(term, term.buffer.active.viewportY);
}

// The last page of the terminal, wherever the user has scrolled to.
export function lastPage(term: Terminal): string[] {
  return rowsFrom(term, term.buffer.active.baseY);
}
