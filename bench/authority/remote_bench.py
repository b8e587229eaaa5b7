"""A peer's updates applied to a collaborative workbook, beside npm yjs and HyperFormula.

On the workbooks of bench/open/make_million.py with 100, 10,000 and 100,000 rows (1,000,
100,000 and 1,000,000 cells; with its 50-row second sheet), opened collaboratively and recalculated: a yjs document holding
the workbook's state writes one-cell updates (a number into column A, which the row's formula
reads), updates of other kinds (a cell's format pointer, a column width, a cell written by two
writers at once, a cell removed, a cell of the second sheet "Notes", two writes delivered in the
wrong order, an update delivered again) and one 10,000-cell update (bench/authority/yjs_remote.js). We
apply them with `apply_update`; a second yjs document applies the same updates while HyperFormula sets the
same cells and recalculates their dependants. A second replica of ours then writes number
formats new to the catalogue (in place where each interns after those added before it, which
depends on the order of their keys; each is shown), sent as its diff (which carries its whole
delete set, the worst case) and then as the update a Yjs peer broadcasts for such an edit (its own
deletions only; bench/authority/yjs_broadcast.js), each beside a yjs document applying the same. Medians in microseconds; the first update after the open
(in fresh processes, each opening the workbook and applying the one-cell updates at once: the median first one, and
its ratio to the same process's steady one, with their spread), the first one here once the peer's run is over, a
later one after a sweep of the CPU caches, and one after a sweep followed by an update of a small workbook (what
the road touches on any workbook then warm, this workbook's memory cold); the peak resident size the 10,000-cell
update added, in MiB. Fresh processes also time the first update after a default `open_collaborative`, which keeps
the file's cached values, so that update recalculates the whole workbook.

    PYTHONPATH=build/python .venv/bin/python bench/authority/remote_bench.py [--count 300] [--fresh 5]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "open"))
sys.path.insert(0, os.path.dirname(HERE))

import make_million  # noqa: E402
from peak import reset_peak, rss_kib  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402


def fresh_process(book, updates, recalculate=True):
    """A process of its own opens the workbook and applies the one-cell updates: its first and its steady one.
    Without `recalculate` the workbook keeps the file's cached values, and its first update recalculates it whole."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--fresh-child", book, updates,
                          "1" if recalculate else "0"], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def fresh_child(book, updates, recalculate):
    data = open(book, "rb").read()
    one = [bytes.fromhex(h) for h in json.load(open(updates))["one"][:FRESH_UPDATES]]
    wb = qx.Workbook.open_collaborative(data, recalculate=recalculate == "1", client_id=7)
    times = []
    for u in one:
        t = time.perf_counter()
        assert wb.apply_update(u).applied
        times.append((time.perf_counter() - t) * 1e6)
    print(json.dumps({"first": times[0], "steady": statistics.median(times[1:])}))


FRESH_UPDATES = 101


