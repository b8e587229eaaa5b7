"""The text and date workbook in LibreOffice, through its UNO bridge (run with the interpreter that
has the `uno` module, the system's python3): text_dates_libreoffice.py WORKBOOK.xlsx

Loads the workbook without recalculating it, times calculateAll (the full recalculation) and then
one-cell edits of the middle date, each followed by reading its row's formula cells (LibreOffice
recalculates dirty cells when they are read). Prints one JSON line.
"""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from uno_office import load, office  # noqa: E402

# Load without recalculating, so that calculateAll does the whole work.
PROFILE = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">\
<value>1</value></prop></item>
</oor:items>
"""


def main(path):
    with office("qx_bench", PROFILE) as (desktop, _):
        doc = load(desktop, path)
        sheet = doc.Sheets.getByIndex(0)
        used = sheet.createCursor()
        used.gotoEndOfUsedArea(False)
        rows, cols = used.RangeAddress.EndRow + 1, used.RangeAddress.EndColumn + 1
        full = []
        for _ in range(3):
            t0 = time.perf_counter()
            doc.calculateAll()
            full.append((time.perf_counter() - t0) * 1e3)
        errors = sum(1 for r in range(min(rows, 200)) for c in range(3, cols)
                     if sheet.getCellByPosition(c, r).getError() != 0)
        middle = rows // 2
        date_cell = sheet.getCellByPosition(1, middle)
        row_cells = [sheet.getCellByPosition(c, middle) for c in range(3, cols)]
        edits = []
        for i in range(60):
            t0 = time.perf_counter()
            date_cell.setValue(45001 + i)
            for cell in row_cells:
                cell.getString()
            if i >= 10:  # the first edits warm up
                edits.append((time.perf_counter() - t0) * 1e6)
        doc.close(True)
        print(json.dumps({"full_ms": statistics.median(full), "edit_us": statistics.median(edits), "errors": errors}))


if __name__ == "__main__":
    main(sys.argv[1])
