"""Seeded workbooks of the statistics, finance, conversion and least-squares functions for the
LibreOffice differential (see differential_gen.py for the shape of a builder).

The Data sheet holds columns A to C of numbers only (regressions and paired statistics), D of
numbers mixed with texts and blanks, E of positive numbers and F of small integers with repeats.
"""

import differential_book

GENERATOR_VERSION = 1

ROWS = 20
TEXTS = ["abc", "2", "x y"]
UNITS = {
    "distance": ["m", "km", "cm", "mm", "mi", "in", "ft", "yd", "Nmi", "ang", "Pica"],
    "mass": ["g", "kg", "mg", "lbm", "ozm", "u"],
    "time": ["s", "sec", "ms", "min", "mn", "hr", "day", "d", "yr"],
    "volume": ["l", "L", "lt", "ml", "tsp", "tbs", "oz", "cup", "pt", "us_pt", "qt", "gal"],
    "temperature": ["C", "cel", "F", "fah", "K", "kel"],
}


def _data(rng, ws):
    for row in range(1, ROWS + 1):
        for col in "ABC":
            ws[f"{col}{row}"] = round(rng.uniform(-20, 20), rng.choice([1, 2, 3]))
        k = rng.random()
        if k < 0.7:
            ws[f"D{row}"] = rng.randint(-9, 30)
        elif k < 0.85:
            ws[f"D{row}"] = rng.choice(TEXTS)
        ws[f"E{row}"] = round(rng.uniform(0.5, 50), 2)
        ws[f"F{row}"] = rng.randint(1, 6)


def _name(f):
    # Names added after the first file format are stored behind "_xlfn.".
    return "_xlfn." + f if "." in f else f


class Formulas:
    def __init__(self, rng):
        self.rng = rng

    def column(self, cols="ABCDEF", least=1):
        r = self.rng
        col = r.choice(cols)
        top = r.randint(1, ROWS - least + 1)
        bottom = r.randint(top + least - 1, ROWS)
        return f"Data!{col}{top}:{col}{bottom}", bottom - top + 1

    def paired_columns(self, least=2):
        r = self.rng
        a, b = r.sample("ABCDE", 2)
        n = r.randint(least, ROWS)
        top = r.randint(1, ROWS - n + 1)
        return f"Data!{a}{top}:{a}{top + n - 1}", f"Data!{b}{top}:{b}{top + n - 1}", n

    def formula(self):
        r = self.rng
        k = r.randrange(10)
        if k == 0:
            f = r.choice(["VAR", "VARP", "STDEV", "STDEVP", "STDEVA", "DEVSQ", "AVEDEV", "KURT", "SKEW",
                          "VAR.S", "VAR.P", "STDEV.S", "STDEV.P"])
            args = [self.column()[0] for _ in range(r.randint(1, 2))]
            if r.random() < 0.3:
                args.append(str(r.randint(-5, 9)))
            return f"{_name(f)}({','.join(args)})"
        if k == 1:
            f = r.choice(["GEOMEAN", "HARMEAN"])
            return f"{f}({self.column('E')[0]}{',' + str(r.randint(1, 9)) if r.random() < 0.3 else ''})"
        if k == 2:
            f = r.choice(["LARGE", "SMALL"])
            area, n = self.column()
            return f"{f}({area},{r.randint(0, n + 1)})"
        if k == 3:
            f = r.choice(["PERCENTILE", "QUARTILE", "PERCENTILE.INC", "QUARTILE.INC"])
            p = r.choice(["0", "1", "0.25", "0.5", "0.9", "0.33", "2", "3", "1.5"])
            return f"{_name(f)}({self.column()[0]},{p})"
        if k == 4:
            return f"{_name(r.choice(['MODE', 'MODE.SNGL']))}({self.column('F')[0]})"
        if k == 5:
            area, _ = self.column("F")
            return f"RANK({r.randint(1, 6)},{area}{r.choice(['', ',0', ',1'])})"
        if k == 6:
            return f"TRIMMEAN({self.column()[0]},{r.choice(['0', '0.1', '0.25', '0.5', '0.9'])})"
        if k == 7:
            f = r.choice(["COVAR", "COVARIANCE.P", "COVARIANCE.S", "CORREL", "SLOPE", "INTERCEPT"])
            a, b, _ = self.paired_columns()
            return f"{_name(f)}({a},{b})"
        if k == 8:
            x = round(r.uniform(-4, 4), 2)
            return f"NORMDIST({x},{round(r.uniform(-1, 1), 1)},{r.choice(['0.5', '1', '2.5'])},{r.choice(['TRUE', 'FALSE'])})"
        return self.money() if r.random() < 0.6 else self.convert()

    def money(self):
        r = self.rng
        rate = r.choice(["0", "0.05", "0.01", "-0.02", "0.1/12"])
        n = r.choice(["10", "12", "36", "0.5"])
        type_ = r.choice(["", ",0", ",1"])
        k = r.randrange(5)
        if k == 0:
            return f"FV({rate},{n},{r.randint(-500, -10)},{r.randint(-1000, 1000)}{type_})"
        if k == 1:
            return f"PV({rate},{n},{r.randint(-500, -10)},{r.randint(-1000, 1000)}{type_})"
        if k == 2:
            return f"PMT({rate},{n},{r.randint(1000, 50000)},{r.randint(-1000, 0)}{type_})"
        if k == 3:
            return f"NPER({rate},{r.randint(-500, -50)},{r.randint(1000, 5000)},0{type_})"
        return f"NPV({r.choice(['0.05', '0.1', '-0.03'])},{self.column('ABCD')[0]})"

    def convert(self):
        r = self.rng
        kind = r.choice(list(UNITS))
        return f'CONVERT({round(r.uniform(-100, 100), 2)},"{r.choice(UNITS[kind])}","{r.choice(UNITS[kind])}")'


def array_formula(rng, f):
    """An array formula and its block's size."""
    k = rng.randrange(4)
    if k == 0:
        n = rng.randint(4, ROWS)
        top = rng.randint(1, ROWS - n + 1)
        xs = rng.choice(["B", "B:C"])
        x = f"Data!{xs[0]}{top}:{xs[-1]}{top + n - 1}"
        cols = 2 if xs == "B" else 3
        stats = rng.random() < 0.6
        return f"LINEST(Data!A{top}:A{top + n - 1},{x},TRUE,{'TRUE' if stats else 'FALSE'})", 5 if stats else 1, cols
    if k == 1:
        n = rng.randint(4, ROWS)
        top = rng.randint(1, ROWS - n + 1)
        return f"TREND(Data!A{top}:A{top + n - 1},Data!B{top}:B{top + n - 1})", n, 1
    if k == 2:
        n = rng.randint(4, ROWS)
        top = rng.randint(1, ROWS - n + 1)
        return f"TREND(Data!A{top}:A{top + n - 1},Data!B{top}:C{top + n - 1},Data!B1:C3)", 3, 1
    bins = rng.randint(1, 4)
    return f"FREQUENCY({f.column('ABCDF')[0]},Data!F1:F{bins})", bins + 1, 1


def build_workbook(seed, path, formulas=150, arrays=10):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell."""
    return differential_book.build_workbook(seed, path, _data, Formulas, formulas, array_formula, arrays)
