"""Per-edit cost against the size of the stylesheet: a cell write, a new number format, a style
patch, two cells as one step, an undo, a new number format undone and redone, and that undo and
that redo timed alone, on a one-sheet workbook whose styles.xml declares 0, 1,200 or 60,000
custom number formats, each with a cell format of its own, and on the workbook that 1,200
`set_number_format` calls with distinct codes have grown; each opened plainly and
collaboratively. Median of --runs calls each, after one untimed call (the first edit of a
workbook builds its lookup tables).

    PYTHONPATH=build/python .venv/bin/python bench/edit/stylesheet_bench.py [--runs 40]
"""

import argparse
import pathlib
import re
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

import _quorvane_xlsx as qx  # noqa: E402
from xlsx_fixture import build, with_part  # noqa: E402


def declaring(n):
    data = build(lambda wb: wb.add_worksheet("Data").write("A1", 1))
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


def measure(wb, runs):
    return {
        "set": per_call(lambda i: wb.set(0, "B1", str(i)), runs),
        "new number format": per_call(lambda i: wb.set_number_format(0, "D1", f'0.0"v{i}"'), runs),
        "style patch": per_call(lambda i: wb.set_style(0, "E1", font_size=8 + i % 50), runs),
        "set_many of two": per_call(lambda i: wb.set_many(0, [("F1", str(i)), ("F2", "x")]), runs),
        "undo": per_call(lambda i: wb.undo(), runs),
        "format, undo, redo": per_call(lambda i: (wb.set_number_format(0, "G1", f'0.0"r{i}"'), wb.undo(), wb.redo()), runs),
        "undo of a format": step_after(wb, runs, False),
        "redo of a format": step_after(wb, runs, True),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=40)
    args = ap.parse_args()
    rows = {}
    for collaborative in (False, True):
        opened = (lambda b: qx.Workbook.open_collaborative(b, client_id=5)) if collaborative else qx.Workbook.open
        kind = "collaborative, " if collaborative else ""
        for n in (0, 1200, 60000):
            rows[f"{kind}{n} declared"] = measure(opened(declaring(n)), args.runs)
        grown = opened(declaring(0))
        for k in range(1200):
            grown.set_number_format(0, f"C{k + 1}", f'0.{"0" * (k % 30)}"g{k}"')
        rows[f"{kind}1200 set_number_format"] = measure(grown, args.runs)
    names = list(next(iter(rows.values())))
    print(f"{'ms per call':38}" + "".join(f"{n:>20}" for n in names))
    for label, r in rows.items():
        print(f"{label:38}" + "".join(f"{r[n]:20.3f}" for n in names))


if __name__ == "__main__":
    main()
