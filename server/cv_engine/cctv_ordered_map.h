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
  size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }

  V* find(const K& key) {
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    return it == _entries.end() ? nullptr : &it->second;
  }
  const V* find(const K& key) const { return const_cast<InsertionOrderedMap*>(this)->find(key); }

  // Adds or replaces; a new key goes to the end.
  V& put(const K& key, V value) {
    if (V* existing = find(key)) return *existing = std::move(value);
    _entries.emplace_back(key, std::move(value));
    return _entries.back().second;
  }

  bool erase(const K& key) {
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it == _entries.end()) return false;
    _entries.erase(it);
    return true;
  }

  const std::vector<Entry>& entries() const { return _entries; }
  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }

 private:
  std::vector<Entry> _entries;
};

}  // namespace korvane
