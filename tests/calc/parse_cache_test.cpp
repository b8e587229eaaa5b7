// The parse cache against a map of first answers, over texts of every length its chunks meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calc/eval/context.h"
#include "calc/lexer.h"

namespace qx {
namespace {

// A formula of about `length` bytes that names `i`: a text literal carries the bulk.
std::string formula_of_length(size_t length, uint32_t i) {
  // The tail ends the text with the number, so two texts with different i are never equal, even
  // where their letters match, as they do for i and i + 26.
  std::string tail = "&" + std::to_string(i);
  // Two quotes and the tail come off the length: 20 with i = 5 gives a 16-byte body, and 16 + 2 +
  // 2 is 20 again. The guard keeps the unsigned subtraction from wrapping; a length too small
  // leaves the body empty, so length 1 still yields four bytes.
  std::string body(length > tail.size() + 2 ? length - tail.size() - 2 : 0, static_cast<char>('a' + i % 26));
  // Upper-case letters at 7, 108, 209 and so on break up the run of one letter, so that bytes kept
  // in the wrong order can show up as a different text.
  for (size_t at = 7; at < body.size(); at += 101) body[at] = static_cast<char>('A' + (i + at) % 26);
  return "\"" + body + "\"" + tail;
}

// Texts of every size: short ones, ones about the first chunks' sizes, long ones up to the
// formula length cap; and texts that do not parse, some longer than the largest chunk.
std::vector<std::string> mixed_texts(std::mt19937& rng, uint32_t n) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < n; ++i) {
    // Of 100 draws about 60 give short sums, 25 texts of up to 2000 bytes, 8 of up to 31999, 2
    // exactly at the cap, 3 calls cut off after a comma and 2 over the cap. Each text carries i,
    // so the pool holds no duplicates.
    const uint32_t kind = rng() % 100;
    if (kind < 60) {
      texts.push_back("A" + std::to_string(1 + rng() % 500) + "+" + std::to_string(i));
    } else if (kind < 85) {
      texts.push_back(formula_of_length(1 + rng() % 2000, i));
    } else if (kind < 93) {
      texts.push_back(formula_of_length(2000 + rng() % 30000, i));
    } else if (kind < 95) {
      texts.push_back(formula_of_length(kMaxFormulaBytes, i));
    } else if (kind < 98) {
      texts.push_back("SUM(" + std::to_string(i) + ",");
    } else {
      texts.push_back(formula_of_length(kMaxFormulaBytes + 1 + rng() % 80000, i));
    }
  }
  return texts;
}

// Parses without the cache to give a tree to compare with; null stands for a failed parse, as in
// the cache's answers.
std::shared_ptr<const Expr> fresh_parse(const std::string& text) {
  auto parsed = lexer::parse_formula(text);
  return parsed ? std::make_shared<const Expr>(std::move(*parsed)) : nullptr;
}

