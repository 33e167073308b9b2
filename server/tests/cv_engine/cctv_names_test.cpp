// Camera folder names and plate parts of crop file names.
#include <gtest/gtest.h>

#include "cv_engine/cctv_names.h"

using namespace korvane;

struct NameCase {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class CameraFolderName : public ::testing::TestWithParam<NameCase> {};
TEST_P(CameraFolderName, KeepsLettersNumbersDashUnderscore) {
  EXPECT_EQ(sanitize_camera_name(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFolderName,
    ::testing::Values(NameCase{"blanks_and_slash", "Gate 1 / North", "Gate_1___North"},
                      NameCase{"outer_blanks", "  Entrance  ", "Entrance"},
                      NameCase{"outer_underscores", "__Lane_2__", "Lane_2"},
                      NameCase{"path_characters", "a/b\\c:d.e", "a_b_c_d_e"},
                      NameCase{"dash_kept", "-gate-", "-gate-"},
                      NameCase{"only_dots", "...", ""}, NameCase{"only_underscores", "__", ""},
                      NameCase{"other_scripts", "Kapı Ж 東門 ٣", "Kapı_Ж_東門_٣"},
                      NameCase{"numbers_of_other_kinds", "½²Ⅻ", "½²Ⅻ"},
                      NameCase{"dot_dot", "..", ""}, NameCase{"invalid_utf8", "a\xff" "b", "a_b"}),
    [](const auto& info) { return std::string(info.param.name); });

class PlateFilePart : public ::testing::TestWithParam<NameCase> {};
TEST_P(PlateFilePart, DropsOtherCharacters) { EXPECT_EQ(safe_plate_text(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(
    Cases, PlateFilePart,
    ::testing::Values(NameCase{"unreadable", "UNREADABLE", "UNREADABLE"},
                      NameCase{"mixed", "AB 12-CD.E", "AB12-CDE"}, NameCase{"underscore", "A_B", "A_B"},
                      NameCase{"nothing_left", " ./ \\", "UNREADABLE"}, NameCase{"empty", "", "UNREADABLE"},
                      NameCase{"case_kept", "ab12", "ab12"}, NameCase{"diacritics", "ÄÖ 123 Ç", "ÄÖ123Ç"},
                      NameCase{"other_script", "МОСКВА 77", "МОСКВА77"}),
    [](const auto& info) { return std::string(info.param.name); });
