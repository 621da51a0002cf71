// Display-only front-matter reader; the back end has the real one.
export function parseFrontmatter(text: string): { fm: Record<string, string>; body: string } {
  const m = /^---\n([\s\S]*?)\n---\n?([\s\S]*)$/.exec(text);
  if (!m) return { fm: {}, body: text };
  const fm: Record<string, string> = {};
  for (const line of m[1].split('\n')) {
    if (line.startsWith(' ') || line.startsWith('\t') || line.startsWith('-')) continue;
    const colon = line.indexOf(':');
    if (colon < 1) continue;
    const key = line.slice(0, colon).trim();
    let value = line.slice(colon + 1).trim();
    value = value.replace(/^["']/, '').replace(/["']$/, '');
    if (key && value) fm[key] = value;
  }
  return { fm, body: m[2] };
}
