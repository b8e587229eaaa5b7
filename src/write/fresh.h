// The fresh package: a complete, minimal .xlsx written from the model alone, for a workbook
// without a source package, in a fixed order of parts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "xml/writer.h"

namespace qx::write {

// Every palette text empty, or six hexadecimal digits after an optional "#".
Result<void, PackageError> check_indexed_palette(std::span<const std::string> palette);

// The refusals of a fresh package (a bad palette colour, a sheet with charts); after them
// nothing fails.
Result<void, PackageError> check_fresh_package(const WorkbookModel& model);
// The parts, in order, into `sink`; the worksheets in pieces. The model must pass the check.
void write_fresh_parts(const WorkbookModel& model, uint32_t active_sheet, package::PartSink& sink);

// check_fresh_package, then the parts as entries.
Result<std::vector<PackageEntry>, PackageError> write_fresh_package(const WorkbookModel& model, uint32_t active_sheet);

// The fresh package as archive bytes, the worksheets streamed into the archive. Fails with the
// writer's refusal, or with the archive's own failure (the entry rules, "finish: …").
using ArchiveFailure = std::variant<PackageError, opc::EntryError>;
Result<std::string, ArchiveFailure> write_fresh_archive(const WorkbookModel& model, uint32_t active_sheet);
// The same into `sink`, whose failure it leaves for the caller to take from finishing it.
Result<void, PackageError> write_fresh_archive(const WorkbookModel& model, uint32_t active_sheet,
                                               package::ArchiveSink& sink);

// <definedName name=".." localSheetId=".." hidden="1">formula</definedName>.
void write_defined_name(xml::Writer& w, const DefinedName& name);

}  // namespace qx::write
