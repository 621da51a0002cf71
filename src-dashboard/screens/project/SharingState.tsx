// The state part of the sharing strip: where the project's team copy
// stands, and the one action that state offers (publishing again, moving
// to another organisation, setting the organisation) when the strip gives
// a handler for it.
import { Anchor, Badge } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { SharingMode } from './model';
import { sharingBadge, type BadgeTone, type SharingAction } from './sharing';
import type { IdentityTeam, ProjectMeta } from '../../api/records';

const TONE_COLOR: Record<BadgeTone, string> = { warning: 'yellow', ok: 'green', plain: 'gray' };
const ACTION_KEY: Record<SharingAction, string> = { republish: 'projectView.republish', 'move-org': 'projectView.moveOrg', 'set-org': 'projectView.setOrg' };

export interface SharingStateProps {
  meta: ProjectMeta;
  mode: SharingMode;
  owner: boolean;
  teams?: IdentityTeam[];
  // A share runs (publishing again shows it).
  busy?: boolean;
  onAction?: (action: SharingAction) => void;
}

export function SharingState({ meta, mode, owner, teams, busy, onAction }: SharingStateProps) {
  const { t } = useI18n();
  const badge = sharingBadge(meta, mode, owner, teams);
  if (!badge) return null;
  const action = onAction ? badge.action : null;
  return (
    // Spans: the strip sits inside the header's subtitle line.
    <>
      <Badge
        component="span"
        size="sm"
        radius="sm"
        variant="light"
        color={TONE_COLOR[badge.tone]}
        ml={meta.brief ? 'xs' : 0}
        data-testid="sharing-state"
        data-state={badge.key.slice(badge.key.indexOf('.') + 1)}
        data-owner={owner ? '' : undefined}
      >
        {t(badge.key, { org: badge.org })}
      </Badge>
      {action ? (
        <Anchor
          component="button"
          type="button"
          size="sm"
          ml="xs"
          disabled={busy}
          onClick={() => !busy && onAction!(action)}
          data-testid="sharing-action"
          data-action={action}
        >
          {t(action === 'republish' && busy ? 'projectView.publishing' : ACTION_KEY[action])}
        </Anchor>
      ) : null}
    </>
  );
}
