// The chat's message field: its text (kept through a restart by the
// caller's draft), the slash-command picker over it, the paths added by
// the attach button or a drop, and sending it with Enter or the button.
import { useRef, useState, type KeyboardEvent } from 'react';
import type { SlashCmd } from '../../api/records';
import { pathsText, slashKey, slashSuggestions } from './keys';

export interface ComposerOptions {
  draft: string;
  onDraft?: (text: string) => void;
  // The session's slash commands.
  commands: readonly SlashCmd[];
  // Whether a message can go out now; when not, the text stays.
  ready: boolean;
  send: (text: string) => Promise<void>;
}

export function useComposer({ draft, onDraft, commands, ready, send }: ComposerOptions) {
  const [input, setInputState] = useState(draft);
  const [sending, setSending] = useState(false);
  const [pick, setPick] = useState(0);
  const [slashHidden, setSlashHidden] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const draftTo = useRef(onDraft);
  draftTo.current = onDraft;
  const setInput = (next: string | ((cur: string) => string)) =>
    setInputState((cur) => {
      const v = typeof next === 'function' ? next(cur) : next;
      draftTo.current?.(v);
      return v;
    });

  const addPaths = (paths: string[]) => {
    if (paths.length === 0) return;
    setInput((cur) => pathsText(cur, paths));
    setSlashHidden(false);
    field.current?.focus();
  };

  const submit = async () => {
    const text = input.trim();
    // Nothing runs to take it: the text stays where the user wrote it.
    if (!text || sending || !ready) return;
    setInput('');
    setSending(true);
    try {
      await send(text);
    } finally {
      setSending(false);
    }
  };

  const suggestions = slashHidden ? [] : slashSuggestions(commands, input);
  const take = (name: string) => {
    setInput(`${name} `);
    setPick(0);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = slashKey(e.key, e.shiftKey, pick, suggestions.length);
    if (action) {
      e.preventDefault();
      if ('pick' in action) setPick(action.pick);
      else if ('take' in action) take(suggestions[action.take].name);
      else setSlashHidden(true);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void submit();
    }
  };
  const onChange = (value: string) => {
    setInput(value);
    setSlashHidden(false);
    setPick(0);
  };

  return { input, field, sending, suggestions, pick, take, onKey, onChange, submit, addPaths };
}
