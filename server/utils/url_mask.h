#pragma once
// Stream addresses carry camera credentials in their user information
// ("rtsp://user:password@host/...") and, with some cameras, in the query
// ("?user=admin&password=..."). Only ffmpeg's argument vector and the database
// may hold them; everything shown (log lines, messages, notifications, thread
// names, refusals) goes through these helpers.
#include <string>
#include <string_view>

namespace korvane {

// The user information of an address ("user:password"), without its '@';
// empty when there is none. It is the text after the scheme's "//" up to the
// last '@' before the first '/' that follows. '?' and '#' do not end it, so a
// password holding them unencoded is still treated as a secret.
std::string url_userinfo(std::string_view address);

// The address with its user information and the '@' after it removed.
std::string strip_userinfo(std::string_view address);

// The address with every query value replaced by "***" (keys stay, so the
// shape of the address remains readable), and any fragment by "***".
std::string mask_query(std::string_view address);

// The address as it may be shown anywhere: the user information replaced by
// "***" ("***:***" when it holds a password) and the query masked.
std::string mask_url(std::string_view address);

// The address as it may be shown where the user information is left out
// altogether: strip_userinfo and then mask_query.
std::string display_address(std::string_view address);

// Hides the secrets of `address` inside a free text (a line printed by a
// program that was handed the address): "userinfo@" is removed, any other
// occurrence of the user information becomes "***", and the address's query
// is replaced by its masked form.
std::string scrub_address_secrets(std::string_view text, std::string_view address);

// Every address inside a free text (an error's message that may quote one),
// each passed through mask_url. An address is "scheme://" and what follows
// up to a blank, a quote or an angle bracket.
std::string mask_addresses_in_text(std::string_view text);

}  // namespace korvane
