// The background-analysis card: who checks fact proposals, margin notes
// and Today's suggestion in the background.
import { Radio, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { getConfig, getIdentity, setBackgroundAnalysis, ulvoStatus } from '../../api/commands';
import { useEvent } from '../../frame/useEvent';
import { useCommand } from '../../kit/useCommand';
import { ErrorLine, SettingsCard } from './parts';
import { accountPlan, type Plan } from '../../kit/account';
import { analysisOptions, errorText, isAnalysisMode, type AnalysisState } from './rules';
import type { AnalysisMode } from '../../api/records';

interface Loaded {
  status: AnalysisState;
  // Why the service's status could not be read; the mode then comes from
  // the stored setting.
  statusError: string | null;
  plan: Plan;
}

async function loadAnalysis(): Promise<Loaded> {
  const [status, identity] = await Promise.allSettled([ulvoStatus(), getIdentity()]);
  const plan = identity.status === 'fulfilled' ? accountPlan(identity.value) : 'anon';
  if (status.status === 'fulfilled') return { status: status.value, statusError: null, plan };
  let mode: AnalysisMode | null = null;
  try {
    const stored = (await getConfig()).background_analysis;
    mode = isAnalysisMode(stored) ? stored : null;
  } catch {
    mode = null;
  }
  return { status: { enabled: false, mode }, statusError: errorText(status.reason), plan };
}

export function AnalysisCard() {
  const { t } = useI18n();
  const analysis = useCommand(loadAnalysis, []);
  const data = analysis.value ?? null;
  const load = analysis.reload;
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  useEvent('background-changed', () => void load());

  const choose = async (value: string) => {
    if (!data || busy || !isAnalysisMode(value) || value === data.status.mode) return;
    setBusy(true);
    setFailed(null);
    try {
      await setBackgroundAnalysis(value);
    } catch (e) {
      setFailed(t('analysis.failed', { message: errorText(e) }));
    }
    await load();
    setBusy(false);
  };

  if (!data) return null;
  const options = analysisOptions(data.status, data.plan, t);
  return (
    <SettingsCard testId="settings-analysis" title={t('analysis.title')} text={t('analysis.text')}>
      <Radio.Group name="background-analysis" value={data.status.mode ?? ''} onChange={(v) => void choose(v)}>
        <Stack gap="sm">
          {options.map((o) => (
            <Stack key={o.mode} gap={4}>
              <Radio
                value={o.mode}
                disabled={busy || o.disabled}
                data-testid={`analysis-${o.mode}`}
                label={<Text fw={700} size="sm">{o.label}</Text>}
                description={o.hint}
              />
              {o.note && (
                <Text size="xs" c="orange" pl={32} data-testid="analysis-note">
                  {o.note}
                </Text>
              )}
            </Stack>
          ))}
        </Stack>
      </Radio.Group>
      {data.statusError != null && <ErrorLine testId="analysis-status-error">{t('common.error', { message: data.statusError })}</ErrorLine>}
      {failed != null && <ErrorLine testId="analysis-failed">{failed}</ErrorLine>}
    </SettingsCard>
  );
}
