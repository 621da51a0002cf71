// The current view's screen, looked up by kind, with what it needs from
// the frame. A kind whose screen is not built shows the "not available"
// card under the view's own title.
import { useI18n } from '../../ui/src/i18n';
import { NotAvailable } from './NotAvailable';
import { Button } from '../kit';
import type { WorkspaceData } from './data';
import type { ApprovalItem, FrameActions } from './types';
import { useSlots } from './useSlots';
import { breadcrumb, type View } from './views';

export interface ViewAreaProps {
  view: View;
  root: string;
  data: WorkspaceData;
  refreshToken: number;
  approvals: ApprovalItem[];
  filter: string;
  actions: FrameActions;
  fullScreen?: boolean;
}

export function ViewArea({ view, root, data, refreshToken, approvals, filter, actions, fullScreen }: ViewAreaProps) {
  const { t } = useI18n();
  const Screen = useSlots().screens[view.kind];
  if (Screen)
    return (
      <Screen
        key={view.kind}
        view={view}
        root={root}
        refreshToken={refreshToken}
        identity={data.identity}
        inboxWork={data.inboxWork}
        collections={data.collections}
        lint={data.report.lint}
        approvals={approvals}
        folders={data.folders}
        manager={data.manager}
        filter={filter}
        actions={actions}
      />
    );
  const title = breadcrumb(view)
    .map((c) => ('key' in c ? t(c.key) : c.text))
    .join(' / ');
  return (
    <div data-testid={`view-${view.kind}`}>
      {fullScreen ? (
        <div className="qvx-fullscreen-bar">
          <Button onClick={actions.back} tooltip={t('nav.back')}>
            ←
          </Button>
        </div>
      ) : null}
      <NotAvailable title={title} />
    </div>
  );
}
