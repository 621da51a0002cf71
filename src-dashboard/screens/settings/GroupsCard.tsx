// The groups card: the organisation's access groups, their members and
// the recipient of their projects' weekly reports.
import { Badge, Checkbox, Group, Loader, NativeSelect, Stack, Text, TextInput } from '@mantine/core';
import { useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button, DialogActions, Modal } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import {
  getIdentity,
  reportRecipients,
  setReportRecipient,
  vembleCreateGroup,
  vembleDeleteGroup,
  vembleGroups,
  vembleOrgMembers,
  vembleSetGroupMembers,
} from '../../api/commands';
import { refreshPmReports } from '../../frame/pmReports';
import { leadErrorMessage } from '../../kit/portalError';
import { isAdministrator } from '../../kit/account';
import { alertBox, confirmWarning } from '../../kit/dialogs';
import { ErrorLine, SettingsCard } from './parts';
import {
  errorText,
  managesGroup,
  recipientLabel,
  toggleManager,
  toggleMember,
  type MemberDraft,
} from './rules';
import type { AccessGroup, Identity, OrgMember, ReportRecipients } from '../../api/records';

interface Lists {
  identity: Identity | null;
  groups: AccessGroup[];
  members: OrgMember[];
}

// The card's lists after one load. When any of the three fails, the card
// keeps what it had (nothing before the first success) and says why.
interface Loaded {
  lists: Lists | null;
  recipients: ReportRecipients | null;
  error: string | null;
}

async function loadGroups(before: Lists | null): Promise<Loaded> {
  const [rec, identity, groups, members] = await Promise.allSettled([reportRecipients(), getIdentity(), vembleGroups(), vembleOrgMembers()]);
  const recipients = rec.status === 'fulfilled' ? rec.value : null;
  if (identity.status === 'fulfilled' && groups.status === 'fulfilled' && members.status === 'fulfilled')
    return { lists: { identity: identity.value ?? null, groups: groups.value?.groups ?? [], members: members.value?.members ?? [] }, recipients, error: null };
  const failed = [identity, groups, members].find((r) => r.status === 'rejected') as PromiseRejectedResult;
  return { lists: before, recipients, error: errorText(failed.reason) };
}

