// The names of the events the back end emits and the pages listen for, in
// one table. src/event_names.h holds the same names for the back end; a test
// there keeps the two equal. listenEvent takes only these names (or a
// session event: its prefix, then the session's id).
export const EVENT_NAMES = [
  'auth-changed',
  'auth-expired',
  'auth-success',
  'background-changed',
  'bootstrap-done',
  'bootstrap-progress',
  'claude-runtime-progress',
  'configs-updated',
  'curation-changed',
  'file-drop',
  'file-restored',
  'files-changed',
  'friction-changed',
  'inbox-counts-changed',
  'index-updated',
  'memory-proposals-changed',
  'open-view',
  'sync-collection-done',
  'sync-complete',
  'sync-error',
  'sync-started',
  'workspace-changed',
] as const;

export const SESSION_EVENT_PREFIXES = ['agent-output:', 'agent-exit:', 'agent-transcript:'] as const;

export type EventName = (typeof EVENT_NAMES)[number];
export type SessionEventName = `${(typeof SESSION_EVENT_PREFIXES)[number]}${string}`;
