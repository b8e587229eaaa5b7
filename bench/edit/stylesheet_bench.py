"""Per-edit cost against the size of the stylesheet: a cell write, a new number format, a style
patch, two cells as one step, an undo, a new number format undone and redone, that undo and that
redo timed alone, a cell write followed by a new number format (the write recalculates), and a new
number format straight after an edit batch of --batch-steps format steps (two or more bind the
whole document; one is placed in place) (--batch-runs, the batch untimed), on a
one-sheet workbook whose styles.xml declares 0, 1,200 or 60,000 (--declared) custom number
formats, each with a cell format of its own; on the workbook that 1,200 `set_number_format` calls
with distinct codes have grown; and on workbooks grown by as many distinct codes (--grown), set on
a cell each by edit batches of 128 steps, where new number formats are also timed straight after
the batches; each opened plainly and collaboratively (--kinds). With --cells, every workbook also
holds that many numbers in column A. Median of --runs calls each, after one untimed call (the
first edit of a workbook builds its lookup tables).

    PYTHONPATH=build/python .venv/bin/python bench/edit/stylesheet_bench.py [--runs 40]
        [--declared 0,1200,60000] [--grown 20000] [--cells 1000000] [--kinds plain,collaborative]
"""

import argparse
import json
import pathlib
import re
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

import _quorvane_xlsx as qx  # noqa: E402
from xlsx_fixture import build, with_part  # noqa: E402


def declaring(n, cells=0):
    def fill(wb):
        ws = wb.add_worksheet("Data")
        ws.write("A1", 1)
        if cells:
            ws.write_column(1, 0, range(2, cells + 1))

    data = build(fill)
    if not n:
        return data

    def declare(body):
        s = re.sub(r"<numFmts[^>]*>.*?</numFmts>", "", body.decode())
        fmts = "".join(f'<numFmt numFmtId="{164 + i}" formatCode="0.00&quot;u{i}&quot;"/>' for i in range(n))
        xfs = "".join(f'<xf numFmtId="{164 + i}" fontId="0" fillId="0" borderId="0" xfId="0" '
                      'applyNumberFormat="1"/>' for i in range(n))
        s = s.replace("<fonts", f'<numFmts count="{n}">{fmts}</numFmts><fonts', 1)
        s = re.sub(r'<cellXfs count="(\d+)">', lambda m: f'<cellXfs count="{int(m.group(1)) + n}">', s)
        return s.replace("</cellXfs>", xfs + "</cellXfs>").encode()

    return with_part(data, "xl/styles.xml", declare)


def per_call(f, runs):
    f(0)
    times = []
    for i in range(1, runs + 1):
        t = time.perf_counter()
        f(i)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1000


def step_after(wb, runs, redo):
    """Median of an undo (or a redo after its undo) of a new number format, timed alone."""
    times = []
    for i in range(runs + 1):
        wb.set_number_format(0, "H1", f'0.0"s{i}"')
        if redo:
            wb.undo()
        t = time.perf_counter()
        wb.redo() if redo else wb.undo()
        times.append(time.perf_counter() - t)
    return statistics.median(times[1:]) * 1000


def grow_by_batches(wb, n):
    for start in range(0, n, 128):
        steps = [{"op": "setNumberFormat",
                  "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": f"C{k + 1}"}},
                  "format": {"type": "custom", "pattern": f'0.{"0" * (k % 30)}"g{k}"'}}
                 for k in range(start, min(n, start + 128))]
        answer = json.loads(wb.apply_edits_json(json.dumps({"expectVersion": wb.version(), "steps": steps})))
        assert answer["ok"], answer


def after_a_batch(wb, runs, batch_steps):
    """Median of a new number format straight after a batch of `batch_steps` format steps, the
    batch not timed."""
    times = []
    for i in range(runs + 1):
        steps = [{"op": "setNumberFormat", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": f"K{k + 1}"}},
                  "format": {"type": "custom", "pattern": f'0.0"k{i}.{k}"'}} for k in range(batch_steps)]
        answer = json.loads(wb.apply_edits_json(json.dumps({"expectVersion": wb.version(), "steps": steps})))
        assert answer["ok"], answer
        t = time.perf_counter()
        wb.set_number_format(0, "J1", f'0.0"a{i}"')
        times.append(time.perf_counter() - t)
    return statistics.median(times[1:]) * 1000


