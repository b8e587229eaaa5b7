"""Saving the 1,000,000-cell workbook after one edit, side by side in one run: ours (the workbook
opened, one cell set, saved back into its package, as bytes and through save_path), ours with no
change, openpyxl loading the workbook, setting the same cell and saving, and LibreOffice headless
converting the same file to .xlsx with the same cell set (bench/write/save_libreoffice.py, through
UNO with the system's python3). The floor is DEFLATE at zlib's level 6 over the one sheet part the
edit changed, on one thread.

Each side runs in its own process. Times are the best of --runs (openpyxl and LibreOffice run
once), measured in the process around the save alone; the memory is the most the process's
resident set grew during the save (ours, openpyxl, the floor) or the office process's peak. Our
save's growth is set beside the open's (the most the resident set grew while the same process
opened the workbook).

    PYTHONPATH=build/python .venv/bin/python bench/write/save_bench.py [--runs N] [--rows N]
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

from write_bench import run_measured  # noqa: E402

CELL, VALUE, SHEET_PART = "J50000", 7.5, "xl/worksheets/sheet1.xml"

SIDES = {
    "ours, one cell": f'''
import _quorvane_xlsx as qx
data = open(PATH, "rb").read()
wb = []
measured(lambda: wb.append(qx.Workbook.open(data)))
wb[0].set(0, "{CELL}", "{VALUE}")
out = []
measured(lambda: out.append(wb[0].save()))
''',
    "ours, one cell, save_path": f'''
import _quorvane_xlsx as qx
wb = qx.Workbook.open(open(PATH, "rb").read())
wb.set(0, "{CELL}", "{VALUE}")
measured(lambda: wb.save_path(OUT))
''',
    "ours, no change": '''
import _quorvane_xlsx as qx
wb = qx.Workbook.open(open(PATH, "rb").read())
out = []
measured(lambda: out.append(wb.save()))
''',
    "zlib floor": f'''
import io, zipfile, zlib
import _quorvane_xlsx as qx
wb = qx.Workbook.open(open(PATH, "rb").read())
wb.set(0, "{CELL}", "{VALUE}")
part = zipfile.ZipFile(io.BytesIO(wb.save())).read("{SHEET_PART}")
def deflate():
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    c.compress(part)
    c.flush()
measured(deflate)
''',
    "openpyxl": f'''
import openpyxl
wb = []
measured(lambda: wb.append(openpyxl.load_workbook(PATH)))
wb[0].worksheets[0]["{CELL}"] = {VALUE}
measured(lambda: wb[0].save(OUT))
''',
}
ONCE = {"openpyxl"}


def libreoffice(path, out):
    done = subprocess.run(["/usr/bin/python3", str(HERE / "save_libreoffice.py"), str(path), str(out), CELL,
                           str(VALUE)], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"LibreOffice failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rows", type=int, default=100_000)
    args = ap.parse_args()
    rows = args.rows
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "million.xlsx"
        subprocess.run([sys.executable, str(ROOT / "bench" / "open" / "make_million.py"), str(path), str(rows)],
                       check=True)
        figures = {}
        for name, body in SIDES.items():
            out = pathlib.Path(tmp) / "out.xlsx"
            runs = [run_measured(name, body, path, out, rows) for _ in range(1 if name in ONCE else args.runs)]
            figures[name] = [(min(r[i][0] for r in runs), min(r[i][1] for r in runs)) for i in range(len(runs[0]))]
        lo = libreoffice(path, pathlib.Path(tmp) / "lo.xlsx") if shutil.which("soffice") else None

    mib = lambda b: f"{b / 2**20:8.1f} MiB"  # noqa: E731
    (_, open_m), (ours_t, ours_m) = figures["ours, one cell"]
    floor_t, _ = figures["zlib floor"][0]
    (opx_load, _), (opx_save, opx_m) = figures["openpyxl"]
    print(f"{rows * 10:,} cells, {CELL} set, best of {args.runs} (openpyxl and LibreOffice once)")
    print(f"{'save':<28} {'seconds':>9} {'grown':>12}")
    for name in ("ours, one cell", "ours, one cell, save_path", "ours, no change", "zlib floor"):
        t, m = figures[name][-1]
        print(f"{name:<28} {t:>9.3f} {mib(m)}")
    print(f"{'openpyxl save':<28} {opx_save:>9.3f} {mib(opx_m)}   (load {opx_load:.3f} s)")
    if lo:
        print(f"{'LibreOffice load + store':<28} {lo['load'] + lo['store']:>9.3f} {mib(lo['peak_rss'] or 0)} peak"
              f"   (store {lo['store']:.3f} s)")
    print()
    print(f"openpyxl save / ours: {opx_save / ours_t:.1f}x (target >= 25x)")
    if lo:
        print(f"LibreOffice conversion / ours: {(lo['load'] + lo['store']) / ours_t:.1f}x (target >= 10x)")
    print(f"ours / zlib floor over the changed sheet part: {ours_t / floor_t:.2f}x (target <= 1.2x)")
    print(f"our save grows the resident set by {ours_m / open_m:.2f}x what the open grew it ({mib(open_m).strip()}) "
          f"(target <= 0.5x)")


if __name__ == "__main__":
    main()
