#include "web/http.h"

#include <algorithm>
#include <cctype>

namespace korvane::web {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string content_disposition(std::string_view download_name) {
  return "attachment; filename=\"" + safe_filename(download_name) + "\"";
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string safe_filename(std::string_view name) {
  // Only the last path component counts: a name is never a path.
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name) {
    bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  // No hidden or parent-folder names.
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  return out.empty() ? "download" : out;
}

HttpError::HttpError(unsigned status, Json detail, Headers headers)
    : _status(status), _detail(std::move(detail)), _headers(std::move(headers)) {
  _text = _detail.is_string() ? _detail.get<std::string>() : dump_json(_detail);
}

Response Response::json(const Json& value, unsigned status) {
  Response r;
  r.status = status;
  r.body = dump_json(value);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response Response::text(std::string text, unsigned status) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::file_download(std::filesystem::path path, std::string media_type, std::string_view download_name) {
  Response r;
  r.file = std::move(path);
  r.headers.emplace_back("Content-Type", std::move(media_type));
  r.headers.emplace_back("Content-Disposition", content_disposition(download_name));
  return r;
}

Response Response::attachment(std::string bytes, std::string media_type, std::string_view download_name) {
  Response r;
  r.body = std::move(bytes);
  r.headers.emplace_back("Content-Type", std::move(media_type));
  r.headers.emplace_back("Content-Disposition", content_disposition(download_name));
  return r;
}

Response& Response::set_header(std::string name, std::string value) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

}  // namespace korvane::web
