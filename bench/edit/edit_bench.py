"""Cell writes from Python beside HyperFormula, in one run.

On the 1,000,000-cell workbook of bench/open/make_million.py and on a 1,000-cell one (100 rows of
the same columns): `set` of one cell whose formula cell depends on it, the same cell again and
again and cells spread over the rows; `set_many` of two cells spread over the rows, and `set` of a typed formula of one value and of
a spilling one (ours only);
`set_many` of 10,000 cells as one step; `undo` and `redo` of it; `set` and `set_style` of a
recalculated workbook holding a clock formula kept without a clock. HyperFormula does the same
through node (bench/edit/hyperformula_edit.js). Then the bootstrap of a replica of the
1,000,000-cell document (build/bench/authority/authority_bench) beside opening the workbook.

    PYTHONPATH=build/python .venv/bin/python bench/edit/edit_bench.py [--runs 5]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "open"))

import make_million  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402


def micros(fn):
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1e6


def ours(path, rows, runs):
    data = open(path, "rb").read()
    t = time.perf_counter()
    wb = qx.Workbook.open(data)
    out = {"open_s": time.perf_counter() - t}
    target = rows // 2
    out["set_same_cell"] = statistics.median(
        micros(lambda i=i: wb.set("Data", f"A{target}", str(i + 0.25))) for i in range(2000)
    )
    out["set_spread_rows"] = statistics.median(
        micros(lambda i=i: wb.set("Data", f"A{1 + (i * 37) % rows}", str(i + 0.5))) for i in range(2000)
    )
    out["set_many_two"] = statistics.median(
        micros(lambda i=i: wb.set_many("Data", [(f"A{1 + (i * 37) % rows}", str(i + 0.75)),
                                                (f"B{1 + (i * 53) % rows}", str(i + 1.5))]))
        for i in range(2000)
    )
    # A typed formula, of one value and spilling three: the spill costs its block beside it.
    out["set_scalar_formula"] = statistics.median(
        micros(lambda i=i: wb.set("Data", f"Z{target}", f"=A{target}*2+{i}")) for i in range(2000)
    )
    out["set_spill_formula"] = statistics.median(
        micros(lambda i=i: wb.set("Data", f"Z{target}", f"=SEQUENCE(3)+{i}")) for i in range(2000)
    )
    if rows < 10000:
        return out
    # A recalculated workbook: undo and redo then recalculate only what they dirty.
    wb = qx.Workbook.open_recalculated(data)
    many, undo, redo = [], [], []
    for k in range(runs):
        edits = [(f"A{r}", str(r * 3.5 + k)) for r in range(1, 10001)]
        many.append(micros(lambda: wb.set_many("Data", edits)))
        undo.append(micros(wb.undo))
        redo.append(micros(wb.redo))
    out.update(set_many_10k=statistics.median(many), set_many_10k_first=many[0],
               undo_10k=statistics.median(undo), redo_10k=statistics.median(redo))
    return out


def kept_clock(path, rows):
    """Edits of a recalculated workbook holding a clock formula that, without a clock, keeps its
    value: each edit lists it among the limited cells and recalculates only what it dirtied."""
    wb = qx.Workbook.open_recalculated(open(path, "rb").read())
    wb.set("Data", "AB1", "=TODAY()", now_serial=45000.0)
    out = {}
    out["set_beside_kept"] = statistics.median(
        micros(lambda i=i: wb.set("Data", f"A{1 + (i * 37) % rows}", str(i + 0.125))) for i in range(1000)
    )
    out["style_beside_kept"] = statistics.median(
        micros(lambda i=i: wb.set_style("Data", f"B{rows // 2}", bold=i % 2 == 0)) for i in range(1000)
    )
    out["kept_listed"] = wb.last_calculation().limited
    return out


def hyperformula(rows, runs):
    env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "node_modules"))
    script = os.path.join(HERE, "hyperformula_edit.js")
    done = subprocess.run(["node", script, str(rows), str(runs)], capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def bootstrap(path):
    exe = os.path.join(ROOT, "build", "bench", "authority", "authority_bench")
    if not os.path.exists(exe):
        return None
    done = subprocess.run([exe, "--benchmark_filter=BM_EncodeStateForBootstrap|BM_BootstrapSetCell"], capture_output=True,
                          text=True, env=dict(os.environ, QX_MILLION=path))
    found = {}
    for line in done.stdout.splitlines():
        m = re.match(r"(BM_\w+)\S*\s+([\d.]+) ms", line)
        if m:
            found[m.group(1)] = float(m.group(2))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        large, small = os.path.join(d, "million.xlsx"), os.path.join(d, "thousand.xlsx")
        make_million.write(large)
        make_million.write(small, 100)
        us_small, us_large = ours(small, 100, args.runs), ours(large, 100_000, args.runs)
        us_small.update(kept_clock(small, 100))
        us_large.update(kept_clock(large, 100_000))
        hf_small, hf_large = hyperformula(100, args.runs), hyperformula(100_000, args.runs)
        boot = bootstrap(large)

    print("median microseconds            ours 1k   ours 1M   HyperFormula 1k   HyperFormula 1M")
    for key in ("set_same_cell", "set_spread_rows"):
        print(f"{key:30} {us_small[key]:9.1f} {us_large[key]:9.1f} {hf_small[key]:17.1f} {hf_large[key]:17.1f}")
    for key in ("set_scalar_formula", "set_spill_formula"):
        print(f"{key:30} {us_small[key]:9.1f} {us_large[key]:9.1f}")
    print(f"{'set_many of two cells':30} {us_small['set_many_two']:9.1f} {us_large['set_many_two']:9.1f}")
    print(f"{'set_many / batch of 10,000':30} {'':9} {us_large['set_many_10k']:9.0f} {'':17} {hf_large['batch_10k']:17.0f}")
    print(f"{'  first of the runs':30} {'':9} {us_large['set_many_10k_first']:9.0f} {'':17} {hf_large['batch_10k_first']:17.0f}")
    print(f"{'undo of it':30} {'':9} {us_large['undo_10k']:9.0f} {'':17} {hf_large['undo_10k']:17.0f}")
    print(f"{'redo of it':30} {'':9} {us_large['redo_10k']:9.0f} {'':17} {hf_large['redo_10k']:17.0f}")
    print()
    for key in ("set_same_cell", "set_spread_rows"):
        print(f"{key}: 1M / 1k = {us_large[key] / us_small[key]:.2f} (at most 3), "
              f"HyperFormula 1M / ours 1M = {hf_large[key] / us_large[key]:.2f} (at least 2)")
    for key in ("set_scalar_formula", "set_spill_formula"):
        print(f"{key}: 1M / 1k = {us_large[key] / us_small[key]:.2f} (at most 3)")
    print(f"set_spill_formula / set_scalar_formula at 1M = "
          f"{us_large['set_spill_formula'] / us_large['set_scalar_formula']:.2f} (at most 2)")
    print(f"set_many_two: 1M / 1k = {us_large['set_many_two'] / us_small['set_many_two']:.2f} (at most 3)")
    for key in ("set_beside_kept", "style_beside_kept"):
        print(f"{key}: {us_small[key]:.1f} / {us_large[key]:.1f} us, 1M / 1k = "
              f"{us_large[key] / us_small[key]:.2f} (at most 3; kept cells listed: {us_large['kept_listed']})")
    print(f"set_many 10,000: HyperFormula batch / ours = {hf_large['batch_10k'] / us_large['set_many_10k']:.1f} (at least 3)")
    print(f"undo / set_many = {us_large['undo_10k'] / us_large['set_many_10k']:.2f}, "
          f"redo / set_many = {us_large['redo_10k'] / us_large['set_many_10k']:.2f} (each at most 2)")
    print(f"open of the 1,000,000-cell workbook: {us_large['open_s'] * 1e3:.0f} ms")
    if boot:
        for name, ms in boot.items():
            print(f"replica bootstrap, {name}: {ms:.0f} ms")


if __name__ == "__main__":
    main()
