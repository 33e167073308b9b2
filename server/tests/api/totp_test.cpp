// TOTP helpers of the accounts routes against the reference tools: codes made
// by oathtool, QR images read back by zbarimg.
#include <sodium.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "api/auth_router.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::run_command;

// The -b option reads the secret as base32, and -N with "@" and seconds sets the moment the code
// is for. Without output the result is an empty string, as front() on an empty list would be
// undefined.
std::string oathtool_code(const std::string& secret, std::time_t at) {
  auto r = run_command({"/usr/bin/oathtool", "--totp", "-b", secret, "-N", "@" + std::to_string(at)});
  EXPECT_EQ(r.status, 0);
  auto lines = r.lines();
  return lines.empty() ? "" : lines.front();
}

// Maps ASCII digits to U+FF10 to U+FF19, whose UTF-8 form is EF BC 90 to EF BC 99: "7" becomes EF
// BC 97. Other characters would give wrong bytes.
std::string full_width(const std::string& digits) {
  std::string out;
  for (char d : digits) out += std::string("\xEF\xBC") + static_cast<char>('\x90' + (d - '0'));
  return out;
}

// Decoded data is shorter than its base64 text, so a buffer of the text's size is enough and is
// trimmed afterwards. No characters are set to be ignored and no end pointer is passed, so a stray
// character or line break fails the decoding.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

TEST(TotpSecret, ThirtyTwoBase32CharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto secret = _generate_totp_secret();
    // 32 base32 characters of 5 bits each carry 160 bits.
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << secret;
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TotpCode, WindowOfOneStepAndTheTextRules) {
  const std::string secret = _generate_totp_secret();
  // The step runs from t - 20 to t + 9, so moving by 30 or 60 seconds lands exactly one or two
  // steps away.
  const std::time_t t = 1'700'000'000;  // 20 s into its step
  const std::string present = oathtool_code(secret, t);
  std::string lower = secret;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string label, secret, code;
    bool accepted;
  };
  // One step of clock drift is accepted either way, two are not. Full-width digits count as digits
  // and the secret's case does not matter, but blanks are not trimmed and the length must match.
  const Case cases[] = {
      {"two steps before", secret, oathtool_code(secret, t - 60), false},
      {"step before", secret, oathtool_code(secret, t - 30), true},
      {"present step", secret, present, true},
      {"step after", secret, oathtool_code(secret, t + 30), true},
      {"two steps after", secret, oathtool_code(secret, t + 60), false},
      {"full-width digits", secret, full_width(present), true},
      {"trailing blank", secret, present + " ", false},
      {"leading blank", secret, " " + present, false},
      {"too short", secret, present.substr(0, 5), false},
      {"too long", secret, present + "0", false},
      {"empty", secret, "", false},
      {"secret in lower case", lower, present, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.code);
    EXPECT_EQ(_verify_totp_code(c.secret, c.code, t), c.accepted);
  }
  // Without a given time the clock of the machine counts.
  EXPECT_TRUE(_verify_totp_code(secret, oathtool_code(secret, std::time(nullptr))));
}

// The error-correction level from the first copy of the format information
// (row 8, columns 0-4 hold its bits 14-10); 0 = M.
int qr_error_correction(const cv::Mat& image, int px, int quiet) {
  int bits = 0;
  for (int col = 0; col <= 4; ++col) {
    // Samples the centre of each module; the quiet zone shifts both row and column. The image must
    // be 8-bit grey.
    bool dark = image.at<uchar>((8 + quiet) * px + px / 2, (col + quiet) * px + px / 2) < 128;
    bits = (bits << 1) | (dark ? 1 : 0);
  }
  // The five bits go back to places 14-10, the standard's fixed mask is removed, and the top two
  // bits are the level. Level M is stored as dark, light (10); the mask's top bits are also 10,
  // which leaves 0.
  return ((bits << 10) ^ 0x5412) >> 13 & 3;
}

class TotpQrTest : public korvane::testing::TempDirTest {};

TEST_F(TotpQrTest, QrCodeHoldsTheProvisioningUri) {
  struct Case {
    std::string username, issuer, label;
  };
  // The colon between issuer and account stays plain, while one inside the name becomes %3A, so
  // the two parts remain distinct.
  const Case cases[] = {
      {"alice", "Korvane", "Korvane:alice"},
      {"Jo Smith", "Korvane", "Korvane:Jo%20Smith"},
      {"j\xC3\xBCrgen+1@x/y:z", "Korvane", "Korvane:j%C3%BCrgen%2B1%40x/y%3Az"},
      {"a-b.c_d~e", "Acme Gate", "Acme%20Gate:a-b.c_d~e"},
  };
  // Smallest version that holds a text of n bytes in byte mode at level M.
  const size_t byte_capacity_m[] = {0, 14, 26, 42, 62, 84, 106, 122, 152, 180, 213};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username);
    const std::string secret = _generate_totp_secret();
    const std::string qr = _build_qr_base64(c.username, secret, c.issuer);
    // The result is bare base64, without line breaks and without a data URI prefix.
    EXPECT_EQ(qr.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(qr.rfind("data:", 0), 0u);
    const std::string png = base64_decode(qr);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    const auto file = tmp / "qr.png";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // zbarimg opens it.
    std::ofstream(file, std::ios::binary) << png;
    auto read = run_command({"/usr/bin/zbarimg", "--raw", "-q", file.string()});
    ASSERT_EQ(read.status, 0);
    const std::string issuer_query = c.issuer == "Korvane" ? "Korvane" : "Acme%20Gate";
    const std::string uri = "otpauth://totp/" + c.label + "?secret=" + secret + "&issuer=" + issuer_query;
    ASSERT_EQ(read.lines(), std::vector<std::string>{uri});

    // 10 px per module, 4 white modules around, level M, no larger than
    // plain byte mode would need.
    cv::Mat image = cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.rows, image.cols);
    ASSERT_EQ(image.cols % 10, 0);
    // Takes off the four white modules on each side. A symbol has 17 + 4 * version modules, so
    // version 5 has 37 and its image is 450 px wide.
    const int modules = image.cols / 10 - 8;
    ASSERT_EQ((modules - 17) % 4, 0);
    const int version = (modules - 17) / 4;
    // The URI for alice is 83 bytes, which fits the 84 of version 5. The table ends at 213 bytes,
    // so a longer case needs more entries or the loop would run past it.
    int byte_version = 1;
    while (byte_capacity_m[byte_version] < uri.size()) ++byte_version;
    // The encoder may choose a smaller version by mixing modes, so this is an upper limit.
    EXPECT_LE(version, byte_version);
    const cv::Rect inner(40, 40, image.cols - 80, image.rows - 80);
    // Whitening the inside of a copy leaves only the border to be counted, and the modules stay
    // intact for the checks below.
    cv::Mat border = image.clone();
    border(inner).setTo(255);
    EXPECT_EQ(cv::countNonZero(border == 255), image.rows * image.cols);
    EXPECT_EQ(image.at<uchar>(45, 45), 0);  // the finder's dark corner module
    EXPECT_EQ(qr_error_correction(image, 10, 4), 0);
  }
}

}  // namespace
}  // namespace korvane
