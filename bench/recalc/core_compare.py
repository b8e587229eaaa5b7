"""The core benchmark side by side: this engine (core_bench.cpp through recalc_bench), HyperFormula
(core_hyperformula.js) and LibreOffice headless, on the same 100,000-row workbook.

    .venv/bin/python bench/recalc/core_compare.py [build directory]

LibreOffice is timed converting the workbook to .xlsx with every formula recalculated on load, less
the same conversion of the workbook holding only its values; it has no edit timing. HyperFormula
lacks AVERAGEIFS and AGGREGATE, so it is compared on the common workbook only, and it takes about
a minute for one full recalculation here, so that runs once.
"""

import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from openpyxl import Workbook

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests" / "recalc"))
import differential_lo as lo  # noqa: E402

ROWS, CATEGORIES = 100000, 8
REGIONS = ["North", "South", "East", "West"]


def summaries(family):
    f = []
    for k in range(1, CATEGORIES + 1):
        c = f'"cat{k}"'
        f += [f'SUMIFS(A:A,C:C,{c},D:D,"North")', f"COUNTIF(C:C,{c})", f"SUMIF(C:C,{c},F:F)", f"_xlfn.MAXIFS(A:A,C:C,{c})",
              f'_xlfn.MINIFS(A:A,C:C,{c},B:B,">0")']
        if family:
            f.append(f'AVERAGEIFS(A:A,C:C,{c},D:D,"East")')
    f += ["SUM(A:A)", "AVERAGE(G:G)", 'COUNTIFS(B:B,">10",H:H,TRUE)', "MEDIAN(A1:A100000)", "SUBTOTAL(9,F:F)",
          "MAX(I:I)", "COUNTA(C:C)", 'COUNTIF(D:D,"<>North")']
    if family:
        f += ["_xlfn.AGGREGATE(9,6,G:G)", "_xlfn.AGGREGATE(4,6,F:F)"]
    return f


def write_book(path, family, formulas=True):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    summary = summaries(family)
    for r in range(ROWS):
        i = r + 1
        row = [((r * 7919) % 100000) / 100, (r * 31) % 60, f"cat{((r * 7919) >> 3) % CATEGORIES + 1}", REGIONS[r % 4]]
        if formulas:
            row += [f"=IF(A{i}>500,A{i}*0.9,A{i})", f"=ROUND(E{i}*B{i},2)", f"=IFERROR(A{i}/B{i},0)",
                    f"=AND(A{i}>100,B{i}<50)", f"=ABS(A{i}-500)+MOD(B{i},7)+INT(A{i}/3)",
                    f"=IF(ISNUMBER(A{i}),MAX(A{i},B{i})-MIN(A{i},B{i}),0)", None,
                    f"={summary[r]}" if r < len(summary) else None]
        ws.append(row)
    wb.save(path)


def libreoffice_seconds(family, tmp):
    """Median conversion time with formulas, less the median without them."""
    def median_conversion(formulas):
        src = Path(tmp) / f"{'family' if family else 'common'}-{'f' if formulas else 'v'}.xlsx"
        write_book(src, family, formulas)
        runs = []
        for i in range(3):
            out = Path(tmp) / f"out-{i}-{formulas}"
            t0 = time.perf_counter()
            lo.recalculate([src], out)
            runs.append(time.perf_counter() - t0)
        return sorted(runs)[1]
    return median_conversion(True) - median_conversion(False)


def ours(build):
    out = subprocess.run([str(build / "bench" / "recalc" / "recalc_bench"), "--benchmark_filter=BM_Core",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    return {b["name"].split("/")[0].removeprefix("BM_Core"): b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build"
    q = ours(build)
    hf = json.loads(subprocess.run(["node", str(HERE / "core_hyperformula.js"), str(ROWS)], capture_output=True,
                                   text=True, check=True, cwd=REPO).stdout)
    with tempfile.TemporaryDirectory() as tmp:
        lo_common = libreoffice_seconds(False, tmp) * 1000 if lo.soffice() else None
        lo_family = libreoffice_seconds(True, tmp) * 1000 if lo.soffice() else None
    print(f"{'workbook':10} {'step':5} {'ours ms':>9} {'HF ms':>9} {'HF/ours':>8} {'LO ms':>9} {'LO/ours':>8}")
    for book, lo_ms in (("Common", lo_common), ("Family", lo_family)):
        for step in ("Full", "Edit"):
            mine = q[book + step]
            theirs = hf[step.lower()] if book == "Common" else None
            other = lo_ms if step == "Full" else None
            cells = [f"{mine:9.1f}", f"{theirs:9.1f}" if theirs else f"{'-':>9}",
                     f"{theirs / mine:7.1f}x" if theirs else f"{'-':>8}", f"{other:9.1f}" if other else f"{'-':>9}",
                     f"{other / mine:7.1f}x" if other else f"{'-':>8}"]
            print(f"{book.lower():10} {step.lower():5} {' '.join(cells)}")


if __name__ == "__main__":
    main()
