#include "utils/url_mask.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(UrlMask, AddressForms) {
  struct Case {
    std::string address;
    std::string userinfo;
    std::string stripped;
    std::string masked;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"rtsp://admin:s3cret@10.0.0.5:554/Streaming/Channels/101", "admin:s3cret",
       "rtsp://10.0.0.5:554/Streaming/Channels/101", "rtsp://***:***@10.0.0.5:554/Streaming/Channels/101",
       "rtsp://10.0.0.5:554/Streaming/Channels/101"},
      {"rtsp://admin@cam.local/live", "admin", "rtsp://cam.local/live", "rtsp://***@cam.local/live",
       "rtsp://cam.local/live"},
      {"rtsp://user:pw@host:8554", "user:pw", "rtsp://host:8554", "rtsp://***:***@host:8554", "rtsp://host:8554"},
      // An unencoded '@', '?' or '#' in the password: everything up to the last '@' before the path is secret.
      {"rtsp://admin:p@ss?#x@host/s", "admin:p@ss?#x", "rtsp://host/s", "rtsp://***:***@host/s", "rtsp://host/s"},
      {"RTSP://u:p@Host/a", "u:p", "RTSP://Host/a", "RTSP://***:***@Host/a", "RTSP://Host/a"},
      {"rtsp://cam/onvif1?user=admin&password=secret&channel=1", "",
       "rtsp://cam/onvif1?user=admin&password=secret&channel=1", "rtsp://cam/onvif1?user=***&password=***&channel=***",
       "rtsp://cam/onvif1?user=***&password=***&channel=***"},
      {"rtsp://u:p@cam/s?token#frag", "u:p", "rtsp://cam/s?token#frag", "rtsp://***:***@cam/s?***#***",
       "rtsp://cam/s?***#***"},
      {"rtsp://cam:554?a=1&&b", "", "rtsp://cam:554?a=1&&b", "rtsp://cam:554?a=***&&***", "rtsp://cam:554?a=***&&***"},
      {"/videos/clip@2x.mp4", "", "/videos/clip@2x.mp4", "/videos/clip@2x.mp4", "/videos/clip@2x.mp4"},
      {"rtsp://host/path/with@sign", "", "rtsp://host/path/with@sign", "rtsp://host/path/with@sign",
       "rtsp://host/path/with@sign"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(url_userinfo(c.address), c.userinfo);
    EXPECT_EQ(strip_userinfo(c.address), c.stripped);
    EXPECT_EQ(mask_url(c.address), c.masked);
    EXPECT_EQ(display_address(c.address), c.shown);
  }
}

TEST(UrlMask, ScrubsSecretsOutOfFreeText) {
  struct Case {
    std::string address;
    std::string text;
    std::string scrubbed;
  };
  const std::vector<Case> cases = {
      {"rtsp://admin:s3cret@127.0.0.1:8554/test",
       "rtsp://admin:s3cret@127.0.0.1:8554/test: Server returned 401 Unauthorized (authorization failed)",
       "rtsp://127.0.0.1:8554/test: Server returned 401 Unauthorized (authorization failed)"},
      {"rtsp://admin:s3cret@h/x", "auth admin:s3cret rejected", "auth *** rejected"},
      // A bare user name is no secret: only "name@" goes.
      {"rtsp://ann@h/x", "rtsp://ann@h/x: planned maintenance", "rtsp://h/x: planned maintenance"},
      {"rtsp://cam/s?user=a&password=hunter2", "rtsp://cam/s?user=a&password=hunter2: Connection refused",
       "rtsp://cam/s?user=***&password=***: Connection refused"},
      {"rtsp://u:pw@cam/s?pass=x", "rtsp://u:pw@cam/s?pass=x: 404", "rtsp://cam/s?pass=***: 404"},
      {"rtsp://cam/s", "nothing to hide here", "nothing to hide here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scrub_address_secrets(c.text, c.address), c.scrubbed);
  }
}

TEST(UrlMask, MasksEveryAddressInsideAnErrorText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cannot open 'rtsp://admin:s3cret@10.0.0.5/live' (401)", "Cannot open 'rtsp://***:***@10.0.0.5/live' (401)"},
      {"a rtsp://u:p@h/s?password=x b \"http://k@cam?t=1\"", "a rtsp://***:***@h/s?password=*** b \"http://***@cam?t=***\""},
      {"x1rtsp://u:p@h/s", "x1rtsp://***:***@h/s"},
      {"no address here: ://u:p@h", "no address here: ://u:p@h"},
      {"rtsp://cam/live and rtsp://cam2/live", "rtsp://cam/live and rtsp://cam2/live"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(mask_addresses_in_text(text), shown) << text;
}

}  // namespace
}  // namespace korvane
