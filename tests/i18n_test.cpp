#include "i18n.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "support/tree.h"

namespace qvx::i18n {
namespace {

std::string fmt(std::string_view message, std::string_view lang, const Args& args = {}) {
  return format(message, lang, args, nullptr);
}

struct PluralCase {
  const char* count;
  const char* expected;
};

TEST(I18nPlural, PolishCurationTakesFewAndFallsBackToOther) {
  // The dictionary text has one/few/other only, so `many` numbers land on other.
  const PluralCase cases[] = {
      {"1", "Kuracja wiedzy: 1 projekt"},     {"2", "Kuracja wiedzy: 2 projekty"},
      {"3", "Kuracja wiedzy: 3 projekty"},    {"5", "Kuracja wiedzy: 5 projektów"},
      {"12", "Kuracja wiedzy: 12 projektów"}, {"22", "Kuracja wiedzy: 22 projekty"},
      {"0", "Kuracja wiedzy: 0 projektów"},   {"14", "Kuracja wiedzy: 14 projektów"},
      {"21", "Kuracja wiedzy: 21 projektów"}, {"104", "Kuracja wiedzy: 104 projekty"},
      {"112", "Kuracja wiedzy: 112 projektów"}, {"-3", "Kuracja wiedzy: -3 projekty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tr("pl", "tray.curation", {{"count", c.count}}), c.expected) << "count " << c.count;
  }
  EXPECT_EQ(tr("pl", "tray.curation", {{"count", "2"}, {"last", " · podsumowanie wczoraj"}}),
            "Kuracja wiedzy: 2 projekty · podsumowanie wczoraj");
}

TEST(I18nPlural, EnglishDaysAgo) {
  EXPECT_EQ(tr("en", "time.daysAgo", {{"n", "1"}}), "1 day ago");
  EXPECT_EQ(tr("en", "time.daysAgo", {{"n", "3"}}), "3 days ago");
  EXPECT_EQ(tr("pl", "time.daysAgo", {{"n", "3"}}), "3 dni temu");
}

TEST(I18nPlural, CategoriesPerLanguage) {
  // A message with every branch tells `many` apart from `other`, and shows
  // that English never picks few or many.
  const char* msg = "{n, plural, one {one} few {few} many {many} other {other}}";
  struct Case {
    const char* lang;
    const char* n;
    const char* expected;
  };
  const Case cases[] = {
      {"pl", "1", "one"},   {"pl", "2", "few"},   {"pl", "4", "few"},    {"pl", "5", "many"},
      {"pl", "13", "many"}, {"pl", "23", "few"},  {"pl", "0", "many"},   {"pl", "-1", "one"},
      {"pl", "11", "many"}, {"en", "1", "one"},   {"en", "2", "other"},  {"en", "5", "other"},
      {"en", "0", "other"}, {"en", "-1", "one"},
      {"pl", "-9223372036854775808", "many"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt(msg, c.lang, {{"n", c.n}}), c.expected) << c.lang << " " << c.n;
  }
}

TEST(I18nPlural, ExactZeroAndValuesThatAreNotNumbers) {
  const char* msg = "{count, plural, =0 {none} one {# one} other {# many}}";
  const PluralCase cases[] = {
      {"0", "none"},    {"1", "1 one"},     {"+1", "+1 one"}, {"2", "2 many"},
      {"-1", "-1 one"}, {"abc", "none"},    {"1.0", "none"},  {" 1", "none"},
      {"", "none"},     {"+-1", "none"},    {"99999999999999999999", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt(msg, "en", {{"count", c.count}}), c.expected) << "count '" << c.count << "'";
  }
  EXPECT_EQ(fmt(msg, "en"), "none");
  // Not a number counts as 0 for choosing, but `#` shows the value as given.
  EXPECT_EQ(fmt("{n, plural, one {#!} other {# x}}", "en", {{"n", "lots"}}), "lots x");
  EXPECT_EQ(fmt("{n, plural, other {[#]}}", "en"), "[]");
}

TEST(I18nFormat, Select) {
  const char* msg = "{changed, select, yes {A} no {B} other {C}}";
  EXPECT_EQ(fmt(msg, "pl", {{"changed", "yes"}}), "A");
  EXPECT_EQ(fmt(msg, "pl", {{"changed", "no"}}), "B");
  EXPECT_EQ(fmt(msg, "pl", {{"changed", "maybe"}}), "C");
  EXPECT_EQ(fmt(msg, "pl"), "C");
  EXPECT_EQ(fmt("{k, select, yes {A}}", "pl", {{"k", "no"}}), "");
  // An absent argument selects the empty selector before `other`.
  EXPECT_EQ(fmt("{k, select, {empty} other {C}}", "pl"), "empty");
}

TEST(I18nFormat, ArgumentsAndBraces) {
  struct Case {
    const char* msg;
    const char* expected;
  };
  const Args args = {{"n", "5"}, {"m", "1"}, {"n", "ignored"}};
  const Case cases[] = {
      {"{n} of {m}", "5 of 1"},               // first matching pair wins
      {"[{missing}]", "[]"},                  // missing argument yields nothing
      {"{ n }", "5"},                         // name trimmed
      {"{n, number}", "5"},                   // kind without options
      {"a {n b", "a {n b"},                   // unmatched: rest literally
      {"{n} {x, plural, one {a}", "5 {x, plural, one {a}"},
      {"a } b #", "a } b #"},                 // lone } and top-level # are literal
      {"{n, plural, other {# and {m, plural, one {# one} other {# more}}}}", "5 and 1 one"},
      {"{n, plural, many {{m, select, 1 {x{n}y} other {z}}}}", "x5y"},
      {"{n, plural, one {a} other}", ""},     // selector without a message ends the options
      {"{n, plural,   many   {sp}}", "sp"},
      {"{n, plural, =5 {five} other {#}}", "five"},
      {"{n, plural, one{a}many{b}}", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt(c.msg, "pl", args), c.expected) << c.msg;
  }
}

TEST(I18nTr, KeysThatNameNoTextComeBackUnchanged) {
  for (const char* key : {"tray", "tray.noWorkspace", "tray.nope", "nope.key", "tray.quit.more",
                          "tray.", ".tray", "", "errors"}) {
    EXPECT_EQ(tr("pl", key), key);
    EXPECT_EQ(tr("en", key), key);
  }
}

TEST(I18nTr, LanguageChoice) {
  EXPECT_EQ(tr("en", "tray.quit"), "Quit Quorvance");
  for (const char* lang : {"pl", "de", "", "EN", "en-US"}) {
    EXPECT_EQ(tr(lang, "tray.quit"), "Zakończ Quorvance") << "lang '" << lang << "'";
  }
  EXPECT_EQ(tr("en", "tray.noWorkspace.scan"), "Choose a workspace folder in the app");
  EXPECT_EQ(tr("de", "errors.folder_exists", {{"detail", "Alfa"}}),
            "Folder „Alfa” już istnieje w workspace.");
  EXPECT_EQ(tr("en", "tray.openTodayCount"), "Open Today ()");
}

std::string read_locale(const char* lang) {
  std::ifstream in(std::string(qvx::testing::source_dir()) + "/ui/locales/" + lang + ".json",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every leaf as its dotted key; a leaf that is not a text is reported.
void collect_leaves(const json& node, const std::string& prefix, std::set<std::string>& out,
                    std::vector<std::string>& not_text) {
  for (auto it = node.begin(); it != node.end(); ++it) {
    std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) {
      collect_leaves(*it, key, out, not_text);
    } else {
      if (!it->is_string()) not_text.push_back(key);
      out.insert(key);
    }
  }
}

std::string missing_from(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::ostringstream s;
  for (const auto& k : a) {
    if (!b.count(k)) s << " " << k;
  }
  return s.str();
}

TEST(I18nDictionaries, BothLanguagesHaveTheSameTextKeys) {
  std::set<std::string> keys[2];
  int i = 0;
  for (const char* lang : {"pl", "en"}) {
    auto doc = jsonx::parse(read_locale(lang));
    ASSERT_TRUE(doc.ok()) << lang << ": " << doc.error();
    ASSERT_TRUE(doc->is_object()) << lang;
    std::vector<std::string> not_text;
    collect_leaves(*doc, "", keys[i], not_text);
    EXPECT_TRUE(not_text.empty()) << lang << " has leaves that are not texts: " << not_text[0];
    EXPECT_FALSE(keys[i].empty()) << lang;
    ++i;
  }
  EXPECT_EQ(missing_from(keys[0], keys[1]), "") << "in pl only";
  EXPECT_EQ(missing_from(keys[1], keys[0]), "") << "in en only";
}

TEST(I18nDictionaries, EmbeddedTextsAreWellFormed) {
  // The embedded copies parse, and every text's braces balance: with no
  // arguments nothing of the ICU syntax may survive formatting.
  for (const char* lang : {"pl", "en"}) {
    const json& dict = messages(lang);
    ASSERT_TRUE(dict.contains("errors")) << lang << " dictionary did not load";
    std::set<std::string> keys;
    std::vector<std::string> not_text;
    collect_leaves(dict, "", keys, not_text);
    for (const auto& key : keys) {
      std::string text = tr(lang, key);
      EXPECT_EQ(text.find('{'), std::string::npos) << lang << " " << key << ": " << text;
    }
  }
}

}  // namespace
}  // namespace qvx::i18n

namespace qvx {

// The complete dictionaries give the documented examples through tr.
TEST(I18nDictionaries, DocumentedExamples) {
  using i18n::tr;
  EXPECT_EQ(tr("en", "time.daysAgo", {{"n", "1"}}), "1 day ago");
  EXPECT_EQ(tr("en", "time.daysAgo", {{"n", "3"}}), "3 days ago");
  struct Case {
    const char* count;
    const char* want;
  } curation[] = {
      {"3", "Kuracja wiedzy: 3 projekty"},   {"5", "Kuracja wiedzy: 5 projektów"},
      {"12", "Kuracja wiedzy: 12 projektów"}, {"22", "Kuracja wiedzy: 22 projekty"},
  };
  for (const auto& c : curation) EXPECT_EQ(tr("pl", "tray.curation", {{"count", c.count}}), c.want) << c.count;
  struct Disc {
    std::optional<std::string> count;
    const char* want;
  } disc[] = {
      {"0", "confirmed by the curator: none"},
      {"1", "confirmed by the curator: 1 discrepancy"},
      {"+1", "confirmed by the curator: +1 discrepancy"},
      {"2", "confirmed by the curator: 2 discrepancies"},
      {"many", "confirmed by the curator: none"},
      {std::nullopt, "confirmed by the curator: none"},
  };
  for (const auto& d : disc) {
    i18n::Args args;
    if (d.count) args.push_back({"count", *d.count});
    EXPECT_EQ(tr("en", "report.discrepancies", args), d.want);
  }
  EXPECT_EQ(tr("en", "report.solo", {{"week", "W12"}, {"changed", "unknown"}}), "changes in W12: no data");
  EXPECT_EQ(tr("en", "report.solo", {{"week", "W12"}}), "changes in W12: no data");
  EXPECT_EQ(tr("pl", "report.solo", {{"week", "W12"}, {"changed", "yes"}}), "zmiany (W12): tak");
}

}  // namespace qvx
