/*
 * Checks how strictly the portal's JSON answers are read into records: which fields may be absent,
 * which may be null, and which number ranges, repeated keys and trailing text are refused. Small
 * builders wrap a fragment in an otherwise valid document, so a refusal can be traced to the
 * fragment. Tables of accepted and refused bodies are followed by checks of the values that absent
 * fields take.
 */
#include <gtest/gtest.h>

#include "sync/records.h"

namespace qvx::sync {
namespace {

std::string manifest_with(const std::string& collection) {
  return R"({"teams":[{"id":1,"name":"T","slug":"t","collections":[)" + collection + "]}]}";
}

// The extra text is placed in the middle of the object, so it must be empty or end with a comma.
// Passing false for governed leaves the field out altogether; it does not send the value false.
std::string card_with(const std::string& extra, bool governed = true) {
  std::string c = R"({"knowledgeId":"k","title":"t","knowledgeType":"fact","statement":"s","importanceScore":1,)"
                  R"("confidenceScore":0.5,)" +
                  std::string(governed ? R"("governed":true,)" : "") + extra +
                  R"("updatedAt":"u","createdAt":"c"})";
  return R"({"cards":[)" + c + R"(],"collection":{"id":1,"name":"C","callbackId":"cb"},)"
         R"("pagination":{"page":1,"limit":500,"totalCount":1,"hasNextPage":false}})";
}

TEST(KnowledgeRecordsTest, ManifestRules) {
  // An id must be a whole number from 0 to 4294967295, so 4294967296 is refused. A null is
  // accepted for lastModified but not for cardCount or status, which may only be left out. Unknown
  // fields are ignored, while a repeated known field is an error.
  struct Case {
    std::string collection;
    bool ok;
  } cases[] = {
      {R"({"id":2,"name":"C","callbackId":"cb","description":"ignored"})", true},
      {R"({"id":2,"name":"C","callbackId":"cb","lastModified":null})", true},
      {R"({"id":-1,"name":"C","callbackId":"cb"})", false},
      {R"({"id":1.5,"name":"C","callbackId":"cb"})", false},
      {R"({"id":4294967296,"name":"C","callbackId":"cb"})", false},
      {R"({"id":4294967295,"name":"C","callbackId":"cb"})", true},
      {R"({"id":2,"name":"C"})", false},
      {R"({"id":2,"name":"C","callbackId":"cb","cardCount":null})", false},
      {R"({"id":2,"name":"C","callbackId":"cb","status":null})", false},
      {R"({"id":2,"name":"C","name":"D","callbackId":"cb"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_manifest(manifest_with(c.collection)).ok(), c.ok) << c.collection;
  auto m = read_manifest(manifest_with(R"({"id":2,"name":"C","callbackId":"cb"})"));
  ASSERT_TRUE(m.ok());
  const auto& col = m->teams[0].collections[0];
  EXPECT_EQ(col.card_count, 0u);
  EXPECT_EQ(col.status, "");
  EXPECT_FALSE(col.last_modified);
  // Text after a complete document makes the whole answer invalid, even though the part before it
  // could be read.
  EXPECT_FALSE(read_manifest(R"({"teams":[]} x)").ok());
}

TEST(KnowledgeRecordsTest, CardRules) {
  auto full = read_cards(card_with(""));
  ASSERT_TRUE(full.ok()) << full.error();
  const Card& c = full->cards[0];
  // The score was sent as the integer 1 and is still accepted as a floating-point value.
  EXPECT_DOUBLE_EQ(c.importance_score, 1.0);
  EXPECT_FALSE(c.entities || c.queryable_as || c.section_context || c.source_documents || c.page_numbers);
  // Optional lists may be null, and page numbers may be negative.
  EXPECT_TRUE(read_cards(card_with(R"("entities":null,"pageNumbers":[1,-2],"queryableAs":["q"],)")).ok());
  EXPECT_FALSE(read_cards(card_with("", false)).ok());
  // One more than 2147483647, the largest signed 32-bit value, so it is refused rather than
  // wrapped around.
  EXPECT_FALSE(read_cards(card_with(R"("pageNumbers":[2147483648],)")).ok());
  // The builder already writes a title, so this one is a repeated key.
  EXPECT_FALSE(read_cards(card_with(R"("title":"again",)")).ok());
  std::string null_score = card_with("");
  // The 19 characters replaced are the quoted name, the colon and the digit 1. A required score
  // may not be null.
  null_score.replace(null_score.find("\"importanceScore\":1"), 19, "\"importanceScore\":null");
  EXPECT_FALSE(read_cards(null_score).ok());
}

TEST(KnowledgeRecordsTest, AnswersAndSources) {
  auto ask = read_ask("{}");
  ASSERT_TRUE(ask.ok());
  EXPECT_TRUE(ask->answer.empty() && ask->sources.empty() && ask->results.empty() && !ask->message);
  // The conversation id may be a number or a string and is kept in the form it came in. Sources
  // are kept without a fixed shape, here an object next to a plain string.
  auto d1 = read_desktop_ask(R"({"conversation_id":12,"sources":[{"a":1},"x"]})");
  auto d2 = read_desktop_ask(R"({"conversation_id":"c-1","message_id":null})");
  ASSERT_TRUE(d1.ok() && d2.ok());
  EXPECT_EQ(*d1->conversation_id, json(12));
  EXPECT_EQ(*d2->conversation_id, json("c-1"));
  EXPECT_EQ(d1->sources.size(), 2u);
  EXPECT_FALSE(read_desktop_ask(R"({"message_id":1.5})").ok());
  EXPECT_TRUE(read_source_files(json::parse(R"([{"id":1,"name":"a"}])")).ok());
  // The name is required, and a content field does not make up for it.
  EXPECT_FALSE(read_source_files(json::parse(R"([{"id":1,"content":"a"}])")).ok());
}

TEST(KnowledgeRecordsTest, FactsRules) {
  // Absent members fall back to defaults, but null is accepted only for the sharing, decision and
  // return-reason fields shown in the third row. Summary counts must fit an unsigned 32-bit
  // number. When sharedBy is an object it needs a numeric userId.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"{}", true},
      {R"({"facts":[{}],"summary":{}})", true},
      {R"({"facts":[{"sharedAt":null,"sharedBy":null,"decidedAt":null,"returnedReason":null}]})", true},
      {R"({"facts":null})", false},
      {R"({"summary":null})", false},
      {R"({"summary":{"shared":null}})", false},
      {R"({"summary":{"shared":-1}})", false},
      {R"({"summary":{"shared":4294967296}})", false},
      {R"({"summary":{"accepted":2.5}})", false},
      {R"({"facts":[{"status":null}]})", false},
      {R"({"facts":[{"statement":"a","statement":"b"}]})", false},
      {R"({"facts":[{"sharedBy":{"name":"x"}}]})", false},
      {R"({"facts":[{"sharedBy":{"userId":"3"}}]})", false},
      {R"({"facts":[{"sharedAt":5}]})", false},
      {R"({"facts":[]} trailing)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_facts(c.body).ok(), c.ok) << c.body;
  auto f = read_facts(R"({"facts":[{"sharedBy":{"userId":-4}}]})");
  ASSERT_TRUE(f.ok());
  const auto& fact = f->facts[0];
  EXPECT_TRUE(fact.rel_path.empty() && fact.statement.empty() && fact.status.empty());
  EXPECT_FALSE(fact.shared_at || fact.decided_at || fact.returned_reason);
  // User ids are signed here, unlike the collection ids in the manifest, which refuse -1.
  EXPECT_EQ(fact.shared_by->user_id, -4);
  EXPECT_EQ(fact.shared_by->name, "");
  EXPECT_EQ(f->summary.shared + f->summary.accepted + f->summary.pending + f->summary.rejected + f->summary.returned,
            0u);
}

}  // namespace
}  // namespace qvx::sync
