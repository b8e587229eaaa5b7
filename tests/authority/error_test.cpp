// The collaboration layer's message table: details shown as the layer always showed them, long
// ones cut, and a lower layer's error rendered by its own table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "authority/error.h"
#include "ydoc/error.h"

namespace qx::authority {
namespace {

TEST(AuthorityErrorMessage, RendersEachKindsDetails) {
  // At 300 characters this key is longer than a message will show, which the last check of this
  // test relies on.
  const std::string long_key(300, 'k');
  struct Case {
    Error error;
    std::string message;
  };
  // Each row pairs an error, built through the factory or constructor that fits its details, with
  // the exact text expected. The rows for json, ydoc and decode errors show that a wrapped error
  // keeps the wording of its own layer.
  const std::vector<Case> cases = {
      {Error::with(ErrorKind::MissingSheet, "sheet:1"), "missing sheet sheet:1"},
      {Error::with(ErrorKind::SheetNotMap, long_key), "sheet " + text::shown(long_key) + " is not a map"},
      {Error::read_failure(ErrorKind::FormatInvalid, json::Error{json::Code::ExpectedValue, {}, 1, 1}, "k"),
       "invalid cell format k: expected value at line 1 column 1"},
      {Error::with(ErrorKind::NumericKeyOutOfBounds, "column width", "99"), "column width key 99 is out of bounds"},
      {Error::with(ErrorKind::NonfiniteNumber, "row height", "7"), "nonfinite row height at 7"},
      {Error::signed_number(ErrorKind::UnsupportedSchemaVersion, -1),
       "unsupported schema version -1; supported versions are 3 through 6"},
      {Error::signed_number(ErrorKind::UnsupportedCellValueKind, 9), "unsupported cell value kind 9"},
      {Error::with(ErrorKind::StateVectorTooLong, 65537, 65536),
       "state vector contains 65537 entries, exceeds the 65536-entry limit"},
      {Error::with(ErrorKind::RefusedDependency, 7, 3),
       "update depends on client 7 clock 3, which came in an update that was refused"},
      {Error(ydoc::Error::root_type_mismatch("xlsx:meta")), "root xlsx:meta already exists with another type"},
      {Error(DecodeError{DecodeError::Kind::EndOfInput, 4, {}}),
       "while trying to read more data (expected: 4 bytes), an unexpected end of buffer was reached"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.message;
  // The whole message, "missing sheet " included, must be shorter than the 300-character key
  // alone, which can only hold if the key was cut.
  EXPECT_LT(Error::with(ErrorKind::MissingSheet, long_key).message().size(), long_key.size());
}

TEST(DecodeErrorMessage, EveryKindHasItsOwnText) {
  std::set<std::string> seen;
  // Walking the kinds by number takes in one added later, as long as kKinds counts it.
  for (int k = 0; k < DecodeError::kKinds; ++k) {
    const std::string m = DecodeError(static_cast<DecodeError::Kind>(k)).message();
    // This is the generic text; a kind that answers with it has no message of its own.
    EXPECT_NE(m, "update decoder error") << k;
    // insert reports false for a text already in the set, so two kinds sharing a message fail
    // here.
    EXPECT_TRUE(seen.insert(m).second) << m;
  }
  using K = DecodeError::Kind;
  // The first number is the index and the second the length: 17 and 3 read as "3 bytes from index
  // 17".
  EXPECT_EQ(DecodeError(K::InvalidUtf8, 17, 3).message(), "invalid utf-8 sequence of 3 bytes from index 17");
  EXPECT_EQ(DecodeError(K::IncompleteUtf8, 4).message(), "incomplete utf-8 byte sequence from index 4");
  EXPECT_EQ(DecodeError(K::StateVectorTooLong, 70000).message(),
            "state vector contains 70000 entries, exceeds the 65536-entry limit");
  EXPECT_EQ(DecodeError(K::CapacityOverflow).message(), "failed to allocate memory: capacity overflow");
}

}  // namespace
}  // namespace qx::authority
