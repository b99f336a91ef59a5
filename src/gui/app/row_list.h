// The download list. Reading it is free; every way of reaching a row that could
// change it takes a new revision first, so the passes run each frame over the whole
// list (the table's order, the sync checks) can skip a list that has not changed.
// A revision taken for a mere read costs one more pass, nothing else. Revisions
// are unique across lists: what one list's reader saw never matches another list.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui/store/downloads.h"

namespace kvd::app {

class RowList {
 public:
  using Rows = std::vector<store::Item>;
  using value_type = store::Item;
  using iterator = Rows::iterator;
  using const_iterator = Rows::const_iterator;

  RowList() = default;
  RowList(Rows rows) : rows_(std::move(rows)) {}  // NOLINT: a list is its rows
  RowList(const RowList&) = default;
  RowList& operator=(const RowList& other) { return *this = other.rows_; }
  RowList& operator=(Rows rows) {
    rows_ = std::move(rows);
    revision_ = next_revision();
    return *this;
  }

  // Differs from any earlier value once the rows may have changed.
  std::uint64_t revision() const { return revision_; }

  const Rows& all() const { return rows_; }
  operator const Rows&() const { return rows_; }  // NOLINT: read as the plain list
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const store::Item& operator[](std::size_t i) const { return rows_[i]; }
  const store::Item& front() const { return rows_.front(); }
  const store::Item& back() const { return rows_.back(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }

  // Everything below may change rows.
  Rows& edit() {
    revision_ = next_revision();
    return rows_;
  }
  store::Item& operator[](std::size_t i) { return edit()[i]; }
  store::Item& front() { return edit().front(); }
  store::Item& back() { return edit().back(); }
  iterator begin() { return edit().begin(); }
  iterator end() { return edit().end(); }
  void push_back(store::Item item) { edit().push_back(std::move(item)); }
  iterator erase(const_iterator at) { return edit().erase(at); }
  void pop_back() { edit().pop_back(); }
  void clear() { edit().clear(); }
  void reserve(std::size_t n) { rows_.reserve(n); }

 private:
  static std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  Rows rows_;
  std::uint64_t revision_ = next_revision();
};

}  // namespace kvd::app
