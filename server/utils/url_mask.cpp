#include "utils/url_mask.h"

#include <cctype>
#include <optional>
#include <utility>

namespace korvane {
namespace {

constexpr std::string_view kMask = "***";

// Where the authority starts: after "scheme://" or a leading "//".
std::optional<std::size_t> authority_start(std::string_view address) {
  if (address.starts_with("//")) return 2;
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(address[0]))) return std::nullopt;
  for (std::size_t i = 1; i < sep; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return sep + 3;
}

struct UserInfoSpan {
  std::size_t begin = 0;
  std::size_t at = 0;  // position of the '@' that ends it
};

std::optional<UserInfoSpan> find_userinfo(std::string_view address) {
  const auto start = authority_start(address);
  if (!start) return std::nullopt;
  std::size_t end = address.find('/', *start);
  if (end == std::string_view::npos) end = address.size();
  const std::size_t at = address.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < *start) return std::nullopt;
  return UserInfoSpan{*start, at};
}

// Query (without '?') and fragment (without '#') of an address whose user
// information has already been dealt with.
std::string mask_query_part(std::string_view query) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view item = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out += kMask;
      } else {
        out += item.substr(0, eq + 1);
        out += kMask;
      }
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    pos = amp + 1;
  }
  return out;
}

// Where the part after the user information (or the authority's start) begins.
std::size_t tail_start(std::string_view address) {
  if (const auto info = find_userinfo(address)) return info->at + 1;
  return authority_start(address).value_or(0);
}

// Positions of the query's '?' and the fragment's '#', npos when absent.
std::pair<std::size_t, std::size_t> query_and_fragment(std::string_view address) {
  const std::size_t from = tail_start(address);
  std::size_t q = address.find('?', from);
  const std::size_t hash = address.find('#', from);
  if (q != std::string_view::npos && hash != std::string_view::npos && hash < q) q = std::string_view::npos;
  return {q, hash};
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

std::string url_userinfo(std::string_view address) {
  const auto info = find_userinfo(address);
  if (!info) return {};
  return std::string(address.substr(info->begin, info->at - info->begin));
}

std::string strip_userinfo(std::string_view address) {
  const auto info = find_userinfo(address);
  if (!info) return std::string(address);
  std::string out(address.substr(0, info->begin));
  out += address.substr(info->at + 1);
  return out;
}

std::string mask_query(std::string_view address) {
  const auto [q, hash] = query_and_fragment(address);
  const std::size_t head_end = q != std::string_view::npos ? q : hash;
  if (head_end == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, head_end));
  if (q != std::string_view::npos) {
    const std::size_t q_end = hash == std::string_view::npos ? address.size() : hash;
    out += '?';
    out += mask_query_part(address.substr(q + 1, q_end - q - 1));
  }
  if (hash != std::string_view::npos) {
    out += '#';
    out += kMask;
  }
  return out;
}

std::string mask_url(std::string_view address) {
  const auto info = find_userinfo(address);
  if (!info) return mask_query(address);
  const std::string_view userinfo = address.substr(info->begin, info->at - info->begin);
  std::string out(address.substr(0, info->begin));
  out += userinfo.find(':') == std::string_view::npos ? "***" : "***:***";
  out += address.substr(info->at);
  return mask_query(out);
}

std::string display_address(std::string_view address) { return mask_query(strip_userinfo(address)); }

std::string scrub_address_secrets(std::string_view text, std::string_view address) {
  std::string out(text);
  const std::string userinfo = url_userinfo(address);
  if (!userinfo.empty()) {
    replace_all(out, userinfo + "@", "");
    // A bare user name is no secret and too short to hunt for; "user:password" is.
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string::npos && colon + 1 < userinfo.size()) replace_all(out, userinfo, kMask);
  }
  const std::string stripped = strip_userinfo(address);
  const auto [q, hash] = query_and_fragment(stripped);
  const std::size_t tail = q != std::string::npos ? q : hash;
  if (tail != std::string::npos && tail + 1 < stripped.size()) {
    const std::string masked = mask_query(stripped);
    replace_all(out, std::string_view(stripped).substr(tail), std::string_view(masked).substr(tail));
  }
  return out;
}

std::string mask_addresses_in_text(std::string_view text) {
  const auto ends_address = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>';
  };
  const auto in_scheme = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '+' || c == '-' || c == '.';
  };
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t sep = text.find("://", search);
    if (sep == std::string_view::npos) break;
    std::size_t begin = sep;
    while (begin > copied && in_scheme(text[begin - 1])) --begin;
    // A scheme starts with a letter: skip leading digits and signs.
    while (begin < sep && !std::isalpha(static_cast<unsigned char>(text[begin]))) ++begin;
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    if (begin == sep) {
      search = sep + 3;
      continue;
    }
    out += text.substr(copied, begin - copied);
    out += mask_url(text.substr(begin, end - begin));
    copied = end;
    search = end;
  }
  out += text.substr(copied);
  return out;
}

}  // namespace korvane
