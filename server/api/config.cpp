/*
 * Builds the server's Config from environment variables, after filling unset ones from the nearest
 * .env file. load_config() runs load_dotenv() first because the later steps read their values
 * through env(). A bad line in the file costs only that line, while an unreadable file or an
 * unusable setting ends in ConfigError. The process environment is the shared state, and changing
 * it is not synchronised with readers, so loading belongs before other threads start.
 */
#include "api/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "DB/secret_box.h"
#include "utils/logging.h"
#include "utils/private_files.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

const char* kBlank = " \t\r\n\f\v";

// For "  a b " the first non-blank is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters remain:
// "a b".
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(kBlank);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// Unset gives nullopt, set but empty gives an empty string; a value_or() default therefore applies
// to unset variables only.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ConfigError("Cannot read " + path.string() + ": " + std::strerror(errno));
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; that is no error, so it is tried
      // again.
      if (errno == EINTR) continue;
      // Saved before the close, which may overwrite errno and spoil the message.
      int err = errno;
      ::close(fd);
      throw ConfigError("Cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the sequence length; 0 marks a continuation byte or
    // an invalid lead.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Strips the length bits. For E2 82 AC the length is 3 and the mask 0x0F, leaving 2; the two
    // following bytes add six bits each, giving 0x82 and then 0x20AC.
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80, for instance, decodes to 0 in two bytes, below the minimum 0x80 for that length, and
    // is refused.
    if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

// After a quoted value only blanks or a comment may follow.
bool only_comment(const std::string& rest) {
  std::string t = trim(rest);
  return t.empty() || t.front() == '#';
}

// One KEY=VALUE line. nullopt: the line does not parse. A key without '='
// gives an empty key list entry with no value (nothing to set).
struct Entry {
  std::string key;
  std::optional<std::string> value;
};

std::optional<Entry> parse_line(std::string line) {
  line = trim(line);
  if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
  auto eq = line.find('=');
  std::string key = trim(line.substr(0, eq));
  // Refuses keys with inner blanks or quotes, such as "MY KEY=1", and lines that start with '='.
  if (key.empty() || key.find_first_of(" \t\"'#") != std::string::npos) return std::nullopt;
  if (eq == std::string::npos) return Entry{key, std::nullopt};

  std::string rest = trim(line.substr(eq + 1));
  // "KEY=" sets an empty value, unlike a bare "KEY", which sets nothing.
  if (rest.empty()) return Entry{key, std::string()};
  // Single quotes take everything up to the next one literally: a backslash stays a backslash, and
  // a single quote cannot be escaped.
  if (rest.front() == '\'') {
    auto close = rest.find('\'', 1);
    if (close == std::string::npos || !only_comment(rest.substr(close + 1))) return std::nullopt;
    return Entry{key, rest.substr(1, close - 1)};
  }
  if (rest.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '"') {
        if (!only_comment(rest.substr(i + 1))) return std::nullopt;
        return Entry{key, value};
      }
      if (c == '\\' && i + 1 < rest.size()) {
        char n = rest[++i];
        switch (n) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          case '\\': case '"': case '\'': value += n; break;
          // An unknown escape keeps its backslash, so "\d" stays two characters.
          default: value += '\\'; value += n;
        }
        continue;
      }
      value += c;
    }
    return std::nullopt;  // no closing quote
  }
  // Unquoted: a '#' after a blank starts a comment.
  for (std::size_t i = 1; i < rest.size(); ++i)
    if (rest[i] == '#' && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
      // "KEY=a#b # note" gives "a#b": the first '#' follows no blank and belongs to the value.
      rest = trim(rest.substr(0, i));
      break;
    }
  return Entry{key, rest};
}

