/*
 * Holds the fixed metadata part for dynamic arrays and tells whether a workbook needs it, for
 * which one sheet that writes such an array is enough.
 */
#include "write/metadata.h"

#include "write/cells.h"

namespace qx::write {

// The indexes depend on each other: t="1" is the first metadataType, counted from 1, and v="0" the
// first futureMetadata block, counted from 0.
const std::string_view kDynamicArrayMetadata =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\"><metadataTypes count=\"1\">"
    "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
    "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" "
    "coerce=\"1\" cellMeta=\"1\"/></metadataTypes><futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst>"
    "<ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"1\" "
    "fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>"
    "</bk></cellMetadata></metadata>";

bool holds_dynamic_arrays(const WorkbookModel& model) {
  for (const Sheet& sheet : model.sheets)
    if (writes_dynamic_arrays(sheet)) return true;
  return false;
}

}  // namespace qx::write
