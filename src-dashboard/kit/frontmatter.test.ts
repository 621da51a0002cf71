import { expect, it } from 'vitest';
import { parseFrontmatter } from './frontmatter';

it.each([
  ['---\ntitle: "Plan"\nstatus: draft\n---\nBody', { title: 'Plan', status: 'draft' }, 'Body'],
  ['---\n- item: x\n  nested: y\n:odd\nempty:\nurl: http://a:b\nk: one\nk: two\n---\n', { url: 'http://a:b', k: 'two' }, ''],
  ["---\nq: 'it'\n---", { q: 'it' }, ''],
  ['no front matter', {}, 'no front matter'],
  ['---\nunclosed: yes\n', {}, '---\nunclosed: yes\n'],
])('parseFrontmatter %#', (text, fm, body) => {
  expect(parseFrontmatter(text)).toEqual({ fm, body });
});
