"""The text and date workbook in LibreOffice, through its UNO bridge (run with the interpreter that
has the `uno` module, the system's python3): text_dates_libreoffice.py WORKBOOK.xlsx

Loads the workbook without recalculating it, times calculateAll (the full recalculation) and then
one-cell edits of the middle date, each followed by reading its row's formula cells (LibreOffice
recalculates dirty cells when they are read). Prints one JSON line.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from uno_office import connect, prop  # noqa: E402

# Load without recalculating, so that calculateAll does the whole work.
PROFILE = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">\
<value>1</value></prop></item>
</oor:items>
"""


def main(path):
    with tempfile.TemporaryDirectory() as profile:
        settings = Path(profile) / "user" / "registrymodifications.xcu"
        settings.parent.mkdir(parents=True)
        settings.write_text(PROFILE)
        pipe = f"qx_bench_{os.getpid()}"
        office = subprocess.Popen(["soffice", f"-env:UserInstallation={Path(profile).as_uri()}", "--headless",
                                   "--norestore", "--invisible", f"--accept=pipe,name={pipe};urp;"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ctx = connect(pipe)
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            doc = desktop.loadComponentFromURL(Path(path).resolve().as_uri(), "_blank", 0, (prop("Hidden", True),))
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
        finally:
            office.terminate()
            office.wait(timeout=60)


if __name__ == "__main__":
    main(sys.argv[1])