def measure(wb, runs, batch_runs, batch_steps):
    return {
        "set": per_call(lambda i: wb.set(0, "B1", str(i)), runs),
        "new number format": per_call(lambda i: wb.set_number_format(0, "D1", f'0.0"v{i}"'), runs),
        "style patch": per_call(lambda i: wb.set_style(0, "E1", font_size=8 + i % 50), runs),
        "set_many of two": per_call(lambda i: wb.set_many(0, [("F1", str(i)), ("F2", "x")]), runs),
        "undo": per_call(lambda i: wb.undo(), runs),
        "format, undo, redo": per_call(lambda i: (wb.set_number_format(0, "G1", f'0.0"r{i}"'), wb.undo(), wb.redo()), runs),
        "undo of a format": step_after(wb, runs, False),
        "redo of a format": step_after(wb, runs, True),
        "set, new number format": per_call(lambda i: (wb.set(0, "B1", str(-i)), wb.set_number_format(0, "I1", f'0.0"w{i}"')), runs),
        "format after a batch": after_a_batch(wb, min(runs, batch_runs), batch_steps),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("--declared", default="0,1200,60000", help="declared custom formats, comma-separated")
    ap.add_argument("--grown", default="", help="codes added by edit batches, comma-separated")
    ap.add_argument("--cells", type=int, default=0, help="numbers in column A beside the formats")
    ap.add_argument("--kinds", default="plain,collaborative")
    ap.add_argument("--batch-runs", type=int, default=8, help="runs of a format after a batch (each batch binds the whole workbook)")
    ap.add_argument("--batch-steps", type=int, default=2,
                    help="format steps of the batch before a format after a batch (one is placed in place)")
    args = ap.parse_args()
    ints = lambda text: [int(x) for x in text.split(",") if x]  # noqa: E731
    rows = {}
    first = {}
    cells = f", {args.cells} cells" if args.cells else ""
    for collaborative in [k == "collaborative" for k in args.kinds.split(",")]:
        opened = (lambda b: qx.Workbook.open_collaborative(b, client_id=5)) if collaborative else qx.Workbook.open
        kind = "collaborative, " if collaborative else ""
        for n in ints(args.declared):
            rows[f"{kind}{n} declared{cells}"] = measure(opened(declaring(n, args.cells)), args.runs, args.batch_runs,
                                                         args.batch_steps)
        grown = opened(declaring(0, args.cells))
        for k in range(1200):
            grown.set_number_format(0, f"C{k + 1}", f'0.{"0" * (k % 30)}"g{k}"')
        rows[f"{kind}1200 set_number_format{cells}"] = measure(grown, args.runs, args.batch_runs, args.batch_steps)
        for n in ints(args.grown):
            grown = opened(declaring(0, args.cells))
            grow_by_batches(grown, n)
            # Straight after the batches, which bound the whole document: nothing else in between.
            first[f"{kind}{n} by batches{cells}"] = per_call(
                lambda i: grown.set_number_format(0, "J1", f'0.0"b{i}"'), args.runs)
            rows[f"{kind}{n} by batches{cells}"] = measure(grown, args.runs, args.batch_runs, args.batch_steps)
    names = list(next(iter(rows.values())))
    width = max(len(label) for label in rows) + 2
    print(f"{'ms per call':{width}}" + "".join(f"{n:>24}" for n in names))
    for label, r in rows.items():
        print(f"{label:{width}}" + "".join(f"{r[n]:24.3f}" for n in names))
    if first:
        print(f"\n{'ms per call':{width}}{'new number format first':>24}")
        for label, ms in first.items():
            print(f"{label:{width}}{ms:24.3f}")


if __name__ == "__main__":
    main()
