#pragma once
// A small map that keeps its keys in insertion order; a key removed and added
// again moves to the end. Meant for a handful of entries (cameras, vehicles).
#include <algorithm>
#include <utility>
#include <vector>

namespace korvane {

template <typename K, typename V>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<K, V>;

  bool contains(const K& key) const { return find(key) != nullptr; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  V* find(const K& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  const V* find(const K& key) const { return const_cast<InsertionOrderedMap*>(this)->find(key); }

  // Adds or replaces; a new key goes to the end.
  V& put(const K& key, V value) {
    if (V* existing = find(key)) return *existing = std::move(value);
    entries_.emplace_back(key, std::move(value));
    return entries_.back().second;
  }

  bool erase(const K& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace korvane
