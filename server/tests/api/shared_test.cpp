// The response envelope: all three keys, in order, nulls written out.
#include <gtest/gtest.h>

#include "api/shared.h"

namespace korvane {
namespace {

// The envelopes are compared as dumped text, so key order and written nulls count. The "z" before
// "a" case shows that content keeps its insertion order, where a sorting JSON type would swap
// them; an empty object stays {} and does not turn into null.
TEST(Envelope, BuildersGiveAllThreeKeysInOrder) {
  const std::pair<nlohmann::ordered_json, const char*> cases[] = {
      {success_response(), R"({"success":true,"content":null,"error_msg":null})"},
      {success_response(nlohmann::ordered_json::object()), R"({"success":true,"content":{},"error_msg":null})"},
      {success_response({{"z", 1}, {"a", 2}}), R"({"success":true,"content":{"z":1,"a":2},"error_msg":null})"},
      {error_response("Camera not found"), R"({"success":false,"content":null,"error_msg":"Camera not found"})"},
      {error_response("Partly done", {{"done", 2}}), R"({"success":false,"content":{"done":2},"error_msg":"Partly done"})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(value.dump(), expected);
}

}  // namespace
}  // namespace korvane
