#pragma once
// Thin RAII layer over the SQLite C API. Values go in and rows come out as
// JSON values, which keep SQLite's storage classes (integer, real, text, null).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  int extended_code() const noexcept { return extended_code_; }
  int primary_code() const noexcept { return extended_code_ & 0xff; }
  bool is_constraint() const noexcept;
  // Codes that count as "operational" (the schema upgrade ignores those).
  bool is_operational() const noexcept;

 private:
  int extended_code_;
};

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
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&&) = delete;

  // Runs one or more statements without parameters (schema, pragmas).
  void exec(const std::string& sql);

  // Runs one statement. A statement that changes rows (INSERT, REPLACE,
  // UPDATE, DELETE) first opens a deferred transaction when none is open.
  // Returns the number of changed rows.
  int64_t execute(const std::string& sql, const Params& params = {});

  std::vector<Record> query(const std::string& sql, const Params& params = {});
  std::optional<Record> query_one(const std::string& sql, const Params& params = {});
  // First column of the first row, or null.
  Value query_value(const std::string& sql, const Params& params = {});

  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  void begin();
  void commit();
  void rollback() noexcept;

  sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

[[noreturn]] void throw_error(sqlite3* db, int code);

}  // namespace korvane::sqlite
