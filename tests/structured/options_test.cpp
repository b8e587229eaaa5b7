/*
 * Checks how export and Markdown options are read from JSON and how the Markdown limits are then
 * bounded. Reading accepts an object or a positional array and leaves omitted Markdown limits
 * unset; markdown::validate_options is the separate step that fills defaults and refuses values
 * out of range. Read failures are compared as whole strings with line and column, so the wording
 * and the point where reading stops are both fixed here.
 */
#include <gtest/gtest.h>

#include "structured/options.h"

namespace qx {
namespace {

std::string export_failure(std::string_view text) {
  auto r = structured::read_export_options(text);
  return r ? std::string("read") : r.error().located();
}

TEST(ExportOptions, Reading) {
  auto empty = structured::read_export_options("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, XlsxExportOptions{});
  // An array gives members by position; a missing tail and a null both leave the default.
  EXPECT_EQ(*structured::read_export_options("[]"), XlsxExportOptions{});
  EXPECT_EQ(*structured::read_export_options("[null,null,null,null,null]"), XlsxExportOptions{});
  auto arr = structured::read_export_options(R"([[{"sheet":0}],true])");
  ASSERT_TRUE(arr.ok());
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(arr->scope, (std::vector<XlsxExportScope>{{0, std::nullopt}}));
  EXPECT_EQ(arr->includeHiddenSheets, true);
  // A scope entry may be a sheet alone, a sheet with a range, or an object with its keys in either
  // order; a null range equals an omitted one.
  auto scope = structured::read_export_options(R"({"scope":[[1],[0,"A1:B2"],{"range":null,"sheet":2}]})");
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(scope->scope, (std::vector<XlsxExportScope>{{1, std::nullopt}, {0, "A1:B2"}, {2, std::nullopt}}));

  struct Case {
    std::string_view text;
    std::string failure;
  };
  // Columns count from 1. After the opening bracket, eight nulls with their commas fill columns 2
  // to 41, so a ninth element fails at 42, its first character. In the duplicate maxCells case the
  // second key ends at column 27, and the earlier null still counts as given. A missing sheet is
  // placed at the record's closing brace, column 24.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct XlsxExportOptions at line 1 column 1"},
      {"[null,null,null,null,null,null,null,null,null]", "trailing characters at line 1 column 42"},
      {"[null,]", "trailing comma at line 1 column 7"},
      {R"({"maxCells":null,"maxCells":1})", "duplicate field `maxCells` at line 1 column 27"},
      {R"({"maxcells":1})",
       "unknown field `maxcells`, expected one of `scope`, `includeHiddenSheets`, `includeHiddenRows`, "
       "`includeHiddenColumns`, `includeDefinedNames`, `includeHiddenNames`, `maxCells`, `maxBytes` at line 1 "
       "column 11"},
      {R"({"maxCells":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"maxCells":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"maxCells":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"includeHiddenRows":1})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"scope":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"scope":[5]})", "invalid type: integer `5`, expected struct XlsxExportScope at line 1 column 11"},
      {R"({"scope":[{"range":"A1"}]})", "missing field `sheet` at line 1 column 24"},
      {R"({"scope":[[]]})", "invalid length 0, expected struct XlsxExportScope with 2 elements at line 1 column 12"},
      {R"({"scope":[[0,"A1",1]]})", "trailing characters at line 1 column 19"},
      {R"({"scope":[{"sheet":0,"rng":"A1"}]})", "unknown field `rng`, expected `sheet` or `range` at line 1 column 26"},
      {R"({"scope":[{"sheet":0,"range":1}]})", "invalid type: integer `1`, expected a string at line 1 column 30"},
  };
  for (const Case& c : cases) EXPECT_EQ(export_failure(c.text), c.failure) << c.text;

  auto md = structured::read_markdown_options(R"([1,null,3])");
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(*md, (XlsxMarkdownOptions{1, std::nullopt, 3, std::nullopt}));
  auto bad = structured::read_markdown_options(R"({"maxrows":1})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().located(),
            "unknown field `maxrows`, expected one of `maxRows`, `maxColumns`, `maxCells`, `maxBytes` at line 1 column 10");
}

TEST(ExportOptions, MarkdownBounds) {
  // Unset limits receive their defaults in this call; 8388608 is 8 MiB.
  auto defaults = markdown::validate_options({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->maxRows, 200u);
  EXPECT_EQ(defaults->maxColumns, 50u);
  EXPECT_EQ(defaults->maxCells, 10000u);
  EXPECT_EQ(defaults->maxBytes, 8388608u);
  struct Case {
    XlsxMarkdownOptions options;
    std::string message;
    XlsxRefusalCode code;
  };
  using C = XlsxRefusalCode;
  // The first two rows fix the order of checks: with maxRows 0 and maxBytes 100 the byte minimum
  // is reported first, and with maxRows and maxColumns both 0 the row check wins. Zero is a given
  // value, not a request for the default, and yields InvalidOptions instead of LimitExceeded. The
  // other rows are one above a maximum, such as 16385 against 16384.
  const Case cases[] = {
      {{0, std::nullopt, std::nullopt, 100}, "maxBytes must be at least 4096", C::LimitExceeded},
      {{0, 0, std::nullopt, std::nullopt}, "maxRows must be positive", C::InvalidOptions},
      {{100001, std::nullopt, std::nullopt, std::nullopt}, "maxRows is at most 100000", C::LimitExceeded},
      {{std::nullopt, 16385, std::nullopt, std::nullopt}, "maxColumns is at most 16384", C::LimitExceeded},
      {{std::nullopt, std::nullopt, 1000001, std::nullopt}, "maxCells is at most 1000000", C::LimitExceeded},
      {{std::nullopt, std::nullopt, std::nullopt, 16777217}, "maxBytes is at most 16777216", C::LimitExceeded},
  };
  for (const Case& c : cases) {
    auto r = markdown::validate_options(c.options);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().code, c.code);
    // A refusal about the options themselves carries no target.
    EXPECT_FALSE(r.error().target);
  }
}

}  // namespace
}  // namespace qx
