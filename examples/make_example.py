"""Writes examples/example.xlsx: a small workbook to open from Python.

Three sheets: "Summary" (a merged title, regional figures, SUM and PRODUCT formulas with their
cached results, one of them through the defined name Rate), "Inputs" (the rate behind the name)
and "Notes" (texts, a boolean). The file's metadata is fixed, so every run writes the same bytes.

    .venv/bin/python examples/make_example.py [OUTPUT.xlsx]
"""

import datetime
import math
import pathlib
import sys

import xlsxwriter

RATE = 1.05
REGIONS = [
    ("North", 120.5, 98.25, 143.0),
    ("South", 87.0, 110.75, 95.5),
    ("East", 64.25, 71.0, 80.125),
    ("West", 150.0, 132.5, 161.25),
]


def write(path):
    wb = xlsxwriter.Workbook(str(path))
    wb.set_properties({"created": datetime.datetime(2024, 1, 1), "author": "quorvane example"})
    bold = wb.add_format({"bold": True})
    money = wb.add_format({"num_format": "#,##0.00"})

    summary = wb.add_worksheet("Summary")
    inputs = wb.add_worksheet("Inputs")
    notes = wb.add_worksheet("Notes")

    summary.merge_range("A1:F1", "Quarterly summary", bold)
    for col, head in enumerate(["Region", "Q1", "Q2", "Q3", "Total", "Forecast"]):
        summary.write_string(1, col, head, bold)
    grand = 0.0
    for i, (name, *quarters) in enumerate(REGIONS):
        r = i + 3  # 1-based row of this region
        summary.write_string(r - 1, 0, name)
        for q, v in enumerate(quarters):
            summary.write_number(r - 1, 1 + q, v, money)
        total = math.fsum(quarters)
        grand += total
        summary.write_formula(r - 1, 4, f"=SUM(B{r}:D{r})", money, total)
        summary.write_formula(r - 1, 5, f"=PRODUCT(E{r},Rate)", money, total * RATE)
    last = len(REGIONS) + 2
    summary.write_string(last, 0, "All regions", bold)
    summary.write_formula(last, 4, f"=SUM(E3:E{last})", money, grand)
    summary.write_formula(last, 5, f"=PRODUCT(E{last + 1},Rate)", money, grand * RATE)
    summary.set_column("A:A", 14)
    summary.set_column("B:F", 11)

    inputs.write_string(0, 0, "Growth rate")
    inputs.write_number(0, 1, RATE)
    inputs.write_string(1, 0, "Reviewed")
    inputs.write_boolean(1, 1, True)
    wb.define_name("Rate", "=Inputs!$B$1")

    notes.write_string(0, 0, "Figures in thousands.")
    notes.write_string(1, 0, "Forecast = Total × Rate")
    notes.write_string(2, 0, "Zürich office reports with West.")

    wb.close()


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("example.xlsx")
    write(out)
