#include "util/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvx {

namespace json_test_records {
struct Pin {
  std::string name;
  std::optional<int64_t> rank;
};
ordered_json to_json(const Pin& p) {
  ordered_json j = ordered_json::object();
  j["name"] = p.name;
  j["rank"] = jsonx::or_null(p.rank);
  return j;
}
}  // namespace json_test_records

TEST(Json, StrictReaderRejectsWhatWouldLoseOrCorruptData) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":{"c":2}})", true},
      {R"({"a":1,"a":2})", false},                // duplicate at the top
      {R"({"a":{"x":1,"x":1}})", false},          // duplicate nested
      {R"([{"k":1},{"k":2}])", true},             // same key in sibling objects is fine
      {"{\"a\":\"\xff\xfe\"}", false},            // invalid UTF-8 inside a string
      {R"({"a":1} trailing)", false},
      {"", false},
      {R"({"big":18446744073709551615})", true},  // u64 max stays an integer
  };
  for (const auto& c : cases) EXPECT_EQ(jsonx::parse(c.text).ok(), c.ok) << c.text;
  EXPECT_TRUE(jsonx::parse(R"({"big":18446744073709551615})")->at("big").is_number_unsigned());
}

TEST(Json, OnlyWhiteSpaceMayFollowTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"a\":1}\0garbage]]]"s, false},  // the lexer would stop at the NUL
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\n\0"s, false},
      {"[1,2]\0\0"s, false},
      {"\0{\"a\":1}"s, false},
      {"{\"a\":\"x\0y\"}"s, false},  // inside a string it must be escaped
      {"{\"a\":1} x"s, false},
      {"{\"a\":1}}"s, false},
      {"{\"a\":1} \t\r\n"s, true},
      {" \n[1]\n"s, true},
      {"{\"a\":\"x\\u0000y\"}"s, true},  // an escaped NUL is a character like any
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonx::parse(c.text).ok(), c.ok) << jsonx::compact(json(c.text));
    EXPECT_EQ(jsonx::parse_ordered(c.text).ok(), c.ok) << jsonx::compact(json(c.text));
  }
  EXPECT_EQ(jsonx::parse("{\"a\":1}\n \0garbage"s).error(),
            "parse error at line 2, column 2: syntax error while parsing value - invalid character NUL; expected end "
            "of input");
}

TEST(Json, StrictEqualTellsIntegerFromFloat) {
  EXPECT_FALSE(jsonx::strict_equal(json(1), json(1.0)));
  EXPECT_TRUE(jsonx::strict_equal(json(1), json(1u)));
  EXPECT_TRUE(jsonx::strict_equal(json::parse(R"({"a":[1,2.5]})"), json::parse(R"({"a":[1,2.5]})")));
  EXPECT_FALSE(jsonx::strict_equal(json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})")));
  EXPECT_FALSE(jsonx::strict_equal(json(-1), json(18446744073709551615u)));
}

TEST(Json, PrettyPrintAndKeyOrder) {
  json built;  // built key by key: byte order
  built["b"] = 1;
  built["a"] = json::array();
  built["Z"] = "x";
  EXPECT_EQ(jsonx::pretty(built), "{\n  \"Z\": \"x\",\n  \"a\": [],\n  \"b\": 1\n}");
  ordered_json rec;  // a record keeps its field order
  rec["b"] = 1;
  rec["a"] = {1, 2};
  EXPECT_EQ(jsonx::pretty(rec), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  // Invalid UTF-8 in a value is replaced, not thrown on.
  json bad = std::string("a\xff");
  EXPECT_EQ(jsonx::compact(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, OptionalsTravelAsNullAndRecordListsAsArrays) {
  using json_test_records::Pin;
  EXPECT_EQ(jsonx::compact(jsonx::or_null(std::optional<std::string>("a"))), R"("a")");
  EXPECT_EQ(jsonx::compact(jsonx::or_null(std::optional<std::string>())), "null");
  EXPECT_EQ(jsonx::compact(jsonx::or_null(std::optional<std::string>(""))), R"("")");  // empty is not absent
  EXPECT_TRUE(jsonx::or_null<json>(std::optional<uint64_t>(UINT64_MAX)).is_number_unsigned());

  const std::vector<Pin> pins = {{"b", 2}, {"a", std::nullopt}};
  EXPECT_EQ(jsonx::compact(jsonx::array_of(pins)), R"([{"name":"b","rank":2},{"name":"a","rank":null}])");
  EXPECT_EQ(jsonx::compact(jsonx::array_of(std::vector<Pin>{})), "[]");  // an empty list stays a list
}

}  // namespace qvx
