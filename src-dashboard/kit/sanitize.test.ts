import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './sanitize';

describe('Markdown from the server, raw HTML off', () => {
  const render = (text: string) => renderMarkdown(text, { rawHtml: false });

  it.each([
    ['a block of markup', '<img src=x onerror="window.__pwned=1">'],
    ['a script', '<script>window.__pwned=2</script>'],
    ['markup inside a sentence', 'before <img src=x onerror="alert(1)"> after'],
    ['markup in a table cell', '| a |\n|---|\n| <b onclick="x()">b</b> |'],
  ])('shows %s as text', (_, text) => {
    const html = render(text);
    expect(html).not.toMatch(/<img|<script|<b[ >]/i);
    const div = document.createElement('div');
    div.innerHTML = html;
    expect(div.textContent).toContain(text.includes('|') ? '<b onclick="x()">b</b>' : text.replace(/^before |  after$/g, ''));
  });

  it('keeps tables and task lists', () => {
    const html = render('| x | y |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open');
    expect(html).toContain('<th>x</th>');
    expect(html).toMatch(/<input[^>]*checked[^>]*disabled|<input[^>]*disabled[^>]*checked/);
  });
});

describe('card citations as chips', () => {
  it('turns only qvx:card links into chips and keeps other links', () => {
    const html = renderMarkdown('Rule [R<1>](qvx:card/R%3C1%3E) and [site](https://x.org)\n', { cardChips: true });
    const div = document.createElement('div');
    div.innerHTML = html;
    const chip = div.querySelector('.qvx-card-chip');
    expect(chip?.textContent).toBe('R<1>');
    expect(chip?.tagName).toBe('SPAN');
    expect(div.querySelector('a')?.getAttribute('href')).toBe('https://x.org');
    expect(html).not.toMatch(/qvx:card/);
  });
});
