#pragma once
// Base64 text of bytes (libsodium's encoder).
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

enum class Base64Alphabet {
  standard,           // "+/" with "=" padding
  url_safe_unpadded,  // "-_" without padding
};

std::string base64_encode(const void* data, std::size_t size, Base64Alphabet alphabet = Base64Alphabet::standard);

inline std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard) {
  return base64_encode(bytes.data(), bytes.size(), alphabet);
}

}  // namespace korvane
