// What the Review screen reads of one document: its text and front matter,
// the stored versions to compare it with, its comments (signed in only)
// and the task of its project's board that links it.
import { fileHistory, readComments, readFile, readTasks, readVersion } from '../../api/commands';
import type { Comment } from '../../api/records';
import { bodyOf, chooseVersions, linkedTask, projectPlace, readFrontmatter, reviewMeta, type LinkedTask, type ReadVersion, type ReviewMeta, type VersionEntry } from './model';

// Only the newest few versions are compared; older ones rarely matter to a
// review and each is a read.
const VERSIONS_READ = 8;

export interface Loaded {
  content: string;
  meta: ReviewMeta;
  body: string;
  base: ReadVersion | null;
  current: ReadVersion | null;
  comments: Comment[];
  linked: LinkedTask | null;
}

// Fails only when the document itself cannot be read.
export async function loadReview(path: string, signedIn: boolean): Promise<Loaded> {
  const content = await readFile(path);
  const fm = readFrontmatter(content);
  const body = fm.body.trim();

  let entries: VersionEntry[] = [];
  try {
    const h = await fileHistory(path);
    entries = Array.isArray(h) ? h.slice(0, VERSIONS_READ) : [];
  } catch {
    entries = [];
  }
  const versions: ReadVersion[] = [];
  for (const e of entries) {
    try {
      versions.push({ id: e.id, ts: e.ts, author: e.author ?? null, body: bodyOf(await readVersion(path, e.id)) });
    } catch {
      // an unreadable version is skipped
    }
  }
  const { base, current } = chooseVersions(body, versions);

  let comments: Comment[] = [];
  if (signedIn) comments = await readComments(path).then((c) => (Array.isArray(c) ? c : []), () => []);

  const place = projectPlace(path);
  let linked: LinkedTask | null = null;
  try {
    linked = linkedTask(await readTasks(`${place.folder}/TASKS.md`), place.rel);
  } catch {
    linked = null;
  }
  return { content, meta: reviewMeta(fm.fields), body, base, current, comments, linked };
}
