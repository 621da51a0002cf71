// The fact-card format: the statement a card carries and the dates it is
// captured on. Pure text readers; nothing here touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvx::convention {

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};

// "%Y-%m-%d" as the whole text.
std::optional<Date> parse_date(std::string_view text);

// "%Y-%m-%d" (years below 1000 zero-padded to four digits).
std::string format_date(const Date& d);

// The statement of a fact card: the first trimmed body line that is not
// empty and does not begin with ">" (a quote line holds the source, not the
// fact); "" when there is none. The body follows a front matter that opens
// the text with a "---" line (LF or CR LF) and closes at the next LF +
// "---", and starts right after that mark; without the closing mark the
// whole text is the body, so the statement is "---".
std::string fact_statement(std::string_view text);

// A `captured` value, trimmed: "d" and a signed count of days since
// 1970-01-01, or "%Y-%m-%d" in its first 10 bytes (the whole value when it
// is shorter or byte 10 is inside a character). None when neither reads or
// the day lies outside years -32767 … 32767.
std::optional<Date> parse_captured(std::string_view value);

}  // namespace qvx::convention
