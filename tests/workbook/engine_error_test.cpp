#include "workbook/engine_error.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx {
namespace {

TEST(EngineError, KindFollowsDeclarationOrder) {
  EXPECT_EQ(EngineError{EngineError::Package{opc::EntryError()}}.kind(), EngineErrorKind::Package);
  EXPECT_EQ(EngineError{EngineError::Raster{raster::Error()}}.kind(), EngineErrorKind::Raster);
  EXPECT_EQ(static_cast<int>(EngineErrorKind::Raster), kEngineErrorKindCount - 1);
  EXPECT_EQ(engine_error::kind_name(EngineErrorKind::CollaborationPendingUpdatesTooMany),
            "CollaborationPendingUpdatesTooMany");
}

TEST(EngineError, StaleCellsPrintWithoutSheetOrDollar) {
  EngineError e{EngineError::StaleProposal{{{0, {0, 0, true, true}}, {1, {2, 2, false, false}}}}};
  EXPECT_EQ(engine_error::display(e), "stale: A1, C3");
  EXPECT_EQ(engine_error::display(EngineError{EngineError::StaleProposal{}}), "stale: ");
}

TEST(EngineError, FloatTextIsShortestAndNeverExponent) {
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

}  // namespace
}  // namespace qx
