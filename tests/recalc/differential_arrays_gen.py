"""Seeded workbooks of the dynamic-array functions for the LibreOffice differential (see
differential_gen.py for the shape of a builder).

LibreOffice 7.4 knows, of these functions, only TRANSPOSE and the row and column number forms, as
array formulas; the others (SEQUENCE, SORT, FILTER, UNIQUE, the stacks, the lambdas, ...) it
answers with #NAME?, so they are left to the calculated corpus and the unit tests.
"""

import random

import differential_book

GENERATOR_VERSION = 1

ROWS = 12
COLS = "ABCDEF"
TEXTS = ["abc", "x", "2", "Zeta"]


def _data(rng, ws):
    for row in range(1, ROWS + 1):
        for col in COLS:
            k = rng.random()
            if k < 0.6:
                ws[f"{col}{row}"] = rng.randint(-5, 20)
            elif k < 0.75:
                ws[f"{col}{row}"] = round(rng.uniform(-10, 10), 2)
            elif k < 0.9:
                ws[f"{col}{row}"] = rng.choice(TEXTS)


def _area(rng):
    rows, cols = rng.randint(1, 4), rng.randint(1, 3)
    top, left = rng.randint(1, ROWS - rows + 1), rng.randint(0, len(COLS) - cols)
    return f"Data!{COLS[left]}{top}:{COLS[left + cols - 1]}{top + rows - 1}", rows, cols


def array_formula(rng):
    """An array formula, and the size of the block it fills."""
    a, rows, cols = _area(rng)
    k = rng.randrange(7)
    if k == 0:
        return f"TRANSPOSE({a})", cols, rows
    if k == 1:
        return f"TRANSPOSE({a})*2+1", cols, rows
    if k == 2:
        return f"ROW({a})", rows, 1
    if k == 3:
        return f"COLUMN({a})", 1, cols
    if k == 4:
        return f"ROW({a})*100+COLUMN({a})", rows, cols
    if k == 5:
        return f"ROWS(TRANSPOSE({a}))*10+COLUMNS(TRANSPOSE({a}))", 1, 1
    return f"SUM(TRANSPOSE({a})*TRANSPOSE(ROW({a})))", 1, 1


def build_workbook(seed, path, arrays=40):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell."""
    rng = random.Random(seed)
    wb = differential_book.data_workbook(rng, _data)
    texts = ["ROWS(Data!A1:C5)", "COLUMNS(Data!B2:F2)", "ROW(Data!C7)", "COLUMN(Data!E1)"]
    written = differential_book.write_calc(wb, texts, [array_formula(rng) for _ in range(arrays)],
                                           texts_at="H", arrays_at="A")
    wb.save(path)
    return written
