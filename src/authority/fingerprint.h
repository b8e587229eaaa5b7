// The workbook base: what every replica takes from its own copy of the opened workbook, and
// the fingerprint (SHA-256 over a fixed byte stream) that ties a shared document to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <set>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "model/workbook.h"

namespace qx::read {
struct SourceDimensions;
}  // namespace qx::read

namespace qx::authority {

// 64 lower-case hexadecimal digits.
using BaseFingerprint = std::string;
// Schema version -> distinct fingerprints in the order they were added.
using AcceptedFingerprints = std::map<int64_t, std::vector<BaseFingerprint>>;

struct FingerprintOptions {
  int64_t schema_version = 6;  // 3, 4, 5; 6 and above hash as 6; below 3 refused
  bool include_defined_names = true;
  bool include_column_styles = true;
};

struct Fingerprint {
  BaseFingerprint text;
  uint64_t bootstrap_id = 1;  // 1 to 2^53 - 1
};

// Reads the workbook only. Fails with "unsupported schema version {}; supported versions are
// {} through {}" below version 3.
Result<Fingerprint, Error> fingerprint_workbook(const WorkbookModel& wb, const FingerprintOptions& options);

// Width and height entries of a sheet that its part did not give, ascending by index.
struct ImpliedDimensions {
  std::vector<std::pair<uint32_t, double>> columns;
  std::vector<std::pair<uint32_t, double>> rows;
};

struct WorkbookBase {
  std::vector<DefinedName> defined_names;
  BaseFingerprint fingerprint;  // version 6, defined names and column styles included
  // One entry per sheet of the opened workbook, in sheet order.
  std::vector<std::optional<FreezePane>> freeze_panes;
  std::vector<SheetFormat> settings;
  std::vector<std::vector<ColumnStyle>> column_styles;
  std::vector<std::map<uint32_t, uint32_t>> row_styles;
  std::vector<std::vector<Hyperlink>> hyperlinks;
  std::vector<std::vector<ChartFrame>> chart_frames;
  std::vector<ImpliedDimensions> implied_dimensions;
  // The formulas the file saved as typed ones (dynamic arrays of their one cell).
  std::vector<std::set<CellPos>> dynamic_formulas;
  SharedStrings shared_strings;
  Stylesheet stylesheet;
  std::vector<Table> tables;
  uint64_t bootstrap_id = 1;
  bool date1904 = false;

  bool accepts_fingerprint(int64_t schema_version, std::string_view fingerprint) const;
  // The fingerprints each schema version accepts. Those of a base made at the open are hashed
  // by the first call that needs more than the current one; copies of a base share them.
  const AcceptedFingerprints& accepted_fingerprints() const;

 private:
  friend class WorkbookBaseBuilder;
  struct Accepted;
  std::shared_ptr<Accepted> accepted_;
};

struct BaseBuild;

// The workbook base in steps, for a caller that needs the current fingerprint alone at once:
// start hashes it, and finish hashes the earlier schemas' fingerprints, or later leaves them to
// be hashed when first asked for. The inputs must stay alive and unchanged until those return.
class WorkbookBaseBuilder {
 public:
  static Result<WorkbookBaseBuilder, Error> start(const WorkbookModel& wb,
                                                  const std::vector<read::SourceDimensions>& source_dimensions,
                                                  const std::optional<Stylesheet>& source_styles);
  WorkbookBaseBuilder(WorkbookBaseBuilder&&) noexcept;
  WorkbookBaseBuilder& operator=(WorkbookBaseBuilder&&) noexcept;
  ~WorkbookBaseBuilder();

  const Fingerprint& current() const;
  Result<WorkbookBase, Error> finish() &&;
  // The base whose earlier fingerprints hash a copy of the workbook sharing its cells; they
  // cannot fail to hash.
  WorkbookBase later() &&;

  // The base with `stand_in` as its current fingerprint, hashing nothing.
  static WorkbookBase provisional(const WorkbookModel& wb, const std::vector<read::SourceDimensions>& source_dimensions,
                                  const Fingerprint& stand_in);
  // Gives `base`, made by provisional from this builder's inputs as they still are, the current
  // fingerprint and the earlier ones as later() leaves them.
  void settle(WorkbookBase& base) &&;

 private:
  explicit WorkbookBaseBuilder(std::unique_ptr<BaseBuild> b);
  WorkbookBase fields() const;  // the base; it accepts nothing yet
  void keep_later(WorkbookBase& base);
  std::unique_ptr<BaseBuild> b_;
};

// `source_dimensions` pairs with the sheets from the first (it may be shorter or empty);
// `source_styles` is the stylesheet exactly as read, when the workbook came from a package.
// Fails with the message of the first fingerprint that failed.
Result<WorkbookBase, Error> build_workbook_base(const WorkbookModel& wb,
                                                const std::vector<read::SourceDimensions>& source_dimensions,
                                                const std::optional<Stylesheet>& source_styles);

}  // namespace qx::authority
