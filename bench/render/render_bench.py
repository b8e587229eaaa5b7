"""Rendering A1:Z100 to PNG beside LibreOffice headless converting the same sheet to PNG.

Two workbooks written by openpyxl: a styled sheet (A1:Z100 full of numbers, texts and dates with
fills, borders, fonts, number formats, merges and a frozen header) and a sheet with four charts
(bar, line, scatter and pie) over its data. Print area A1:Z100 fitted to one page, so that
LibreOffice's PNG export shows the same range.

Each measurement runs in its own process, best of --runs. Ours: Workbook.open and the first
render_png(range="A1:Z100") (the chart parts parsed into the render cache), then a render again
(warm); peak memory is the process's maximum resident set less that of the same interpreter having
only imported the module and read the bytes. LibreOffice: the whole conversion less a one-cell
workbook's PNG conversion (its start-up), and its peak resident set.

    PYTHONPATH=build/python .venv/bin/python bench/render/render_bench.py [--runs N] [--scale S] [--json]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

MAKE = r"""
import datetime, sys
from openpyxl import Workbook
from openpyxl.chart import BarChart, LineChart, PieChart, ScatterChart, Reference, Series
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

from openpyxl.chart.data_source import NumData, NumVal, StrData, StrVal
from openpyxl.utils.cell import range_boundaries


def values(ws, ref):
    c0, r0, c1, r1 = range_boundaries(ref.split("!")[-1].replace("$", ""))
    return [ws.cell(r, c).value for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)]


def cache(ws, s):
    # Charts show the values cached in their part, as a spreadsheet application saves them;
    # openpyxl writes none.
    for src in (s.val, s.xVal, s.yVal, s.cat):
        ref = src and src.numRef
        if ref:
            vs = values(ws, ref.f)
            ref.numCache = NumData(ptCount=len(vs), pt=[NumVal(idx=i, v=v) for i, v in enumerate(vs)])
    if s.tx and s.tx.strRef:
        vs = values(ws, s.tx.strRef.f)
        s.tx.strRef.strCache = StrData(ptCount=len(vs), pt=[StrVal(idx=i, v=str(v)) for i, v in enumerate(vs)])


kind, path = sys.argv[1], sys.argv[2]
wb = Workbook()
ws = wb.active
ws.title = "Sheet"
if kind == "tiny":
    ws["A1"] = 1
elif kind == "styled":
    thin, thick = Side(style="thin", color="808080"), Side(style="medium", color="1F4E78")
    fills = [PatternFill("solid", fgColor=c) for c in ("DDEBF7", "FFF2CC", "E2EFDA", "FCE4D6")]
    for c in range(1, 27):
        h = ws.cell(1, c, f"Column {c}")
        h.font = Font(bold=True, color="FFFFFF")
        h.fill = PatternFill("solid", fgColor="1F4E78")
        h.border = Border(bottom=thick)
        h.alignment = Alignment(horizontal="center")
    day = datetime.date(2024, 1, 1)
    for r in range(2, 101):
        for c in range(1, 27):
            m = c % 4
            v = (r * 37 + c * 11) % 1000 / 7 if m == 0 else r * c if m == 1 else (
                f"item {r}-{c}" if m == 2 else day + datetime.timedelta(days=r + c))
            cell = ws.cell(r, c, v)
            cell.fill = fills[(r + c) % 4]
            cell.border = Border(left=thin, right=thin, top=thin, bottom=thin)
            cell.number_format = ("#,##0.00", "0", "@", "yyyy-mm-dd")[m]
            if r % 10 == 0:
                cell.font = Font(italic=True, color="C00000", size=12)
    for r in range(10, 100, 20):
        ws.merge_cells(start_row=r, start_column=3, end_row=r + 1, end_column=5)
    ws.freeze_panes = "B2"
else:
    ws.append(["x", "a", "b", "c"])
    for r in range(1, 21):
        ws.append([r, r * 2, (r * 7) % 13, 30 - r])
    data = Reference(ws, min_col=2, min_row=1, max_col=4, max_row=21)
    cats = Reference(ws, min_col=1, min_row=2, max_row=21)
    bar, line, pie, scatter = BarChart(), LineChart(), PieChart(), ScatterChart()
    for chart in (bar, line):
        chart.add_data(data, titles_from_data=True)
        chart.set_categories(cats)
    pie.add_data(Reference(ws, min_col=2, min_row=1, max_row=8), titles_from_data=True)
    pie.set_categories(Reference(ws, min_col=1, min_row=2, max_row=8))
    for col in (2, 3, 4):
        scatter.series.append(Series(Reference(ws, min_col=col, min_row=1, max_row=21), cats, title_from_data=True))
    for chart, title, at in ((bar, "Bars", "F2"), (line, "Lines", "P2"), (scatter, "Scatter", "F24"), (pie, "Pie", "P24")):
        chart.title = title
        for s in chart.series:
            cache(ws, s)
        ws.add_chart(chart, at)
    for r in range(22, 101):
        ws.cell(r, 1, r)
