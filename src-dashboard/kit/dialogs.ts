// The page's message and confirmation boxes. In the desktop program the
// window shell replaces both with native boxes, and a confirmation answers
// later, as a promise; in a plain browser they answer at once. A box that
// cannot be shown answers no.
type ConfirmFn = (message: string, options?: { title?: string; kind?: string }) => boolean | Promise<boolean>;

async function ask(...args: Parameters<ConfirmFn>): Promise<boolean> {
  try {
    return Boolean(await (window.confirm as unknown as ConfirmFn)(...args));
  } catch {
    return false;
  }
}

// A plain yes-or-no question.
export const confirmBox = (message: string): Promise<boolean> => ask(message);

// A question about something that cannot be taken back: the native box
// shows it as a warning, under the title when one is given.
export const confirmWarning = (message: string, title?: string): Promise<boolean> => ask(message, { title, kind: 'warning' });

export function alertBox(message: string): void {
  try {
    window.alert(message);
  } catch {
    // no box to show it in
  }
}
