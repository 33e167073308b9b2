#include "DB/sqlite.h"

#include <algorithm>
#include <stdexcept>

#include <sqlite3.h>

namespace korvane::sqlite {

SqliteError::SqliteError(int extended_code, const std::string& message)
    : std::runtime_error(message), _extended_code(extended_code) {}

bool SqliteError::is_constraint() const noexcept { return primary_code() == SQLITE_CONSTRAINT; }

bool SqliteError::is_operational() const noexcept {
  switch (primary_code()) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return true;
    default:
      return false;
  }
}

void throw_error(sqlite3* db, int code) {
  int extended = db ? sqlite3_extended_errcode(db) : code;
  if ((extended & 0xff) != (code & 0xff)) extended = code;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(extended, message);
}

Statement::Statement(sqlite3* db, const std::string& sql) : _db(db) {
  int rc = sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &_stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(_stmt);
    _stmt = nullptr;
    throw_error(_db, rc);
  }
}

Statement::Statement(Connection* owner, CacheNode node)
    : _db(owner->handle()), _stmt(node.mapped()), _owner(owner), _node(std::move(node)) {}

Statement::~Statement() {
  if (_owner && _stmt) {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    _owner->give_back(std::move(_node));
    return;
  }
  sqlite3_finalize(_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _stmt(other._stmt), _owner(other._owner), _node(std::move(other._node)) {
  other._stmt = nullptr;
  other._owner = nullptr;
}

void Statement::bind(const Params& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& v = params[i];
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(_stmt, idx);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int64(_stmt, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(_stmt, idx, v.get<int64_t>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(_stmt, idx, v.get<double>());
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text(_stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      // Structured values are stored as their JSON text.
      auto s = v.dump();
      rc = sqlite3_bind_text(_stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw_error(_db, rc);
  }
}

bool Statement::step() {
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_error(_db, rc);
}

Value Statement::column_value(int index) const {
  switch (sqlite3_column_type(_stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(_stmt, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(_stmt, index);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(_stmt, index)));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, index));
      return std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(_stmt, index)));
    }
    default:
      return nullptr;
  }
}

Statement::Columns Statement::columns() const {
  Columns cols;
  const int n = sqlite3_column_count(_stmt);
  cols.names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string name = sqlite3_column_name(_stmt, i);
    if (std::find(cols.names.begin(), cols.names.end(), name) != cols.names.end()) cols.unique = false;
    cols.names.push_back(std::move(name));
  }
  return cols;
}

Record Statement::row(const Columns& cols) const {
  Record rec = Record::object();
  auto& object = rec.get_ref<Record::object_t&>();
  // Growing the object would copy the values already in it (the keys are const).
  object.reserve(cols.names.size());
  for (std::size_t i = 0; i < cols.names.size(); ++i) {
    if (cols.unique)
      object.emplace_back(cols.names[i], column_value(static_cast<int>(i)));
    else
      rec[cols.names[i]] = column_value(static_cast<int>(i));  // a repeated name: its last value in its first place
  }
  return rec;
}

Record Statement::row() const { return row(columns()); }

bool Statement::read_only() const { return sqlite3_stmt_readonly(_stmt) != 0; }

void Statement::reset() {
  sqlite3_reset(_stmt);
  sqlite3_clear_bindings(_stmt);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(_stmt, index) == SQLITE_NULL; }

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(_stmt, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(_stmt, index); }

std::string_view Statement::column_text(int index) const {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(_stmt, index))};
}

namespace {

// Before the first connection: SQLite's memory statistics take one
// process-wide mutex on every allocation, which serialises all connections.
// Nothing here reads those statistics.
void configure_library() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Connection::Connection(const std::string& path) {
  configure_library();
  // NOMUTEX: a connection is used by one thread at a time (the pool leases
  // it to one caller), so SQLite's per-call connection mutex only costs: it
  // was taken and released on every column read.
  int rc = sqlite3_open_v2(path.c_str(), &_db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err(_db ? sqlite3_extended_errcode(_db) : rc, _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc));
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw err;
  }
  sqlite3_extended_result_codes(_db, 1);
}

Connection::~Connection() {
  for (auto& [sql, stmt] : _statements) sqlite3_finalize(stmt);
  if (_db) {
    if (in_transaction()) rollback();
    sqlite3_close_v2(_db);
  }
}

void Connection::exec(const std::string& sql) {
  if (_scope == Scope::read) {
    // Statement by statement, so that none that writes gets to run.
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      int rc = sqlite3_prepare_v2(_db, tail, static_cast<int>(end - tail), &raw, &tail);
      if (rc != SQLITE_OK) throw_error(_db, rc);
      if (raw == nullptr) break;  // only blanks or comments left
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
      if (!sqlite3_stmt_readonly(raw))
        throw std::logic_error("A statement that changes the database inside a read-only operation: " + sql);
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) throw_error(_db, rc);
    }
    return;
  }
  char* err = nullptr;
  int rc = sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(_db), message);
  }
}

namespace {

// More distinct texts than this (the log filters combine into a few dozen)
// and the cache starts over.
constexpr std::size_t kCachedStatements = 64;

}  // namespace

