// The pages' sanitiser in a real Chromium: the module is bundled as it is
// and run on hostile Markdown and HTML, and what it returns is inserted into
// a live page to prove that nothing of it runs.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HOOK_MS, repo, startBrowser } from './lib/host.mjs';

const { build } = createRequire(join(repo, 'ui', 'package.json'))('esbuild');

const HOSTILE = [
  ['raw script', 'Hi <script>window.__pwned = 1</script> there'],
  ['event handler', '<img src="x.png" onerror="window.__pwned=1">'],
  ['handler on a link', '<a href="#x" onclick="window.__pwned=1">x</a>'],
  ['javascript link', '[click](javascript:window.__pwned=1)'],
  ['javascript link in html', '<a href="JaVaScRiPt:window.__pwned=1">x</a>'],
  ['entity-hidden javascript link', '<a href="jav&#x09;ascript:window.__pwned=1">x</a>'],
  ['data html link', '<a href="data:text/html,<script>parent.__pwned=1</script>">x</a>'],
  ['iframe', '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>'],
  ['svg with script', '<svg><script>window.__pwned=1</script></svg>'],
  ['svg onload', '<svg onload="window.__pwned=1"></svg>'],
  ['form', '<form action="https://example.com"><input name="a"><button>go</button></form>'],
  ['style', '<style>body{display:none}</style><p style="color:red">x</p>'],
  ['object and embed', '<object data="x.swf"></object><embed src="x.swf">'],
  ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://example.com">'],
  ['base', '<base href="https://example.com/">'],
  ['template', '<template><script>window.__pwned=1</script></template>'],
  ['image with script url', '![x](javascript:window.__pwned=1)'],
];

describe('sanitiser in Chromium', () => {
  let browser;
  let page;
  before(async () => {
    const out = await build({
      entryPoints: [join(repo, 'src-dashboard', 'kit', 'sanitize.ts')],
      bundle: true,
      format: 'iife',
      globalName: 'QvxSanitize',
      write: false,
      logLevel: 'silent',
      // The dashboard's sources sit beside ui/, whose packages they use.
      nodePaths: [join(repo, 'ui', 'node_modules')],
    });
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setContent('<!doctype html><html><body><div id="out"></div></body></html>');
    await page.addScriptTag({ content: out.outputFiles[0].text });
  }, { timeout: HOOK_MS });
  after(async () => {
    await browser?.stop();
  }, { timeout: HOOK_MS });

  it('leaves nothing that runs, loads a frame or submits', { timeout: 30_000 }, async () => {
    for (const [name, md] of HOSTILE) {
      const found = await page.evaluate(async (text) => {
        const out = document.getElementById('out');
        out.innerHTML = QvxSanitize.renderMarkdown(text);
        await new Promise((r) => setTimeout(r, 50));
        const bad = out.querySelectorAll('script,iframe,svg,form,button,style,object,embed,meta,base,template,[style],[onerror],[onclick],[onload]');
        const links = Array.from(out.querySelectorAll('a[href],img[src]')).map((e) => e.getAttribute('href') ?? e.getAttribute('src'));
        return { bad: bad.length, links, pwned: window.__pwned ?? null };
      }, md);
      assert.equal(found.bad, 0, name);
      assert.equal(found.pwned, null, name);
      for (const l of found.links) assert.doesNotMatch(l, /^\s*(javascript|data:text)/i, name);
    }
  });

  it('keeps what a document needs', { timeout: 30_000 }, async () => {
    const got = await page.evaluate(() => {
      const out = document.getElementById('out');
      out.innerHTML = QvxSanitize.renderMarkdown(
        '# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~old~~ **bold** `code` [doc](notes/plan.md) [web](https://example.com) ![pic](img/a.png)\n\n<details><summary>More</summary>hidden</details>',
      );
      const web = out.querySelector('a[href="https://example.com"]');
      return {
        h1: out.querySelector('h1')?.textContent,
        cells: out.querySelectorAll('td').length,
        boxes: Array.from(out.querySelectorAll('input')).map((b) => [b.type, b.disabled, b.checked]),
        del: out.querySelector('del')?.textContent,
        code: out.querySelector('code')?.textContent,
        doc: !!out.querySelector('a[href="notes/plan.md"]'),
        webRel: web?.getAttribute('rel'),
        webTarget: web?.getAttribute('target'),
        img: out.querySelector('img')?.getAttribute('src'),
        details: !!out.querySelector('details summary'),
      };
    });
    assert.deepEqual(got, {
      h1: 'Title',
      cells: 2,
      boxes: [['checkbox', true, true], ['checkbox', true, false]],
      del: 'old',
      code: 'code',
      doc: true,
      webRel: 'noopener noreferrer',
      webTarget: '_blank',
      img: 'img/a.png',
      details: true,
    });
  });

  it('keeps no live control and escapes plain text', { timeout: 30_000 }, async () => {
    const got = await page.evaluate(() => ({
      inputs: (() => {
        const d = document.createElement('div');
        d.innerHTML = QvxSanitize.sanitizeHtml('<input type="text" value="x"><input type="checkbox" checked><input type="hidden" name="t">');
        return Array.from(d.querySelectorAll('input')).map((i) => [i.type, i.disabled]);
      })(),
      escaped: QvxSanitize.escapeHtml(`<b a="1">'&'</b>`),
    }));
    assert.deepEqual(got.inputs, [['checkbox', true]]);
    assert.equal(got.escaped, '&#60;b a=&#34;1&#34;&#62;&#39;&#38;&#39;&#60;/b&#62;');
  });
});
