// A component whose code is fetched the first time one is shown. The
// terminal emulator, the source editor and the board's drag and drop are
// more than half of the dashboard's script; a start that shows none of them
// neither parses nor keeps them.
import { lazy, Suspense, type ComponentType } from 'react';

export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Lazy = lazy(async () => ({ default: await load() })) as unknown as ComponentType<P>;
  function Deferred(props: P) {
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Deferred;
}
