// A short summary of what an agent's approval prompt asks for, worded by
// the dictionary texts "agentAsk.summary.*".
export interface ApprovalSummary {
  kind: 'edit' | 'create' | 'fetch' | 'plan' | 'decision' | 'proceed';
  args: Record<string, string>;
}

const FILE = /([\w./-]+\.[A-Za-z0-9]{1,8})\b/;
const URL = /(https?:\/\/[^\s)"']+)/;

export function approvalSummary(prompt: string): ApprovalSummary {
  const p = prompt.toLowerCase();
  const file = FILE.exec(prompt)?.[1] ?? '';
  if (/\bfetch\b|web ?fetch|https?:\/\//.test(p)) return { kind: 'fetch', args: { url: URL.exec(prompt)?.[1] ?? '' } };
  if (/\bplan\b/.test(p)) return { kind: 'plan', args: {} };
  if (/\b(create|write)\b/.test(p) && file) return { kind: 'create', args: { file } };
  if (/\b(edit|update|modify|change)\b/.test(p) && file) return { kind: 'edit', args: { file } };
  if (/\bchoose\b|\bselect\b|\bwhich\b/.test(p)) return { kind: 'decision', args: {} };
  return { kind: 'proceed', args: {} };
}
