// Markdown and HTML that come from documents, agents' transcripts or the
// team's server are outside input: they are turned into markup only here,
// and only through the sanitiser, so a document can never run a script in
// a page that is able to call every command.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';

// What a rendered document may contain: text structure, tables, links,
// images and the disabled check boxes of task lists. No scripts, styles,
// frames, forms, or embedded objects, and no event-handler attributes
// (the sanitiser drops those always).
const FORBID_TAGS = ['style', 'form', 'button', 'textarea', 'select', 'option', 'iframe', 'frame', 'frameset', 'object', 'embed', 'base', 'link', 'meta', 'svg', 'math', 'template'];
const FORBID_ATTR = ['style', 'srcset', 'action', 'formaction', 'background', 'ping'];
// Links and images may point to the web, to mail, to in-page anchors, or to
// relative paths (documents linking each other); images also to data: URLs.
const SAFE_URI = /^(?:(?:https?|mailto):|#|\.{0,2}\/|[^:/?#]+(?:[/?#]|$))/i;
const SAFE_IMAGE = /^(?:https?:|data:image\/(?:png|gif|jpeg|webp);|\.{0,2}\/|[^:/?#]+(?:[/?#]|$))/i;

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

let hooked = false;
function purifier() {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('uponSanitizeElement', (node, data) => {
      // Only the task-list check box survives, and never as a live control.
      if (data.tagName === 'input') {
        const el = node as Element;
        if ((el.getAttribute('type') ?? '').toLowerCase() !== 'checkbox') {
          el.parentNode?.removeChild(el);
          return;
        }
        el.setAttribute('disabled', '');
      }
    });
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      const el = node as Element;
      if (el.tagName === 'A') {
        const href = el.getAttribute('href');
        if (href !== null && !SAFE_URI.test(href.trim())) el.removeAttribute('href');
        if (el.hasAttribute('href') && /^https?:/i.test(el.getAttribute('href') ?? '')) {
          el.setAttribute('rel', 'noopener noreferrer');
          el.setAttribute('target', '_blank');
        } else {
          el.removeAttribute('target');
        }
      }
      if (el.tagName === 'IMG') {
        const src = el.getAttribute('src');
        if (src !== null && !SAFE_IMAGE.test(src.trim())) el.removeAttribute('src');
      }
    });
  }
  return DOMPurify;
}

// Sanitised markup for an HTML fragment.
export function sanitizeHtml(html: string): string {
  // Without a working sanitiser nothing is rendered as markup at all.
  if (!DOMPurify.isSupported) return escapeHtml(html);
  return purifier().sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR,
    ADD_ATTR: ['target'],
    ALLOW_DATA_ATTR: false,
  }) as string;
}

const marked = new Marked({ gfm: true, breaks: false, async: false });
// For text from the team's server: HTML written in it is shown as the text
// it is, never turned into elements, so nothing it holds can act in a page
// that reaches the token and the file commands.
const markedTextOnly = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: { html: ({ text }) => escapeHtml(text) },
});

// Card citations ("[id](qvx:card/…)", which the editor's margin writes)
// shown as small chips with the card id instead of links nowhere.
const markedCardChips = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: {
    link({ href, text }) {
      if (!/^qvx:card\//i.test(href ?? '')) return false;
      return `<span class="qvx-card-chip">${escapeHtml(text)}</span>`;
    },
  },
});

export interface MarkdownOptions {
  // Whether HTML written in the text becomes markup (sanitised); off shows
  // it as text.
  rawHtml?: boolean;
  cardChips?: boolean;
}

// Sanitised markup for a Markdown text (CommonMark with the GitHub tables,
// strikethrough and task lists). Raw HTML in the text goes through the same
// sanitiser as everything else, or with `rawHtml: false` stays text.
export function renderMarkdown(text: string, opts: MarkdownOptions = {}): string {
  const engine = opts.cardChips ? markedCardChips : opts.rawHtml === false ? markedTextOnly : marked;
  const html = engine.parse(text ?? '') as string;
  return sanitizeHtml(html);
}
