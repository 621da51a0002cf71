// The view the tray asked for (read once: reading empties the slot). Until
// the window shell answers the command, it fails; that is no view.
import { takePendingView as takeView } from '../api/commands';

export type PendingTarget = 'today' | 'inbox';

export function pendingTarget(answer: unknown): PendingTarget | null {
  if (typeof answer !== 'string' || answer === '') return null;
  return answer === 'inbox' ? 'inbox' : 'today';
}

export async function takePendingView(take: () => Promise<unknown> = takeView): Promise<PendingTarget | null> {
  try {
    return pendingTarget(await take());
  } catch {
    return null;
  }
}
