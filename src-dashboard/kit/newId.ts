// A fresh id for one portal action, so that the portal can tell a repeated
// click from a new one: a random UUID without its hyphens, or, where the
// page has no UUID source, "a", the time in base 36 and ten random base-36
// characters.
export function newActionId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID().replace(/-/g, '');
  let tail = '';
  for (let i = 0; i < 10; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `a${Date.now().toString(36)}${tail}`;
}
