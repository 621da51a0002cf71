// How the chat's messages, turns and deliverables look. The agent's texts
// are Markdown and go through the sanitising renderer; everything else from
// the transcript (tool inputs, results, thinking) is shown as plain text.
import { memo } from 'react';
import { openExternal } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { Button, LineDiff } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import { joinPath, lastComponent } from '../../frame/paths';
import { commandText, fileTypeWord, resultSummary, stripHtmlComments, turnSeconds, type ChatGroup, type LoneItem, type Turn, type WorkItem } from '../../kit/transcript';

export function ChatGroups({ groups, cwd }: { groups: ChatGroup[]; cwd?: string }) {
  return (
    <>
      {groups.map((g) =>
        g.kind === 'turn' ? (
          <TurnView key={`turn:${g.turn.turnId}`} turn={g.turn} rev={g.rev} />
        ) : (
          <LoneView key={g.item.id} item={g.item} cwd={cwd} />
        ),
      )}
    </>
  );
}

function LoneView({ item, cwd }: { item: LoneItem; cwd?: string }) {
  const { t } = useI18n();
  switch (item.kind) {
    case 'user':
      return <UserMessage text={item.text} />;
    case 'command':
      return (
        <div className="qvx-chat-command" data-testid="chat-command">
          <code>{commandText(item)}</code>
        </div>
      );
    case 'output':
      return (
        <pre className={`qvx-chat-output${item.error ? ' is-error' : ''}`} data-testid="chat-command-output">
          {item.text}
        </pre>
      );
    case 'notice':
      return (
        <div className="qvx-chat-notice" data-testid="chat-notice">
          {t('chat.interrupted')}
        </div>
      );
    default:
      return <FileChip path={item.path} cwd={cwd} />;
  }
}

const UserMessage = memo(function UserMessage({ text }: { text: string }) {
  if (text.trim() === '') return null;
  return (
    <div className="qvx-chat-user" data-testid="chat-user">
      {text}
    </div>
  );
});

function toolLabel(tool: string, t: (k: string) => string, has: (k: string) => boolean): string {
  const key = `chat.tool.${tool}`;
  return has(key) ? t(key) : tool;
}

// `rev` changes whenever the turn grows, so an unchanged turn is not drawn again.
const TurnView = memo(function TurnView({ turn }: { turn: Turn; rev: number }) {
  const { t, translator } = useI18n();
  const folded = turn.work.filter((w) => !(w.kind === 'tool' && w.edit));
  const edits = turn.work.filter((w): w is Extract<WorkItem, { kind: 'tool' }> => w.kind === 'tool' && !!w.edit);
  const steps = folded.filter((w) => w.kind === 'tool').length;
  const secs = turnSeconds(turn);
  return (
    <div className="qvx-chat-turn" data-testid="chat-turn">
      {folded.length > 0 ? (
        <details className="qvx-chat-work">
          <summary>
            › {secs ? t('chat.workedFor', { s: secs }) : t('chat.worked')}
            {steps > 0 ? ` ${t('chat.steps', { count: steps })}` : ''}
          </summary>
          {folded.map((w) => (
            <WorkRow key={w.id} item={w} label={w.kind === 'tool' ? toolLabel(w.tool, t, translator.has) : ''} />
          ))}
        </details>
      ) : null}
      {edits.map((e) => (
        <div key={e.id} className="qvx-chat-edit" data-testid="chat-edit">
          <div className="qvx-chat-edit-file">
            {(e.edit?.file && lastComponent(e.edit.file)) || 'plik'} <StatusMark status={e.status} />
          </div>
          {e.edit?.hunks.map((h, i) => <LineDiff key={i} oldText={h.old} newText={h.new} />)}
        </div>
      ))}
      {turn.texts.map((x) => (
        <Markdown key={x.id} text={stripHtmlComments(x.text)} className="qvx-markdown qvx-chat-text" testId="chat-text" />
      ))}
    </div>
  );
});

function StatusMark({ status }: { status: 'pending' | 'ok' | 'error' }) {
  return <span className={`qvx-chat-mark is-${status}`}>{status === 'pending' ? '…' : status === 'ok' ? '✓' : '✕'}</span>;
}

function WorkRow({ item, label }: { item: WorkItem; label: string }) {
  if (item.kind === 'tool')
    return (
      <div className="qvx-chat-step" data-testid="chat-step">
        <span>{label}</span> {item.detail ? <code>{item.detail}</code> : null} <StatusMark status={item.status} />
      </div>
    );
  if (item.kind === 'result')
    return (
      <div className={`qvx-chat-result${item.ok ? '' : ' is-error'}`}>
        {item.ok ? '✓' : '✕'} {resultSummary(item.summary)}
      </div>
    );
  return <div className="qvx-chat-thinking">{item.text}</div>;
}

function FileChip({ path, cwd }: { path: string; cwd?: string }) {
  const { t } = useI18n();
  const type = fileTypeWord(path);
  const full = cwd ? joinPath(cwd, path) : path;
  return (
    <div className="qvx-chat-file" data-testid="chat-file">
      <span className="qvx-chat-file-name">{lastComponent(path)}</span>
      <span className="qvx-chat-file-type">{type.key ? t(type.key) : type.word}</span>
      <Button onClick={() => void openExternal(full).catch(() => {})}>{t('common.open')}</Button>
    </div>
  );
}
