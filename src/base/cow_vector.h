// A vector whose copies share one buffer until one of them is written: a copy costs the same
// however long the vector is, and two vectors that share a buffer are equal without a look at
// their elements. Reads never copy; every access that may write takes a buffer of its own first.
// Its stamp tells an index built over it whether the entries it took in are still there: a
// buffer taken or written in place gets a new stamp, appending and cutting the end keep it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace qx {

template <class T>
class CowVector {
 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  CowVector() = default;
  CowVector(std::initializer_list<T> items) : CowVector(std::vector<T>(items)) {}
  CowVector(std::vector<T> items)
      : p_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))), stamp_(fresh_stamp()) {}

  const std::vector<T>& view() const { return p_ ? *p_ : empty_vector(); }
  operator std::span<const T>() const { return view(); }

  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*p_)[i]; }
  const T& at(size_t i) const { return view().at(i); }
  const T& front() const { return p_->front(); }
  const T& back() const { return p_->back(); }
  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T* data() const { return view().data(); }

  T& operator[](size_t i) { return written()[i]; }
  T& front() { return written().front(); }
  T& back() { return written().back(); }
  iterator begin() { return written().begin(); }
  iterator end() { return written().end(); }
  void push_back(T v) { own().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return own().emplace_back(std::forward<A>(a)...);
  }
  template <class It>
  void append(It first, It last) {
    if (first != last) own().insert(own().end(), first, last);
  }
  void reserve(size_t n) { own().reserve(n); }
  void resize(size_t n) { written().resize(n); }
  void pop_back() { written().pop_back(); }
  // Positions are taken before the buffer is, which may move it.
  iterator insert(const_iterator at, T v) {
    const auto k = at - view().begin();
    std::vector<T>& w = written();
    return w.insert(w.begin() + k, std::move(v));
  }
  iterator erase(const_iterator first, const_iterator last) {
    const auto k = first - view().begin(), n = last - first;
    std::vector<T>& w = written();
    return w.erase(w.begin() + k, w.begin() + k + n);
  }
  // Keeps the first `n` entries.
  void truncate(size_t n) {
    if (n >= size()) return;
    std::vector<T>& v = own();
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
  }
  void clear() {
    p_.reset();
    stamp_ = fresh_stamp();
  }

  uint64_t stamp() const { return stamp_; }
  // One buffer for both: what one holds the other holds.
  bool shares(const CowVector& o) const { return p_ == o.p_; }
  friend bool operator==(const CowVector& a, const CowVector& b) { return a.shares(b) || a.view() == b.view(); }

 private:
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> none;
    return none;
  }
  static uint64_t fresh_stamp() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  std::vector<T>& own() {
    if (!p_) p_ = std::make_shared<std::vector<T>>();
    else if (p_.use_count() != 1) p_ = std::make_shared<std::vector<T>>(*p_);
    else return *p_;
    stamp_ = fresh_stamp();
    return *p_;
  }
  std::vector<T>& written() {
    std::vector<T>& v = own();
    stamp_ = fresh_stamp();
    return v;
  }

  std::shared_ptr<std::vector<T>> p_;  // none: empty
  uint64_t stamp_ = 0;
};

}  // namespace qx
