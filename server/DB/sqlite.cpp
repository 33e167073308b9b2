#include "DB/sqlite.h"

#include <algorithm>
#include <stdexcept>

#include <sqlite3.h>

namespace korvane::sqlite {

SqliteError::SqliteError(int extended_code, const std::string& message)
    : std::runtime_error(message), extended_code_(extended_code) {}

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

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_error(db_, rc);
  }
}

Statement::Statement(Connection* owner, CacheNode node)
    : db_(owner->handle()), stmt_(node.mapped()), owner_(owner), node_(std::move(node)) {}

Statement::~Statement() {
  if (owner_ && stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    owner_->give_back(std::move(node_));
    return;
  }
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owner_(other.owner_), node_(std::move(other.node_)) {
  other.stmt_ = nullptr;
  other.owner_ = nullptr;
}

void Statement::bind(const Params& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& v = params[i];
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt_, idx);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int64(stmt_, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt_, idx, v.get<int64_t>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(stmt_, idx, v.get<double>());
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text(stmt_, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      // Structured values are stored as their JSON text.
      auto s = v.dump();
      rc = sqlite3_bind_text(stmt_, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw_error(db_, rc);
  }
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_error(db_, rc);
}

Value Statement::column_value(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      return std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    default:
      return nullptr;
  }
}

Statement::Columns Statement::columns() const {
  Columns cols;
  const int n = sqlite3_column_count(stmt_);
  cols.names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string name = sqlite3_column_name(stmt_, i);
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

bool Statement::read_only() const { return sqlite3_stmt_readonly(stmt_) != 0; }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text(int index) const {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))};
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
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err(db_ ? sqlite3_extended_errcode(db_) : rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw err;
  }
  sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) {
    if (in_transaction()) rollback();
    sqlite3_close_v2(db_);
  }
}

void Connection::exec(const std::string& sql) {
  if (scope_ == Scope::read) {
    // Statement by statement, so that none that writes gets to run.
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &tail);
      if (rc != SQLITE_OK) throw_error(db_, rc);
      if (raw == nullptr) break;  // only blanks or comments left
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
      if (!sqlite3_stmt_readonly(raw))
        throw std::logic_error("A statement that changes the database inside a read-only operation: " + sql);
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) throw_error(db_, rc);
    }
    return;
  }
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(db_), message);
  }
}

namespace {

// More distinct texts than this (the log filters combine into a few dozen)
// and the cache starts over.
constexpr std::size_t kCachedStatements = 64;

}  // namespace

Statement Connection::prepare(const std::string& sql) {
  auto node = statements_.extract(sql);
  if (node.empty()) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw_error(db_, rc);
    }
    if (raw == nullptr) return Statement(db_, sql);  // no statement in the text: nothing to keep
    std::unordered_map<std::string, sqlite3_stmt*> holder;
    holder.emplace(sql, raw);
    node = holder.extract(holder.begin());
  }
  Statement st(this, std::move(node));
  if (scope_ == Scope::read && !st.read_only())
    throw std::logic_error("A statement that changes the database inside a read-only operation: " + sql);
  return st;
}

int64_t Connection::execute(const std::string& sql, const Params& params) {
  Statement st = prepare(sql);
  st.bind(params);
  while (st.step()) {
  }
  return sqlite3_changes64(db_);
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
  if (!st.step() || sqlite3_column_count(st.stmt_) == 0) return nullptr;
  return st.column_value(0);
}

void Connection::run_cached(const std::string& sql) {
  Statement st = prepare(sql);
  while (st.step()) {
  }
}

void Connection::give_back(Statement::CacheNode node) noexcept {
  // The same text in use twice at once leaves one copy to finalise.
  if (statements_.size() >= kCachedStatements) {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }
  auto result = statements_.insert(std::move(node));
  if (!result.inserted) sqlite3_finalize(result.node.mapped());
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {

void refuse_inside_operation(bool held) {
  if (held) throw std::logic_error("The operation's transaction is ended by its scope, not by its body");
}

}  // namespace

void Connection::begin() {
  refuse_inside_operation(scope_ != Scope::none);
  exec("BEGIN");
}

void Connection::commit() {
  refuse_inside_operation(scope_ != Scope::none);
  if (in_transaction()) exec("COMMIT");
}

void Connection::rollback() noexcept {
  if (scope_ != Scope::none) return;  // the scope rolls back itself
  if (db_ && in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  if (conn_.scope_ != Connection::Scope::none || conn_.in_transaction())
    throw std::logic_error("A transaction is already open on this connection");
  // Kept prepared like any statement: parsing BEGIN and COMMIT anew cost
  // more than a small query.
  static const std::string begin_write = "BEGIN IMMEDIATE", begin_read = "BEGIN DEFERRED";
  conn_.run_cached(mode == Mode::write ? begin_write : begin_read);
  conn_.scope_ = mode == Mode::write ? Connection::Scope::write : Connection::Scope::read;
}

Transaction::~Transaction() {
  if (done_) return;
  conn_.scope_ = Connection::Scope::none;
  conn_.rollback();
}

void Transaction::commit() {
  if (done_) throw std::logic_error("The transaction was already committed");
  done_ = true;
  conn_.scope_ = Connection::Scope::none;
  // A failed COMMIT leaves the transaction open; the connection then rolls
  // it back when it is closed or given back broken.
  static const std::string commit_text = "COMMIT";
  conn_.run_cached(commit_text);
}

ConnectionPool::ConnectionPool(Opener open, std::size_t max_idle) : open_(std::move(open)), max_idle_(max_idle) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)), broken_(other.broken_) {
  other.pool_ = nullptr;
}

ConnectionPool::Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), broken_);
}

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  // Opened outside the lock; a failed open (or setting) throws here and
  // its connection is closed by the opener.
  auto conn = std::make_unique<Connection>(open_());
  std::lock_guard lock(mutex_);
  ++opened_;
  return Lease(this, std::move(conn));
}

void ConnectionPool::give_back(std::unique_ptr<Connection> conn, bool broken) noexcept {
  // A transaction still open means an operation ended without its scope's
  // commit or rollback taking effect: not fit for the next caller.
  if (!broken && conn->in_transaction()) broken = true;
  {
    std::lock_guard lock(mutex_);
    if (!broken && idle_.size() < max_idle_) {
      idle_.push_back(std::move(conn));
      return;
    }
    ++closed_;
  }
  conn.reset();  // closed outside the lock
}

ConnectionPool::Stats ConnectionPool::stats() const {
  std::lock_guard lock(mutex_);
  return {idle_.size(), opened_, closed_};
}

}  // namespace korvane::sqlite
