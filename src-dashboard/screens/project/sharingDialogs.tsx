// The dialogs of the sharing strip: sharing with the team (who gets
// access), the access of a shared project, setting the organisation of a
// team project that has none, and moving to another organisation.
import { Checkbox, Radio, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { vembleGroups, vembleOrgMembers, vembleProjectGrants, vembleSetProjectGrants } from '../../api/commands';
import { Button, DialogActions, Modal } from '../../kit';
import type { AccessGroup, IdentityTeam, OrgMember } from '../../api/records';
import { errorText } from './notice';
import { choiceFromGrants, grantList, NOBODY, nobodyChosen, toggled, type WhoChoice } from './sharing';

// ---- who gets access ----

export interface AccessLists {
  groups: AccessGroup[];
  members: OrgMember[];
}

// The whole organisation, or groups and people; while the whole
// organisation is ticked the lists keep their marks but are out of play.
function WhoList({ choice, onChange, lists, selfId }: { choice: WhoChoice; onChange: (c: WhoChoice) => void; lists: AccessLists; selfId: number | null }) {
  const { t } = useI18n();
  const off = choice.wholeOrg;
  const people = lists.members.filter((m) => m.id !== selfId);
  return (
    <Stack gap="xs" data-testid="who-list">
      <Checkbox
        label={t('projectModals.wholeOrg')}
        checked={choice.wholeOrg}
        onChange={(e) => onChange({ ...choice, wholeOrg: e.currentTarget.checked })}
        data-testid="who-whole-org"
      />
      <Stack gap={6} style={{ opacity: off ? 0.5 : 1 }}>
        {lists.groups.length > 0 ? (
          <>
            <Text size="xs" fw={600} c="dimmed">
              {t('projectModals.groups')}
            </Text>
            {lists.groups.map((g) => (
              <Checkbox
                key={g.id}
                disabled={off}
                label={`${g.name} (${g.members.length})`}
                checked={choice.groups.includes(g.id)}
                onChange={(e) => onChange({ ...choice, groups: toggled(choice.groups, g.id, e.currentTarget.checked) })}
                data-testid="who-group"
              />
            ))}
          </>
        ) : null}
        <Text size="xs" fw={600} c="dimmed">
          {t('projectModals.people')}
        </Text>
        {people.map((m) => (
          <Checkbox
            key={m.id}
            disabled={off}
            label={
              m.name ? (
                <>
                  {m.name}{' '}
                  <Text span size="xs" c="dimmed">
                    {m.email}
                  </Text>
                </>
              ) : (
                m.email
              )
            }
            checked={choice.people.includes(m.id)}
            onChange={(e) => onChange({ ...choice, people: toggled(choice.people, m.id, e.currentTarget.checked) })}
            data-testid="who-person"
          />
        ))}
      </Stack>
    </Stack>
  );
}

// ---- share ----

export interface ShareDialogProps {
  opened: boolean;
  title: string;
  // The selected team's name, when known.
  org: string | null;
  lists: AccessLists;
  selfId: number | null;
  busy: boolean;
  onClose: () => void;
  onShare: (choice: WhoChoice) => void;
}

export function ShareDialog({ opened, title, org, lists, selfId, busy, onClose, onShare }: ShareDialogProps) {
  const { t, rich } = useI18n();
  const [choice, setChoice] = useState<WhoChoice>(NOBODY);
  useEffect(() => {
    if (opened) setChoice(NOBODY);
  }, [opened]);

  return (
    <Modal title={t('projectModals.shareTitle')} opened={opened} onClose={() => !busy && onClose()} testId="share-dialog">
      <Stack gap="sm">
        <Text size="sm" data-testid="share-text">
          {rich('projectModals.shareText', { project: title, org: org ? ` ${org}` : '' })}
        </Text>
        <Text size="sm" fw={600}>
          {t('projectModals.who')}
        </Text>
        <WhoList choice={choice} onChange={setChoice} lists={lists} selfId={selfId} />
        {nobodyChosen(choice) ? (
          <Text size="sm" c="dimmed" data-testid="share-nobody">
            {t('projectModals.nobodyButYou')}
          </Text>
        ) : null}
        <DialogActions onCancel={onClose} cancelDisabled={busy}>
          <Button primary disabled={busy} onClick={() => onShare(choice)} data-testid="share-confirm">
            {t(busy ? 'projectModals.sharing' : 'projectModals.share')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}

// ---- access ----

export interface AccessDialogProps {
  // The project's portal id; null keeps the dialog closed.
  cloudId: number | null;
  selfId: number | null;
  onClose: () => void;
  onFailed: (text: string) => void;
}

interface AccessDraft {
  lists: AccessLists;
  choice: WhoChoice;
}

// Opens once the grants and both lists are in; a failure of any of them
// is said and the dialog stays shut.
export function AccessDialog({ cloudId, selfId, onClose, onFailed }: AccessDialogProps) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<AccessDraft | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (cloudId === null) {
      setDraft(null);
      return;
    }
    let live = true;
    Promise.all([vembleProjectGrants(cloudId), vembleGroups(), vembleOrgMembers()]).then(
      ([grants, groups, members]) => {
        if (live) setDraft({ lists: { groups: groups?.groups ?? [], members: members?.members ?? [] }, choice: choiceFromGrants(grants?.grants ?? []) });
      },
      (e) => {
        if (!live) return;
        onClose();
        onFailed(t('projectView.grantsLoadFailed', { message: errorText(e) }));
      },
    );
    return () => {
      live = false;
    };
    // Loaded once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cloudId]);

  const save = async () => {
    if (!draft || cloudId === null) return;
    setSaving(true);
    try {
      await vembleSetProjectGrants(cloudId, grantList(draft.choice));
      onClose();
    } catch (e) {
      onFailed(t('projectView.grantsSaveFailed', { message: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal title={t('projectModals.accessTitle')} opened={cloudId !== null && draft !== null} onClose={() => !saving && onClose()} testId="access-dialog">
      {draft ? (
        <Stack gap="sm">
          <Text size="sm">{t('projectModals.accessText')}</Text>
          <WhoList choice={draft.choice} onChange={(choice) => setDraft({ ...draft, choice })} lists={draft.lists} selfId={selfId} />
          {nobodyChosen(draft.choice) ? (
            <Text size="sm" c="dimmed">
              {t('projectModals.nobodyButOwner')}
            </Text>
          ) : null}
          <DialogActions onCancel={onClose} cancelDisabled={saving}>
            <Button primary disabled={saving} onClick={() => void save()} data-testid="access-save">
              {t('projectModals.save')}
            </Button>
          </DialogActions>
        </Stack>
      ) : null}
    </Modal>
  );
}

// ---- organisation ----

export interface TeamDialogProps {
  opened: boolean;
  teams: IdentityTeam[];
  // The team chosen when the dialog opens.
  initial: number | null;
  onClose: () => void;
  onChoose: (teamId: number) => void;
}

function TeamDialog({ opened, teams, initial, onClose, onChoose, kind }: TeamDialogProps & { kind: 'set-org' | 'move' }) {
  const { t } = useI18n();
  const [team, setTeam] = useState<number | null>(initial);
  useEffect(() => {
    if (opened) setTeam(initial);
  }, [opened, initial]);
  const [titleKey, textKey, buttonKey] =
    kind === 'set-org' ? ['projectModals.setOrgTitle', 'projectModals.setOrgText', 'projectModals.set'] : ['projectModals.moveTitle', 'projectModals.moveText', 'projectModals.move'];

  return (
    <Modal title={t(titleKey)} opened={opened} onClose={onClose} testId={`${kind}-dialog`}>
      <Stack gap="sm">
        <Text size="sm">{t(textKey)}</Text>
        <Radio.Group value={team === null ? null : String(team)} onChange={(v) => setTeam(Number(v))}>
          <Stack gap="xs">
            {teams.map((tm) => (
              <Radio key={tm.id} value={String(tm.id)} label={tm.name} data-testid="team-choice" />
            ))}
          </Stack>
        </Radio.Group>
        <DialogActions onCancel={onClose}>
          <Button
            primary
            disabled={team === null}
            onClick={() => {
              if (team === null) return;
              onClose();
              onChoose(team);
            }}
            data-testid={`${kind}-confirm`}
          >
            {t(buttonKey)}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}

export const SetOrgDialog = (props: TeamDialogProps) => <TeamDialog {...props} kind="set-org" />;
export const MoveDialog = (props: TeamDialogProps) => <TeamDialog {...props} kind="move" />;
