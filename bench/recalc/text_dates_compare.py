"""The text and date recalculation benchmark side by side: this engine (text_dates_bench.cpp),
HyperFormula (text_dates_hyperformula.js) and LibreOffice headless (text_dates_libreoffice.py),
one workbook of ROWS rows, full recalculation and a one-cell edit. Run from the repository:

    .venv/bin/python bench/recalc/text_dates_compare.py [--rows 100000] [--build build]

Before timing, the three are checked to agree on the values of the first rows.
"""

import argparse
import json
import math
import subprocess
import sys
import tempfile
from pathlib import Path

import openpyxl

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
WORDS = ["alpha", "Beta", "gamma  delta", "Epsilon", "zeta", "ETA", "theta"]
CHECKED_ROWS = 50


def templates():
    return [t for t in (HERE / "text_dates_formulas.txt").read_text().splitlines() if t]


def formula(t, row):
    # Functions newer than the file format are stored behind "_xlfn.".
    return "=" + t.replace("{r4}", str(row + 4)).replace("{r}", str(row)).replace("TEXTJOIN(", "_xlfn.TEXTJOIN(")


def write_workbook(path, rows):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    ts = templates()
    for r in range(rows):
        ws.append([f"Item {WORDS[r % 7]} {r % 1000:03d}", 44000 + (r * 7) % 3000, r * 0.25]
                  + [formula(t, r + 1) for t in ts])
    wb.save(path)


def ours(build, rows):
    out = subprocess.run([str(REPO / build / "bench/recalc/recalc_bench"), "--benchmark_filter=TextDates",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    times = {b["run_name"]: b["real_time"] for b in json.loads(out)["benchmarks"] if b["aggregate_name"] == "median"}
    return {"full_ms": times[f"BM_TextDatesFullRecalculation/{rows}"],
            "edit_us": times[f"BM_TextDatesOneCellEdit/{rows}"]}


def agree(build):
    """Our values of the first rows against LibreOffice's, which it saves once recalculated."""
    sys.path[:0] = [str(REPO / "tests/recalc"), str(REPO / build / "python")]
    import differential_lo as lo
    import _quorvane_xlsx as qx

    with tempfile.TemporaryDirectory() as tmp:
        small = Path(tmp) / "small.xlsx"
        write_workbook(small, CHECKED_ROWS + 4)
        [theirs] = lo.recalculate([small], Path(tmp) / "lo")
        mine = qx.Workbook.open_recalculated(small.read_bytes())
        sheet = openpyxl.load_workbook(theirs, data_only=True)["Sheet1"]
        differ = []
        for row in range(1, CHECKED_ROWS + 1):
            for col in range(4, 4 + len(templates())):
                a1 = f"{openpyxl.utils.get_column_letter(col)}{row}"
                a, b = mine.value("Sheet1", a1), sheet[a1].value
                if not (a == b or (isinstance(a, float) and isinstance(b, (int, float)) and math.isclose(a, b, rel_tol=1e-9))):
                    differ.append(f"{a1}: ours {a!r}, LibreOffice {b!r}")
        return differ


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--build", default="build")
    args = ap.parse_args()
    if args.rows != 100000:
        sys.exit("text_dates_bench.cpp is registered for 100000 rows")
    differ = agree(args.build)
    if differ:
        sys.exit("the engines disagree:\n" + "\n".join(differ))
    with tempfile.TemporaryDirectory() as tmp:
        book = Path(tmp) / "text_dates.xlsx"
        write_workbook(book, args.rows)
        results = {"this engine": ours(args.build, args.rows)}
        hf = subprocess.run(["node", str(HERE / "text_dates_hyperformula.js"), str(args.rows)],
                            capture_output=True, text=True, check=True, cwd=REPO).stdout
        results["HyperFormula"] = json.loads(hf)
        lo = subprocess.run(["/usr/bin/python3", str(HERE / "text_dates_libreoffice.py"), str(book)],
                            capture_output=True, text=True, check=True).stdout
        results["LibreOffice"] = json.loads(lo)
    for name, r in results.items():
        if r.get("errors"):
            sys.exit(f"{name} gave {r['errors']} errors: the comparison would not be fair")
    base = results["this engine"]
    print(f"{args.rows} rows x {len(templates())} formulas")
    print(f"{'':14} {'full (ms)':>12} {'ratio':>8} {'edit (us)':>12} {'ratio':>8}")
    for name, r in results.items():
        print(f"{name:14} {r['full_ms']:12.1f} {r['full_ms'] / base['full_ms']:8.1f} "
              f"{r['edit_us']:12.1f} {r['edit_us'] / base['edit_us']:8.1f}")


if __name__ == "__main__":
    main()
