/*
 * Looks up every known function name in several spellings and checks the ids that come back. The
 * expected pairs of name and id come from a table shared by the tests, and the same table is used
 * to check that the ids have no gaps. Near misses must give kUnknownFunction, never the id of a
 * similar name.
 */
#include "functions/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "function_names.h"

using namespace std::string_literals;

namespace qx::functions {
namespace {

const auto& table() { return test::function_names(); }

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(Registry, EveryNameWithEveryPrefixAndCase) {
  // Fixes the table's size, so that an empty or shortened table cannot let the loop pass
  // unnoticed. It has to change whenever a name is added or removed.
  ASSERT_EQ(table().size(), 188u);
  for (const auto& [name, id] : table()) {
    for (const std::string& written :
         {name, lower(name), "_xlfn." + name, "_XLFN." + lower(name), "_xlfn._xlws." + name, "_xLfN._XlWs." + name}) {
      EXPECT_EQ(lookup_function(written), id) << written;
    }
    // The "_xlws." prefix counts only directly after "_xlfn.", and neither may be repeated.
    EXPECT_EQ(lookup_function("_xlws." + name), kUnknownFunction) << name;
    EXPECT_EQ(lookup_function("_xlfn._xlfn." + name), kUnknownFunction) << name;
    EXPECT_EQ(lookup_function("_xlfn._xlws._xlws." + name), kUnknownFunction) << name;
    EXPECT_EQ(lookup_function(name + " "), kUnknownFunction) << name;
    EXPECT_EQ(lookup_function(" " + name), kUnknownFunction) << name;
    EXPECT_EQ(lookup_function(name + "X"), kUnknownFunction) << name;
  }
}

TEST(Registry, IdsAreContiguousAndAliasesShareThem) {
  // Ids index this vector directly, so each must lie between 0 and kFunctionCount - 1.
  std::vector<int> names_per_id(kFunctionCount, 0);
  for (const auto& [name, id] : table()) names_per_id[static_cast<size_t>(id)]++;
  int aliases = 0;
  for (int n : names_per_id) {
    EXPECT_GE(n, 1);
    // An id with n names has n - 1 aliases. Over 188 names the total of 11 therefore means 177
    // distinct ids.
    aliases += n - 1;
  }
  EXPECT_EQ(aliases, 11);
}

TEST(Registry, UnknownNames) {
  // The names are std::string so that an embedded zero byte survives: the "SUM\0" case is four
  // bytes long and must not be read as SUM.
  const std::pair<std::string, int> cases[] = {
      {"", kUnknownFunction},
      {"_xlfn.", kUnknownFunction},
      {"_xlfn._xlws.", kUnknownFunction},
      {"_xlfn", kUnknownFunction},
      {"NETWORKDAYS.INTL", 128},
      {"_xlfn.NETWORKDAYS.INTL", 128},
      {"NETWORKDAYS.INTLX", kUnknownFunction},  // 17 bytes
      {"AAAAAAAAAAAAAAAAA", kUnknownFunction},
      {"FILTER", kUnknownFunction},
      {"LET", kUnknownFunction},
      {"SEQUENCE", kUnknownFunction},
      {"_xlfn.XLOOKUP", 146},
      {"S\xC3\x9CM", kUnknownFunction},      // accented letter
      {"\xEF\xBC\xB3UM", kUnknownFunction},  // full-width S
      {"SU M", kUnknownFunction},
      {"SUM\0"s.substr(0, 4), kUnknownFunction},
      {"su\xC5\xBF", kUnknownFunction},  // long s, which folds to S outside ASCII
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(lookup_function(name), id) << name;
}

// An empty remainder means the prefix was the whole text, while nullopt means it was not there;
// callers have to tell the two apart.
TEST(Registry, StripPrefix) {
  EXPECT_EQ(strip_prefix_ignore_case("_XLFN.SUM", "_xlfn."), "SUM");
  EXPECT_EQ(strip_prefix_ignore_case("_xlfn.", "_xlfn."), "");
  EXPECT_EQ(strip_prefix_ignore_case("_xlfn", "_xlfn."), std::nullopt);
  EXPECT_EQ(strip_prefix_ignore_case("_xlws.SUM", "_xlfn."), std::nullopt);
}

}  // namespace
}  // namespace qx::functions
