/*
 * Turns a language code and a dotted key into finished text. tr walks the parsed dictionary from
 * messages down to a string, which format copies out while handing each "{...}" to
 * format_argument. A plural or select there picks one branch and sends it back through format, so
 * nested arguments are resolved by recursion. The parsed dictionaries are the only state kept
 * between calls; the rest works on views into the message, which must outlive the call.
 */
#include "i18n.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "util/log.h"

// The dictionaries, embedded by the build from ui/locales. Not terminated:
// always read with their sizes.
extern const char qvx_locale_pl[];
extern const unsigned long qvx_locale_pl_size;
extern const char qvx_locale_en[];
extern const unsigned long qvx_locale_en_size;

namespace qvx::i18n {

namespace {

bool is_english(std::string_view lang) { return lang == "en"; }

json parse_dictionary(std::string_view tag, std::string_view text) {
  auto parsed = jsonx::parse(text);
  if (!parsed.ok() || !parsed->is_object()) {
    // Every lookup then answers with its key: visible, but never a crash.
    log::line("i18n", std::string(tag) + " dictionary does not parse: " +
                          (parsed.ok() ? std::string("not an object") : parsed.error()));
    return json::object();
  }
  return std::move(parsed).value();
}

// ASCII white space is all the dictionaries use between the parts of an
// argument.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Index of the "}" that closes the "{" at `open`, counting nesting; npos
// when the message ends first.
size_t matching_brace(std::string_view s, size_t open) {
  // Counting from `open` itself makes the depth 1 after the first step. In "{a {b} c}" the inner
  // "}" only brings it back from 2 to 1, and the last one ends the search.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// The pointer leads into `args`, and nullptr keeps a missing argument apart from an empty one.
const std::string* find_arg(const Args& args, std::string_view name) {
  for (const auto& [n, v] : args) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Both views point into the message being formatted, so an Option must not outlive that text.
struct Option {
  std::string_view selector;
  std::string_view message;
};

// "one {# day} other {# days}" -> (one, "# day"), (other, "# days"). Stops at
// the first selector without a complete message.
std::vector<Option> parse_options(std::string_view s) {
  std::vector<Option> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i >= s.size()) break;
    size_t sel_start = i;
    while (i < s.size() && !is_blank(s[i]) && s[i] != '{') ++i;
    std::string_view selector = s.substr(sel_start, i - sel_start);
    // The search starts where the selector ended, so white space before the "{" is passed over.
    size_t open = s.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = matching_brace(s, open);
    if (close == std::string_view::npos) break;
    out.push_back({selector, s.substr(open + 1, close - open - 1)});
    i = close + 1;
  }
  return out;
}

// A signed 64-bit decimal with an optional sign, nothing else.
std::optional<int64_t> parse_integer(std::string_view s) {
  // from_chars takes a "-" but no "+", so the plus is removed by hand. The second check keeps
  // "+-5" from being read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// CLDR-style category for whole numbers, judged by magnitude, so -1 is "one". In Polish 22 is
// "few" (last digit 2), while 12 falls in the 12 to 14 exception and 21 ends in 1, so both are
// "many".
std::string_view plural_category(std::string_view lang, int64_t n) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  uint64_t a = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  if (a == 1) return "one";
  if (is_english(lang)) return "other";
  uint64_t last = a % 10, last2 = a % 100;
  if (last >= 2 && last <= 4 && (last2 < 12 || last2 > 14)) return "few";
  return "many";
}

const Option* find_option(const std::vector<Option>& options, std::string_view selector) {
  for (const auto& o : options) {
    if (o.selector == selector) return &o;
  }
  return nullptr;
}

// What one "{...}" yields; `inner` is the text between the braces.
std::string format_argument(std::string_view inner, std::string_view lang, const Args& args) {
  size_t c1 = inner.find(',');
  size_t c2 = c1 == std::string_view::npos ? c1 : inner.find(',', c1 + 1);
  std::string_view name = trim_blank(inner.substr(0, c1));
  const std::string* value = find_arg(args, name);
  // Fewer than two commas means there are no branches: "{name}" and "{name, type}" both give the
  // plain value.
  if (c2 == std::string_view::npos) return value ? *value : std::string();

  std::string_view kind = trim_blank(inner.substr(c1 + 1, c2 - c1 - 1));
  std::vector<Option> options = parse_options(inner.substr(c2 + 1));

  if (kind == "plural") {
    // A missing or non-integer value counts as 0 when choosing the branch.
    int64_t n = value ? parse_integer(*value).value_or(0) : 0;
    // An exact selector comes before the category, so "=1" beats "one". It is compared with the
    // parsed number, so a value of "+1" also matches "=1".
    const Option* chosen = find_option(options, "=" + std::to_string(n));
    if (!chosen) chosen = find_option(options, plural_category(lang, n));
    if (!chosen) chosen = find_option(options, "other");
    if (!chosen) return {};
    // `#` shows the value as the caller wrote it ("+1" stays "+1").
    std::string hash = value ? *value : std::string();
    return format(chosen->message, lang, args, &hash);
  }

  // Any kind other than "plural" is handled as a select, matching the value's text exactly.
  const Option* chosen = find_option(options, value ? std::string_view(*value) : "");
  if (!chosen) chosen = find_option(options, "other");
  if (!chosen) return {};
  // Without a hash, a `#` in a select branch stays literal, even when the select sits inside a
  // plural.
  return format(chosen->message, lang, args, nullptr);
}

}  // namespace

const json& messages(std::string_view lang) {
  // Function-local statics: initialised once, other threads wait for it.
  if (is_english(lang)) {
    static const json en =
        parse_dictionary("en", std::string_view(qvx_locale_en, qvx_locale_en_size));
    return en;
  }
  static const json pl =
      parse_dictionary("pl", std::string_view(qvx_locale_pl, qvx_locale_pl_size));
  return pl;
}

std::string format(std::string_view message, std::string_view lang, const Args& args,
                   const std::string* hash) {
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    char c = message[i];
    if (c == '#') {
      if (hash) {
        out += *hash;
      } else {
        out += '#';
      }
      ++i;
    } else if (c == '{') {
      size_t close = matching_brace(message, i);
      if (close == std::string_view::npos) {
        out.append(message.substr(i));
        break;
      }
      // The result is appended without being scanned again, so braces or `#` inside an argument's
      // value stay plain text.
      out += format_argument(message.substr(i + 1, close - i - 1), lang, args);
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string tr(std::string_view lang, std::string_view key, const Args& args) {
  const json* node = &messages(lang);
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string_view part = key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A key with more parts than the dictionary has levels reaches a string here, and find needs
    // an object.
    if (!node->is_object()) return std::string(key);
    auto it = node->find(part);
    if (it == node->end()) return std::string(key);
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!node->is_string()) return std::string(key);
  return format(node->get_ref<const std::string&>(), lang, args, nullptr);
}

}  // namespace qvx::i18n
