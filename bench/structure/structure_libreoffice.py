"""LibreOffice's side of bench/structure/structure_bench.py, through its UNO bridge (run with the
interpreter that has the `uno` module, the system's python3):

    python3 bench/structure/structure_libreoffice.py WORKBOOK.xlsx [runs]

Loads the workbook, then inserts one row at the top of its first sheet and removes it again, several
times, timing the insertion. Prints one JSON line: the median in microseconds and the office
process's peak resident memory in bytes.
"""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from uno_office import load, office, office_peak  # noqa: E402


def main(path, runs):
    with office("qx_structure") as (desktop, process):
        doc = load(desktop, path)
        sheet = doc.Sheets.getByIndex(0)
        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            sheet.Rows.insertByIndex(0, 1)
            times.append((time.perf_counter() - t0) * 1e6)
            moved = sheet.getCellByPosition(8, 1).Formula
            sheet.Rows.removeByIndex(0, 1)
        if moved != "=SUM(A2:D2)*2":
            raise RuntimeError(f"the formulas did not move: {moved}")
        peak = office_peak(process.pid)
        doc.close(True)
        print(json.dumps({"insert_row_top": statistics.median(times), "peak_rss": peak}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