TEST(ParseCacheTest, RandomTextsKeepTheirFirstTrees) {
  for (const uint32_t seed : {41u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<std::string> pool = mixed_texts(rng, 1500);
    ParseCache cache;
    if (seed == 42) cache.reserve(pool.size());
    std::map<std::string, std::shared_ptr<const Expr>> kept;
    // Shared pointers compare by address, so this demands the very same tree, not an equal one.
    // The map shares ownership, so no address can be freed and reused meanwhile.
    const auto check_all = [&] {
      ASSERT_EQ(cache.size(), kept.size());
      for (const auto& [text, tree] : kept) ASSERT_EQ(cache.parse(text), tree) << text.substr(0, 40);
    };
    for (int step = 0; step < 4000; ++step) {
      const std::string& text = pool[rng() % pool.size()];
      // Parsed from a buffer that is overwritten at once: the cache must hold its own copy.
      std::string caller = text;
      const std::shared_ptr<const Expr> got = cache.parse(caller);
      std::fill(caller.begin(), caller.end(), '#');
      if (const auto it = kept.find(text); it != kept.end()) {
        ASSERT_EQ(got, it->second) << "the same text parsed again";
      } else {
        const std::shared_ptr<const Expr> want = fresh_parse(text);
        ASSERT_EQ(got == nullptr, want == nullptr) << text.substr(0, 40);
        if (got) {
          ASSERT_EQ(*got, *want);
          kept.emplace(text, got);
        }
      }
      ASSERT_EQ(cache.size(), kept.size());
      // Seed 42 reserves before its first parse, seed 41 here with trees already kept, which must
      // survive at their old addresses.
      if (step == 2000 && seed == 41) cache.reserve(kept.size() + 5000);
      if (step % 500 == 0) {
        // An ASSERT in the lambda leaves only the lambda; the wrapper ends the test too.
        ASSERT_NO_FATAL_FAILURE(check_all());
      }
    }
    ASSERT_NO_FATAL_FAILURE(check_all());
  }
}

TEST(ParseCacheTest, KeepsOnlySuccessfulParses) {
  struct Case {
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"1+1", true},
      {"1+", false},
      {"1+12", true},  // the first text is a prefix of it
      {"1+1 ", true},
      {std::string("1+1\0", 4), false},
      {"", false},
      {formula_of_length(kMaxFormulaBytes, 1), true},
      {formula_of_length(kMaxFormulaBytes + 1, 1), false},
      {formula_of_length(70000, 2), false},
  };
  ParseCache cache;
  size_t kept = 0;
  std::vector<std::shared_ptr<const Expr>> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const auto got = cache.parse(c.text);
    ASSERT_EQ(got != nullptr, c.parses);
    if (got) {
      EXPECT_EQ(*got, *fresh_parse(c.text));
    }
    // Adds 1 for a text that parses and 0 otherwise. The sum with a trailing space counts apart
    // from the one without, so four entries remain at the end.
    kept += c.parses;
    EXPECT_EQ(cache.size(), kept);
    first.push_back(got);
  }
  // A second pass must return the first pass's pointers, null for the failures, and add no entry.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text.substr(0, 20));
    EXPECT_EQ(cache.parse(cases[i].text), first[i]);
  }
  EXPECT_EQ(cache.size(), kept);
}

TEST(ParseCacheTest, ConcurrentParsesGiveTheSameTrees) {
  std::mt19937 rng(51);
  const std::vector<std::string> texts = mixed_texts(rng, 400);
  constexpr int kThreads = 6;
  ParseCache cache;
  // Each thread's answers, round by round.
  using Answers = std::vector<std::shared_ptr<const Expr>>;
  // All slots exist before the threads start and each thread writes only under its own t, so the
  // answers need no lock.
  std::vector<std::vector<Answers>> got(kThreads, std::vector<Answers>(2, Answers(texts.size())));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<size_t> order(texts.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Half the threads share one order, so the same text is often parsed at once.
      std::shuffle(order.begin(), order.end(), std::mt19937(t % 2 == 0 ? 60 : 61 + t));
      // Holds every thread until all six have shuffled, so that the parses overlap.
      start.arrive_and_wait();
      for (int round = 0; round < 2; ++round)
        for (const size_t i : order) got[t][round][i] = cache.parse(texts[i]);
    });
  }
  for (std::thread& th : threads) th.join();
  size_t parsing = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].substr(0, 40));
    const std::shared_ptr<const Expr> want = fresh_parse(texts[i]);
    const std::shared_ptr<const Expr> now = cache.parse(texts[i]);
    ASSERT_EQ(now == nullptr, want == nullptr);
    if (!want) {
      for (int t = 0; t < kThreads; ++t) ASSERT_EQ(got[t][0][i], nullptr);
      continue;
    }
    ++parsing;
    ASSERT_EQ(*now, *want);
    // Racing threads may get different but equal trees for one text; the one the cache still
    // returns must be among them.
    bool handed_out = false;
    for (int t = 0; t < kThreads; ++t)
      for (const Answers& round : got[t]) {
        ASSERT_NE(round[i], nullptr);
        ASSERT_EQ(*round[i], *want);
        handed_out |= round[i] == now;
      }
    EXPECT_TRUE(handed_out) << "the tree kept is none that a parse returned";
  }
  EXPECT_EQ(cache.size(), parsing);
}

}  // namespace
}  // namespace qx
