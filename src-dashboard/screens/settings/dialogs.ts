// The page's message and confirmation boxes. In the desktop program the
// window shell replaces both with native boxes, and a confirmation answers
// later, as a promise; in a plain browser they answer at once.
type ConfirmFn = (message: string, options?: { title?: string; kind?: string }) => boolean | Promise<boolean>;

export async function confirmBox(message: string, title?: string): Promise<boolean> {
  try {
    return Boolean(await (window.confirm as unknown as ConfirmFn)(message, { title, kind: 'warning' }));
  } catch {
    return false;
  }
}

export function alertBox(message: string): void {
  try {
    window.alert(message);
  } catch {
    // no box to show it in
  }
}
