// The state part of the sharing strip: where the project's team copy
// stands. The sharing actions themselves belong to the team projects and
// are not offered here yet.
import { Badge } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { SharingMode } from './model';
import type { ProjectMeta } from '../../api/records';

export function SharingState({ meta, mode, owner }: { meta: ProjectMeta; mode: SharingMode; owner: boolean }) {
  const { t } = useI18n();
  if (mode === 'local' && !meta.no_access && !meta.moved) return null;
  let text: string;
  let tone: 'yellow' | 'green' | 'gray' = 'gray';
  if (meta.no_access) [text, tone] = [t('projectView.noAccess'), 'yellow'];
  else if (meta.moved) text = t('projectView.movedAway');
  else if (mode === 'active' && meta.cloud_id == null) [text, tone] = [t('projectView.needsRepublish'), 'yellow'];
  else if (mode === 'active') [text, tone] = [t('projectView.sharedTeam'), 'green'];
  else if (meta.team_id == null) [text, tone] = [t('projectView.noOrg'), 'yellow'];
  else text = t('projectView.otherOrgGeneric');
  return (
    // A span: the strip sits inside the header's subtitle line.
    <Badge component="span" size="sm" radius="sm" variant="light" color={tone} ml={meta.brief ? 'xs' : 0} data-testid="sharing-state" data-owner={owner ? '' : undefined}>
      {text}
    </Badge>
  );
}
