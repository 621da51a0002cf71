// The workspace journal, journal.md in the workspace folder: a head (the
// journal's title, quote and comment lines) followed by entries, newest
// first, one empty line between them, a final line feed. Pure text
// operations; nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace qvx::memory {

// The journal with `entry` placed directly below its head and one empty
// line before the older content.
//
// The head is the run of leading lines that are empty, begin with "#" or
// ">" (after trimming), or belong to an HTML comment ("<!--" up to the line
// holding "-->"), so text the user keeps above the entries stays there. A
// line beginning with "## " ends the head: entries are headed that way
// (digest entries: "## {date} — digest: {project}"), and counting the
// newest entry's heading into the head would put the next entry between
// that heading and its body.
//
// The entry goes in with its trailing white space replaced by one line
// feed; an empty or blank journal becomes the entry alone.
std::string insert_entry(std::string_view journal, std::string_view entry);

}  // namespace qvx::memory