ws.print_area = "A1:Z100"
ws.page_setup.fitToWidth = ws.page_setup.fitToHeight = 1
ws.sheet_properties.pageSetUpPr.fitToPage = True
wb.save(path)
"""

OURS = r"""
import resource, sys, time
import _quorvane_xlsx as qx
data = open(sys.argv[1], 'rb').read()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
wb = qx.Workbook.open(data)
opened = time.perf_counter()
png = wb.render_png(0, range="A1:Z100", scale=float(sys.argv[2]))
cold = time.perf_counter()
again = wb.render_png(0, range="A1:Z100", scale=float(sys.argv[2]))
warm = time.perf_counter() - cold
assert again.bytes == png.bytes
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(opened - t, cold - opened, warm, peak - base, png.width, png.height)
"""


def ours(path, runs, scale):
    rows = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", OURS, str(path), str(scale)], check=True, capture_output=True,
                             text=True)
        rows.append([float(x) for x in out.stdout.split()])
    best = lambda i: min(r[i] for r in rows)  # noqa: E731
    return {"open": best(0), "first_render": best(1), "render": best(2), "peak_kib": best(3),
            "size": (int(rows[0][4]), int(rows[0][5]))}


def soffice_png(path, profile, outdir):
    """(seconds, peak kilobytes) of one headless PNG conversion."""
    cmd = ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
           "--convert-to", "png", "--outdir", str(outdir), str(path)]
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - t
    if os.waitstatus_to_exitcode(status) != 0 or not (outdir / (path.stem + ".png")).exists():
        raise RuntimeError("soffice failed to write a PNG (is libreoffice-draw-nogui installed?)")
    return elapsed, usage.ru_maxrss


def libreoffice(paths, tiny, runs, tmp):
    if not shutil.which("soffice"):
        return None
    profile, outdir = tmp / "profile", tmp / "out"  # our own profile: other soffice runs stay apart
    soffice_png(tiny, profile, outdir)  # the first start builds the profile
    start = min(soffice_png(tiny, profile, outdir)[0] for _ in range(runs))
    figures = {}
    for name, path in paths.items():
        results = [soffice_png(path, profile, outdir) for _ in range(runs)]
        figures[name] = {"seconds": max(min(r[0] for r in results) - start, 0.0),
                         "peak_kib": min(r[1] for r in results)}
    return {"startup": start, **figures}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0,
                    help="render scale (0.5 gives about the pixels of LibreOffice's page-sized PNG)")
    ap.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        paths = {kind: tmp / f"{kind}.xlsx" for kind in ("styled", "charts")}
        tiny = tmp / "tiny.xlsx"
        for kind, path in (*paths.items(), ("tiny", tiny)):
            subprocess.run([sys.executable, "-c", MAKE, kind, str(path)], check=True)
        figures = {"ours": {name: ours(path, args.runs, args.scale) for name, path in paths.items()},
                   "libreoffice": libreoffice(paths, tiny, args.runs, tmp)}
    if args.json:
        print(json.dumps(figures))
        return
    lo = figures["libreoffice"]
    print(f"A1:Z100 to PNG at scale {args.scale}, best of {args.runs}" + (f"; LibreOffice start-up {lo['startup']:.3f} s subtracted" if lo else ""))
    print(f"{'sheet':<8} {'size':>10} {'open s':>8} {'1st render s':>13} {'render s':>9} {'peak MiB':>9}"
          f" {'LO s':>7} {'LO MiB':>7} {'LO / ours':>10}")
    for name, o in figures["ours"].items():
        line = (f"{name:<8} {o['size'][0]:>5}x{o['size'][1]:<4} {o['open']:>8.3f} {o['first_render']:>13.4f}"
                f" {o['render']:>9.4f} {o['peak_kib'] / 1024:>9.1f}")
        if lo:
            ratio = lo[name]["seconds"] / (o["open"] + o["first_render"])
            line += f" {lo[name]['seconds']:>7.3f} {lo[name]['peak_kib'] / 1024:>7.1f} {ratio:>9.1f}x"
        print(line)
    if lo:
        print("LO / ours compares the conversion (load and export) with our open and first render (target >= 10x)")


if __name__ == "__main__":
    main()
