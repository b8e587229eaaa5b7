"""Structural edits beside HyperFormula and LibreOffice, in one run.

One row inserted at the top of the 1,000,000-cell workbook of bench/open/make_million.py (every
cell and formula moves): ours (build/bench/structure/structure_bench), HyperFormula's `addRows`
through node (bench/structure/hyperformula_structure.js) and LibreOffice's row insertion through
UNO (bench/structure/structure_libreoffice.py, with the system's python3). Each process's peak
resident memory is reported beside its time: ours both over the whole benchmark (whose shared
document keeps every repeated insertion and undo) and for one insertion after opening, through the
test module; the C++ benchmark also gives the peak memory the open (with its recalculation) and the
first insertion after it each add, without a change listener. Ours also gives the rename of a sheet
that 100,000 formulas reference.

    .venv/bin/python bench/structure/structure_bench.py [--runs 5]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "open"))

import make_million  # noqa: E402


def run(cmd, env=None):
    """The command's standard output and its peak resident memory in bytes."""
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            raise RuntimeError(f"{cmd[0]} failed with {child.returncode}")
        out.seek(0)
        return out.read().decode(), usage.ru_maxrss * 1024


def ours(path, runs):
    exe = os.path.join(ROOT, "build", "bench", "structure", "structure_bench")
    text, peak = run([exe, f"--benchmark_repetitions={runs}", "--benchmark_report_aggregates_only=true"],
                     env=dict(os.environ, QX_MILLION=path))
    found = {"peak_rss": peak}
    for line in text.splitlines():
        m = re.match(r"BM_(\w+)/iterations:\d+_median\s+([\d.]+) ms", line)
        if m:
            found[m.group(1)] = float(m.group(2)) * 1e3
            for name, mib in re.findall(r"(\w+)_MiB=([\d.]+)", line):
                found[name + "_added"] = float(mib) * 2**20
    return found


ONE_INSERTION = """
import sys
import _qx_boundary_testing as t
book = t.StructureBook(open(sys.argv[1], "rb").read())
assert book.apply([("insert_rows", 0, 0, 1)])
"""


def one_insertion_peak(path):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "build", "python"))
    return run([sys.executable, "-c", ONE_INSERTION, path], env=env)[1]


def hyperformula(rows, runs):
    env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "node_modules"))
    text, peak = run(["node", "--max-old-space-size=8000", os.path.join(HERE, "hyperformula_structure.js"),
                      str(rows), str(runs)], env=env)
    out = json.loads(text.strip().splitlines()[-1])
    out["peak_rss"] = peak
    return out


def libreoffice(path, runs):
    text, _ = run(["/usr/bin/python3", os.path.join(HERE, "structure_libreoffice.py"), path, str(runs)])
    return json.loads(text.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    rows = 100_000
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "million.xlsx")
        make_million.write(path, rows)
        mine = ours(path, args.runs)
        mine["one_insertion_peak"] = one_insertion_peak(path)
        hf = hyperformula(rows, args.runs)
        lo = libreoffice(path, args.runs)
    ms = lambda us: f"{us / 1e3:9.1f} ms"  # noqa: E731
    mib = lambda b: f"{b / 2**20:7.0f} MiB"  # noqa: E731
    print(f"insert one row at the top of {rows * 10:,} cells")
    print(f"  ours          {ms(mine['InsertRowAtTop'])}   peak {mib(mine['peak_rss'])}"
          f" (one insertion after opening: {mib(mine['one_insertion_peak'])})")
    print(f"                the insertion adds {mib(mine['insertion_added'])} to the peak, the open with its"
          f" recalculation {mib(mine['open_added'])} ({mine['insertion_added'] / mine['open_added']:.2f}x)")
    print(f"  HyperFormula  {ms(hf['insert_row_top'])}   peak {mib(hf['peak_rss'])}")
    print(f"  LibreOffice   {ms(lo['insert_row_top'])}   peak {mib(lo['peak_rss'] or 0)}")
    print(f"  HyperFormula / ours: {hf['insert_row_top'] / mine['InsertRowAtTop']:.2f}x,"
          f" ours / LibreOffice: {mine['InsertRowAtTop'] / lo['insert_row_top']:.2f}x")
    print(f"rename a sheet referenced by 100,000 formulas: ours {ms(mine['RenameReferencedSheet'])}")


if __name__ == "__main__":
    main()