Statement Connection::prepare(const std::string& sql) {
  auto node = _statements.extract(sql);
  if (node.empty()) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw_error(_db, rc);
    }
    if (raw == nullptr) return Statement(_db, sql);  // no statement in the text: nothing to keep
    std::unordered_map<std::string, sqlite3_stmt*> holder;
    holder.emplace(sql, raw);
    node = holder.extract(holder.begin());
  }
  Statement st(this, std::move(node));
  if (_scope == Scope::read && !st.read_only())
    throw std::logic_error("A statement that changes the database inside a read-only operation: " + sql);
  return st;
}

int64_t Connection::execute(const std::string& sql, const Params& params) {
  Statement st = prepare(sql);
  st.bind(params);
  while (st.step()) {
  }
  return sqlite3_changes64(_db);
}

std::vector<Record> Connection::query(const std::string& sql, const Params& params) {
  Statement st = prepare(sql);
  st.bind(params);
  std::vector<Record> rows;
  if (!st.step()) return rows;
  // Known once the statement has run (a changed schema re-prepares it).
  const Statement::Columns cols = st.columns();
  do rows.push_back(st.row(cols));
  while (st.step());
  return rows;
}

std::optional<Record> Connection::query_one(const std::string& sql, const Params& params) {
  Statement st = prepare(sql);
  st.bind(params);
  if (!st.step()) return std::nullopt;
  return st.row();
}

Value Connection::query_value(const std::string& sql, const Params& params) {
  Statement st = prepare(sql);
  st.bind(params);
  if (!st.step() || sqlite3_column_count(st._stmt) == 0) return nullptr;
  return st.column_value(0);
}

void Connection::run_cached(const std::string& sql) {
  Statement st = prepare(sql);
  while (st.step()) {
  }
}

void Connection::give_back(Statement::CacheNode node) noexcept {
  // The same text in use twice at once leaves one copy to finalise.
  if (_statements.size() >= kCachedStatements) {
    for (auto& [sql, stmt] : _statements) sqlite3_finalize(stmt);
    _statements.clear();
  }
  auto result = _statements.insert(std::move(node));
  if (!result.inserted) sqlite3_finalize(result.node.mapped());
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(_db); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(_db) == 0; }

namespace {

void refuse_inside_operation(bool held) {
  if (held) throw std::logic_error("The operation's transaction is ended by its scope, not by its body");
}

}  // namespace

void Connection::begin() {
  refuse_inside_operation(_scope != Scope::none);
  exec("BEGIN");
}

void Connection::commit() {
  refuse_inside_operation(_scope != Scope::none);
  if (in_transaction()) exec("COMMIT");
}

void Connection::rollback() noexcept {
  if (_scope != Scope::none) return;  // the scope rolls back itself
  if (_db && in_transaction()) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(Connection& conn, Mode mode) : _conn(conn) {
  if (_conn._scope != Connection::Scope::none || _conn.in_transaction())
    throw std::logic_error("A transaction is already open on this connection");
  // Kept prepared like any statement: parsing BEGIN and COMMIT anew cost
  // more than a small query.
  static const std::string begin_write = "BEGIN IMMEDIATE", begin_read = "BEGIN DEFERRED";
  _conn.run_cached(mode == Mode::write ? begin_write : begin_read);
  _conn._scope = mode == Mode::write ? Connection::Scope::write : Connection::Scope::read;
}

Transaction::~Transaction() {
  if (_done) return;
  _conn._scope = Connection::Scope::none;
  _conn.rollback();
}

void Transaction::commit() {
  if (_done) throw std::logic_error("The transaction was already committed");
  _done = true;
  _conn._scope = Connection::Scope::none;
  // A failed COMMIT leaves the transaction open; the connection then rolls
  // it back when it is closed or given back broken.
  static const std::string commit_text = "COMMIT";
  _conn.run_cached(commit_text);
}

ConnectionPool::ConnectionPool(Opener open, std::size_t max_idle) : _open(std::move(open)), _max_idle(max_idle) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : _pool(other._pool), _conn(std::move(other._conn)), _broken(other._broken) {
  other._pool = nullptr;
}

ConnectionPool::Lease::~Lease() {
  if (_pool && _conn) _pool->give_back(std::move(_conn), _broken);
}

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    std::lock_guard lock(_mutex);
    if (!_idle.empty()) {
      auto conn = std::move(_idle.back());
      _idle.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  // Opened outside the lock; a failed open (or setting) throws here and
  // its connection is closed by the opener.
  auto conn = std::make_unique<Connection>(_open());
  std::lock_guard lock(_mutex);
  ++_opened;
  return Lease(this, std::move(conn));
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, bool broken) noexcept {
  // A transaction still open means an operation ended without its scope's
  // commit or rollback taking effect: not fit for the next caller.
  if (!broken && conn->in_transaction()) broken = true;
  {
    std::lock_guard lock(_mutex);
    if (!broken && _idle.size() < _max_idle) {
      _idle.push_back(std::move(conn));
      return;
    }
    ++_closed;
  }
  conn.reset();  // closed outside the lock
}

ConnectionPool::Stats ConnectionPool::stats() const {
  std::lock_guard lock(_mutex);
  return {_idle.size(), _opened, _closed};
}

}  // namespace korvane::sqlite
