// Camera folder names and plate parts of crop file names.
#include "cv_engine/cctv_names.h"

#include <gtest/gtest.h>

using namespace korvane;

struct NameCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(CameraFolderName, KeepsLettersNumbersDashUnderscore) {
  const NameCase cases[] = {NameCase{"blanks_and_slash", "Gate 1 / North", "Gate_1___North"},
                            NameCase{"outer_blanks", "  Entrance  ", "Entrance"},
                            NameCase{"outer_underscores", "__Lane_2__", "Lane_2"},
                            NameCase{"path_characters", "a/b\\c:d.e", "a_b_c_d_e"},
                            NameCase{"dash_kept", "-gate-", "-gate-"},
                            NameCase{"only_dots", "...", ""},
                            NameCase{"only_underscores", "__", ""},
                            NameCase{"other_scripts", "Kapı Ж 東門 ٣", "Kapı_Ж_東門_٣"},
                            NameCase{"numbers_of_other_kinds", "½²Ⅻ", "½²Ⅻ"},
                            NameCase{"dot_dot", "..", ""},
                            NameCase{"invalid_utf8", "a\377b", "a_b"}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_camera_name(c.in), c.out) << c.name;
}

TEST(PlateFilePart, DropsOtherCharacters) {
  const NameCase cases[] = {NameCase{"unreadable", "UNREADABLE", "UNREADABLE"},
                            NameCase{"mixed", "AB 12-CD.E", "AB12-CDE"},
                            NameCase{"underscore", "A_B", "A_B"},
                            NameCase{"nothing_left", " ./ \\", "UNREADABLE"},
                            NameCase{"empty", "", "UNREADABLE"},
                            NameCase{"case_kept", "ab12", "ab12"},
                            NameCase{"diacritics", "ÄÖ 123 Ç", "ÄÖ123Ç"},
                            NameCase{"other_script", "МОСКВА 77", "МОСКВА77"}};
  for (const auto& c : cases) EXPECT_EQ(safe_plate_text(c.in), c.out) << c.name;
}
