/*
 * Pins the numbering of the engine error kinds and the texts that errors turn into. Each test
 * builds its error values in place, without opening a workbook, and passes them to display,
 * message, kind_name or float_text. Where an exact string is expected, a change of wording has to
 * be made here too. The tests share no state and can run in any order.
 */
#include "workbook/engine_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace qx {
namespace {

TEST(EngineError, KindFollowsDeclarationOrder) {
  EXPECT_EQ(EngineError{EngineError::Package{opc::EntryError()}}.kind(), EngineErrorKind::Package);
  EXPECT_EQ(EngineError{EngineError::Raster{raster::Error()}}.kind(), EngineErrorKind::Raster);
  // Raster must stay the last kind: appending one after it and raising the count breaks this
  // equality.
  EXPECT_EQ(static_cast<int>(EngineErrorKind::Raster), kEngineErrorKindCount - 1);
  EXPECT_EQ(engine_error::kind_name(EngineErrorKind::CollaborationPendingUpdatesTooMany),
            "CollaborationPendingUpdatesTooMany");
}

TEST(EngineError, StaleCellsPrintWithoutSheetOrDollar) {
  // Rows and columns count from 0, so {2, 2} prints as C3. The first cell sets both flags and
  // still prints A1, not $A$1.
  EngineError e{EngineError::StaleProposal{{{0, {0, 0, true, true}}, {1, {2, 2, false, false}}}}};
  EXPECT_EQ(engine_error::display(e), "stale: A1, C3");
  EXPECT_EQ(engine_error::display(EngineError{EngineError::StaleProposal{}}), "stale: ");
}

TEST(EngineError, FloatTextIsShortestAndNeverExponent) {
  // The literal 16777217 has no float of its own and rounds to 16777216 before float_text sees it.
  // For 1e20f the shortest digits are padded with zeros, instead of printing the exact stored
  // value 100000002004087734272.
  struct Case {
    float f;
    const char* text;
  } cases[] = {
      {0.0f, "0"},           {-0.0f, "-0"},       {0.1f, "0.1"},
      {1e20f, "100000000000000000000"},             {1.5e-5f, "0.000015"},
      {16777217.0f, "16777216"},                    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error::float_text(c.f), c.text) << c.text;
  EXPECT_EQ(engine_error::float_text(std::numeric_limits<float>::max()).size(), 39u);
}

TEST(EngineError, EachRefusalHasItsOwnMessageAndCutsWhatItQuotes) {
  const std::string long_input(5000, 'x');
  std::set<std::string> seen;
  for (int k = 0; k < kInvalidOperationKinds; ++k) {
    const auto kind = static_cast<InvalidOperationKind>(k);
    // insert reports false for a text already seen, so two kinds sharing a message fail here.
    EXPECT_TRUE(seen.insert(engine_error::message(EngineError::InvalidOperation{kind, "a", 1})).second) << k;
    const std::string quoted = engine_error::message(EngineError::InvalidOperation{kind, long_input, 1});
    EXPECT_LT(quoted.size(), 400u) << quoted;
  }
  EXPECT_EQ(engine_error::display(engine_error::invalid_operation(InvalidOperationKind::NameScopeInvalid, long_input)),
            "defined name " + std::string(200, 'x') + "\u2026 (cut from 5000 characters) has an invalid sheet scope");
  // The stored row counts from 0 and the text from 1, so 1048576 prints as 1048577.
  EXPECT_EQ(engine_error::display(engine_error::invalid_operation(InvalidOperationKind::RowOutOfRange, {}, 1048576)),
            "row 1048577 is out of range");
  const EngineError repins{EngineError::InvalidOperation{InvalidOperationKind::RemoteUpdateRepins, "xl/charts/chart1.xml",
                                                         0, InvalidOperationKind::AnchorExtentNotPositive}};
  EXPECT_EQ(engine_error::display(repins), "remote update repins xl/charts/chart1.xml: anchor extent is not positive");
}

TEST(EngineError, RequestCausesShowBehindOnePrefix) {
  using R = EngineError::InvalidRequest;
  json::Error read{json::Code::TrailingComma, {}, 1, 7};
  EXPECT_EQ(engine_error::display(engine_error::invalid_request(read)),
            "malformed request: trailing comma at line 1 column 7");
  EXPECT_EQ(engine_error::display(EngineError{R{R::TooLong{16}}}), "malformed request: a request carries at most 16 bytes");
  EXPECT_EQ(engine_error::display(EngineError{R{R::ExportRefused{"maxCells must be positive"}}}),
            "malformed request: maxCells must be positive");
}

}  // namespace
}  // namespace qx