void apply_dotenv(const fs::path& path) {
  std::string text = read_file(path);
  // Checked over the whole file before the first variable is set, so a refused file changes
  // nothing.
  if (!valid_utf8(text)) throw ConfigError("Cannot read " + path.string() + ": the file is not valid UTF-8");
  // A leading byte order mark would otherwise become part of the first key.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::size_t start = 0;
  int number = 0;
  // Lets start equal the size, so empty text or a final newline yields one last empty line, which
  // is skipped. Lines are split before quotes are looked at, so a quoted value cannot span lines.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    ++number;
    std::string t = trim(line);
    if (!t.empty() && t.front() != '#') {
      // Since a variable that is already set wins, the first of two lines giving the same key a
      // value counts.
      auto entry = parse_line(t);
      if (!entry) {
        // The line may hold a secret: name only its number.
        get_logger("korvane")->warn("Skipped line {} of {}: not of the form KEY=VALUE", number, path.string());
      } else if (entry->value && std::getenv(entry->key.c_str()) == nullptr) {
        ::setenv(entry->key.c_str(), entry->value->c_str(), 0);
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

fs::path home_folder() {
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw ConfigError("Cannot find the home folder for the storage root");
}

}  // namespace

std::optional<fs::path> load_dotenv(const fs::path& start_folder) {
  std::error_code ec;
  fs::path dir = fs::absolute(start_folder, ec);
  if (ec) dir = start_folder;
  while (true) {
    fs::path candidate = dir / ".env";
    // The error-code overload treats a path that cannot be examined as not found, and the search
    // goes on upwards.
    if (fs::is_regular_file(candidate, ec)) {
      apply_dotenv(candidate);
      return candidate;
    }
    // The root is its own parent, which ends the climb: from /srv/app the search tries /srv/app,
    // /srv and then /.
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::string _default_storage_root() {
  fs::path base;
#if defined(_WIN32)
  auto pd = env("PROGRAMDATA");
  base = (pd && !pd->empty()) ? fs::path(*pd) : fs::path("C:/ProgramData");
#elif defined(__APPLE__)
  base = home_folder() / "Library" / "Application Support";
#else
  auto xdg = env("XDG_DATA_HOME");
  base = (xdg && !xdg->empty()) ? fs::path(*xdg) : home_folder() / ".local" / "share";
#endif
  fs::path root = base / "Korvane" / "captures";
  std::error_code ec;
  try {
    // Captures show plates and places: owner-only, also when an older run made them open.
    make_private_dirs(root, base / "Korvane");
  } catch (const fs::filesystem_error& e) {
    // Kept as a code, so this failure and a path that is not a folder both end in the ConfigError
    // below.
    ec = e.code();
  }
  if (ec || !fs::is_directory(root))
    throw ConfigError("Cannot create the storage root " + root.string() + ": " +
                      (ec ? ec.message() : std::string("not a folder")));
  return root.string();
}

int64_t parse_token_ttl(const std::string& text) {
  std::string t = trim(text);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // Checked beforehand because strtoll would read "10x" as 10 and plain text as 0 without an
  // error.
  bool digits = i < t.size() && t.find_first_not_of("0123456789", i) == std::string::npos;
  if (!digits) throw ConfigError("TOKEN_TTL_SECONDS must be a whole number of seconds, not '" + text + "'");
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE) throw ConfigError("TOKEN_TTL_SECONDS is out of range: '" + text + "'");
  return v;
}

Config load_config(const fs::path& program_dir) {
  load_dotenv(program_dir);
  Config cfg;
  cfg.ADMIN_USERNAME = env("ADMIN_USERNAME").value_or("admin");
  if (auto pw = env("ADMIN_PASSWORD"); pw && !pw->empty()) cfg.ADMIN_PASSWORD = *pw;
  // Also creates the folder, so loading the settings has an effect on disk and fails when the
  // folder cannot be made.
  cfg.STORAGE_ROOT = _default_storage_root();
  cfg.ENCRYPTED_MODELS_DIR =
      get_resource_path(env("ENCRYPTED_MODELS_DIR").value_or("model_encrypted"), program_dir).string();
  std::string ttl = env("TOKEN_TTL_SECONDS").value_or("86400");
  cfg.TOKEN_TTL_SECONDS = parse_token_ttl(ttl);
  // Every token would be dead on issue.
  if (cfg.TOKEN_TTL_SECONDS <= 0)
    throw ConfigError("TOKEN_TTL_SECONDS must be greater than 0, not '" + ttl + "'");
  // A malformed key would otherwise surface only at the first TOTP sign-in.
  if (auto key = env(SecretBox::kKeyEnv); key && !key->empty()) {
    try {
      // Called only for its check, the result being dropped; its error is rethrown as ConfigError
      // so that start-up has one type to handle.
      SecretBox::parse_key(*key, SecretBox::kKeyEnv);
    } catch (const SecretBoxError& e) {
      throw ConfigError(e.what());
    }
  }
  return cfg;
}

}  // namespace korvane
