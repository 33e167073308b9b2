// Camera request bodies: limits of names and addresses, the monitoring line
// and its point rule, and the fields an edit carried.
#include <gtest/gtest.h>

#include "api/camera_router.h"

namespace korvane {
namespace {

using web::Json;

// The result of one validation. The errors start as an empty list, not null, so a body that passes
// compares equal to Json::array().
struct Outcome {
  Json errors = Json::array();
  web::Values values;
};

// Runs a model over a body without a server. Locations start at "body", as in the 422 answers, and
// failures are collected in the errors list. The text must be valid JSON, because it is parsed
// here before the model sees it.
Outcome check(const web::Model& model, const std::string& body) {
  Outcome out;
  out.values = model.validate(Json::parse(body), Json::array({"body"}), out.errors);
  return out;
}

const std::string kLine = R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])";

// A valid create body with further fields added at the end. The given text is pasted straight
// after the line, so it must be empty or begin with a comma. Tests swap the name with replace(9,
// 4, ...), which relies on Gate standing at offset 9; keep the name first if this changes.
std::string create_body(const std::string& fields) {
  return R"({"name":"Gate","rtsp_url":"rtsp://h/s","monitoring_line":)" + kLine + fields + "}";
}

// Every case holds one failure. The check after the loop has three: an empty name, a missing
// address and an empty line.
TEST(CameraModels, RefusedBodiesNameTheFailingValue) {
  struct Case {
    const web::Model* model;
    std::string body;
    Json loc;
    std::string type;
    // Set only for failures of the point rule; an empty text makes the loop check that the message
    // does not speak of an invalid point.
    std::string msg_end;
  };
  // One character above the limit of 100.
  const std::string name101(101, 'n');
  // Two sorts of failure in a line are told apart. A point lacking x or y fails the line as a
  // whole: the location stops at monitoring_line, and two bad points still give one error. A value
  // of the wrong type is placed at its own point and key, such as index 1 and z. Too few points
  // are reported as too_short, for an edit as well as for a new camera.
  const Case cases[] = {
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"rtsp://h/s"})", {"body", "monitoring_line"}, "missing", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"x":1,"y":2}]})",
       {"body", "monitoring_line"}, "too_short", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[]})", {"body", "monitoring_line"},
       "too_short", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"x":1,"y":2},{"x":3}]})",
       {"body", "monitoring_line"}, "value_error", "Invalid point"},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"y":2},{"q":3},{"x":1,"y":1}]})",
       {"body", "monitoring_line"}, "value_error", "Invalid point"},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"x":1,"y":2},{"x":3,"y":4,"z":"up"}]})",
       {"body", "monitoring_line", 1, "z"}, "float_parsing", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"x":1,"y":2},{"x":null,"y":4}]})",
       {"body", "monitoring_line", 1, "x"}, "float_type", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":[{"x":1,"y":2},[3,4]]})",
       {"body", "monitoring_line", 1}, "dict_type", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"r","monitoring_line":"0,0;1,1"})", {"body", "monitoring_line"},
       "list_type", ""},
      {&CameraCreate(), create_body("").replace(9, 4, name101), {"body", "name"}, "string_too_long", ""},
      {&CameraCreate(), create_body("").replace(9, 4, ""), {"body", "name"}, "string_too_short", ""},
      {&CameraCreate(), R"({"name":"Gate","rtsp_url":"","monitoring_line":)" + kLine + "}", {"body", "rtsp_url"},
       "string_too_short", ""},
      {&CameraCreate(), create_body(R"(,"location":5)"), {"body", "location"}, "string_type", ""},
      {&CameraUpdate(), R"({"monitoring_line":[]})", {"body", "monitoring_line"}, "too_short", ""},
      {&CameraUpdate(), R"({"monitoring_line":[{"x":1,"y":2}]})", {"body", "monitoring_line"}, "too_short", ""},
      {&CameraUpdate(), R"({"monitoring_line":[{"x":1,"y":2},{"y":4}]})", {"body", "monitoring_line"}, "value_error",
       "Invalid point"},
      {&CameraUpdate(), R"({"name":""})", {"body", "name"}, "string_too_short", ""},
      {&CameraUpdate(), R"({"name":")" + name101 + R"("})", {"body", "name"}, "string_too_long", ""},
      {&CameraUpdate(), R"({"rtsp_url":""})", {"body", "rtsp_url"}, "string_too_short", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Outcome out = check(*c.model, c.body);
    // The first entry is read below, so a wrong number of errors must end the test here.
    ASSERT_EQ(out.errors.size(), 1u) << out.errors.dump();
    const Json& e = out.errors[0];
    EXPECT_EQ(e["loc"], c.loc);
    EXPECT_EQ(e["type"], c.type);
    const std::string msg = e["msg"].get<std::string>();
    if (!c.msg_end.empty()) {
      EXPECT_TRUE(msg.ends_with(c.msg_end)) << msg;
      // The rule's failure shows the whole line.
      EXPECT_EQ(e["input"], Json::parse(c.body)["monitoring_line"]);
    } else {
      EXPECT_EQ(msg.find("Invalid point"), std::string::npos) << msg;
    }
  }
  // Failures of several fields come together.
  EXPECT_EQ(check(CameraCreate(), R"({"name":"","monitoring_line":[]})").errors.size(), 3u);
}

