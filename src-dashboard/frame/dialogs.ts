// Confirmation boxes. In the desktop program the window shell replaces the
// page's confirm with a native box whose answer arrives later, as a
// promise; in a plain browser it answers at once.
type ConfirmFn = (message: string) => boolean | Promise<boolean>;

export async function confirmBox(message: string): Promise<boolean> {
  try {
    return Boolean(await (window.confirm as unknown as ConfirmFn)(message));
  } catch {
    return false;
  }
}
