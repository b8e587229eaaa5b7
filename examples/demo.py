"""Opens examples/example.xlsx, prints its sheets and a range of values and formulas, then
recalculates every formula and prints what changed, edits a cell, saves the workbook into a
temporary folder and reads the edit back, and renders the range to demo.png.

    PYTHONPATH=build/python .venv/bin/python examples/demo.py [WORKBOOK.xlsx]
"""

import pathlib
import sys
import tempfile

import _quorvane_xlsx as qx

COLUMNS = "ABCDEF"
ROWS = range(1, 8)


def show(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:,.2f}"
    return str(value)


def snapshot(wb, sheet):
    return {f"{c}{r}": wb.value(sheet, f"{c}{r}") for r in ROWS for c in COLUMNS}


def main():
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("example.xlsx")
    wb = qx.Workbook.open_path(path)
    print(f"{path.name}: {wb!r}, version {wb.version()}")
    for i, name in enumerate(wb.sheet_names):
        mark = " (active)" if i == wb.active_sheet else ""
        print(f"  sheet {i}: {name}{mark}")

    sheet = wb.sheet_names[0]
    print(f"\n{sheet}!A1:F7, merged {', '.join(wb.merged_ranges(sheet, 'A1:F7')) or 'none'}")
    widths = [20] + [11] * (len(COLUMNS) - 1)
    print("    " + "".join(f"{c:>{w}}" for c, w in zip(COLUMNS, widths)))
    for r in ROWS:
        texts = [show(wb.value(sheet, f"{c}{r}")) for c in COLUMNS]
        print(f"{r:>4}" + "".join(f"{t[:w - 1]:>{w}}" for t, w in zip(texts, widths)))
    print("\nformulas:")
    for r in ROWS:
        for c in COLUMNS:
            if (f := wb.formula(sheet, f"{c}{r}")) is not None:
                print(f"  {c}{r} = {f:<20} -> {show(wb.value(sheet, f'{c}{r}'))}")

    before = snapshot(wb, sheet)
    calc = wb.recalculate()
    after = snapshot(wb, sheet)
    print(f"\nrecalculate(): {calc!r}, version {wb.version()}")
    changed = [a for a in before if before[a] != after[a]]
    if changed:
        for a in changed:
            print(f"  {a}: {show(before[a])} -> {show(after[a])}")
    else:
        print("  no value changed: the values cached in the file are current")

    mutation = wb.set(sheet, "A1", "Edited by the demo")
    print(f"\nset({sheet!r}, 'A1', ...): {mutation!r}")
    with tempfile.TemporaryDirectory() as folder:
        saved = pathlib.Path(folder) / path.name
        wb.save_path(saved)
        again = qx.Workbook.open_path(saved)
        print(f"save_path(): {saved.stat().st_size:,} bytes; reopened, A1 = {again.value(sheet, 'A1')!r}")

    png = wb.render_png(sheet, range="A1:F7")
    png.write("demo.png")
    print(f"\nrender_png(range='A1:F7'): {png!r}, written to demo.png")


if __name__ == "__main__":
    main()
