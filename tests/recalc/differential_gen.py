"""Seeded workbooks of generated formulas for the LibreOffice differential.

The workbooks are written by openpyxl (differential_book.py lays them out), so they carry formulas
and no cached values. Bump GENERATOR_VERSION whenever the output for a seed changes: converted
files are cached under it.
"""

import differential_book

GENERATOR_VERSION = 1

DATA_ROWS = 12
DATA_COLS = "ABCDEF"
TEXTS = ["abc", "ABC", "x", "Zeta", "2", "3.5", "-1", "a b"]
NAMES = {
    "nCell": "Data!$B$2",
    "nRange": "Data!$A$1:$B$4",
    "nConst": "3",
    "nExpr": "Data!$A$1*2+1",
    "nCol": "Data!$C$1:$C$6",
}


def _data_value(rng):
    kind = rng.random()
    if kind < 0.45:
        return rng.randint(-5, 20)
    if kind < 0.65:
        return round(rng.uniform(-10, 10), rng.choice([1, 2, 3]))
    if kind < 0.82:
        return rng.choice(TEXTS)
    return None


def _data(rng, ws):
    for row in range(1, DATA_ROWS + 1):
        for col in DATA_COLS:
            value = _data_value(rng)
            if value is not None:
                ws[f"{col}{row}"] = value


class Formulas:
    """Random formula texts over the Data sheet, the names and the functions under test."""

    def __init__(self, rng):
        self.rng = rng

    def cell(self, sheet=True):
        r = self.rng
        ref = f"{r.choice(DATA_COLS)}{r.randint(1, DATA_ROWS)}"
        if r.random() < 0.2:
            ref = "$" + ref
        return f"Data!{ref}" if sheet else ref

    def area(self, rows=None, cols=None):
        r = self.rng
        rows = rows or r.randint(1, 5)
        cols = cols or r.randint(1, 3)
        top = r.randint(1, DATA_ROWS - rows + 1)
        left = r.randint(0, len(DATA_COLS) - cols)
        return (f"Data!{DATA_COLS[left]}{top}:{DATA_COLS[left + cols - 1]}{top + rows - 1}", rows, cols)

    def number(self):
        r = self.rng
        return r.choice([str(r.randint(0, 9)), str(r.randint(10, 99)), f"{r.randint(0, 9)}.{r.randint(1, 9)}", "0", "1E3"])

    def atom(self):
        r = self.rng
        k = r.random()
        if k < 0.35:
            return self.cell()
        if k < 0.6:
            return self.number()
        if k < 0.75:
            return '"' + r.choice(TEXTS) + '"'
        if k < 0.9:
            return r.choice(["nCell", "nConst", "nExpr"])
        return self.call(1)

    def formula(self):
        """A cell's formula: a comparison only at the top, so that no boolean meets another operator."""
        if self.rng.random() < 0.25:
            op = self.rng.choice(["=", "<>", "<", "<=", ">", ">="])
            return f"{self.expr(1)}{op}{self.expr(1)}"
        return self.expr()

    def expr(self, depth=0):
        r = self.rng
        if depth >= 3 or r.random() < 0.3:
            return self.atom()
        k = r.random()
        if k < 0.55:
            op = r.choice(["+", "-", "*", "/", "^", "&"])
            return f"{self.expr(depth + 1)}{op}{self.expr(depth + 1)}"
        if k < 0.65:
            return f"-{self.expr(depth + 1)}"
        if k < 0.7:
            return f"{self.atom()}%"
        if k < 0.8:
            return f"({self.expr(depth + 1)})"
        return self.call(depth + 1)

    def call(self, depth):
        r = self.rng
        k = r.randrange(14)
        if k == 0:
            args = [self.area()[0] if r.random() < 0.6 else self.expr(depth + 1) for _ in range(r.randint(1, 3))]
            return f"SUM({','.join(args)})"
        if k == 1:
            args = [self.area()[0] if r.random() < 0.6 else self.expr(depth + 1) for _ in range(r.randint(1, 3))]
            return f"PRODUCT({','.join(args)})"
        if k == 2:
            args = [self.area()[0] if r.random() < 0.7 else self.number() for _ in range(r.randint(1, 2))]
            return f"SUMSQ({','.join(args)})"
        if k == 3:
            a, rows, cols = self.area()
            b = self.area(rows, cols)[0]
            return f"SUMPRODUCT({a},{b})"
        if k == 4:
            q = r.randint(1, 3)
            a = self.area(r.randint(1, 3), q)[0]
            b = self.area(q, r.randint(1, 2))[0]
            return f"MMULT({a},{b})"
        if k == 5:
            coeffs = self.area(r.randint(1, 4), 1)[0]
            return f"SERIESSUM({self.number()},{r.randint(0, 2)},{r.randint(1, 2)},{coeffs})"
        if k == 6:
            a, rows, cols = self.area(r.randint(2, 5), r.randint(2, 3))
            return f"INDEX({a},{r.randint(1, rows)},{r.randint(1, cols)})"
        if k == 7:
            a, rows, cols = self.area(r.randint(2, 5), r.randint(2, 3))
            return f"SUM(INDEX({a},{r.randint(0, rows)},{r.randint(0, cols)}))"
        if k == 8:
            return (f"SUM(OFFSET(Data!A1,{r.randint(0, 6)},{r.randint(0, 3)},"
                    f"{r.randint(1, 4)},{r.randint(1, 2)}))")
        if k == 9:
            return f"OFFSET({self.cell()},{r.randint(0, 3)},{r.randint(0, 2)})"
        if k == 10:
            return f'INDIRECT("{self.cell()}")'
        if k == 11:
            return f'SUM(INDIRECT("{self.area()[0]}"))'
        if k == 12:
            return r.choice(["SUM(nRange)", "SUM(nCol)", "SUMSQ(nRange)", "PRODUCT(nCol)", "nCell*2", "SUM(Data!C:C)",
                             "SUM(Data!A1:INDEX(Data!B1:B10,4))", "SUM(Data!A1:Data!B2:Data!C3)", "SUM(Data!2:2)"])
        return f"SUM({self.cell()}:{self.cell(sheet=False)})"


def array_formula(rng, f):
    """An array formula over a block, and the block's size."""
    k = rng.randrange(5)
    if k == 0:
        a, rows, cols = f.area(rng.randint(2, 4), rng.randint(1, 2))
        b = f.area(rows, cols)[0]
        return f"{a}*{b}", rows, cols
    if k == 1:
        q = rng.randint(1, 3)
        a, rows, _ = f.area(rng.randint(2, 3), q)
        b, _, cols = f.area(q, rng.randint(1, 3))
        return f"MMULT({a},{b})", rows, cols
    if k == 2:
        a, rows, cols = f.area(rng.randint(2, 4), rng.randint(1, 3))
        return f"{a}+{f.number()}", rows, cols
    if k == 3:
        return "{1,2;3,4}*" + f.cell(), 2, 2
    a, rows, cols = f.area(rng.randint(2, 4), 1)
    b = f.area(rows, cols)[0]
    return f"SUM({a}*{b})", 1, 1


def build_workbook(seed, path, formulas=200, arrays=12):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell, array
    formulas as "{text}" at every cell of their block."""
    return differential_book.build_workbook(seed, path, _data, Formulas, formulas, array_formula, arrays, NAMES)
