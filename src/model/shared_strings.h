// The shared-string table as read: copies of a model share one list, and a change copies a
// shared list first, so each copy still behaves as its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qx {

class SharedStrings {
 public:
  SharedStrings() = default;
  SharedStrings(std::vector<std::string> strings)
      : strings_(std::make_shared<std::vector<std::string>>(std::move(strings))) {}

  const std::vector<std::string>& list() const { return strings_ ? *strings_ : none(); }
  operator const std::vector<std::string>&() const { return list(); }
  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const std::string& operator[](size_t i) const { return list()[i]; }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }

  void push_back(std::string s) { own().push_back(std::move(s)); }

  friend bool operator==(const SharedStrings& a, const SharedStrings& b) {
    return a.strings_ == b.strings_ || a.list() == b.list();
  }
  friend bool operator==(const SharedStrings& a, const std::vector<std::string>& b) { return a.list() == b; }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::vector<std::string>& own() {
    if (!strings_) strings_ = std::make_shared<std::vector<std::string>>();
    else if (strings_.use_count() > 1) strings_ = std::make_shared<std::vector<std::string>>(*strings_);
    return *strings_;
  }
  std::shared_ptr<std::vector<std::string>> strings_;
};

}  // namespace qx
