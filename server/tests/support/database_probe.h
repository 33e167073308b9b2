#pragma once
// Test access to the storage internals of ALPRDatabase: raw connections and
// transactions for setting up or inspecting a file, and pool counters.
#include <string>
#include <utility>

#include "DB/database.h"

namespace korvane {

class DatabaseProbe {
 public:
  explicit DatabaseProbe(const ALPRDatabase& db) : _db(db) {}

  // A connection of its own, outside the pool.
  sqlite::Connection connection() const { return _db._get_connection(); }
  // body in a write (run) or read-only (read) transaction on a pooled connection.
  template <typename F>
  auto run(F&& body) const {
    return _db._run(std::forward<F>(body));
  }
  template <typename F>
  auto read(F&& body) const {
    return _db._read(std::forward<F>(body));
  }
  int64_t write(const std::string& sql, const sqlite::Params& params = {}) const { return _db._write(sql, params); }
  sqlite::ConnectionPool::Stats pool_stats() const { return _db._pool_stats(); }
  std::string hash_password(const std::string& password) const { return _db._hash_password(password); }

 private:
  const ALPRDatabase& _db;
};

}  // namespace korvane
