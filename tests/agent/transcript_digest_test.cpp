/*
 * Checks how transcript lines in JSON become a short digest: text with U, A, T and S lines for
 * user, assistant, tool calls and knowledge items, a count of user messages, and a list of
 * artifact paths. `user` and `assistant` build the input lines, `build_digest` takes them as one
 * batch, and the expected text is spelled out in full so that order and spacing count. The last
 * test calls the helpers for cutting and joining text directly.
 */
#include "agent/transcript_digest.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace qvx {
namespace {

using agent::build_digest;

// `content` may be plain text or an array of blocks. The flag adds an empty toolUseResult beside
// the message, to show that a line carrying it still has its result blocks read.
std::string user(const json& content, bool tool_result_member = false) {
  json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}};
  if (tool_result_member) line["toolUseResult"] = json::object();
  return line.dump();
}

std::string assistant(const json& blocks) {
  return json({{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", blocks}}}}).dump();
}

TEST(Digest, UserAndAssistantLines) {
  auto d = build_digest({
      user("two\n\n  words"),
      user("<command-name>/clear</command-name>"),
      user(json::array({{{"type", "text"}, {"text", "<local-command-stdout>x"}}})),
      assistant(json::array({{{"type", "text"}, {"text", " Reading it "}},
                             {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/w/a b.md"}}}},
                             {{"type", "text"}, {"text", " \n "}},
                             {{"type", "tool_use"}, {"input", {{"other", 1}}}},
                             {{"type", "thinking"}, {"thinking", "hmm"}}})),
      "not json",
      "   ",
      json({{"type", "user"}, {"isSidechain", true}, {"message", {{"content", "side deliverables/x.pdf"}}}}).dump(),
      json({{"type", "user"}, {"isMeta", true}, {"message", {{"content", "meta"}}}}).dump(),
  });
  // Runs of white space shrink to one space, and the blank text, the thinking block, the command
  // lines and the sidechain leave nothing. A call without a name shows as "tool", and its unknown
  // input member adds no argument.
  EXPECT_EQ(d.text, "U: two words\nA: Reading it\nT: Read /w/a b.md\nT: tool\nU: meta");
  // The two are "two words" and "meta"; a line marked isMeta still counts.
  EXPECT_EQ(d.user_messages, 2u);
  // The sidechain names deliverables/x.pdf, so skipped lines must not add artifacts either.
  EXPECT_TRUE(d.artifacts.empty());
}

TEST(Digest, KnowledgeItemsOfOwnToolCallsOnly) {
  // Twenty results, more than the digest keeps from one call, with stray spaces in ids and
  // statements to show that they are tidied.
  json results = json::array();
  for (int i = 0; i < 20; ++i)
    results.push_back({{"knowledge_id", " k" + std::to_string(i) + " "}, {"statement", "fact  " + std::to_string(i)}});
  // The body is dumped into a text block, so it is JSON inside JSON and has to be parsed a second
  // time.
  auto result_block = [](const std::string& id, const json& body, bool is_error = false) {
    return json{{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", is_error},
                {"content", json::array({{{"type", "text"}, {"text", body.dump()}}})}};
  };
  // Results are tied to calls by id: c1 and c2 belong to the mcp__quorvance__ tools, c3 to Grep,
  // whose cards must be ignored.
  auto d = build_digest({
      assistant(json::array({{{"type", "tool_use"}, {"name", "mcp__quorvance__search"}, {"id", "c1"},
                              {"input", {{"query", "q"}}}},
                             {{"type", "tool_use"}, {"name", "mcp__quorvance__cards"}, {"id", "c2"}},
                             {{"type", "tool_use"}, {"name", "Grep"}, {"id", "c3"}}})),
      user(json::array({result_block("c1", {{"results", results}})})),
      // k0 again, a card with a title, one without a label; a failed call and another tool's result.
      user(json::array({result_block("c2", {{"cards", json::array({{{"knowledge_id", "k0"}, {"statement", "again"}},
                                                                   {{"card_id", "c-9"}, {"title", "Card"}},
                                                                   {{"card_id", "c-10"}}})}})}),
           true),
      user(json::array({result_block("c1", {{"results", json::array({{{"card_id", "e"}, {"title", "err"}}})}}, true),
                        result_block("c3", {{"results", json::array({{{"card_id", "g"}, {"title", "grep"}}})}})})),
  });
  std::string want = "T: mcp__quorvance__search q\nT: mcp__quorvance__cards\nT: Grep";
  // k0 to k11 are kept out of twenty. The limit isn't one for the whole digest, because c-9 from
  // the next call still follows as a thirteenth item. The repeated k0 and the unlabelled c-10 are
  // left out.
  for (int i = 0; i < 12; ++i) want += "\nS: [k" + std::to_string(i) + "] fact " + std::to_string(i);
  want += "\nS: [c-9] Card";
  EXPECT_EQ(d.text, want);
  // User lines that hold nothing but tool results are not messages of the user.
  EXPECT_EQ(d.user_messages, 0u);
}

TEST(Digest, Artifacts) {
  auto d = build_digest({
      user("see deliverables/report.pdf, and deliverables/summary. and deliverables/data.tar.gz"),
      user("deliverables/notes.markdown deliverables/report.pdf deliverables/raport-ł.docx..."),
      assistant(json::array({{{"type", "tool_use"}, {"name", "Write"},
                              {"input", {{"file_path", "/w/p/deliverables/sub/plan.md"}}}}})),
  });
  // Listed once each, in order of first appearance. Trailing commas and dots are cut off,
  // "summary." has no extension left and drops out, notes.markdown is not taken, and the absolute
  // path is shortened to start at "deliverables/".
  EXPECT_EQ(d.artifacts, (std::vector<std::string>{"deliverables/report.pdf", "deliverables/data.tar.gz",
                                                   "deliverables/raport-ł.docx", "deliverables/sub/plan.md"}));
}

TEST(Digest, LongTextIsCutInTheMiddle) {
  // Each user line is "U: " + 1997 characters = 2000 characters; 30 of them
  // joined by 29 breaks give 60,029 characters.
  std::vector<std::string> lines;
  // The letter changes from line to line, so a cut at the wrong place would show in the
  // comparison.
  for (int i = 0; i < 30; ++i) lines.push_back(user(std::string(1997, static_cast<char>('a' + i % 26))));
  // 29 lines give 29 * 2000 + 28 = 58,028 characters, which still pass uncut.
  auto whole = build_digest(std::vector<std::string>(lines.begin(), lines.begin() + 29));
  EXPECT_EQ(text::char_count(whole.text), 29u * 2000 + 28);
  auto d = build_digest(lines);
  EXPECT_EQ(d.user_messages, 30u);
  const std::string marker = "\n[... skrócono ...]\n";
  ASSERT_NE(d.text.find(marker), std::string::npos);
  // The first 40,000 and last 20,000 characters stay, so of 60,029 just 29 are dropped. The marker
  // has a letter outside ASCII, hence characters are counted and not bytes.
  EXPECT_EQ(text::char_count(d.text), 40'000 + text::char_count(marker) + 20'000);
  std::string joined;
  for (int i = 0; i < 30; ++i) joined += (i ? "\n" : "") + std::string("U: ") + std::string(1997, 'a' + i % 26);
  // substr counts bytes, which works here because the joined lines are plain ASCII.
  EXPECT_EQ(d.text, joined.substr(0, 40'000) + marker + joined.substr(joined.size() - 20'000));
}

TEST(Digest, TextHelpers) {
  // The limit doesn't include the ellipsis: 2001 characters become 2000 plus the mark, while
  // exactly 2000 stay as they are.
  EXPECT_EQ(agent::cap_line(std::string(2001, 'x'), 2000), std::string(2000, 'x') + "…");
  EXPECT_EQ(agent::cap_line(std::string(2000, 'x'), 2000), std::string(2000, 'x'));
  EXPECT_EQ(agent::cap_line(" a\t\n b  c ", 10), "a b c");
  // Counts characters: the two kept letters take four bytes in UTF-8, and a byte limit would have
  // cut after the first.
  EXPECT_EQ(agent::cap_line("żółw", 2), "żó…");
  EXPECT_EQ(agent::char_prefix("żółw", 3), "żół");
  // Blocks that aren't text, or whose text isn't a string, are skipped without leaving an extra
  // gap.
  EXPECT_EQ(agent::as_text_blocks(json::array({{{"type", "text"}, {"text", "a"}},
                                                {{"type", "image"}},
                                                {{"type", "text"}, {"text", 5}},
                                                {{"type", "text"}, {"text", "b"}}})),
            "a\n\nb");
  EXPECT_EQ(agent::as_text_blocks(json(3)), "");
}

}  // namespace
}  // namespace qvx
