/*
 * Pins down the exact text that to_json_text produces for JSON values kept in the database. The
 * first test compares literal output and parses it back, the second concentrates on doubles at the
 * limits of their precision and range, and the last expects an exception for strings that are not
 * valid UTF-8.
 */
#include "DB/json_text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using J = nlohmann::ordered_json;

struct Case {
  const char* name;
  J value;
  const char* text;
};

TEST(JsonText, WritesTheStoredForm) {
  J point = J::object();
  point["y"] = 0.5;  // key order is kept, not sorted
  point["x"] = 0.1;
  const Case cases[] = {
      {"line of points", J::array({point, J{{"x", 1}, {"y", 0.25}}}), R"([{"y": 0.5, "x": 0.1}, {"x": 1, "y": 0.25}])"},
      {"empty containers", J{{"a", J::array()}, {"b", J::object()}}, R"({"a": [], "b": {}})"},
      {"scalars", J::array({true, false, nullptr, -7, 0}), "[true, false, null, -7, 0]"},
      {"whole real", 1.0, "1.0"},
      {"large whole real", 1e15, "1000000000000000.0"},
      {"real past 16 digits", 1e16, "1e+16"},
      {"small real", 0.0001, "0.0001"},
      {"tiny real", 1e-05, "1e-05"},
      {"long mantissa", 123456789012345680.0, "1.2345678901234568e+17"},
      {"negative zero", -0.0, "-0.0"},
      {"negative real", -2.5, "-2.5"},
      {"escapes", "a\"b\\c\nd\re\tf\bg\fh", R"("a\"b\\c\nd\re\tf\bg\fh")"},
      {"control and DEL", std::string("\x01\x7f", 2), R"("\u0001\u007f")"},
      {"outside ASCII", "C:\\Kamera\\Gate \xc3\xa9\xe2\x82\xac", R"("C:\\Kamera\\Gate \u00e9\u20ac")"},
      {"above U+FFFF", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"keys are escaped too", J{{"\xc3\xa9", 1}}, R"({"\u00e9": 1})"},
  };
  // Both checks are needed: the parser compares 1 and 1.0 as equal, so only the text comparison
  // notices a lost ".0".
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.value), c.text) << c.name;
    EXPECT_EQ(J::parse(to_json_text(c.value)), c.value) << c.name << " must read back to the same value";
  }
}

TEST(JsonText, RealsReadBackExactly) {
  // Includes the smallest and largest positive doubles and 0.30000000000000004, which needs all 17
  // digits to differ from 0.3.
  for (double v :
       {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6.02214076e23, 0.30000000000000004, 5e-324, 1.7976931348623157e308}) {
    std::string text = to_json_text(v);
    EXPECT_EQ(J::parse(text).get<double>(), v) << text;
  }
}

TEST(JsonText, RefusesTextThatIsNotUtf8) {
  // In turn: a byte that never occurs in UTF-8, a sequence cut off after its first byte, an
  // overlong form and an encoded surrogate.
  for (std::string bad :
       {std::string("\xff"), std::string("a\xc3"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
    EXPECT_THROW(to_json_text(J::array({bad})), std::invalid_argument);
  }
}

}  // namespace
}  // namespace korvane
