#include "utils/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvane {

std::string upper_text(const std::string& text) {
  icu::UnicodeString upper = icu::UnicodeString::fromUTF8(text);
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out;
}

}  // namespace korvane
