"""Chart reading beside openpyxl's.

1. Every chart part of the corpus into a chart model: ours (`chart::load_chart` through the test
   extension) against openpyxl's chart reader (ChartSpace.from_tree and openpyxl.chart.reader.read_chart).
2. A workbook with 200 charts (written by openpyxl: 200 bar charts of three series over one data
   sheet) opened by Workbook.open and by openpyxl's load_workbook, each in its own process, best of
   --runs; and the same workbook without its charts opened by Workbook.open, for what the charts cost.
3. The same workbook saved after an edit, in this process, best of --runs: a cell every chart reads
   set (every chart part's cache rebuilt), a cell no chart reads set (every chart part kept), and two
   rows inserted above the data (every reference, cache and anchor rewritten); beside openpyxl's
   load, set and save of the same cell.

    PYTHONPATH=build/python .venv/bin/python bench/chart/chart_bench.py [--runs N] [--charts N]
"""

import argparse
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next((p / "shared" / "corpus" / "excel" for p in REPO.parents if (p / "shared" / "corpus" / "excel").is_dir()),
              REPO.parent / "shared" / "corpus" / "excel")

MAKE = r"""
import sys
from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
wb = Workbook()
ws = wb.active
ws.title = "Data"
for r in range(1, 51):
    ws.append([f"row {r}", r, r * 2, r * 3])
for i in range(int(sys.argv[2])):
    chart = BarChart()
    chart.title = f"Chart {i + 1}"
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_col=4, max_row=50), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=50))
    ws.add_chart(chart, f"F{1 + 16 * i}")
wb.save(sys.argv[1])
"""

OPEN = {
    "quorvane": ("import _quorvane_xlsx as qx", "data = open(PATH, 'rb').read()\nt = time.perf_counter()\n"
                                                "wb = qx.Workbook.open(data)"),
    "openpyxl": ("import openpyxl", "t = time.perf_counter()\nwb = openpyxl.load_workbook(PATH)"),
}


def best_open(reader, path, runs):
    imp, body = OPEN[reader]
    code = f"import time\n{imp}\nPATH = {str(path)!r}\n{body}\nprint(time.perf_counter() - t)"
    times = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                             env=os.environ.copy()).stdout
        times.append(float(out.strip().splitlines()[-1]))
    return min(times)


def without_charts(path, out):
    """The workbook with its drawings unhooked from the sheet: the same cells, no charts."""
    with zipfile.ZipFile(path) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            data = z.read(info)
            if info.filename == "xl/worksheets/_rels/sheet1.xml.rels":
                continue
            if info.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b'<drawing r:id="rId1"/>', b"")
            w.writestr(info, data)


def corpus_charts():
    parts = []
    for p in sorted(CORPUS.glob("*.xlsx")):
        with zipfile.ZipFile(p) as z:
            parts += [z.read(n) for n in z.namelist() if n.startswith("xl/charts/chart") and n.endswith(".xml")]
    return parts


def best(runs, fn):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--charts", type=int, default=200)
    args = ap.parse_args()

    import warnings

    import _qx_chart_testing as t
    from openpyxl.chart.chartspace import ChartSpace
    from openpyxl.chart.reader import read_chart
    from openpyxl.xml.functions import fromstring

    parts = corpus_charts()
    ours = best(args.runs, lambda: [t.load_chart(p) for p in parts])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = best(args.runs, lambda: [read_chart(ChartSpace.from_tree(fromstring(p))) for p in parts])
    print(f"every corpus chart part ({len(parts)}) into a model, best of {args.runs}")
    print(f"  ours     {ours * 1000:8.1f} ms")
    print(f"  openpyxl {theirs * 1000:8.1f} ms   ({theirs / ours:.1f}x ours)")

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "charts.xlsx"
        bare = pathlib.Path(tmp) / "bare.xlsx"
        subprocess.run([sys.executable, "-c", MAKE, str(path), str(args.charts)], check=True)
        without_charts(path, bare)
        ours = best_open("quorvane", path, args.runs)
        theirs = best_open("openpyxl", path, args.runs)
        bare_ours = best_open("quorvane", bare, args.runs)
        saves = save_times(path.read_bytes(), args.runs)
    print(f"a workbook with {args.charts} charts opened, best of {args.runs}, each in its own process")
    print(f"  Workbook.open          {ours * 1000:8.1f} ms")
    print(f"  openpyxl load_workbook {theirs * 1000:8.1f} ms   ({theirs / ours:.1f}x ours)")
    print(f"  Workbook.open, same workbook without its charts {bare_ours * 1000:8.1f} ms")
    print(f"the {args.charts}-chart workbook saved after an edit, best of {args.runs}")
    for label, seconds in saves.items():
        print(f"  {label:44} {seconds * 1000:8.1f} ms")


def save_times(data, runs):
    import openpyxl

    import _qx_boundary_testing as bt
    import _quorvane_xlsx as qx

    def set_and_save(address):
        book = qx.Workbook.open(data)
        book.set("Data", address, "7.25")
        return lambda: book.save()

    def inserted():
        book = bt.StructureBook(data)
        assert book.apply([("insert_rows", 0, 0, 2)])
        return book.save

    def openpyxl_round():
        wb = openpyxl.load_workbook(io.BytesIO(data))
        wb["Data"]["B2"] = 7.25
        wb.save(io.BytesIO())

    return {
        "save, B2 (read by every chart) set": best(runs, set_and_save("B2")),
        "save, Z1 (read by no chart) set": best(runs, set_and_save("Z1")),
        "save, two rows inserted above the data": best(runs, inserted()),
        "openpyxl load, set B2, save": best(runs, openpyxl_round),
    }


if __name__ == "__main__":
    main()
