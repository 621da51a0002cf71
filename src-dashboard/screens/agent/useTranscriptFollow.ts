// Follows an agent session's transcript: its lines become the chat's
// groups, drawn at most once per frame, so a replay of a long session is
// one pass; the session's exit ends the chat; a new line after the view
// opened shows the agent working for a while. When the transcript cannot
// be read, or the agent answers a message without a transcript line, the
// banner offers the terminal instead.
//
// The two events are subscribed by hand, not with useEvent: the tail may
// be asked for only once both subscriptions stand, or its first lines
// would be lost.
import { useEffect, useMemo, useRef, useState } from 'react';
import { listenEvent } from '../../../ui/src/client';
import { transcriptStop, transcriptTail } from '../../api/commands';
import { ChatBuilder, type ChatGroup } from '../../kit/transcript';

const TYPING_MS = 4500;
const BANNER_MS = 15000;

export interface TranscriptFollow {
  groups: ChatGroup[];
  ended: boolean;
  banner: boolean;
  // A transcript line came a moment ago.
  typing: boolean;
  // How many lines the chat holds.
  lineCount: () => number;
  // False once the view has gone (or follows another session).
  live: () => boolean;
  // After a message: the banner, when the terminal shows output but no
  // transcript line has come in BANNER_MS.
  watchForSilence: (hadOutput: () => boolean) => void;
}

export function useTranscriptFollow(tabId: string, sessionId: string, cwd: string | undefined): TranscriptFollow {
  const builder = useMemo(() => new ChatBuilder(), []);
  const [groups, setGroups] = useState<ChatGroup[]>([]);
  const [ended, setEnded] = useState(false);
  const [banner, setBanner] = useState(false);
  const [typingUntil, setTypingUntil] = useState(0);
  const [, setTick] = useState(0);
  const opened = useRef(Date.now());
  const lines = useRef(0);
  const alive = useRef(true);
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    alive.current = true;
    let flush: ReturnType<typeof setTimeout> | null = null;
    let stops: (() => void)[] = [];
    opened.current = Date.now();
    const onLine = (payload: unknown) => {
      if (!live || typeof payload !== 'string' || !builder.add(payload)) return;
      lines.current++;
      setEnded(false);
      setBanner(false);
      if (Date.now() - opened.current > 800) setTypingUntil(Date.now() + TYPING_MS);
      if (!flush)
        flush = setTimeout(() => {
          flush = null;
          if (live) setGroups(builder.chat());
        }, 16);
    };
    void Promise.all([
      listenEvent<unknown>(`agent-transcript:${tabId}`, (e) => onLine(e.payload)),
      listenEvent(`agent-exit:${tabId}`, () => {
        if (live && Date.now() - opened.current > 1500) setEnded(true);
      }),
    ])
      .catch(() => [] as (() => void)[])
      .then((unlisten) => {
        if (!live) return unlisten.forEach((u) => u());
        stops = unlisten;
        return transcriptTail(tabId, sessionId).catch(() => live && setBanner(true));
      });
    return () => {
      live = false;
      alive.current = false;
      if (flush) clearTimeout(flush);
      if (bannerTimer.current) clearTimeout(bannerTimer.current);
      stops.forEach((u) => u());
      void transcriptStop(tabId).catch(() => {});
    };
  }, [builder, tabId, sessionId, cwd]);

  // Drawn once more when the working hint runs out.
  useEffect(() => {
    if (typingUntil <= Date.now()) return;
    const id = setTimeout(() => setTick((n) => n + 1), typingUntil - Date.now() + 10);
    return () => clearTimeout(id);
  }, [typingUntil]);

  const watchForSilence = (hadOutput: () => boolean) => {
    if (lines.current !== 0 || bannerTimer.current) return;
    bannerTimer.current = setTimeout(() => {
      if (hadOutput() && lines.current === 0) setBanner(true);
    }, BANNER_MS);
  };

  return {
    groups,
    ended,
    banner,
    typing: typingUntil > Date.now(),
    lineCount: () => lines.current,
    live: () => alive.current,
    watchForSilence,
  };
}
