// The sharing strip of the Project screen's header: the chip of people who
// work on the project with its box, the team-state badge with its action,
// and the dialogs those open. The flows themselves are in sharing.ts.
import { Avatar, Group, Popover, Stack, Text, UnstyledButton } from '@mantine/core';
import { useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { desktopProjectPeople, openLogin, vembleGroups, vembleOrgMembers } from '../../api/commands';
import { agentToolPref } from '../../frame/tabs';
import { Button, DialogActions } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import type { Identity, ProjectMeta, ProjectPeople, ProjectPerson } from '../../api/records';
import { AGENT_TOOLS } from '../settings/rules';
import { isShared, type SharingMode } from './model';
import { useNotice } from './notice';
import { SharingState } from './SharingState';
import { AccessDialog, MoveDialog, SetOrgDialog, ShareDialog, type AccessLists } from './sharingDialogs';
import {
  chipLabel,
  displayOrder,
  grantList,
  initialsOf,
  mayInvite,
  moveTargets,
  moveProject,
  personLine,
  setOrganisation,
  shareProject,
  teamName,
  type FlowUi,
  type PeopleState,
  type SharingAction,
  type WhoChoice,
} from './sharing';

type Dialog = 'share' | 'set-org' | 'move' | 'access' | null;

const NO_LISTS: AccessLists = { groups: [], members: [] };

// The people of an active shared project; an answer for another project
// than the one shown counts as not there yet.
function usePeople(cloudId: number | null, teamId: number | null): PeopleState {
  const key = cloudId === null ? null : `${cloudId}:${teamId}`;
  const people = useCommand(
    cloudId === null
      ? null
      : () =>
          desktopProjectPeople(cloudId, teamId).then(
            (p): { key: string; people: PeopleState } => ({ key: key!, people: p && typeof p === 'object' && p.me ? p : 'failed' }),
            () => ({ key: key!, people: 'failed' as const }),
          ),
    [key],
  );
  if (key === null) return 'none';
  return people.value?.key === key ? people.value.people : 'loading';
}

// The groups and members for the share dialog, asked for once they are
// first needed; a list that failed is asked again at the next opening.
function useAccessLists(): [AccessLists, () => void] {
  const [lists, setLists] = useState<{ groups: AccessLists['groups'] | null; members: AccessLists['members'] | null }>({ groups: null, members: null });
  const load = () => {
    if (lists.groups === null)
      vembleGroups().then(
        (g) => setLists((l) => ({ ...l, groups: g?.groups ?? [] })),
        () => undefined,
      );
    if (lists.members === null)
      vembleOrgMembers().then(
        (m) => setLists((l) => ({ ...l, members: m?.members ?? [] })),
        () => undefined,
      );
  };
  return [{ groups: lists.groups ?? NO_LISTS.groups, members: lists.members ?? NO_LISTS.members }, load];
}

export interface SharingStripProps {
  folder: string;
  meta: ProjectMeta;
  mode: SharingMode;
  owner: boolean;
  identity: Identity | null;
  // The selected team: the settings' choice, else the identity's team.
  team: number | null;
  // Reads the project and the settings again (a flow may change both).
  reload: () => Promise<void>;
}

export function SharingStrip({ folder, meta, mode, owner, identity, team, reload }: SharingStripProps) {
  const { t } = useI18n();
  const [notice, notify] = useNotice();
  const [dialog, setDialog] = useState<Dialog>(null);
  const [boxOpen, setBoxOpen] = useState(false);
  // One share at a time, whichever button started it.
  const sharing = useRef(false);
  const [busy, setBusy] = useState(false);
  const [lists, loadLists] = useAccessLists();

  const shared = isShared(meta, mode);
  const people = usePeople(shared ? meta.cloud_id : null, meta.team_id);
  const title = meta.title || folder.slice(folder.lastIndexOf('/') + 1);
  const selfId = identity?.id ?? null;
  const ui: FlowUi = { t, alert: notify, reload };

  const share = async (choice: WhoChoice | null) => {
    if (sharing.current) return;
    sharing.current = true;
    setBusy(true);
    try {
      await shareProject(folder, choice ? grantList(choice) : null, ui);
    } finally {
      sharing.current = false;
      setBusy(false);
      setDialog(null);
    }
  };

  const openShare = () => {
    setBoxOpen(false);
    loadLists();
    setDialog('share');
  };

  const act = (action: SharingAction) => {
    if (action === 'republish') void share(null);
    else setDialog(action === 'move-org' ? 'move' : 'set-org');
  };

  const setOrgTeams = identity?.teams ?? [];
  const moveTeams = moveTargets(identity, meta.team_id);

  return (
    <>
      <PeopleBox
        opened={boxOpen}
        onChange={setBoxOpen}
        local={mode === 'local'}
        people={people}
        identity={identity}
        invite={mayInvite(people, meta, owner, identity)}
        orgName={teamName(identity?.teams, team)}
        onShare={openShare}
        onAccess={() => {
          setBoxOpen(false);
          setDialog('access');
        }}
      />
      <SharingState meta={meta} mode={mode} owner={owner} teams={identity?.teams} busy={busy} onAction={act} />
      <ShareDialog
        opened={dialog === 'share'}
        title={title}
        org={teamName(identity?.teams, team)}
        lists={lists}
        selfId={selfId}
        busy={busy}
        onClose={() => setDialog(null)}
        onShare={(choice) => void share(choice)}
      />
      <SetOrgDialog
        opened={dialog === 'set-org'}
        teams={setOrgTeams}
        initial={setOrgTeams[0]?.id ?? null}
        onClose={() => setDialog(null)}
        onChoose={(id) => void setOrganisation(folder, id, ui)}
      />
      <MoveDialog
        opened={dialog === 'move'}
        teams={moveTeams}
        initial={moveTeams[0]?.id ?? null}
        onClose={() => setDialog(null)}
        onChoose={(id) => void moveProject(folder, id, ui)}
      />
      <AccessDialog cloudId={dialog === 'access' ? meta.cloud_id : null} selfId={selfId} onClose={() => setDialog(null)} onFailed={notify} />
      {notice}
    </>
  );
}

// ---- the people chip and its box ----

interface PeopleBoxProps {
  opened: boolean;
  onChange: (opened: boolean) => void;
  local: boolean;
  people: PeopleState;
  identity: Identity | null;
  invite: boolean;
  orgName: string | null;
  onShare: () => void;
  onAccess: () => void;
}

const toolName = () => AGENT_TOOLS.find((o) => o.value === agentToolPref())?.label ?? agentToolPref();

function PersonRow({ initials, name, line }: { initials: string; name: string; line: string }) {
  return (
    <Group gap="xs" wrap="nowrap" data-testid="people-row">
      <Avatar size="sm" radius="xl" color="gray">
        {initials}
      </Avatar>
      <Stack gap={0}>
        <Text size="sm">{name}</Text>
        {line ? (
          <Text size="xs" c="dimmed">
            {line}
          </Text>
        ) : null}
      </Stack>
    </Group>
  );
}

function PeopleBox({ opened, onChange, local, people, identity, invite, orgName, onShare, onAccess }: PeopleBoxProps) {
  const { t, locale, list } = useI18n();
  const answer: ProjectPeople | null = typeof people === 'object' ? people : null;
  const ownName = identity ? identity.name?.trim() || identity.email : null;
  const meId = answer?.me.userId ?? identity?.id ?? null;
  const ordered: ProjectPerson[] = answer ? displayOrder(answer.people, answer.me.userId, locale) : [];

  const self = <PersonRow initials={initialsOf({ name: ownName ?? t('projectView.you') })} name={ownName ? t('projectView.meLabel', { name: ownName }) : t('projectView.you')} line={t('people.myAgent', { tool: toolName() })} />;
  const avatars = ordered.length > 0 ? ordered.slice(0, 3).map((p) => initialsOf(p)) : [initialsOf({ name: ownName ?? t('projectView.you') })];
  const label = local || people === 'none' ? t('people.onlyYou') : answer ? chipLabel(answer, locale, t, list) : t('people.invite');
  const close = () => onChange(false);

  let body;
  if (local && !identity)
    body = (
      <>
        {self}
        <Text size="sm" fw={600}>
          {t('projectView.needAccount')}
        </Text>
        <Text size="sm" c="dimmed">
          {t('projectView.needAccountText')}
        </Text>
        <DialogActions onCancel={close} gap="xs">
          <Button
            primary
            onClick={() => {
              close();
              void openLogin().catch(() => undefined);
            }}
          >
            {t('projectView.freeAccount')}
          </Button>
        </DialogActions>
      </>
    );
  else if (local)
    body = (
      <>
        {self}
        <Text size="sm" c="dimmed">
          {t((identity?.teams?.length ?? 0) > 0 ? 'projectView.inviteOrg' : 'projectView.inviteFree')}
        </Text>
        <Group justify="flex-end" gap="xs">
          <Button onClick={close}>{t('projectView.close')}</Button>
          <Button primary onClick={onShare} data-testid="people-invite-team">
            {t('projectView.inviteTeam')}
          </Button>
        </Group>
      </>
    );
  else
    body = (
      <>
        {answer
          ? ordered.map((p) => (
              <PersonRow
                key={p.userId}
                initials={initialsOf(p)}
                name={p.userId === meId ? t('projectView.meLabel', { name: p.name }) : p.name}
                line={p.userId === meId ? t('people.myAgent', { tool: toolName() }) : personLine(p, t)}
              />
            ))
          : self}
        {people === 'loading' || people === 'failed' ? (
          <Text size="sm" c="dimmed" data-testid="people-state">
            {t(people === 'loading' ? 'projectView.peopleLoading' : 'projectView.peopleFailed')}
          </Text>
        ) : null}
        {orgName ? (
          <Text size="xs" c="dimmed">
            {t('projectView.orgLine', { org: orgName })}
          </Text>
        ) : null}
        <Group justify="flex-end" gap="xs">
          <Button onClick={close}>{t('projectView.close')}</Button>
          {invite ? (
            <Button primary onClick={onAccess} data-testid="people-invite">
              {t('projectView.invitePeople')}
            </Button>
          ) : null}
        </Group>
        {invite ? null : (
          <Text size="xs" c="dimmed">
            {t('projectView.ownerInvites')}
          </Text>
        )}
      </>
    );

  return (
    <Popover opened={opened} onChange={onChange} position="bottom-start" width={320} withinPortal shadow="md">
      <Popover.Target>
        <UnstyledButton onClick={() => onChange(!opened)} data-testid="people-chip" className="qvx-people-chip" mr="xs">
          <Avatar.Group spacing={6}>
            {avatars.map((a, i) => (
              <Avatar key={i} size={20} radius="xl" color="gray">
                {a}
              </Avatar>
            ))}
          </Avatar.Group>
          <span>{label}</span>
        </UnstyledButton>
      </Popover.Target>
      <Popover.Dropdown data-testid="people-box">
        <Stack gap="xs">
          <Text size="sm" fw={600}>
            {t('projectView.whoTitle')}
          </Text>
          {body}
        </Stack>
      </Popover.Dropdown>
    </Popover>
  );
}
