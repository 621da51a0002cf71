// A component whose code is fetched the first time one is shown. Only the
// first screen (Today, the navigation and the frame) is in the dashboard's
// own script; the other screens, the terminal emulator, the source editor
// and the board's drag and drop are fetched on first use, so a start that
// shows none of them neither parses nor keeps them.
import { lazy, Suspense, type ComponentType } from 'react';
import { loadTexts } from '../../ui/src/i18n';

const loads = new Set<() => Promise<unknown>>();

// The text parts named come with the code: the component is shown only
// once both are loaded.
export function deferred<P extends object>(load: () => Promise<ComponentType<P>>, ...texts: string[]): ComponentType<P> {
  let fetched: Promise<ComponentType<P>> | null = null;
  const once = () => (fetched ??= Promise.all([load(), loadTexts(texts)]).then(([component]) => component));
  loads.add(once);
  const Lazy = lazy(async () => ({ default: await once() })) as unknown as ComponentType<P>;
  function Deferred(props: P) {
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Deferred;
}

// Fetches the code of every deferred component now, for a caller that must
// not wait for it later (a test driving the whole page).
export async function fetchDeferred(): Promise<void> {
  await Promise.all([...loads].map((load) => load()));
}