TEST(CameraModels, AcceptedBodiesKeepTheirValuesAsSent) {
  const std::string name100 = std::string(99, 'a') + "\xC3\xA9";  // 100 characters, 101 bytes
  // The limit counts characters, not bytes: this name is 101 bytes long and passes.
  Outcome at_limit = check(CameraCreate(), create_body("").replace(9, 4, name100));
  EXPECT_EQ(at_limit.errors, Json::array());

  Outcome blanks = check(CameraCreate(), R"({"name":"   ","rtsp_url":"r","monitoring_line":)" + kLine +
                                             R"(,"entrance_direction":"in","extra":true})");
  ASSERT_EQ(blanks.errors, Json::array());
  // Blanks are neither trimmed nor taken for an empty name.
  EXPECT_EQ(blanks.values.get<std::string>("name"), "   ");
  // An optional field left out of the body reads as null.
  EXPECT_EQ(blanks.values["location"], nullptr);
  EXPECT_EQ(blanks.values["entrance_direction"], "in");
  // Unknown keys are dropped without an error.
  EXPECT_FALSE(blanks.values.contains("extra"));

  // Coordinates are reals; further numeric keys stay with their point.
  Outcome line = check(CameraCreate(), R"({"name":"G","rtsp_url":"r","monitoring_line":[{"x":0,"y":1},{"x":1,"y":0,"w":2}]})");
  ASSERT_EQ(line.errors, Json::array());
  // Whole numbers come out as reals, so 0 becomes 0.0, and the additional w is kept and converted
  // too.
  EXPECT_EQ(line.values["monitoring_line"].dump(), R"([{"x":0.0,"y":1.0},{"x":1.0,"y":0.0,"w":2.0}])");
}

// An edit has to tell a field sent as null from one not sent at all; set_fields() returns just
// those that were in the body.
TEST(CameraModels, AnEditRecordsTheKeysItCarried) {
  struct Case {
    std::string body;
    std::string set;  // set fields, as JSON
  };
  // Set fields come out in the model's order, not the body's: entrance_direction was sent first
  // but name leads. A null line is accepted here, although an empty one is refused.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"unknown":1})", "{}"},
      {R"({"location":null})", R"({"location":null})"},
      {R"({"monitoring_line":null})", R"({"monitoring_line":null})"},
      {R"({"entrance_direction":"out","name":"B"})", R"({"name":"B","entrance_direction":"out"})"},
      {R"({"monitoring_line":[{"x":1,"y":2},{"x":3,"y":4}]})",
       R"({"monitoring_line":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Outcome out = check(CameraUpdate(), c.body);
    ASSERT_EQ(out.errors, Json::array());
    // Comparing the dumped text makes the order of the keys count.
    EXPECT_EQ(out.values.set_fields().dump(), c.set);
  }
}

}  // namespace
}  // namespace korvane
