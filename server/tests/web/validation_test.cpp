// Field validation: typed values with defaults, and the 422 entries for
// every failed check.
#include <gtest/gtest.h>

#include "web/validation.h"

namespace korvane::web {
namespace {

// Gives the error text for a bad list, or nullopt when all points pass. It calls contains() on
// each item without checking its type, so it relies on the list's own item check having already
// shown that each one is a dict. An item {"x":1} ends the loop with "Invalid point", which the
// entry shows as "Value error, Invalid point".
std::optional<std::string> every_point_has_xy(const Json& line) {
  for (const auto& p : line)
    if (!p.contains("x") || !p.contains("y")) return "Invalid point";
  return std::nullopt;
}

// Built once on the first call and shared by the tests. A third argument to field() is the
// default, and "name" has none, so it is required. The order of the fields matters: the tests
// below expect errors and set_fields() in this order.
const Model& sample_model() {
  static const Model m = Model()
                             .field("name", Type::string().min_length(1).max_length(5))
                             .field("count", Type::integer().ge(1).le(10), 3)
                             .field("ratio", Type::number().nullable(), nullptr)
                             .field("flag", Type::boolean(), false)
                             .field("when", Type::datetime().nullable(), nullptr)
                             .field("line", Type::list(Type::dict(Type::number())).min_length(2).rule(every_point_has_xy).nullable(),
                                    nullptr);
  return m;
}

// Runs the sample model with "body" as the first part of each loc and returns the entries that
// validate() appended. The values are handed out even when there are errors, so callers look at
// the errors first.
Json validate_body(const Json& input, Values* values = nullptr) {
  Json errors = Json::array();
  Values v = sample_model().validate(input, Json::array({"body"}), errors);
  if (values) *values = v;
  return errors;
}

struct BadCase {
  const char* input;
  const char* expected;  // the one error entry
};

TEST(Validation, EachFailedCheckGivesItsEntry) {
  // Each input breaks exactly one check. After the cases about the name itself, "name":"a" is
  // there to satisfy the required field, so the only entry comes from the field under test.
  const BadCase cases[] = {
      {R"({})", R"({"type":"missing","loc":["body","name"],"msg":"Field required","input":{}})"},
      {R"({"name":7})", R"({"type":"string_type","loc":["body","name"],"msg":"Input should be a valid string","input":7})"},
      {R"({"name":null})",
       R"({"type":"string_type","loc":["body","name"],"msg":"Input should be a valid string","input":null})"},
      {R"({"name":""})",
       R"({"type":"string_too_short","loc":["body","name"],"msg":"String should have at least 1 character","input":""})"},
      {R"({"name":"abcdef"})",
       R"({"type":"string_too_long","loc":["body","name"],"msg":"String should have at most 5 characters","input":"abcdef"})"},
      {R"({"name":"a","count":"x"})",
       R"({"type":"int_parsing","loc":["body","count"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"})"},
      {R"({"name":"a","count":2.5})",
       R"({"type":"int_from_float","loc":["body","count"],"msg":"Input should be a valid integer, got a number with a fractional part","input":2.5})"},
      {R"({"name":"a","count":true})",
       R"({"type":"int_type","loc":["body","count"],"msg":"Input should be a valid integer","input":true})"},
      {R"({"name":"a","count":"99999999999999999999"})",
       R"({"type":"int_parsing_size","loc":["body","count"],"msg":"Unable to parse input as an integer, exceeded maximum size","input":"99999999999999999999"})"},
      {R"({"name":"a","count":0})",
       R"({"type":"greater_than_equal","loc":["body","count"],"msg":"Input should be greater than or equal to 1","input":0})"},
      {R"({"name":"a","count":11})",
       R"({"type":"less_than_equal","loc":["body","count"],"msg":"Input should be less than or equal to 10","input":11})"},
      {R"({"name":"a","ratio":"abc"})",
       R"({"type":"float_parsing","loc":["body","ratio"],"msg":"Input should be a valid number, unable to parse string as a number","input":"abc"})"},
      {R"({"name":"a","ratio":[1]})",
       R"({"type":"float_type","loc":["body","ratio"],"msg":"Input should be a valid number","input":[1]})"},
      {R"({"name":"a","flag":"maybe"})",
       R"({"type":"bool_parsing","loc":["body","flag"],"msg":"Input should be a valid boolean, unable to interpret input","input":"maybe"})"},
      {R"({"name":"a","when":"2024-13-01"})",
       R"({"type":"datetime_parsing","loc":["body","when"],"msg":"Input should be a valid datetime","input":"2024-13-01"})"},
      {R"({"name":"a","line":"no"})",
       R"({"type":"list_type","loc":["body","line"],"msg":"Input should be a valid list","input":"no"})"},
      {R"({"name":"a","line":[{"x":0,"y":0}]})",
       R"({"type":"too_short","loc":["body","line"],"msg":"List should have at least 2 items after validation, not 1","input":[{"x":0,"y":0}]})"},
      {R"({"name":"a","line":[{"x":0,"y":0},3]})",
       R"({"type":"dict_type","loc":["body","line",1],"msg":"Input should be a valid dictionary","input":3})"},
      {R"({"name":"a","line":[{"x":0,"y":0},{"x":1,"y":"up"}]})",
       R"({"type":"float_parsing","loc":["body","line",1,"y"],"msg":"Input should be a valid number, unable to parse string as a number","input":"up"})"},
      // The program's own rule runs only after the list passed its checks.
      {R"({"name":"a","line":[{"x":0,"y":0},{"x":1}]})",
       R"({"type":"value_error","loc":["body","line"],"msg":"Value error, Invalid point","input":[{"x":0,"y":0},{"x":1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Json errors = validate_body(Json::parse(c.input));
    // Must stop the test here, since errors[0] is read next and an empty array has no such entry.
    ASSERT_EQ(errors.size(), 1u) << errors.dump();
    // Comparing dumped text also checks the order of the keys and tells 1 from 1.0. The expected
    // text is parsed first so that its spacing does not matter.
    EXPECT_EQ(errors[0].dump(), Json::parse(c.expected).dump());
  }
}

TEST(Validation, ReportsEveryFailedFieldInFieldOrder) {
  // The name is absent, 0 is below the minimum of 1 and "x" is no boolean, while "extra" gives no
  // entry. The name error comes first although the input never mentions it, because the model sets
  // the order.
  Json errors = validate_body(Json::parse(R"({"count":0,"flag":"x","extra":1})"));
  ASSERT_EQ(errors.size(), 3u) << errors.dump();
  EXPECT_EQ(errors[0]["loc"], Json::parse(R"(["body","name"])"));
  EXPECT_EQ(errors[1]["loc"], Json::parse(R"(["body","count"])"));
  EXPECT_EQ(errors[2]["loc"], Json::parse(R"(["body","flag"])"));
}

TEST(Validation, GivesTypedValuesDefaultsAndTheFieldsThatWereSent) {
  Values v;
  // Each value arrives in a form that needs converting or measuring: "7" becomes 7, "yes" becomes
  // true, and the name fits max_length(5) only because characters are counted, not bytes.
  Json errors = validate_body(
      Json::parse(R"({"name":"éèêëē","count":"7","ratio":1,"flag":"yes","when":"2024-01-02 03:04:05","unknown":1})"),
      &v);
  ASSERT_TRUE(errors.empty()) << errors.dump();
  EXPECT_EQ(v.get<std::string>("name"), "éèêëē");  // five characters, ten bytes
  EXPECT_EQ(v.get<int64_t>("count"), 7);
  // The dumped text shows that the integer 1 was stored as a floating-point number, which a
  // numeric comparison would not reveal.
  EXPECT_EQ(v["ratio"].dump(), "1.0");
  EXPECT_TRUE(v.get<bool>("flag"));
  EXPECT_EQ(v.get<DateTime>("when").hour, 3);
  EXPECT_FALSE(v.contains("unknown"));
  EXPECT_EQ(v.opt<Json>("line"), std::nullopt);
  EXPECT_TRUE(v.is_set("ratio"));
  EXPECT_FALSE(v.is_set("line"));
  // Holds the converted values of the sent fields only: "line" was left to its default and
  // "unknown" is not in the model.
  EXPECT_EQ(v.set_fields().dump(), R"({"name":"éèêëē","count":7,"ratio":1.0,"flag":true,"when":"2024-01-02T03:04:05"})");

  // Defaults fill what was not sent; an explicit null of a nullable field is set.
  errors = validate_body(Json::parse(R"({"name":"a","line":null})"), &v);
  ASSERT_TRUE(errors.empty());
  // The second call replaced v as a whole, so this 3 is the default and not a leftover of the
  // earlier 7.
  EXPECT_EQ(v.get<int64_t>("count"), 3);
  EXPECT_FALSE(v.get<bool>("flag"));
  EXPECT_TRUE(v.is_set("line"));
  // The count and flag read above have values, yet they are missing here because defaults do not
  // count as set.
  EXPECT_EQ(v.set_fields().dump(), R"({"name":"a","line":null})");
}

// Hostile input never makes an answer that grows with it: entries stop at
// kMaxFieldErrors, echoed texts are cut (never inside a UTF-8 sequence),
// containers are shortened in depth and in number of values.
TEST(Validation, ErrorAnswersStayBoundedWhateverTheInput) {
  Json many = Json::object();
  many["name"] = "ok";
  many["line"] = Json::array();
  // Each item has one bad "x" and a valid "y", so without the limit there would be 5000 entries.
  for (int i = 0; i < 5000; ++i) many["line"].push_back({{"x", "not a number"}, {"y", i}});
  EXPECT_EQ(validate_body(many).size(), kMaxFieldErrors);

  // The single leading byte puts each two-byte character at an odd offset, so one covers bytes
  // 1023 and 1024 and a plain cut at 1024 bytes would split it.
  std::string long_text = "a";
  for (int i = 0; i < 1000; ++i) long_text += "\xC3\xA9";  // 2001 bytes, a two-byte character at 1023
  Json deep = Json::array();
  // Ends with 51 nested arrays: the empty one and 50 around it.
  for (int i = 0; i < 50; ++i) deep = Json::array({deep});
  Json wide = Json::object();
  for (int i = 0; i < 1000; ++i) wide["k" + std::to_string(i)] = i;
  // Each field gets a container where it wants a plain value, so each fails its type check and
  // echoes its whole input, shortened.
  const Json entries = validate_body({{"name", Json::array({long_text})}, {"count", deep}, {"ratio", wide}});
  ASSERT_EQ(entries.size(), 3u);
  const std::string cut = entries[0]["input"][0].get<std::string>();
  EXPECT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut, long_text.substr(0, 1023));
  // Nine of the 51 levels remain, the innermost one emptied.
  EXPECT_EQ(entries[1]["input"].dump(), std::string(9, '[') + std::string(9, ']'));
  EXPECT_EQ(entries[2]["input"].size(), 256u);
  // With one-byte characters the cut falls exactly on the limit, unlike the 1023 above.
  EXPECT_EQ(field_error("t", Json::array(), "m", std::string(5000, 'x'))["input"].get<std::string>().size(), 1024u);
}

TEST(Validation, MissingParameterReportsNullInput) {
  Json errors = Json::array();
  // The last argument, true, makes a missing field report null; without it the entry echoes the
  // enclosing object, as the {} case in the table shows.
  Model().field("limit", Type::integer()).validate(Json::object(), Json::array({"query"}), errors, true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].dump(), R"({"type":"missing","loc":["query","limit"],"msg":"Field required","input":null})");
}

}  // namespace
}  // namespace korvane::web
