#include "cv_engine/cctv_names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace korvane {
namespace {

bool keeps(UChar32 c) {
  return c == '-' || c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Rebuilds the text keeping kept characters and putting `replacement` (when
// given) for the others. Invalid UTF-8 arrives as U+FFFD and is not kept.
std::string filter(const std::string& text, const char* replacement) {
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString out;
  for (int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
    UChar32 c = in.char32At(i);
    if (keeps(c))
      out.append(c);
    else if (replacement != nullptr)
      out.append(icu::UnicodeString::fromUTF8(replacement));
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace

std::string sanitize_camera_name(const std::string& name) {
  std::string replaced = filter(name, "_");
  size_t first = replaced.find_first_not_of('_');
  if (first == std::string::npos) return "";
  size_t last = replaced.find_last_not_of('_');
  return replaced.substr(first, last - first + 1);
}

std::string safe_plate_text(const std::string& plate_text) {
  std::string kept = filter(plate_text, nullptr);
  return kept.empty() ? "UNREADABLE" : kept;
}

}  // namespace korvane
