#include "DB/database.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "utils/logging.h"
#include "utils/private_files.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

// Python-style white space: the Unicode White_Space property plus the
// information separators U+001C..U+001F.
bool is_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

std::string resolve_path(std::optional<std::string> db_path) {
  return db_path ? *db_path : ALPRDatabase::_get_default_db_path();
}

// Idle connections kept for reuse: enough for the request workers, the
// camera threads and the periodic tasks at once. Each may hold up to its
// page cache (cache_size) in memory.
constexpr std::size_t kIdleConnections = 16;

sqlite::Connection open_connection(const std::string& path) {
  sqlite::Connection conn(path);
  // Order matters: the busy timeout first, so even the pragmas wait for a lock.
  // Rows by column name come with the layer.
  conn.exec("PRAGMA busy_timeout = 10000");
  conn.exec("PRAGMA foreign_keys = ON");
  conn.exec("PRAGMA journal_mode = WAL");
  conn.exec("PRAGMA synchronous = NORMAL");
  conn.exec("PRAGMA cache_size = -64000");
  conn.exec("PRAGMA temp_store = MEMORY");
  // Without this the last connection to close checkpoints and syncs the
  // journal (tens of ms), e.g. when the pool closes a surplus connection.
  // Commits still checkpoint automatically as the journal grows.
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return conn;
}

}  // namespace

std::string strip_text(const std::string& text) {
  // Works on the bytes so the kept part is the input unchanged.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !is_space(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !is_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string _clean_plate(const std::optional<std::string>& plate_number) {
  if (!plate_number || plate_number->empty()) return "UNREADABLE";
  std::string trimmed = strip_text(*plate_number);
  if (trimmed.empty()) return "UNREADABLE";
  return upper_text(trimmed);
}

ALPRDatabase::ALPRDatabase(std::optional<std::string> path)
    : db_path(resolve_path(std::move(path))),
      _pool(std::make_shared<sqlite::ConnectionPool>([p = db_path] { return open_connection(p); }, kIdleConnections)) {
  make_private_dirs(fs::path(db_path).parent_path());
  // The file and its journal hold accounts, secrets and stream addresses:
  // owner only. SQLite gives the journal files the database file's access,
  // so the file is made owner-only before the first connection.
  if (int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR); fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) make_private_file(db_path + suffix);
  init_db();
  get_logger("DB.database")->info("Database ready: {}", db_path);
}

std::string ALPRDatabase::_get_default_db_path() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr) throw std::runtime_error("APPDATA is not set: cannot locate the database folder");
  fs::path folder = fs::path(appdata) / "Korvane";
  make_private_dirs(folder, folder);
  return (folder / "korvane.db").string();
}

sqlite::Connection ALPRDatabase::_get_connection() const { return open_connection(db_path); }

}  // namespace korvane
