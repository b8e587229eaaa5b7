"""Writing the 1,000,000-cell workbook side by side: our fresh package (through the test-only
module until save exists), XlsxWriter in constant-memory mode and pyexcelerate writing the same
cells, openpyxl saving the workbook it loaded, and the DEFLATE floors of our XML at the same
level (zlib on one thread here; libdeflate and the zip writer's chunks from the C++ benchmark).

Each writer runs in its own process. The time is the best of --runs, measured in the process
around the write alone; the memory is the most the process's resident set grew during the write
over what it held just before (sampled every millisecond), the written package included.

    PYTHONPATH=build/python .venv/bin/python bench/write/write_bench.py [--rows N] [--runs N]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]

# Runs in each child: `prepare` before the clock, `write` timed and sampled.
SAMPLER = r'''
import gc, os, sys, threading, time
sys.path.insert(0, %(open_dir)r)
PAGE = os.sysconf("SC_PAGE_SIZE")
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE
def measured(write):
    gc.collect()
    base, top, done = rss(), [0], [False]
    def sample():
        while not done[0]:
            top[0] = max(top[0], rss())
            time.sleep(0.001)
    t = threading.Thread(target=sample)
    t.start()
    start = time.perf_counter()
    write()
    elapsed = time.perf_counter() - start
    done[0] = True
    t.join()
    top[0] = max(top[0], rss())
    print(elapsed, top[0] - base)
'''

WRITERS = {
    "quorvane": r'''
import _quorvane_xlsx as qx, _qx_boundary_testing as testing
wb = qx.Workbook.open(open(PATH, "rb").read())
out = []
measured(lambda: out.append(testing.write_fresh(wb)))
''',
    "xlsxwriter": r'''
import xlsxwriter, make_million
def write():
    wb = xlsxwriter.Workbook(OUT, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(1, ROWS + 1):
        make_million.write_row(ws, r)
    wb.close()
measured(write)
''',
    "pyexcelerate": r'''
import pyexcelerate, make_million
rows = [[v[0] if isinstance(v, tuple) else v for v in make_million.row_values(r)] for r in range(1, ROWS + 1)]
def write():
    wb = pyexcelerate.Workbook()
    wb.new_sheet("Data", data=rows)
    wb.save(OUT)
measured(write)
''',
    "openpyxl": r'''
import openpyxl
wb = openpyxl.load_workbook(PATH)
measured(lambda: wb.save(OUT))
''',
    "zlib floor": r'''
import zlib
import _quorvane_xlsx as qx, _qx_boundary_testing as testing
parts = [data for _, data in testing.write_fresh_parts(qx.Workbook.open(open(PATH, "rb").read()))]
measured(lambda: [zlib.compressobj(6, zlib.DEFLATED, -15).compress(p) for p in parts])
''',
}


def run_measured(name, body, path, out, rows):
    """(seconds, bytes grown) of every `measured` call of `body`, run in a child process."""
    code = SAMPLER % {"open_dir": str(ROOT / "bench" / "open")} + \
        f"PATH, OUT, ROWS = {str(path)!r}, {str(out)!r}, {rows}\n" + body
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy())
    if done.returncode != 0:
        raise RuntimeError(f"{name} failed: {done.stderr[-2000:]}")
    return [(float(s), int(g)) for s, g in (line.split() for line in done.stdout.splitlines() if line.strip())]


def run_child(name, path, out, rows):
    return run_measured(name, WRITERS[name], path, out, rows)[-1]


def cxx_floors(build):
    """The C++ benchmark's floors and memory counters, when it is built."""
    exe = pathlib.Path(build) / "bench" / "write" / "write_bench"
    if not exe.exists():
        return {}
    done = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_min_time=1",
                           "--benchmark_filter=DeflateFloor|PeakMemory|WriteFreshArchive|WriteFreshParts"],
                          capture_output=True, text=True, check=True)
    return {b["name"].split("/")[0]: b for b in json.loads(done.stdout)["benchmarks"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build", default=str(ROOT / "build"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "million.xlsx"
        subprocess.run([sys.executable, str(ROOT / "bench" / "open" / "make_million.py"), str(path), str(args.rows)],
                       check=True)
        figures = {}
        for name in WRITERS:
            runs = [run_child(name, path, pathlib.Path(tmp) / f"{name.replace(' ', '_')}.xlsx", args.rows)
                    for _ in range(args.runs)]
            figures[name] = (min(r[0] for r in runs), min(r[1] for r in runs))
    cxx = cxx_floors(args.build)

    ours_t, ours_m = figures["quorvane"]
    print(f"{args.rows * 10:,} cells, best of {args.runs}")
    print(f"{'writer':<14} {'seconds':>9} {'vs ours':>9} {'MiB grown':>10}")
    for name, (t, m) in figures.items():
        print(f"{name:<14} {t:>9.3f} {t / ours_t:>8.1f}x {m / 2**20:>10.1f}")
    print()
    print(f"xlsxwriter / ours: {figures['xlsxwriter'][0] / ours_t:.1f}x (target >= 10x)")
    print(f"pyexcelerate / ours: {figures['pyexcelerate'][0] / ours_t:.1f}x (target >= 5x)")
    print(f"openpyxl / ours: {figures['openpyxl'][0] / ours_t:.1f}x (target >= 20x)")
    print(f"ours / zlib floor (one thread): {ours_t / figures['zlib floor'][0]:.2f}x (target <= 1.5x)")
    if cxx:
        ms = {k: v["real_time"] for k, v in cxx.items()}
        print()
        print("C++ benchmark (bench/write/write_bench), milliseconds:")
        for k in ("BM_WriteFreshArchive", "BM_WriteFreshParts", "BM_DeflateFloorZlib", "BM_DeflateFloorLibdeflate",
                  "BM_DeflateFloorZipWriter"):
            if k in ms:
                print(f"  {k:<28} {ms[k]:>8.1f}  archive {cxx[k].get('archive_MB', 0):.2f} MB")
        w = ms.get("BM_WriteFreshArchive")
        for floor in ("BM_DeflateFloorZlib", "BM_DeflateFloorLibdeflate", "BM_DeflateFloorZipWriter"):
            if w and floor in ms:
                print(f"  ours / {floor[15:]}: {w / ms[floor]:.2f}x (target <= 1.5x)")
        if "BM_PeakMemory" in cxx:
            p = cxx["BM_PeakMemory"]
            print(f"  model {p['model_MB']:.1f} MB, the write adds at most {p['added_MB']:.1f} MB: "
                  f"{p['peak_over_model']:.3f}x the model (target <= 1.2x)")


if __name__ == "__main__":
    main()
