// Renaming a table column in formula text where its structured references stand.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calc/parser/structured.h"

namespace qx {
namespace {

// Each row is run with one rename given as table SALES and column jan, so a changed row also
// proves that names match without regard to case. Janu stays because the whole column name has to
// match, and text inside a quoted string is left alone.
TEST(Structured, RenamesTheColumnWhereverAReferenceNamesIt) {
  struct Case {
    std::string_view text;
    // An empty value means the function returns nothing at all rather than the unchanged text, so
    // a caller can tell that there is nothing to write.
    std::optional<std::string_view> renamed;  // Jan -> `name` of table Sales
    // The brackets in the default name make the rows check escaping as well: New [x] has to come
    // out as New '[x']. The row that sets Jan 2 shows the short @ form surviving, where New [x]
    // turns it into the full #This Row form.
    std::string name = "New [x]";
  };
  const Case cases[] = {
      {"SUM(Sales[Jan])", "SUM(Sales[New '[x']])"},
      {"sales[ jan ]+1", "sales[New '[x']]+1"},
      {"Sales[[#Headers],[Jan]:[Feb]]", "Sales[[#Headers],[New '[x']]:[Feb]]"},
      {"Sales[[#This Row],[Jan]]*2", "Sales[[#This Row],[New '[x']]]*2"},
      {"Sales[[Feb]:[Jan]]&\"Sales[Jan]\"", "Sales[[Feb]:[New '[x']]]&\"Sales[Jan]\""},  // not inside a text
      {"Sales[Janu]+Other[Jan]+Sales[#All]+Sales[]", std::nullopt},
      {"Sales[[#Data],[J'#an]]", std::nullopt},
      {"SUM(A1:A3)", std::nullopt},
      {"SUM(Sales[Jan)", std::nullopt},  // does not read as a formula
      {"Sales[[#This Row],Jan]", "Sales[[#This Row],[New '[x']]]"},
      {"Sales[@Jan]*Sales[ @ jan ]", "Sales[[#This Row],[New '[x']]]*Sales[[#This Row],[New '[x']]]"},
      {"Sales[@Jan]", "Sales[@Jan 2]", "Jan 2"},
      {"Sales[[#This Row], jan :Feb]+1", "Sales[[#This Row], [New '[x']]:Feb]+1"},
      {"Sales[@[Jan]]+Sales[@ [Feb]:[jan]]", "Sales[@[New '[x']]]+Sales[@ [Feb]:[New '[x']]]"},
  };
  for (const Case& c : cases) {
    const parser::ColumnRename rename{"SALES", "jan", c.name};
    auto got = parser::rename_table_columns(c.text, {&rename, 1});
    if (c.renamed) EXPECT_EQ(got, std::string(*c.renamed)) << c.text;
    else EXPECT_FALSE(got) << c.text << " -> " << got.value_or("");
  }
  // The rename carries the column name without escapes, so J#an matches J'#an in the text. The
  // same formula gave no result for Jan in the table above.
  const parser::ColumnRename escaped{"Sales", "J#an", "K"};
  EXPECT_EQ(parser::rename_table_columns("Sales[[#Data],[J'#an]]", {&escaped, 1}), "Sales[[#Data],[K]]");
}

// The third argument supplies the table for a bare reference such as [Jan], again matched without
// regard to case. A table written in the text takes precedence: Other[Jan] stays although the
// formula stands in Sales.
TEST(Structured, AReferenceWithoutItsTableNamesTheTableItStandsIn) {
  const parser::ColumnRename rename{"Sales", "Jan", "New [x]"};
  struct Case {
    std::string_view text;
    std::string_view own;  // the table holding the formula
    std::optional<std::string_view> renamed;
  };
  const Case cases[] = {
      {"SUM([Jan])", "sales", "SUM([New '[x']])"},
      {"[@Jan]*2+[@ jan ]", "Sales", "[[#This Row],[New '[x']]]*2+[[#This Row],[New '[x']]]"},
      {"[[#This Row],Jan]+[[#This Row],Feb]", "Sales", "[[#This Row],[New '[x']]]+[[#This Row],Feb]"},
      {"[[#Headers],[Jan]:[Feb]]&Sales[Jan]", "Sales", "[[#Headers],[New '[x']]:[Feb]]&Sales[New '[x']]"},
      {"SUM([Jan])", "Other", std::nullopt},
      {"SUM([Jan])", "", std::nullopt},  // outside every table
      {"Other[Jan]+SUM([Feb])", "Sales", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parser::rename_table_columns(c.text, {&rename, 1}, c.own);
    if (c.renamed) EXPECT_EQ(got, std::string(*c.renamed)) << c.text;
    else EXPECT_FALSE(got) << c.text << " -> " << got.value_or("");
  }
}

// Two rewrites happen together here: a bare reference gains the table it stands in, and @ becomes
// #This Row. The second also applies with no own table, as Sales[@Jan] shows, while blanks and
// escapes in [[ Jan ]] and [J'#an] are kept.
TEST(Structured, FilesWriteEveryReferenceWithItsTableAndItsBandsInFull) {
  struct Case {
    std::string_view text;
    std::string_view own;
    std::optional<std::string_view> file;  // none: written so already
  };
  const Case cases[] = {
      {"[@Jan]*2", "Sales", "Sales[[#This Row],[Jan]]*2"},
      {"[[#This Row],Jan]+[[#This Row],[Feb]]", "Sales", "Sales[[#This Row],[Jan]]+Sales[[#This Row],[Feb]]"},
      {"SUM([Jan])+SUM(Sales[Feb])", "Sales", "SUM(Sales[Jan])+SUM(Sales[Feb])"},
      {"Sales[@[Jan]:[Feb]]", "", "Sales[[#This Row],[Jan]:[Feb]]"},
      {"Sales[@Jan]&\"[@Jan]\"", "", "Sales[[#This Row],[Jan]]&\"[@Jan]\""},  // not inside a text
      {"[#All]+[]+[[ Jan ]]+[J'#an]", "T", "T[#All]+T[]+T[[ Jan ]]+T[J'#an]"},
      {"SUM([Jan])", "", std::nullopt},  // outside every table
      {"Sales[[#This Row],[Jan]]+Sales[Jan]+Sales[[#Headers],[#Data],[Jan]:[Feb]]", "Sales", std::nullopt},
      {"SUM(A1:A3)", "Sales", std::nullopt},
      {"SUM([Jan)", "Sales", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parser::file_table_references(c.text, c.own);
    if (c.file) EXPECT_EQ(got, std::string(*c.file)) << c.text;
    else EXPECT_FALSE(got) << c.text << " -> " << got.value_or("");
  }
}

TEST(Structured, RenamesTakenTogether) {
  // A and B of table T trade names in one call. Applied one after the other, T[A] would turn into
  // T[B] and then back into T[A]. The rename for U must touch only its own A, so B stays in
  // U[[A]:[B]].
  const parser::ColumnRename swap[] = {{"T", "A", "B"}, {"T", "B", "A"}, {"U", "A", "C"}};
  EXPECT_EQ(parser::rename_table_columns("T[A]+T[[#This Row],B]+U[[A]:[B]]+T[[B]:A]", swap),
            "T[B]+T[[#This Row],A]+U[[C]:[B]]+T[[A]:B]");
}

}  // namespace
}  // namespace qx
