// The dashboard page: the four states of the frame (loading, onboarding,
// empty workspace, the shell), the start-up duties of the page, and the
// screens and panels that fill the frame's slots.
import { useCallback, useEffect } from 'react';
import { useI18n } from '../ui/src/i18n';
import { getWorkspace, listDir, pickWorkspace, refreshIdentity, scaffoldWorkspace, setUiLocale } from './api/commands';
import { followAppearance } from './frame/appearance';
import { EmptyWorkspace, LoadingCard, Onboarding } from './frame/StartCards';
import { Shell } from './frame/Shell';
import type { FrameSlots } from './frame/slots';
import { SlotsProvider } from './frame/useSlots';
import { deferred } from './kit/deferred';
import { useCommand } from './kit/useCommand';
import { BackgroundLabel } from './screens/background/UlvoNotice';
import { SCREENS } from './screens/registry';
import { StatusPill } from './screens/today/StatusPill';

// The tabs and the capture dialog are fetched the first time one is opened.
const AgentTab = deferred(() => import('./screens/agent/AgentTab').then((m) => m.AgentTab), 'agentTab');
const KnowledgeTab = deferred(() => import('./screens/knowledge/KnowledgeTab').then((m) => m.KnowledgeTab), 'knowledge');
const CaptureDialog = deferred(() => import('./screens/inbox/CaptureDialog').then((m) => m.CaptureDialog), 'capture');

const SLOTS: FrameSlots = {
  screens: SCREENS,
  agent: AgentTab,
  knowledge: KnowledgeTab,
  capture: CaptureDialog,
  statusPill: StatusPill,
  backgroundLabel: BackgroundLabel,
};

export type Phase =
  | { state: 'loading' }
  | { state: 'onboard' }
  | { state: 'empty'; root: string }
  | { state: 'shell'; root: string };

// Steps 1–3 of the start: the workspace folder, then whether it is empty
// (a failing listing counts as empty).
export async function startPhase(): Promise<Phase> {
  let root: string | null = null;
  try {
    root = await getWorkspace();
  } catch {
    root = null;
  }
  if (!root) return { state: 'onboard' };
  let entries: unknown = [];
  try {
    entries = await listDir(root);
  } catch {
    entries = [];
  }
  return Array.isArray(entries) && entries.length > 0 ? { state: 'shell', root } : { state: 'empty', root };
}

export function App() {
  const { locale } = useI18n();

  useEffect(() => {
    // The back end's texts (tray, window titles) follow the page's language.
    setUiLocale(locale).catch(() => {});
    refreshIdentity().catch(() => {});
    return followAppearance();
  }, [locale]);

  // Starts again at step 1 (reload). The shell stays up while the answer
  // comes, so its tabs live on when the workspace changes.
  const start = useCommand(startPhase, [locale]);
  const phase: Phase = start.value ?? { state: 'loading' };
  const reload = start.reload;

  // Picking a folder; true when one was chosen (and the frame reloads).
  const pick = useCallback(async () => {
    const chosen = await pickWorkspace();
    if (chosen) await reload();
    return Boolean(chosen);
  }, [reload]);

  const scaffold = useCallback(async () => {
    await scaffoldWorkspace(['claude', 'codex']);
    await reload();
  }, [reload]);

  switch (phase.state) {
    case 'loading':
      return <LoadingCard />;
    case 'onboard':
      return <Onboarding onPick={pick} />;
    case 'empty':
      return <EmptyWorkspace root={phase.root} onScaffold={scaffold} onPick={pick} />;
    case 'shell':
      return (
        <SlotsProvider value={SLOTS}>
          <Shell root={phase.root} onReload={reload} onChangeWorkspace={pick} />
        </SlotsProvider>
      );
  }
}
