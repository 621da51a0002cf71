// The last rows of the Settings screen: the agent tool and the document
// template (page preferences), the workspace folder and the language.
import { Divider, NativeSelect, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { isLocale, switchLocale, useI18n } from '../../../ui/src/i18n';
import { Button, Card } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { agentStatus } from '../../api/commands';
import { writePref } from '../../frame/prefs';
import { ErrorLine, SettingsRow } from './parts';
import {
  AGENT_TOOL_KEY,
  AGENT_TOOLS,
  DOC_THEME_KEY,
  DOC_THEMES,
  errorText,
  readAgentTool,
  readDocTheme,
  type AgentTool,
  type DocTheme,
} from './rules';

type Found = { found: boolean } | { error: string } | null;

function AgentRow() {
  const { t } = useI18n();
  const [tool, setTool] = useState<AgentTool>(readAgentTool);
  const looked = useCommand(() => agentStatus(tool).then((s): Found => ({ found: !!s?.found }), (e): Found => ({ error: errorText(e) })), [tool]);
  // Nothing is said about a tool while it is being looked for.
  const found = looked.loading ? null : (looked.value ?? null);

  const label = AGENT_TOOLS.find((o) => o.value === tool)?.label ?? tool;
  let status = null;
  if (found && 'found' in found) {
    status = found.found ? (
      <Text size="sm" c="green" data-testid="agent-found">
        {t('settings.agentFound')}
      </Text>
    ) : (
      <Text size="sm" c="red" data-testid="agent-missing">
        {tool === 'claude' ? t('settings.agentMissingClaude') : t('settings.agentMissing', { tool: label })}
      </Text>
    );
  } else if (found && 'error' in found) {
    status = <ErrorLine testId="agent-status-error">{t('common.error', { message: found.error })}</ErrorLine>;
  }

  return (
    <Stack gap={2}>
      <SettingsRow testId="settings-agent" label={t('settings.agent')} text={t('settings.agentText')}>
        <NativeSelect
          aria-label={t('settings.agent')}
          value={tool}
          data={AGENT_TOOLS.map((o) => ({ value: o.value, label: o.label }))}
          onChange={(e) => {
            const next = e.currentTarget.value as AgentTool;
            writePref(AGENT_TOOL_KEY, next);
            setTool(next);
          }}
        />
      </SettingsRow>
      {status}
    </Stack>
  );
}

function DocTemplateRow() {
  const { t } = useI18n();
  const [theme, setTheme] = useState<DocTheme>(readDocTheme);
  return (
    <SettingsRow testId="settings-doc-template" label={t('settings.docTemplate')} text={t('settings.docTemplateText')}>
      <NativeSelect
        aria-label={t('settings.docTemplate')}
        value={theme}
        data={DOC_THEMES.map((id) => ({ value: id, label: t(`docTheme.${id}`) }))}
        onChange={(e) => {
          const next = e.currentTarget.value as DocTheme;
          writePref(DOC_THEME_KEY, next);
          setTheme(next);
        }}
      />
    </SettingsRow>
  );
}

function WorkspaceRow({ root, onChangeWorkspace }: { root: string; onChangeWorkspace?: () => void }) {
  const { t } = useI18n();
  return (
    <SettingsRow testId="settings-workspace" label={t('settings.workspace')} text={root}>
      <Button onClick={() => onChangeWorkspace?.()}>
        {t('settings.change')}
      </Button>
    </SettingsRow>
  );
}

function LanguageRow() {
  const { t, locale } = useI18n();
  return (
    <SettingsRow testId="settings-language" label={t('settings.language')} text={t('settings.languageText')}>
      <NativeSelect
        aria-label={t('settings.language')}
        value={locale}
        data={[
          { value: 'pl', label: t('settings.langPl') },
          { value: 'en', label: t('settings.langEn') },
        ]}
        onChange={(e) => {
          const next = e.currentTarget.value;
          if (isLocale(next) && next !== locale) switchLocale(next);
        }}
      />
    </SettingsRow>
  );
}

export function PreferenceRows({ root, onChangeWorkspace }: { root: string; onChangeWorkspace?: () => void }) {
  return (
    <Card data-testid="settings-preferences">
      <Stack gap={0}>
        <AgentRow />
        <Divider />
        <DocTemplateRow />
        <Divider />
        <WorkspaceRow root={root} onChangeWorkspace={onChangeWorkspace} />
        <Divider />
        <LanguageRow />
      </Stack>
    </Card>
  );
}
