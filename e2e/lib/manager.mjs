// The desktop routes of the weekly reports, the manager overview and the
// read-only project view on the fake portal (e2e/lib/portal.mjs): a test
// gives the records, this scripts the routes that answer them, and the
// file descriptions point at a download route on the same loopback server
// (the only plain-http address a test build fetches from).
const D = '/api/v1/desktop';

export const routes = {
  overview: `${D}/manager/overview`,
  report: (id) => `${D}/projects/${id}/report`,
  assessment: (id) => `${D}/projects/${id}/assessment`,
  view: (id) => `${D}/projects/${id}/view`,
  viewFile: (id) => `${D}/projects/${id}/view/file`,
  download: (name) => `/downloads/${name}`,
};

// `overview`: the manager overview answer (or an answer object with a
// status for a refusal). `reports`: cloud id -> weekly report.
// `views`: cloud id -> the pages of its file list, in order; page n > 0 is
// asked with the cursor "page-n". `files`: cloud id -> { relPath: text }
// for the previews (the description announces the text's byte size).
export function managerPortal(portal, { overview, reports = {}, views = {}, files = {} } = {}) {
  if (overview !== undefined) portal.on('GET', routes.overview, overview && overview.status ? overview : { body: overview });
  for (const [id, report] of Object.entries(reports)) portal.on('GET', routes.report(id), { body: report });
  for (const [id, pages] of Object.entries(views)) {
    pages.forEach((page, n) => {
      const body = { ...page, nextCursor: n + 1 < pages.length ? `page-${n + 1}` : null };
      portal.on('GET', routes.view(id), { body }, n === 0 ? undefined : { cursor: `page-${n}` });
    });
  }
  let seq = 0;
  for (const [id, byPath] of Object.entries(files)) {
    for (const [relPath, text] of Object.entries(byPath)) {
      const name = `f${++seq}`;
      const bytes = Buffer.from(text, 'utf8');
      portal.on('GET', routes.download(name), { body: bytes, contentType: 'application/octet-stream' });
      portal.on('GET', routes.viewFile(id), { body: { sizeBytes: bytes.length, url: `${portal.url}${routes.download(name)}` } }, { path: relPath });
    }
  }
}