export function GroupsCard() {
  const { t } = useI18n();
  const before = useRef<Lists | null>(null);
  const loaded = useCommand(() => loadGroups(before.current), []);
  const load = loaded.reload;
  const loading = loaded.value === undefined;
  const lists = loaded.value?.lists ?? null;
  before.current = lists;
  const recipients = loaded.value?.recipients ?? null;
  const loadError = loaded.value?.error ?? null;
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<AccessGroup | null>(null);
  const [choosing, setChoosing] = useState<AccessGroup | null>(null);

  if (loading) {
    return (
      <SettingsCard testId="settings-groups" title={t('groups.title')}>
        <Group gap="xs">
          <Loader size="xs" />
          <Text size="sm" c="dimmed">
            {t('common.loading')}
          </Text>
        </Group>
      </SettingsCard>
    );
  }

  // Only a team's members have groups.
  const identity = lists?.identity ?? null;
  if (!identity || (identity.teams?.length ?? 0) === 0) return null;

  const admin = isAdministrator(identity);
  const groups = lists?.groups ?? [];
  const members = lists?.members ?? [];

  const act = async (action: () => Promise<unknown>, onError: (message: string) => void) => {
    setBusy(true);
    try {
      await action();
      await load();
    } catch (e) {
      onError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const create = () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    void act(
      async () => {
        await vembleCreateGroup(trimmed);
        setName('');
      },
      (message) => alertBox(message === 'name-taken' ? t('groups.nameTaken') : t('common.failed', { message })),
    );
  };

  const remove = async (g: AccessGroup) => {
    if (!(await confirmWarning(t('groups.deleteConfirm', { name: g.name, count: g.grantCount })))) return;
    void act(
      () => vembleDeleteGroup(g.id),
      (message) => alertBox(t('groups.deleteFailed', { message })),
    );
  };

  const recipientOf = (groupId: number) => recipients?.recipients.find((r) => r.group.id === groupId)?.recipient ?? null;

  return (
    <SettingsCard testId="settings-groups" title={t('groups.title')} text={t('groups.subtitle')}>
      {loadError != null && <ErrorLine testId="groups-error">{t('common.error', { message: loadError })}</ErrorLine>}
      {admin && (
        <Stack gap={4}>
          <Text fw={600} size="sm">
            {t('groups.newTitle')}
          </Text>
          <Text size="xs" c="dimmed">
            {t('groups.newHint')}
          </Text>
          <Group gap="xs" wrap="nowrap">
            <TextInput
              style={{ flex: 1 }}
              placeholder={t('groups.namePlaceholder')}
              value={name}
              disabled={busy}
              onChange={(e) => setName(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') create();
              }}
            />
            <Button primary disabled={busy || !name.trim()} onClick={create}>
              {t('groups.create')}
            </Button>
          </Group>
        </Stack>
      )}
      <Text fw={600} size="sm">
        {t('groups.listHead')}
      </Text>
      {groups.length === 0 ? (
        <Text size="sm" c="dimmed">
          {t('groups.empty')}
        </Text>
      ) : (
        groups.map((g) => {
          const recipient = recipientOf(g.id);
          const canEdit = admin || managesGroup(identity, g.id);
          return (
            <Group key={g.id} justify="space-between" wrap="nowrap" data-testid={`group-${g.id}`}>
              <Stack gap={2} style={{ minWidth: 0 }}>
                <Group gap="xs">
                  <Text fw={600} size="sm">
                    {g.name}
                  </Text>
                  <Badge variant="light" color="gray">
                    {t('groups.memberCount', { count: g.members.length })}
                  </Badge>
                </Group>
                <Text size="xs" c="dimmed" data-testid="group-access">
                  {t('groups.access', { count: g.grantCount })}
                </Text>
                {recipients && (
                  <Text size="xs" c="dimmed" data-testid="group-reports">
                    {recipient ? t('groups.reportsSeenBy', { name: recipient.name ?? '' }) : t('groups.reportsNoRecipient')}
                  </Text>
                )}
              </Stack>
              <Group gap="xs" wrap="nowrap">
                {recipients?.canManage && (
                  <Button disabled={busy} onClick={() => setChoosing(g)}>
                    {t('groups.recipientButton')}
                  </Button>
                )}
                {canEdit && (
                  <Button disabled={busy} onClick={() => setEditing(g)}>
                    {t('common.edit')}
                  </Button>
                )}
                {admin && (
                  <Button color="red" disabled={busy} onClick={() => void remove(g)}>
                    {t('common.delete')}
                  </Button>
                )}
              </Group>
            </Group>
          );
        })
      )}
      {editing && (
        <MembersDialog
          group={editing}
          people={members}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
      {choosing && (
        <RecipientDialog
          group={choosing}
          people={members}
          current={recipientOf(choosing.id)?.userId ?? null}
          onClose={() => setChoosing(null)}
          onSaved={() => {
            setChoosing(null);
            refreshPmReports();
            void load();
          }}
        />
      )}
    </SettingsCard>
  );
}

// The name, and the address in small type beside it; a person without a
// name is shown by the address alone.
function PersonLabel({ person }: { person: OrgMember }) {
  const name = person.name?.trim();
  if (!name) return <>{person.email}</>;
  return (
    <>
      {name}{' '}
      <Text span size="xs" c="dimmed">
        {person.email}
      </Text>
    </>
  );
}

function MembersDialog({ group, people, onClose, onSaved }: { group: AccessGroup; people: OrgMember[]; onClose: () => void; onSaved: () => void }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<MemberDraft>(() => new Map(group.members.map((m) => [m.userId, m.isManager])));
  const [busy, setBusy] = useState(false);

  const save = async () => {
    setBusy(true);
    try {
      await vembleSetGroupMembers(
        group.id,
        [...draft].map(([userId, isManager]) => ({ userId, isManager })),
      );
      onSaved();
    } catch (e) {
      alertBox(t('groups.saveFailed', { message: errorText(e) }));
      setBusy(false);
    }
  };

  return (
    <Modal opened onClose={onClose} title={t('groups.membersTitle', { name: group.name })} testId="group-members-dialog">
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          {t('groups.membersHint')}
        </Text>
        {people.length === 0 ? (
          <Text size="sm">{t('groups.noPeople')}</Text>
        ) : (
          people.map((p) => (
            <Group key={p.id} justify="space-between" wrap="nowrap" data-testid="group-member">
              <Checkbox
                label={<PersonLabel person={p} />}
                checked={draft.has(p.id)}
                onChange={(e) => {
                  // The event is gone by the time the update runs.
                  const on = e.currentTarget.checked;
                  setDraft((d) => toggleMember(d, p.id, on));
                }}
              />
              <Checkbox
                label={t('groups.manager')}
                disabled={!draft.has(p.id)}
                checked={draft.get(p.id) ?? false}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setDraft((d) => toggleManager(d, p.id, on));
                }}
              />
            </Group>
          ))
        )}
        <DialogActions onCancel={onClose}>
          <Button primary disabled={busy} onClick={() => void save()}>
            {t('common.save')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}

function RecipientDialog({ group, people, current, onClose, onSaved }: { group: AccessGroup; people: OrgMember[]; current: number | null; onClose: () => void; onSaved: () => void }) {
  const { t } = useI18n();
  const [choice, setChoice] = useState<string>(current == null ? '' : String(current));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chosen = people.find((p) => String(p.id) === choice) ?? null;
  const changed = choice !== (current == null ? '' : String(current));

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await setReportRecipient(group.id, chosen ? chosen.id : null);
      onSaved();
    } catch (e) {
      setError(leadErrorMessage(t, errorText(e)));
      setBusy(false);
    }
  };

  return (
    <Modal opened onClose={onClose} title={t('groups.recipientTitle', { name: group.name })} testId="group-recipient-dialog">
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          {t('groups.recipientHint')}
        </Text>
        <NativeSelect
          aria-label={t('groups.recipientButton')}
          data-testid="recipient-choice"
          value={choice}
          data={[{ value: '', label: t('groups.noRecipientOption') }, ...people.map((p) => ({ value: String(p.id), label: recipientLabel(p) }))]}
          onChange={(e) => setChoice(e.currentTarget.value)}
        />
        <Text size="sm">{chosen ? t('lead.recipientEffect', { name: recipientLabel(chosen), group: group.name }) : t('lead.recipientNone', { group: group.name })}</Text>
        {error != null && <ErrorLine testId="recipient-error">{error}</ErrorLine>}
        <DialogActions onCancel={onClose}>
          <Button primary disabled={busy || !changed} onClick={() => void save()}>
            {t('common.save')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}
