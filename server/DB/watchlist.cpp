// The plates the alert rule watches for, and how it uses them.
#include "DB/database.h"

#include <algorithm>
#include <exception>

namespace korvane {
namespace {

// Shared by the listing and the lookup, so both return entries with the same fields.
constexpr const char* kEntryColumns = "id, plate_number, label, notes, added_at";

// One optional column of a partial update; the name is always a fixed literal.
struct Assignment {
  const char* column;
  // Whichever pointer is set tells the type of the value. Both point at the caller's own
  // optionals, which must live until assignments returns.
  const std::optional<std::string>* text = nullptr;
  const std::optional<int64_t>* number = nullptr;
};

// "col = ?, col = ?" for the fields that are given, with their values.
std::pair<std::string, sqlite::Params> assignments(std::initializer_list<Assignment> fields) {
  // The names and the values grow in step, so each placeholder meets its value. With a label given
  // and no notes the result is "label = ?" and one parameter. An empty text counts as given and is
  // stored.
  std::string set;
  sqlite::Params params;
  for (const auto& f : fields) {
    if (f.text && f.text->has_value()) {
      params.emplace_back(**f.text);
    } else if (f.number && f.number->has_value()) {
      params.emplace_back(**f.number);
    } else {
      continue;
    }
    if (!set.empty()) set += ", ";
    set += std::string(f.column) + " = ?";
  }
  return {set, params};
}

}  // namespace

Record ALPRDatabase::get_watchlist_config() const {
  auto row = _read([&](sqlite::Connection& c) {
    return c.query_one("SELECT mode, active FROM watchlist_config WHERE id = 1");
  });
  // Without a stored row the rule acts as an active blacklist.
  if (row) return *row;
  return Record{{"mode", "blacklist"}, {"active", 1}};
}

void ALPRDatabase::set_watchlist_config(const std::optional<std::string>& mode, std::optional<int64_t> active) const {
  auto [set, params] = assignments({{"mode", &mode, nullptr}, {"active", nullptr, &active}});
  // An UPDATE without assignments is not valid SQL, so a call that gives nothing ends here.
  if (set.empty()) return;
  _write("UPDATE watchlist_config SET " + set + " WHERE id = 1", params);
}

namespace {
constexpr const char* kInsertEntry = "INSERT INTO watchlist (plate_number, label, notes) VALUES (?, ?, ?)";

// Keeps an absent text as NULL, distinct from an empty one.
sqlite::Value text_or_null(const std::optional<std::string>& text) {
  return text ? sqlite::Value(*text) : sqlite::Value(nullptr);
}
}  // namespace

// The error names the plate as the caller wrote it, while the row gets the cleaned form.
int64_t ALPRDatabase::add_to_watchlist(const std::string& plate_number, const std::optional<std::string>& label,
                                       const std::optional<std::string>& notes) const {
  return _insert(kInsertEntry, {_clean_plate(plate_number), text_or_null(label), text_or_null(notes)},
                 "Plate '" + plate_number + "' already in watchlist");
}

// The flags match entries by position; false marks one that was already listed. Each batch is its
// own transaction: 5 entries with batch 2 run as 0-1, 2-3 and 4.
std::vector<bool> ALPRDatabase::add_many_to_watchlist(const std::vector<WatchlistAddition>& entries,
                                                      const std::function<void()>& before_batch,
                                                      std::size_t batch) const {
  // A batch of 0 would never move the loop forward.
  batch = std::max<std::size_t>(batch, 1);
  std::vector<bool> added(entries.size(), false);
  for (std::size_t start = 0; start < entries.size(); start += batch) {
    // Called between transactions, so when it throws, the batches already done stay stored.
    if (before_batch) before_batch();
    const std::size_t end = std::min(entries.size(), start + batch);
    // Carries an error out of the transaction body without throwing through it. It is rethrown
    // once _run has returned, and the remaining batches are not tried.
    std::exception_ptr failure;
    _run([&](sqlite::Connection& conn) {
      for (std::size_t i = start; i < end; ++i) {
        const auto& e = entries[i];
        try {
          conn.execute(kInsertEntry, {_clean_plate(e.plate_number), text_or_null(e.label), text_or_null(e.notes)});
          added[i] = true;
        } catch (const SqliteError& error) {
          // A broken constraint undoes only its own statement: the entry
          // is a duplicate, the transaction goes on.
          if (error.is_constraint()) continue;
          // A failure that ended the transaction took the batch with it.
          if (!conn.in_transaction()) throw;
          failure = std::current_exception();
          return;  // the entries before it are committed
        }
      }
    });
    if (failure) std::rethrow_exception(failure);
  }
  return added;
}

// True only if a row was really deleted, which lets the route tell an unlisted plate apart.
bool ALPRDatabase::remove_from_watchlist(const std::string& plate_number) const {
  return _write("DELETE FROM watchlist WHERE plate_number = ?", {_clean_plate(plate_number)}) > 0;
}

std::vector<Record> ALPRDatabase::get_watchlist() const {
  return _read([&](sqlite::Connection& c) {
    return c.query(std::string("SELECT ") + kEntryColumns + " FROM watchlist ORDER BY added_at DESC");
  });
}

// Returns the whole entry, not just a yes or no, because the alert text uses its label and notes.
std::optional<Record> ALPRDatabase::is_on_watchlist(const std::optional<std::string>& plate_number) const {
  const std::string plate = _clean_plate(plate_number);
  return _read([&](sqlite::Connection& c) {
    return c.query_one(std::string("SELECT ") + kEntryColumns + " FROM watchlist WHERE plate_number = ?", {plate});
  });
}

// False has two meanings, nothing to change and plate not listed; the caller has to separate them.
bool ALPRDatabase::update_watchlist_entry(const std::string& plate_number, const std::optional<std::string>& label,
                                          const std::optional<std::string>& notes) const {
  auto [set, params] = assignments({{"label", &label, nullptr}, {"notes", &notes, nullptr}});
  if (set.empty()) return false;
  // Must be added last, since its placeholder comes after those of the SET part.
  params.emplace_back(_clean_plate(plate_number));
  return _write("UPDATE watchlist SET " + set + " WHERE plate_number = ?", params) > 0;
}

}  // namespace korvane
