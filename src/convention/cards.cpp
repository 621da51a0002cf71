#include "convention/cards.h"

#include <cstdint>
#include <cstdio>

#include "util/text.h"

namespace qvx::convention {

std::optional<Date> parse_date(std::string_view t) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max, int& v) {
    size_t start = i;
    v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < max) v = v * 10 + (t[i++] - '0');
    return i - start >= min;
  };
  Date d;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (!digits(1, 6, d.year)) return std::nullopt;
  if (neg) d.year = -d.year;
  if (i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!digits(1, 2, d.month)) return std::nullopt;
  if (i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!digits(1, 2, d.day)) return std::nullopt;
  if (i != t.size()) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int max = mdays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  if (d.day > max) return std::nullopt;
  return d;
}

std::string fact_statement(std::string_view t) {
  std::string_view body = t;
  // A card saved with CR LF line ends has the same front matter; taking its
  // opening line for the statement would make every such card read "---".
  const size_t open = t.starts_with("---\n") ? 4 : t.starts_with("---\r\n") ? 5 : 0;
  if (open) {
    // The body starts right after the closing "---", so the rest of that
    // line is its first line.
    if (size_t close = t.find("\n---", open); close != std::string_view::npos) body = t.substr(close + 4);
  }
  for (std::string_view line : text::lines(body)) {
    std::string_view s = text::trim(line);
    if (!s.empty() && s.front() != '>') return std::string(s);
  }
  return "";
}

namespace {

// The civil date `days` after 1970-01-01 (proleptic Gregorian).
Date date_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

constexpr int kMinYear = -32767, kMaxYear = 32767;

}  // namespace

std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<Date> parse_captured(std::string_view value) {
  std::string_view t = text::trim(value);
  if (t.size() >= 2 && t[0] == 'd') {
    // A day count that does not fit int64 is still a day count, just one
    // outside every calendar: no date, and no second reading as a date.
    std::string_view n = t.substr(1);
    const bool shaped = [&] {
      size_t i = !n.empty() && (n[0] == '+' || n[0] == '-') ? 1 : 0;
      if (i == n.size()) return false;
      for (; i < n.size(); ++i)
        if (n[i] < '0' || n[i] > '9') return false;
      return true;
    }();
    if (shaped) {
      auto days = text::parse_int64(n);
      // Beyond this the year leaves the range below anyway; the bound keeps
      // the arithmetic far from overflow.
      if (!days || *days > 12'000'000 || *days < -13'000'000) return std::nullopt;
      Date d = date_from_days(*days);
      if (d.year < kMinYear || d.year > kMaxYear) return std::nullopt;
      return d;
    }
  }
  std::string_view head = t.size() >= 10 && text::is_char_start(t, 10) ? t.substr(0, 10) : t;
  auto d = parse_date(head);
  if (d && (d->year < kMinYear || d->year > kMaxYear)) return std::nullopt;
  return d;
}

}  // namespace qvx::convention
