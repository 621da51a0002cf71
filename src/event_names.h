// The names of the events the back end emits and the pages listen for, in
// one table. ui/src/events.ts holds the same names for the pages; a test
// keeps the two equal. A name here that no code emits yet belongs to a
// subsystem the pages already listen to.
#pragma once

namespace qvx::event_names {

inline constexpr char kAuthChanged[] = "auth-changed";
inline constexpr char kAuthExpired[] = "auth-expired";
inline constexpr char kAuthSuccess[] = "auth-success";
inline constexpr char kBackgroundChanged[] = "background-changed";
inline constexpr char kBootstrapDone[] = "bootstrap-done";
inline constexpr char kBootstrapProgress[] = "bootstrap-progress";
inline constexpr char kClaudeRuntimeProgress[] = "claude-runtime-progress";
inline constexpr char kConfigsUpdated[] = "configs-updated";
inline constexpr char kCurationChanged[] = "curation-changed";
inline constexpr char kFileDrop[] = "file-drop";
inline constexpr char kFileRestored[] = "file-restored";
inline constexpr char kFilesChanged[] = "files-changed";
inline constexpr char kFrictionChanged[] = "friction-changed";
inline constexpr char kInboxCountsChanged[] = "inbox-counts-changed";
inline constexpr char kIndexUpdated[] = "index-updated";
inline constexpr char kMemoryProposalsChanged[] = "memory-proposals-changed";
inline constexpr char kOpenView[] = "open-view";
inline constexpr char kSyncCollectionDone[] = "sync-collection-done";
inline constexpr char kSyncComplete[] = "sync-complete";
inline constexpr char kSyncError[] = "sync-error";
inline constexpr char kSyncStarted[] = "sync-started";
inline constexpr char kWorkspaceChanged[] = "workspace-changed";

inline constexpr const char* kAll[] = {
    kAuthChanged,     kAuthSuccess,        kBackgroundChanged, kBootstrapDone,           kBootstrapProgress,
    kClaudeRuntimeProgress,   kConfigsUpdated,
    kCurationChanged, kFileDrop,           kFileRestored,      kFilesChanged,            kFrictionChanged,
    kInboxCountsChanged, kIndexUpdated,    kMemoryProposalsChanged, kOpenView,           kSyncComplete,
    kWorkspaceChanged,
    // The knowledge sync pass (sync/scheduler.h).
    kAuthExpired, kSyncCollectionDone, kSyncError, kSyncStarted,
};

// Events of one agent session: the prefix, then the id the page chose.
inline constexpr char kAgentOutputPrefix[] = "agent-output:";
inline constexpr char kAgentExitPrefix[] = "agent-exit:";
inline constexpr char kAgentTranscriptPrefix[] = "agent-transcript:";

inline constexpr const char* kSessionPrefixes[] = {kAgentOutputPrefix, kAgentExitPrefix, kAgentTranscriptPrefix};

}  // namespace qvx::event_names
