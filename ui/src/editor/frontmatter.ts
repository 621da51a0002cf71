// A card file's front matter: the editor shows its values as badges and
// writes the block back exactly as it was read, in front of the edited body.

export interface SplitFile {
  // From the opening "---" line up to and including the closing one; empty
  // when the file has none.
  block: string;
  body: string;
  fields: Record<string, string>;
}

export function splitFrontMatter(text: string): SplitFile {
  if (!text.startsWith('---\n')) return { block: '', body: text, fields: {} };
  const close = text.indexOf('\n---\n', 3);
  if (close < 0) return { block: '', body: text, fields: {} };
  const block = text.slice(0, close + 5);
  const fields: Record<string, string> = {};
  for (const line of block.split('\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const key = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (key && value) fields[key] = value;
  }
  return { block, body: text.slice(block.length), fields };
}

// The badges above the document, in a fixed order, values as in the file.
export function frontMatterBadges(fields: Record<string, string>): string[] {
  const out: string[] = [];
  if (fields.type) out.push(fields.type);
  if (fields.importance) out.push(`importance: ${fields.importance}`);
  if (fields.confidence) out.push(`confidence: ${fields.confidence}`);
  if (fields.section) out.push(fields.section);
  return out;
}