def run(rows, count, formats, tmp, fresh):
    path = os.path.join(tmp, f"book{rows}.xlsx")
    make_million.write(path, rows, notes=True)
    # A small workbook and an update for it, made before the open so as to leave the first update
    # as cold as it is; applied after a sweep, it warms what the road touches on any workbook, so
    # that the update timed next finds only this workbook's memory cold.
    small_path = os.path.join(tmp, "small.xlsx")
    make_million.write(small_path, 100, notes=True)
    small = qx.Workbook.open_collaborative(open(small_path, "rb").read(), recalculate=True, client_id=7)
    writer = qx.Workbook.open_collaborative(open(small_path, "rb").read(), recalculate=True, client_id=9)
    sv = small.state_vector()
    writer.set("Data", "A1", "0.5")
    small_update = writer.diff(sv)
    del writer
    wb = qx.Workbook.open_collaborative(open(path, "rb").read(), recalculate=True, client_id=7)
    state_file = os.path.join(tmp, f"state{rows}.bin")
    with open(state_file, "wb") as f:
        f.write(wb.state_as_update())
    out_file = os.path.join(tmp, f"updates{rows}.json")
    env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "node_modules"))
    subprocess.run(["node", "--max-old-space-size=8192", os.path.join(HERE, "yjs_remote.js"), state_file, str(rows),
                    str(count), out_file], check=True, env=env)
    peer = json.load(open(out_file))
    fresh_runs = [fresh_process(path, out_file) for _ in range(fresh)]
    cached_runs = [fresh_process(path, out_file, recalculate=False) for _ in range(fresh)]
    times = []
    cpu = []  # the thread's CPU time: a loaded machine may take the CPU away within one update
    last = len(peer["one"]) - 1
    for k, h in enumerate(peer["one"]):
        u = bytes.fromhex(h)
        if k >= last - 1:
            sweep_caches()
        if k == last:
            assert small.apply_update(small_update).applied
        c = time.thread_time()
        t = time.perf_counter()
        wb.apply_update(u)
        times.append((time.perf_counter() - t) * 1e6)
        cpu.append((time.thread_time() - c) * 1e6)
    # The formula reading the last written cell took its new value.
    r = (count - 1) * 37 % rows + 1
    a, b, c, d = (wb.value("Data", f"{col}{r}") for col in "ABCD")
    assert a == count - 1 + 0.25 and wb.value("Data", f"I{r}") == (a + b + c + d) * 2
    # The other kinds, in the order the peer wrote them: each step's style, width, concurrent
    # pair (the second timed), removal (after an untimed rewrite of the cell where its row came
    # before), write on the second sheet, out-of-order pair (both timed: the first waits, the
    # second lets it in) and the first of that pair delivered again.
    kind_times = {k: [] for k in peer["kinds"]}
    for i in range(count):
        for kind in KINDS:
            h = peer["kinds"][kind][i]
            if kind == "concurrent" or (kind == "removal" and isinstance(h, list)):
                wb.apply_update(bytes.fromhex(h[0]))
                h = h[1]
            pair = [bytes.fromhex(x) for x in h] if kind == "out_of_order" else [bytes.fromhex(h)]
            t = time.perf_counter()
            ms = [wb.apply_update(u) for u in pair]
            kind_times[kind].append((time.perf_counter() - t) * 1e6)
            assert ms[-1].applied == (kind != "again"), kind
    assert wb.value("Data", f"K{r}") == count - 1 + 0.75 and wb.value("Data", f"J{r}") is None
    assert wb.value("Data", f"L{r}") == count - 1 + 0.5 and wb.value("Data", f"M{r}") == count - 1 + 0.25
    n = (count - 1) % 50 + 1
    assert wb.value("Notes", f"B{n}") == wb.value("Data", f"I{n}") + count - 1 + 0.5
    many = bytes.fromhex(peer["many"])
    base = reset_peak()
    t = time.perf_counter()
    wb.apply_update(many)
    many_us = (time.perf_counter() - t) * 1e6
    added_mib = (rss_kib("VmHWM") - base) / 1024
    assert wb.value("Data", "I1") == (0 + 0.5 + 3.7 - 1.25) * 2
    # Number formats new to the catalogue, written by a second replica of ours: as the diff it
    # sends (its whole delete set), then as the update a Yjs peer broadcasts (that edit's
    # deletions only), which a yjs document holding our state gives on applying the diff.
    other = qx.Workbook.open_collaborative(open(path, "rb").read(), recalculate=True, client_id=8)
    other.apply_update(wb.state_as_update())
    assert other.state_vector() == wb.state_vector()
    with open(state_file, "wb") as f:
        f.write(wb.state_as_update())
    diffs = []
    for i in range(2 * formats):
        sv = other.state_vector()  # what we hold before the edit
        other.set_number_format("Data", f"K{i * 37 % rows + 1}", "0." + "0" * (i + 1) + '" u"')
        diffs.append(other.diff(sv))
    diffs_file = os.path.join(tmp, f"diffs{rows}.json")
    with open(diffs_file, "w") as f:
        json.dump([d.hex() for d in diffs], f)
    forms_file = os.path.join(tmp, f"broadcast{rows}.json")
    subprocess.run(["node", "--max-old-space-size=8192", os.path.join(HERE, "yjs_broadcast.js"), state_file, diffs_file,
                    forms_file], check=True, env=env)
    forms = json.load(open(forms_file))
    new_format, broadcast_format = [], []
    for i, u in enumerate(diffs[:formats] + [bytes.fromhex(h) for h in forms["broadcast"][formats:]]):
        t = time.perf_counter()
        assert wb.apply_update(u).applied
        (new_format if i < formats else broadcast_format).append((time.perf_counter() - t) * 1e6)
    assert wb.state_vector() == other.state_vector()
    return {
        "cells": rows * 10,
        "one_cell_us": statistics.median(times[1:-2]),
        "fresh_first_one_cell_us": statistics.median(f["first"] for f in fresh_runs) if fresh_runs else None,
        "fresh_one_cell_us": statistics.median(f["steady"] for f in fresh_runs) if fresh_runs else None,
        "fresh_first_ratios": sorted(f["first"] / f["steady"] for f in fresh_runs),
        "cached_first_one_cell_us": sorted(f["first"] for f in cached_runs),
        "first_one_cell_us": times[0],
        "swept_one_cell_us": times[-2],
        "swept_small_first_one_cell_us": times[-1],
        "one_cell_cpu_us": statistics.median(cpu[1:-2]),
        "first_one_cell_cpu_us": cpu[0],
        "swept_one_cell_cpu_us": cpu[-2],
        "swept_small_first_one_cell_cpu_us": cpu[-1],
        "yjs_hf_one_cell_us": peer["yjs_hf_one_us"],
        "cells_10k_us": many_us,
        "yjs_hf_10k_us": peer["yjs_hf_10k_us"],
        "cells_10k_peak_added_mib": added_mib,
        **{f"{k}_us": statistics.median(v[1:]) for k, v in kind_times.items()},
        **{f"yjs_hf_{k}_us": v for k, v in peer["yjs_hf_kind_us"].items()},
        "new_format_us": statistics.median(new_format),
        "new_formats_us": new_format,
        "new_format_bytes": statistics.median(len(d) for d in diffs[:formats]),
        "yjs_new_format_us": statistics.median(forms["diff_us"][:formats]),
        "broadcast_format_us": statistics.median(broadcast_format),
        "broadcast_formats_us": broadcast_format,
        "broadcast_format_bytes": statistics.median(len(h) // 2 for h in forms["broadcast"][formats:]),
        "yjs_broadcast_format_us": statistics.median(forms["broadcast_us"][formats:]),
    }


KINDS = ["style", "width", "concurrent", "removal", "other_sheet", "out_of_order", "again"]


def sweep_caches():
    """Writes a line of every 64 bytes of 256 MiB, leaving the CPU caches as cold as after the open."""
    b = bytearray(256 << 20)
    b[::64] = b"\x01" * len(range(0, len(b), 64))


def small_of(results, kind):
    return results[0][kind + "_us"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--formats", type=int, default=5)
    ap.add_argument("--rows", type=int, nargs="*", default=[100, 10_000, 100_000])
    ap.add_argument("--fresh", type=int, default=5, help="fresh processes timing the first update after the open")
    ap.add_argument("--fresh-child", nargs=3, metavar=("BOOK", "UPDATES", "RECALCULATE"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.fresh_child:
        return fresh_child(*args.fresh_child)
    with tempfile.TemporaryDirectory() as tmp:
        results = [run(rows, args.count, args.formats, tmp, args.fresh) for rows in args.rows]
    for r in results:
        print(json.dumps(r))
    small = results[0]["one_cell_us"]
    for r in results:
        print(f"{r['cells']:>9} cells: one cell {r['one_cell_us']:9.1f} us ({r['one_cell_us'] / small:.2f}x the smallest), "
              f"yjs+HyperFormula {r['yjs_hf_one_cell_us']:9.1f} us ({r['yjs_hf_one_cell_us'] / r['one_cell_us']:.1f}x ours); "
              f"10,000 cells {r['cells_10k_us'] / 1000:8.1f} ms vs {r['yjs_hf_10k_us'] / 1000:8.1f} ms, "
              f"peak +{r['cells_10k_peak_added_mib']:.1f} MiB")
    for r in results:
        if r["fresh_first_ratios"]:
            ratios = r["fresh_first_ratios"]
            print(f"first update after the open at {r['cells']} cells, in {len(ratios)} fresh processes: "
                  f"{r['fresh_first_one_cell_us']:.1f} us, {statistics.median(ratios):.2f}x the process's steady one "
                  f"({r['fresh_one_cell_us']:.1f} us; ratios {', '.join(f'{x:.2f}' for x in ratios)})")
    for r in results:
        if r["cached_first_one_cell_us"]:
            firsts = r["cached_first_one_cell_us"]
            print(f"first update after a default open_collaborative (the file's cached values, so the update "
                  f"recalculates the whole workbook) at {r['cells']} cells, in {len(firsts)} fresh processes: "
                  f"{statistics.median(firsts) / 1000:.1f} ms (each: {', '.join(f'{x / 1000:.1f}' for x in firsts)})")
    for r in results:
        print(f"first update here after the peer's run at {r['cells']} cells: {r['first_one_cell_us']:.1f} us "
              f"({r['first_one_cell_us'] / r['one_cell_us']:.2f}x the steady one); a later one after a cache sweep "
              f"{r['swept_one_cell_us']:.1f} us ({r['swept_one_cell_us'] / r['one_cell_us']:.2f}x), and after a small workbook's update "
              f"{r['swept_small_first_one_cell_us']:.1f} us ({r['swept_small_first_one_cell_us'] / r['one_cell_us']:.2f}x); CPU time "
              f"{r['first_one_cell_cpu_us']:.1f} us, {r['swept_one_cell_cpu_us']:.1f} us and "
              f"{r['swept_small_first_one_cell_cpu_us']:.1f} us (steady {r['one_cell_cpu_us']:.1f} us)")
    for kind in KINDS:
        for r in results:
            print(f"{kind:>10} {r['cells']:>9} cells: {r[kind + '_us']:9.1f} us ({r[kind + '_us'] / small_of(results, kind):.2f}x "
                  f"the smallest), yjs+HyperFormula {r['yjs_hf_' + kind + '_us']:9.1f} us "
                  f"({r['yjs_hf_' + kind + '_us'] / r[kind + '_us']:.1f}x ours)")
    for form, label in (("new", "diff"), ("broadcast", "broadcast")):
        for r in results:
            us = r[form + "_format_us"]
            print(f"new format as a {label:>9} {r['cells']:>9} cells: {us:9.1f} us ({us / small_of(results, form + '_format'):.2f}x "
                  f"the smallest; {r[form + '_format_bytes']} bytes), yjs {r['yjs_' + form + '_format_us']:9.1f} us "
                  f"({r['yjs_' + form + '_format_us'] / us:.1f}x ours; HyperFormula has nothing to do) (each: "
                  f"{', '.join(f'{t:.1f}' for t in r[form + '_formats_us'])})")


if __name__ == "__main__":
    main()
