// Codex CLI sessions: JSON-lines files under {CODEX_HOME or ~/.codex}/
// sessions/{year}/{month}/{day}/. Listing recent ones by working folder,
// labelling one, and converting Codex records into lines of the Claude Code
// transcript shape so that the digest reads both agents alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/transcript.h"
#include "util/json.h"

namespace qvx::agent {

// {CODEX_HOME}/sessions when CODEX_HOME is set and not empty, else
// {home}/.codex/sessions; none without either.
std::optional<std::filesystem::path> sessions_root();

// Sessions modified within `max_age` whose working folder lies under one of
// `roots`; sessions started by Claude Code or by `codex exec` are left out.
std::vector<RecentSession> recent_sessions(const std::filesystem::path& sessions,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       std::chrono::seconds max_age);

// The folders that may hold sessions of the last `max_age` (+7 days of
// slack), by their {year}/{month}/{day} names; non-numeric folders whole.
// `today` is the local date (tests pass one).
std::vector<std::filesystem::path> recent_day_dirs(const std::filesystem::path& sessions, std::chrono::seconds max_age,
                                                   std::optional<std::chrono::year_month_day> today = std::nullopt);

// Appends the `jsonl` files below `folder`, four folder levels deep.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out, int depth);

// The 8-4-4-4-12 hexadecimal id at the end of a session file's name.
std::optional<std::string> sid_from_stem(const std::string& stem);

// "sesja {dd.mm HH:MM} · Codex" from the session file's first timestamp,
// "sesja · Codex" without one; none when no file carries the id.
std::optional<std::string> session_label(const std::string& session_id);

// Whether a transcript path is a Codex session file: below the sessions
// folder in use, or below the default ~/.codex/sessions.
bool is_codex_path(const std::filesystem::path& path);

// One Codex record as a Claude Code transcript line (compact JSON, sorted
// members); none for records the digest has no use for.
std::optional<std::string> to_claude_line(const std::string& line);

// Reads a session transcript from byte `offset` (an offset inside a
// character starts at the next one), handing `fn` its complete lines in
// Claude Code's form: a line feed ends a line and a carriage return before
// it is dropped; a Codex file's lines are converted and those without a
// counterpart passed over. A line still being written (no line feed yet)
// is left for a later read, and reading stops before a line that is not
// valid UTF-8 or when `fn` answers false. Returns the offset just past the
// last line handed over or passed over (`offset` when there was none), or
// the error when the file cannot be read. Only one buffer of the file is
// held at a time, however long it is.
Result<uint64_t> read_session_lines(const std::filesystem::path& path, uint64_t offset,
                                    const std::function<bool(std::string& line)>& fn);

std::string text_of(const json& content);
// Context the Codex CLI inserts into the conversation, not the user's words.
bool injected(const std::string& text);

// RFC 3339 date-time to Unix seconds; none when it does not parse.
std::optional<int64_t> parse_rfc3339(const std::string& s);

}  // namespace qvx::agent
