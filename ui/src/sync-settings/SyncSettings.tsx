// The sync-settings window: the account, the card folder, the collections
// the sync pass downloads, the interval, the server address when it may be
// changed, and a footer with the pass's status and a sync-now button.
import { useEffect, useState, type ReactNode } from 'react';
import { logout, openCollectionInObsidian, pickFolder, triggerSync } from '../../../src-dashboard/api/commands';
import type { ManifestTeam, SyncedCollection } from '../../../src-dashboard/api/records';
import { useI18n } from '../i18n';
import { useOffered, useSettings, useSyncStatus, type Settings } from './hooks';
import { INTERVALS, PORTAL_EXAMPLE, statusLine, syncedFolder } from './model';
import './sync-settings.css';

export function SyncSettings() {
  const { t } = useI18n();
  const settings = useSettings();
  const offered = useOffered();
  const status = useSyncStatus(offered.reloadSynced);
  const { config } = settings;

  if (!config) {
    return (
      <div className="sw-page" data-testid="sync-settings">
        <p className="sw-dim">{t('common.loading')}</p>
      </div>
    );
  }
  return (
    <div className="sw-page" data-testid="sync-settings">
      <main className="sw-body">
        <Section title={t('syncWindow.account')} testId="sw-account">
          <div className="sw-panel sw-row">
            <span>{t('syncWindow.signedIn')}</span>
            <button type="button" className="sw-small" onClick={() => void logout().catch(() => {})}>
              {t('syncWindow.signOut')}
            </button>
          </div>
        </Section>
        <Section title={t('syncWindow.folder')} testId="sw-folder">
          <div className="sw-panel sw-row">
            <code className="sw-path" data-testid="sw-sync-dir">
              {config.sync_dir}
            </code>
            <button type="button" className="sw-small" onClick={() => void chooseFolder(settings)}>
              {t('syncWindow.change')}
            </button>
          </div>
        </Section>
        <Section title={t('syncWindow.collections')} testId="sw-collections">
          {offered.teams.map((team) => (
            <TeamBlock key={team.id} team={team} labelled={offered.teams.length > 1} synced={offered.synced} settings={settings} />
          ))}
        </Section>
        <Section title={t('syncWindow.interval')} testId="sw-interval">
          <select
            className="sw-select"
            aria-label={t('syncWindow.interval')}
            value={config.sync_interval_secs}
            onChange={(e) => void settings.save('sync_interval_secs', Number(e.currentTarget.value))}
          >
            {INTERVALS.map((i) => (
              <option key={i.secs} value={i.secs}>
                {t(i.key)}
              </option>
            ))}
          </select>
        </Section>
        {offered.urlConfigurable && <AdvancedSection settings={settings} />}
      </main>
      <Footer status={status} />
    </div>
  );
}

async function chooseFolder(settings: Settings) {
  let chosen: string | null;
  try {
    chosen = await pickFolder();
  } catch {
    return;
  }
  if (chosen) await settings.save('sync_dir', chosen);
}

function Section({ title, testId, children }: { title: string; testId: string; children?: ReactNode }) {
  return (
    <section className="sw-section" data-testid={testId}>
      <h2 className="sw-title">{title}</h2>
      {children}
    </section>
  );
}

function TeamBlock({ team, labelled, synced, settings }: { team: ManifestTeam; labelled: boolean; synced: SyncedCollection[] | null; settings: Settings }) {
  const { t } = useI18n();
  return (
    <div className="sw-team" data-testid="sw-team">
      {labelled && <div className="sw-team-name">{team.name}</div>}
      {team.collections.map((c) => {
        const ticked = settings.enabled.includes(c.id);
        const folder = syncedFolder(synced, team, c.name);
        return (
          <div key={c.id} className="sw-panel sw-row sw-collection" data-testid="sw-collection">
            <button type="button" role="checkbox" aria-checked={ticked} className="sw-toggle" onClick={() => settings.toggle(c.id)}>
              <span className={ticked ? 'sw-box sw-box-on' : 'sw-box'} aria-hidden="true">
                {ticked ? '✓' : ''}
              </span>
              <span className="sw-names">
                <span className="sw-name">{c.name}</span>
                <span className="sw-dim sw-count">{t('syncWindow.cards', { count: c.cardCount })}</span>
              </span>
            </button>
            {folder && (
              <button
                type="button"
                className="sw-small sw-obsidian"
                title={t('syncWindow.openInObsidian')}
                aria-label={t('syncWindow.openInObsidian')}
                onClick={() => void openCollectionInObsidian(folder.path).catch(() => {})}
              >
                O
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

function AdvancedSection({ settings }: { settings: Settings }) {
  const { t } = useI18n();
  const stored = settings.config?.dashboard_url ?? '';
  const [address, setAddress] = useState(stored);
  // The field starts from the stored address once the record is there.
  const [seeded, setSeeded] = useState(false);
  useEffect(() => {
    if (!seeded && settings.config) {
      setAddress(settings.config.dashboard_url);
      setSeeded(true);
    }
  }, [seeded, settings.config]);

  const saveAddress = async () => {
    // A new server needs a new sign-in against it.
    if (await settings.save('dashboard_url', address)) await logout().catch(() => {});
  };
  return (
    <Section title={t('syncWindow.advanced')} testId="sw-advanced">
      <div className="sw-panel sw-row">
        <input
          className="sw-input"
          type="url"
          value={address}
          placeholder={PORTAL_EXAMPLE}
          aria-label={t('syncWindow.advanced')}
          onChange={(e) => setAddress(e.currentTarget.value)}
        />
        {address !== stored && (
          <button type="button" className="sw-small" onClick={() => void saveAddress()}>
            {t('common.save')}
          </button>
        )}
      </div>
    </Section>
  );
}

function Footer({ status }: { status: ReturnType<typeof useSyncStatus> }) {
  const { t, locale, timeZone } = useI18n();
  const line = statusLine(status, t, locale, timeZone);
  return (
    <footer className="sw-footer" data-testid="sw-footer">
      <span className="sw-status" data-testid="sw-status">
        {line.text}
        {line.error && <span className="sw-error">{` — ${line.error}`}</span>}
      </span>
      <button type="button" className="sw-primary" disabled={status.isSyncing} onClick={() => void triggerSync().catch(() => {})}>
        {t('syncWindow.syncNow')}
      </button>
    </footer>
  );
}
