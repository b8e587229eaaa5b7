"""Writes the 1,000,000-cell workbook that opening is measured on.

100,000 rows by 10 columns, one sheet: A-D numbers, E-H texts (shared strings, some repeated,
some unique), I the formula =SUM(A{r}:D{r})*2 with its cached value, J a number. The content
depends only on the row number, and the file's metadata is fixed, so every run writes the same
bytes.

    .venv/bin/python bench/open/make_million.py /tmp/million.xlsx [rows]
"""

import datetime
import sys

import xlsxwriter

CATEGORIES = ["north", "south", "east", "west", "centre", "harbour", "airport", "depot"]


def row_values(r):
    """The ten values of 1-based row r; the formula cell holds its cached result."""
    a = float(r)
    b = r * 0.5
    c = (r * 37 % 1000) / 10
    d = -(r % 97) * 1.25
    total = (a + b + c + d) * 2
    return [
        a,
        b,
        c,
        d,
        CATEGORIES[r % len(CATEGORIES)],
        f"item {r % 1000}",
        f"customer {r}",
        f"batch {(r * 7919) % 10007}",
        ("=SUM(A{0}:D{0})*2".format(r), total),
        r * 1.25,
    ]


def write_row(ws, r):
    """Row `r` (from 1) into an xlsxwriter worksheet."""
    for c, v in enumerate(row_values(r)):
        if isinstance(v, tuple):
            ws.write_formula(r - 1, c, v[0], None, v[1])
        elif isinstance(v, str):
            ws.write_string(r - 1, c, v)
        else:
            ws.write_number(r - 1, c, v)


def write(path, rows=100_000, notes=False):
    """`notes` adds a second sheet "Notes" of 50 rows: A the row number, B =Data!I{r}+A{r}."""
    wb = xlsxwriter.Workbook(path)
    wb.set_properties({"created": datetime.datetime(2024, 1, 1), "author": "quorvane bench"})
    ws = wb.add_worksheet("Data")
    for r in range(1, rows + 1):
        write_row(ws, r)
    if notes:
        ns = wb.add_worksheet("Notes")
        for r in range(1, 51):
            ns.write_number(r - 1, 0, r)
            ns.write_formula(r - 1, 1, f"=Data!I{r}+A{r}", None, row_values(r)[8][1] + r if r <= rows else r)
    wb.close()


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_million.py OUTPUT.xlsx [ROWS]")
    write(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 100_000)
