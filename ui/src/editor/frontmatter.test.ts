import { describe, expect, it } from 'vitest';
import { frontMatterBadges, splitFrontMatter } from './frontmatter';

describe('splitFrontMatter', () => {
  it.each([
    {
      name: 'a card: block kept byte for byte, fields trimmed',
      text: '---\nid: k-1\ntype:  "fact" \nimportance: 0.8\n: no key\nempty:\nurl: http://x:1\n---\n\n# Tytuł\n',
      block: '---\nid: k-1\ntype:  "fact" \nimportance: 0.8\n: no key\nempty:\nurl: http://x:1\n---\n',
      body: '\n# Tytuł\n',
      fields: { id: 'k-1', type: '"fact"', importance: '0.8', url: 'http://x:1' },
    },
    { name: 'no front matter', text: '# Tytuł\n---\n', block: '', body: '# Tytuł\n---\n', fields: {} },
    { name: 'never closed', text: '---\nid: a\n# Tytuł\n', block: '', body: '---\nid: a\n# Tytuł\n', fields: {} },
    { name: 'CRLF opening is not front matter', text: '---\r\nid: a\r\n---\r\nx', block: '', body: '---\r\nid: a\r\n---\r\nx', fields: {} },
    { name: 'closing line must end in a line feed', text: '---\nid: a\n---', block: '', body: '---\nid: a\n---', fields: {} },
  ])('$name', ({ text, block, body, fields }) => {
    const split = splitFrontMatter(text);
    expect(split).toEqual({ block, body, fields });
    expect(split.block + split.body).toBe(text);
  });

  it('badges in a fixed order, values as they stand', () => {
    expect(frontMatterBadges({ section: 'Ceny', confidence: '0.80', id: 'x', importance: '0.9', type: '"rule"' })).toEqual([
      '"rule"',
      'importance: 0.9',
      'confidence: 0.80',
      'Ceny',
    ]);
    expect(frontMatterBadges({ id: 'x' })).toEqual([]);
  });
});
