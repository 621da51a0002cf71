// The rule-based friction harvest: the part of a session's Claude Code
// transcript not read before is searched for failed tool calls and user
// interruptions, which become "signal" entries of the friction log, and the
// session's ledger offset moves past the last complete line read.
//
// Because each harvest starts where the previous one stopped (whoever
// started it: the session-end hook or the scanner), the same transcript
// lines never become entries twice. The harvest holds the harvest lock from
// reading the ledger to saving it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "events.h"
#include "friction/log.h"
#include "util/result.h"

namespace qvx::friction {

// One obstacle found in a transcript chunk.
struct Signal {
  std::string category;
  std::string description;  // fixed Polish text
  std::string evidence;     // the tool's output on one line, capped; empty for interruptions
  std::optional<std::string> tool;
};

// (category, tool, evidence): two signals with the same key are one obstacle.
using SignalKey = std::tuple<std::string, std::optional<std::string>, std::string>;

// The category of a tool's error output: the first of the ordered lists
// (permissions, access, tooling, context) with a text occurring anywhere in
// the lower-cased output, else "other". Plain substrings: "14030" holds "403".
std::string classify(std::string_view evidence);

// Appends `signal` unless its key was seen; records the key.
void push_unique(std::vector<Signal>& signals, std::set<SignalKey>& seen, Signal signal);

// The signals of one chunk's lines, in file order. Tool names are known only
// from tool calls earlier in the same chunk; unreadable lines are skipped.
std::vector<Signal> extract_signals(const std::vector<std::string_view>& lines);

// Harvests `transcript` from the session's stored offset (from 0 again when
// the file became shorter than that), up to its last complete line. The
// entries take the surface stored for the session when there is one, else
// `surface`. Returns the number of entries appended; the ledger advances
// also when there were none, and stays put when the append fails.
Result<size_t> harvest_transcript(HarvestLock& lock, const std::filesystem::path& workspace, const std::string& sid,
                                  const std::filesystem::path& transcript, const std::string& surface,
                                  const std::optional<std::string>& project);

// What a harvest started for a finished session tells: with entries
// appended, a "[friction] {sid}: …" line and "friction-changed"; with none,
// nothing; on failure, a "[friction] {sid}: harvest nieudany: …" line.
void announce_harvest(EventBus& events, const std::string& sid, const std::string& surface,
                      const Result<size_t>& harvested);

}  // namespace qvx::friction
