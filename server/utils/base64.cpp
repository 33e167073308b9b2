/*
 * Encodes bytes into a string sized by libsodium for the chosen variant, then drops the terminator
 * the encoder wrote.
 */
#include "utils/base64.h"

#include <sodium.h>

namespace korvane {

std::string base64_encode(const void* data, std::size_t size, Base64Alphabet alphabet) {
  const int variant = alphabet == Base64Alphabet::url_safe_unpadded ? sodium_base64_VARIANT_URLSAFE_NO_PADDING
                                                                    : sodium_base64_VARIANT_ORIGINAL;
  // Three bytes need 5 here: four characters and the NUL.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, variant);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace korvane
