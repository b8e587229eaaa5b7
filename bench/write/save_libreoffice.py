"""LibreOffice's side of bench/write/save_bench.py, through its UNO bridge (run with the
interpreter that has the `uno` module, the system's python3):

    python3 bench/write/save_libreoffice.py WORKBOOK.xlsx OUT.xlsx CELL VALUE

Converts the workbook to .xlsx the way the headless office does, with one cell set on the way:
load, set the cell of the first sheet, store with the Excel 2007 XML filter. Prints one JSON line:
the seconds of the load, of the store, and the office process's peak resident memory in bytes.
"""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from uno_office import load, office, office_peak, prop  # noqa: E402


def main(path, out, cell, value):
    with office("qx_save") as (desktop, process):
        t0 = time.perf_counter()
        doc = load(desktop, path)
        t1 = time.perf_counter()
        doc.Sheets.getByIndex(0).getCellRangeByName(cell).setValue(value)
        t2 = time.perf_counter()
        doc.storeToURL(Path(out).resolve().as_uri(), (prop("FilterName", "Calc MS Excel 2007 XML"),))
        t3 = time.perf_counter()
        peak = office_peak(process.pid)
        doc.close(True)
        print(json.dumps({"load": t1 - t0, "store": t3 - t2, "peak_rss": peak}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]))
