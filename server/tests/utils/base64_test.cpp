#include "utils/base64.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Base64, StandardAndUrlSafeAlphabets) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::url_safe_unpadded), c.url_safe);
    EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size()), c.standard);
  }
}

}  // namespace
}  // namespace korvane
