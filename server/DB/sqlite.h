#pragma once
// Thin RAII layer over the SQLite C API. Values go in and rows come out as
// JSON values, which keep SQLite's storage classes (integer, real, text, null).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::sqlite {

// A row: result-column name -> value, in result-column order.
using Record = nlohmann::ordered_json;
using Value = nlohmann::ordered_json;
using Params = std::vector<Value>;

// A failure reported by SQLite itself. Kept apart from DatabaseError, which
// stands for refusals meant for the user.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extended_code, const std::string& message);
  int extended_code() const noexcept { return _extended_code; }
  int primary_code() const noexcept { return _extended_code & 0xff; }
  bool is_constraint() const noexcept;
  // Codes that count as "operational" (the schema upgrade ignores those).
  bool is_operational() const noexcept;

 private:
  int _extended_code;
};

class Connection;

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  void bind(const Params& params);
  // Steps once; true while a row is available.
  bool step();
  Record row() const;
  // The current row's value of one column.
  Value column_value(int index) const;

  // Result-column names, read once for many rows: row(columns()) is row().
  struct Columns {
    std::vector<std::string> names;
    bool unique = true;
  };
  Columns columns() const;
  Record row(const Columns& columns) const;
  bool read_only() const;
  // Clears the last run so the statement can be bound and stepped again.
  void reset();

  // Column access on the current row, for loops over many rows where a
  // Record per row would cost too much.
  bool column_is_null(int index) const;
  int64_t column_int64(int index) const;
  double column_double(int index) const;
  // Valid until the next step, reset or destruction.
  std::string_view column_text(int index) const;

 private:
  friend class Connection;
  using CacheNode = std::unordered_map<std::string, sqlite3_stmt*>::node_type;
  // A statement of the connection's cache: given back to it when done.
  Statement(Connection* owner, CacheNode node);

  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
  Connection* _owner = nullptr;
  CacheNode _node;
};

class Connection {
 public:
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : _db(other._db), _statements(std::move(other._statements)) {
    other._db = nullptr;
  }
  Connection& operator=(Connection&&) = delete;

  // Runs one or more statements without parameters (schema, pragmas).
  void exec(const std::string& sql);

  // Runs one statement; returns the number of changed rows. Statements run
  // in the transaction that is open, or on their own (autocommit) when
  // none is: operations open theirs through Transaction.
  int64_t execute(const std::string& sql, const Params& params = {});

  std::vector<Record> query(const std::string& sql, const Params& params = {});
  std::optional<Record> query_one(const std::string& sql, const Params& params = {});
  // First column of the first row, or null.
  Value query_value(const std::string& sql, const Params& params = {});

  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // Plain transaction control for code without an operation scope (tests,
  // bulk loaders). Refused while a Transaction holds the connection, so an
  // operation's transaction cannot be ended twice or from inside.
  void begin();
  void commit();
  void rollback() noexcept;

  sqlite3* handle() const noexcept { return _db; }

 private:
  friend class Transaction;
  friend class Statement;
  Statement prepare(const std::string& sql);
  // Runs a statement without parameters or rows (transaction control) from the cache.
  void run_cached(const std::string& sql);
  void give_back(Statement::CacheNode node) noexcept;

  sqlite3* _db = nullptr;
  // Prepared statements by SQL text, kept between operations: preparing
  // costs as much as running a small query. One in use is out of the map.
  std::unordered_map<std::string, sqlite3_stmt*> _statements;
  enum class Scope { none, read, write };
  Scope _scope = Scope::none;
};

// The transaction of one operation: begun on construction, rolled back on
// destruction unless committed. A read transaction is deferred (a snapshot
// that takes no lock) and refuses statements that would change the
// database; a write transaction takes the write lock at once (waiting up to
// the busy timeout), so a read followed by a change inside it never fails
// on a snapshot that another writer made stale.
class Transaction {
 public:
  enum class Mode { read, write };
  Transaction(Connection& conn, Mode mode);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Ends the transaction; a second call is a programming error.
  void commit();

 private:
  Connection& _conn;
  bool _done = false;
};

// Connections kept open between operations, each with the settings its
// opener gave it. A lease hands one connection to one caller at a time;
// when there is no idle connection a new one is opened, so callers never
// wait for each other here. At most max_idle connections are kept; a
// connection given back as broken (or with a transaction still open) is
// closed, never handed out again.
class ConnectionPool {
 public:
  using Opener = std::function<Connection()>;
  ConnectionPool(Opener open, std::size_t max_idle);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const noexcept { return *_conn; }
    Connection* operator->() const noexcept { return _conn.get(); }
    // The connection failed: close it instead of keeping it.
    void discard() noexcept { _broken = true; }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> conn) : _pool(pool), _conn(std::move(conn)) {}
    ConnectionPool* _pool;
    std::unique_ptr<Connection> _conn;
    bool _broken = false;
  };

  Lease acquire();

  // Counters for tests and diagnostics.
  struct Stats {
    std::size_t idle = 0;
    std::size_t opened = 0;
    std::size_t closed = 0;
  };
  Stats stats() const;

 private:
  void give_back(std::unique_ptr<Connection> conn, bool broken) noexcept;

  Opener _open;
  const std::size_t _max_idle;
  mutable std::mutex _mutex;  // guards _idle and the counters
  std::vector<std::unique_ptr<Connection>> _idle;
  std::size_t _opened = 0;
  std::size_t _closed = 0;
};

[[noreturn]] void throw_error(sqlite3* db, int code);

}  // namespace korvane::sqlite
