// The small user-interface kit every screen of the dashboard uses, on top
// of the component library. Texts come from the callers (dictionary texts),
// but for the Cancel of a dialog's footer; nothing here inserts markup.
import {
  Alert as MAlert,
  Badge,
  Button as MButton,
  Card as MCard,
  Group,
  Modal as MModal,
  Radio,
  SegmentedControl,
  Select as MSelect,
  Stack,
  Text,
  Textarea,
  TextInput,
  Title,
  Tooltip,
  UnstyledButton,
  ActionIcon,
  type MantineColor,
  type MantineSpacing,
} from '@mantine/core';
import type { ComponentProps, ReactNode } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { lineDiff } from './lineDiff';
import './kit.css';

function withTooltip(tooltip: ReactNode | undefined, el: ReactNode) {
  return tooltip ? (
    <Tooltip label={tooltip} openDelay={400} withinPortal>
      {el}
    </Tooltip>
  ) : (
    el
  );
}

export interface ButtonProps extends Omit<ComponentProps<typeof MButton<'button'>>, 'variant'> {
  primary?: boolean;
  pressed?: boolean;
  tooltip?: ReactNode;
  onClick?: () => void;
}

export function Button({ primary, pressed, tooltip, children, ...rest }: ButtonProps) {
  return withTooltip(
    tooltip,
    <MButton size="xs" variant={primary ? 'filled' : pressed ? 'light' : 'default'} aria-pressed={pressed} {...rest}>
      {children}
    </MButton>,
  );
}

// The footer of a dialog: Cancel, then the dialog's primary button (the
// children), at the right.
export function DialogActions({ onCancel, cancelDisabled, gap, children }: { onCancel: () => void; cancelDisabled?: boolean; gap?: MantineSpacing; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <Group justify="flex-end" gap={gap}>
      <Button disabled={cancelDisabled} onClick={onCancel}>
        {t('common.cancel')}
      </Button>
      {children}
    </Group>
  );
}

export type Tone = 'amber' | 'red' | 'green' | 'blue' | 'gray';
const TONE_COLOR: Record<Tone, MantineColor> = { amber: 'yellow', red: 'red', green: 'green', blue: 'blue', gray: 'gray' };
const STATUS_TONE: Record<string, Tone> = { review: 'amber', stale: 'red', done: 'green', new: 'blue' };

export function StatusBadge({ status, tone, children }: { status?: string | null; tone?: Tone; children: ReactNode }) {
  const t = tone ?? STATUS_TONE[status ?? ''] ?? 'gray';
  return (
    <Badge size="sm" radius="sm" variant="light" color={TONE_COLOR[t]} data-tone={t}>
      {children}
    </Badge>
  );
}

export function Card({ padded = true, children, ...rest }: { padded?: boolean; children: ReactNode } & ComponentProps<typeof MCard<'div'>>) {
  return (
    <MCard withBorder radius="md" padding={padded ? 'lg' : 0} {...rest}>
      {children}
    </MCard>
  );
}

export interface Option<V extends string = string> {
  value: V;
  label: ReactNode;
  hint?: ReactNode;
}

export function Segmented<V extends string>({ value, options, onChange }: { value: V; options: Option<V>[]; onChange: (v: V) => void }) {
  return (
    <SegmentedControl
      size="xs"
      value={value}
      onChange={(v) => onChange(v as V)}
      data={options.map((o) => ({ value: o.value, label: o.label }))}
    />
  );
}

export function RadioGroup<V extends string>({ value, options, onChange }: { value: V; options: Option<V>[]; onChange: (v: V) => void }) {
  return (
    <Radio.Group value={value} onChange={(v) => onChange(v as V)}>
      <Stack gap="xs">
        {options.map((o) => (
          <Radio
            key={o.value}
            value={o.value}
            label={<b>{o.label}</b>}
            description={o.hint}
          />
        ))}
      </Stack>
    </Radio.Group>
  );
}

export function ListRow({ onClick, active, muted, children, title, testId }: { onClick?: () => void; active?: boolean; muted?: boolean; children: ReactNode; title?: string; testId?: string }) {
  const cls = `qvx-row${active ? ' is-active' : ''}${muted ? ' is-muted' : ''}${onClick ? ' is-clickable' : ''}`;
  if (!onClick)
    return (
      <div className={cls} title={title} data-testid={testId}>
        {children}
      </div>
    );
  return (
    <UnstyledButton className={cls} onClick={onClick} title={title} data-testid={testId} aria-current={active ? 'page' : undefined}>
      {children}
    </UnstyledButton>
  );
}

export function EmptyState({ children }: { children: ReactNode }) {
  return (
    <Text size="sm" c="dimmed" className="qvx-empty">
      {children}
    </Text>
  );
}

export function LineDiff({ oldText, newText }: { oldText: string; newText: string }) {
  return (
    <pre className="qvx-diff">
      {lineDiff(oldText, newText).map((l, i) => (
        <div key={i} className={l.mark === '+' ? 'is-added' : l.mark === '−' ? 'is-removed' : undefined}>
          {l.mark} {l.text}
        </div>
      ))}
    </pre>
  );
}

export function Chip({ subtle, children }: { subtle?: boolean; children: ReactNode }) {
  return <span className={`qvx-chip${subtle ? ' is-subtle' : ''}`}>{children}</span>;
}

export function AlertBox({ tone = 'amber', title, children }: { tone?: Tone; title?: ReactNode; children: ReactNode }) {
  return (
    <MAlert color={TONE_COLOR[tone]} title={title} variant="light" role="alert">
      {children}
    </MAlert>
  );
}

export function IconButton({ label, danger, onClick, children, testId }: { label: string; danger?: boolean; onClick?: () => void; children: ReactNode; testId?: string }) {
  return withTooltip(
    label,
    <ActionIcon variant="subtle" color={danger ? 'red' : 'gray'} size="sm" aria-label={label} onClick={onClick} data-testid={testId}>
      {children}
    </ActionIcon>,
  );
}

export function LinkIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M10 13a5 5 0 0 0 7.07 0l3-3a5 5 0 0 0-7.07-7.07l-1.5 1.5" />
      <path d="M14 11a5 5 0 0 0-7.07 0l-3 3a5 5 0 0 0 7.07 7.07l1.5-1.5" />
    </svg>
  );
}

// A modal dialog: a click on the backdrop closes it, clicks inside do not.
export function Modal({ title, opened, onClose, children, testId }: { title: ReactNode; opened: boolean; onClose: () => void; children: ReactNode; testId?: string }) {
  return (
    <MModal opened={opened} onClose={onClose} title={title} centered closeOnClickOutside data-testid={testId}>
      {children}
    </MModal>
  );
}

export function PageHeader({ title, subtitle, right }: { title: ReactNode; subtitle?: ReactNode; right?: ReactNode }) {
  return (
    <Group justify="space-between" align="flex-start" mb="md" wrap="nowrap">
      <div>
        <Title order={2} size="h3">
          {title}
        </Title>
        {subtitle ? (
          <Text size="sm" c="dimmed" component="div">
            {subtitle}
          </Text>
        ) : null}
      </div>
      {right}
    </Group>
  );
}

export const TextField = (props: ComponentProps<typeof TextInput>) => <TextInput size="sm" {...props} />;
export const SelectField = (props: ComponentProps<typeof MSelect>) => <MSelect size="sm" allowDeselect={false} {...props} />;
export const TextArea = (props: ComponentProps<typeof Textarea>) => <Textarea size="sm" autosize minRows={3} {...props} />;
