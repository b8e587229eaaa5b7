// The regular expressions of the lookups' regex match mode: a common subset of PCRE syntax
// (literals and escapes, ".", classes, \d \w \s and their negations in the ASCII sense, "^" and
// "$", groups, alternation, greedy and lazy quantifiers, a leading "(?i)"), compiled to an NFA
// and simulated over code points. No backtracking: a search costs at most the text's length
// times the program's size, whatever the pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qx::regex {

// Longest pattern text, deepest group nesting and largest compiled program accepted.
constexpr size_t kMaxPatternBytes = 4096;
constexpr int kMaxDepth = 64;
constexpr size_t kMaxProgram = 20000;
constexpr uint32_t kMaxRepeat = 1000;

struct Range {
  uint32_t lo, hi;
};

struct CharClass {
  std::vector<Range> ranges;
  bool negated = false;
};

enum class Op : uint8_t { Class, Any, Split, Jump, LineStart, LineEnd, Match };

struct Inst {
  Op op;
  uint32_t x = 0;  // the class of Class; the target of Jump; the first branch of Split
  uint32_t y = 0;  // the second branch of Split
};

class Regex {
 public:
  // None for a pattern outside the subset, malformed, or too large.
  static std::optional<Regex> compile(std::string_view pattern);
  // Whether the pattern matches anywhere in `text` (UTF-8).
  bool search(std::string_view text);
  // The program's size, then the threads stepped and states entered over every search so far.
  uint64_t steps() const { return steps_; }

 private:
  bool class_has(uint32_t cls, uint32_t c) const;
  bool step_matches(const Inst& in, uint32_t c) const;

  std::vector<Inst> program_;
  std::vector<CharClass> classes_;
  bool ignore_case_ = false;
  // Scratch of the simulation, kept between searches.
  std::vector<uint32_t> current_, next_, stack_, mark_;
  uint32_t generation_ = 0;
  uint64_t steps_ = 0;
};

}  // namespace qx::regex
