// Renaming a table column in formula text where its structured references stand.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calc/parser/structured.h"

namespace qx {
namespace {

TEST(Structured, RenamesTheColumnWhereverAReferenceNamesIt) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> renamed;  // Jan -> `name` of table Sales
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
  };
  for (const Case& c : cases) {
    const parser::ColumnRename rename{"SALES", "jan", c.name};
    auto got = parser::rename_table_columns(c.text, {&rename, 1});
    if (c.renamed) EXPECT_EQ(got, std::string(*c.renamed)) << c.text;
    else EXPECT_FALSE(got) << c.text << " -> " << got.value_or("");
  }
  const parser::ColumnRename escaped{"Sales", "J#an", "K"};
  EXPECT_EQ(parser::rename_table_columns("Sales[[#Data],[J'#an]]", {&escaped, 1}), "Sales[[#Data],[K]]");
}

TEST(Structured, RenamesTakenTogether) {
  const parser::ColumnRename swap[] = {{"T", "A", "B"}, {"T", "B", "A"}, {"U", "A", "C"}};
  EXPECT_EQ(parser::rename_table_columns("T[A]+T[[#This Row],B]+U[[A]:[B]]+T[[B]:A]", swap),
            "T[B]+T[[#This Row],A]+U[[C]:[B]]+T[[A]:B]");
}

}  // namespace
}  // namespace qx
