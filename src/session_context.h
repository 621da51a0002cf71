// The session-context panel's task helpers: appending a task to a board
// text and the normal form under which two task texts are the same task.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::session_context {

struct AddedTask {
  std::string new_text;  // the whole board with the new line
  std::string column;    // title of the column that received it
  std::string line;      // "- [ ] " + the task text
};

// Adds the task (white space collapsed, leading "- [ ]" marks dropped, at
// most 200 characters) to the first open column. Nothing is written.
// Errors: "empty_task", "task_exists" (same normal form anywhere on the
// board, done columns included), "no_open_column".
Result<AddedTask> append_session_task(std::string_view board, std::string_view task);

// Words joined by single spaces, trailing full stops dropped, lower-cased.
std::string norm_task(std::string_view text);

}  // namespace qvx::session_context
