// The chat's message field with its slash-command picker, the attach
// button and the send button.
import { Textarea } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import type { useComposer } from './useComposer';

export interface ChatInputProps {
  composer: ReturnType<typeof useComposer>;
  // An agent question is open: the field's text answers it.
  answering: boolean;
  onAttach: () => void;
}

export function ChatInput({ composer, answering, onAttach }: ChatInputProps) {
  const { t } = useI18n();
  const { input, field, sending, suggestions, pick } = composer;
  return (
    <div className="qvx-chat-input">
      {suggestions.length > 0 ? (
        <div className="qvx-slash" role="listbox" data-testid="slash-suggestions">
          {suggestions.map((c, i) => (
            <div
              key={c.name}
              role="option"
              aria-selected={i === pick}
              className={`qvx-slash-row${i === pick ? ' is-active' : ''}`}
              onMouseDown={(e) => {
                e.preventDefault();
                composer.take(c.name);
              }}
            >
              <b>{c.name}</b> <span>{c.description}</span>
            </div>
          ))}
        </div>
      ) : null}
      <div className="qvx-chat-field">
        <Button onClick={onAttach} title={t('chat.attach')} aria-label={t('chat.attach')} data-testid="chat-attach">
          <PaperClip />
        </Button>
        <Textarea
          ref={field}
          value={input}
          onChange={(e) => composer.onChange(e.currentTarget.value)}
          onKeyDown={composer.onKey}
          placeholder={t(answering ? 'chat.answerPlaceholder' : 'chat.messagePlaceholder')}
          autosize
          minRows={1}
          maxRows={8}
          styles={{ input: { maxHeight: 200 } }}
          aria-label={t('chat.messagePlaceholder')}
          data-testid="chat-input"
          style={{ flex: 1 }}
        />
        <Button primary onClick={() => void composer.submit()} disabled={sending} title={t('chat.sendTitle')} data-testid="chat-send">
          ↑
        </Button>
      </div>
      <div className="qvx-chat-hint">{t('chat.inputHint')}</div>
    </div>
  );
}

// Drawn, not a font glyph: not every desktop has an emoji font.
function PaperClip() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9" />
    </svg>
  );
}
