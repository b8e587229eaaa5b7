"""The lookup benchmark side by side: this engine (lookups_bench.cpp through recalc_bench),
HyperFormula (lookups_hyperformula.js) and LibreOffice headless, on the same 100,000-row workbook.

    .venv/bin/python bench/recalc/lookups_compare.py [build directory]

LibreOffice is timed converting the workbook to .xlsx with every formula recalculated on load, less
the same conversion of the workbook holding only its values; it has no edit timing. LibreOffice 7.4
has no XLOOKUP, so it gets the classic workbook, where VLOOKUP and INDEX of MATCH find the same
cells, and is compared with this engine on that workbook. HyperFormula takes minutes on this
workbook, so it runs its full recalculation once.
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

ROWS, TIERS, REGIONS, SUMMARIES = 100000, 1000, 12, 50


def write_book(path, formulas=True):
    """The classic workbook of lookups_bench.cpp: XLOOKUP's finds made with VLOOKUP and INDEX of MATCH."""
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in range(ROWS):
        i = r + 1
        row = [i, f"R{(r * 7919) % REGIONS + 1}", ((r * 104729) % 100000) / 10, None]
        row += [f"=VLOOKUP(C{i},$L$1:$M${TIERS},2)", f"=VLOOKUP(B{i},$O$1:$P$12,2,FALSE)",
                f"=INDEX($Q$1:$Q$12,MATCH(B{i},$O$1:$O$12,0))"] if formulas else [None] * 3
        row += [None, None]
        if formulas and r < SUMMARIES:
            match = f"MATCH({(r * 3989) % ROWS + 1},$A$1:$A${ROWS},0)"
            row.append(f"=INDEX($C$1:$C${ROWS},{match})" if r % 2 else "=" + match)
        else:
            row.append(None)
        row.append(None)
        row += [r * 10, r / 1000] if r < TIERS else [None, None]
        row.append(None)
        row += [f"R{r + 1}", f"Region {r + 1}", 0.05 + r / 100] if r < REGIONS else []
        ws.append(row)
    wb.save(path)


def libreoffice_ms(tmp):
    """Median conversion time with formulas, less the median without them."""
    def median_conversion(formulas):
        src = Path(tmp) / f"lookups-{'f' if formulas else 'v'}.xlsx"
        write_book(src, formulas)
        runs = []
        for i in range(3):
            t0 = time.perf_counter()
            lo.recalculate([src], Path(tmp) / f"out-{i}-{formulas}")
            runs.append(time.perf_counter() - t0)
        return sorted(runs)[1]
    return (median_conversion(True) - median_conversion(False)) * 1000


def ours(build):
    out = subprocess.run([str(build / "bench" / "recalc" / "recalc_bench"), "--benchmark_filter=Lookups",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    return {b["name"].split("/")[0].removeprefix("BM_Lookups"): b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build"
    q = ours(build)
    hf = json.loads(subprocess.run(["node", str(HERE / "lookups_hyperformula.js"), str(ROWS)], capture_output=True,
                                   text=True, check=True, cwd=REPO).stdout)
    with tempfile.TemporaryDirectory() as tmp:
        lo_full = libreoffice_ms(tmp) if lo.soffice() else None
    print(f"{'step':12} {'ours ms':>9} {'HF ms':>10} {'HF/ours':>8} {'LO ms':>9} {'LO/ours':>8}")
    rows = (("Full", hf["full"], None), ("ClassicFull", None, lo_full), ("Edit", hf["edit"], None),
            ("TableEdit", hf["tableEdit"], None))
    for step, theirs, other in rows:
        mine = q[step]
        cells = [f"{mine:9.1f}", f"{theirs:10.1f}" if theirs else f"{'-':>10}",
                 f"{theirs / mine:7.1f}x" if theirs else f"{'-':>8}",
                 f"{other:9.1f}" if other else f"{'-':>9}", f"{other / mine:7.1f}x" if other else f"{'-':>8}"]
        print(f"{step.lower():12} {' '.join(cells)}")


if __name__ == "__main__":
    main()
