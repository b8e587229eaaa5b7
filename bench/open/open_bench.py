"""Opening the 1,000,000-cell workbook side by side: our Workbook.open, openpyxl's
load_workbook, python-calamine (every sheet read to Python values) and LibreOffice headless
(a CSV conversion, so its load and a small write).

Each reader runs in its own process; the time is the best of --runs, measured inside the process
around the load alone (LibreOffice: the whole conversion, less a one-cell workbook's conversion,
which is its start-up), and the peak memory is the process's maximum resident set (ru_maxrss)
less that of the same interpreter having only imported the reader.

    PYTHONPATH=build/python .venv/bin/python bench/open/open_bench.py [--rows N] [--runs N]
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

HERE = pathlib.Path(__file__).resolve().parent

READERS = {
    "quorvane": (
        "import _quorvane_xlsx as qx",
        "data = open(PATH, 'rb').read()\nt = time.perf_counter()\nwb = qx.Workbook.open(data)\n"
        "assert wb.sheet_count == 1",
    ),
    "openpyxl": (
        "import openpyxl",
        "t = time.perf_counter()\nwb = openpyxl.load_workbook(PATH)\nassert len(wb.sheetnames) == 1",
    ),
    "calamine": (
        "import python_calamine",
        "t = time.perf_counter()\nwb = python_calamine.CalamineWorkbook.from_path(PATH)\n"
        "rows = [wb.get_sheet_by_index(i).to_python() for i in range(len(wb.sheet_names))]",
    ),
}


def run_child(code):
    """(stdout, peak resident kilobytes) of `python -c code`."""
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, env=os.environ.copy())
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"child failed ({proc.returncode}): {code}")
    return out.decode(), usage.ru_maxrss


def python_reader(name, path, runs):
    imp, body = READERS[name]
    code = f"import time\n{imp}\nPATH = {str(path)!r}\n{body}\nprint(time.perf_counter() - t)"
    times, peaks = [], []
    for _ in range(runs):
        out, peak = run_child(code)
        times.append(float(out.strip().splitlines()[-1]))
        peaks.append(peak)
    _, base = run_child(f"{imp}\nPATH = {str(path)!r}")
    return min(times), max(min(peaks) - base, 0), min(peaks), max(times)


def soffice_convert(path, profile, outdir):
    """(seconds, peak kilobytes) of one headless CSV conversion."""
    cmd = [
        "soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
        "--convert-to", "csv", "--outdir", str(outdir), str(path),
    ]
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - t
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("soffice failed")
    return elapsed, usage.ru_maxrss


def libreoffice(path, tiny, runs):
    if not shutil.which("soffice"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        profile = pathlib.Path(tmp) / "profile"  # our own profile: other soffice runs stay apart
        outdir = pathlib.Path(tmp) / "out"
        soffice_convert(tiny, profile, outdir)  # first start builds the profile
        start = min(soffice_convert(tiny, profile, outdir)[0] for _ in range(runs))
        results = [soffice_convert(path, profile, outdir) for _ in range(runs)]
        return (max(min(r[0] for r in results) - start, 0.0), None, min(r[1] for r in results),
                max(max(r[0] for r in results) - start, 0.0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "million.xlsx"
        tiny = pathlib.Path(tmp) / "tiny.xlsx"
        # Written by a child: a forked reader's peak counts the parent's resident pages too.
        for out, rows in ((path, args.rows), (tiny, 1)):
            subprocess.run([sys.executable, str(HERE / "make_million.py"), str(out), str(rows)], check=True)
        figures = {name: python_reader(name, path, args.runs) for name in READERS}
        lo = libreoffice(path, tiny, args.runs)
        if lo:
            figures["libreoffice"] = lo

    if args.json:
        print(json.dumps(figures))
        return
    ours_t, ours_m, _, _ = figures["quorvane"]
    print(f"{args.rows * 10:,} cells, best of {args.runs} (worst beside it)")
    print(f"{'reader':<12} {'seconds':>9} {'worst':>9} {'vs ours':>9} {'peak MiB':>9} {'over import':>12}")
    for name, (t, m, peak, worst) in figures.items():
        over = f"{m / 1024:.1f}" if m is not None else "-"
        print(f"{name:<12} {t:>9.3f} {worst:>9.3f} {t / ours_t:>8.1f}x {peak / 1024:>9.1f} {over:>12}")
    print()
    o_t, o_m, _, _ = figures["openpyxl"]
    c_t, c_m, _, _ = figures["calamine"]
    cells = args.rows * 10
    print(f"openpyxl / ours: {o_t / ours_t:.1f}x (target >= 20x)")
    print(f"calamine / ours: {c_t / ours_t:.1f}x (target >= 5x)")
    if "libreoffice" in figures:
        print(f"libreoffice / ours: {figures['libreoffice'][0] / ours_t:.1f}x (target >= 10x)")
    print(f"memory ours / openpyxl (over import): {ours_m / o_m:.2f} (target <= 0.5)")
    print(f"bytes per cell over import: ours {ours_m * 1024 / cells:.0f} (target <= 120), calamine {c_m * 1024 / cells:.0f}")


if __name__ == "__main__":
    main()
