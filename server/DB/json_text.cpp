/*
 * Writes a JSON value as text by walking it recursively and appending each piece to one shared
 * string. Strings and object keys are decoded from UTF-8 and escaped on the way, while reals get
 * their digits from std::to_chars and their layout here. A failure throws out of the whole walk,
 * so the caller gets either the complete text or an exception, never a partial result.
 */
#include "DB/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace korvane {
namespace {

// The unit must fit in 16 bits: a larger one would print more than four hex digits, which is no
// longer a single valid escape.
void append_u_escape(std::string& out, uint32_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// Decodes one UTF-8 sequence starting at s[i]; advances i. Refuses overlong
// forms, surrogates and values above U+10FFFF.
uint32_t next_code_point(std::string_view s, size_t& i) {
  auto fail = [] { throw std::invalid_argument("text is not valid UTF-8"); };
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t len = 0;
  uint32_t cp = 0;
  // Smallest code point that needs this length; C0 AF decodes to 0x2F, below 0x80, and is refused
  // as overlong.
  uint32_t min = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Reached by a stray continuation byte or a lead byte of F8 and above; fail() throws, so len
    // is never 0 below.
    fail();
  }
  // Has to come before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + len > s.size()) fail();
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) fail();
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail();
  i += len;
  return cp;
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  // No increment here: next_code_point moves i, and each continue in the switch resumes this loop.
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, cp);
    } else {
      // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten bits DE00.
      uint32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 | (v >> 10));
      append_u_escape(out, 0xDC00 | (v & 0x3FF));
    }
  }
  out += '"';
}

// Shortest round-trip digits, laid out fixed for decimal exponents -4..15
// and in exponent form outside, as Python's float repr does.
void append_real(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  // Scientific form always has an 'e', so the split below cannot miss; 1500 comes out as 1.5e+03,
  // giving digits "15" and decpt 4.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars rejects a leading plus, which would leave exp10 at 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  int decpt = exp10 + 1;  // digits = 0.DDD x 10^decpt

  if (negative) out += '-';
  // 0.0001 has decpt -3 and stays fixed, 0.00001 has -4 and becomes 1e-05; at the other end 1e16
  // has 17 and becomes 1e+16.
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    out += ebuf;
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-decpt), '0');
    out += digits;
  } else if (static_cast<size_t>(decpt) >= digits.size()) {
    out += digits;
    // Digits "15" with decpt 4 become 1500.0; the ".0" keeps a whole real distinct from an
    // integer, and zero comes out as 0.0.
    out.append(static_cast<size_t>(decpt) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: "125" with decpt 2 gives 12.5.
    out.append(digits, 0, static_cast<size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<size_t>(decpt), std::string::npos);
  }
}

void append_value(std::string& out, const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      break;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case T::number_unsigned:
      // Kept apart from the signed case so that values above the int64_t maximum print correctly.
      out += std::to_string(v.get<uint64_t>());
      break;
    case T::number_float:
      append_real(out, v.get<double>());
      break;
    case T::string:
      append_string(out, v.get_ref<const std::string&>());
      break;
    case T::binary:
      throw std::invalid_argument("binary values have no JSON text");
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        // Each level of nesting takes a stack frame, so depth is bounded by the stack.
        append_value(out, item);
      }
      out += ']';
      break;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        // Keys follow the same rules as string values, so invalid UTF-8 in a key throws too.
        append_string(out, key);
        out += ": ";
        append_value(out, item);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string to_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace korvane
