"""Seeded workbooks of the logical, information, math, rounding, counting and conditional functions,
SUBTOTAL and AGGREGATE for the LibreOffice differential (see differential_gen.py for the shape of a
builder).

The Data sheet holds columns A and B of numbers, C of numbers mixed with texts and blanks, D of
words in mixed letter case (criteria and wildcards), E of small integers with repeats and F of
numbers with blanks.
"""

import differential_book

GENERATOR_VERSION = 1

ROWS = 16
WORDS = ["apple", "Apple", "APPLE", "pear", "peach", "plum", "apricot", "a b", "banana", "Pear"]
TEXTS = ["abc", "2", "x", "1.5"]


def _data(rng, ws):
    for row in range(1, ROWS + 1):
        ws[f"A{row}"] = round(rng.uniform(-20, 20), rng.choice([0, 1, 2]))
        ws[f"B{row}"] = rng.randint(-9, 30)
        k = rng.random()
        if k < 0.6:
            ws[f"C{row}"] = round(rng.uniform(-5, 5), 1)
        elif k < 0.8:
            ws[f"C{row}"] = rng.choice(TEXTS)
        ws[f"D{row}"] = rng.choice(WORDS)
        ws[f"E{row}"] = rng.randint(1, 6)
        if rng.random() < 0.7:
            ws[f"F{row}"] = rng.randint(-3, 12)


class Formulas:
    def __init__(self, rng):
        self.rng = rng

    def column(self, cols="ABCDEF", rows=None):
        r = self.rng
        col = r.choice(cols)
        rows = rows or r.randint(1, ROWS)
        top = r.randint(1, ROWS - rows + 1)
        return f"Data!{col}{top}:{col}{top + rows - 1}", rows, top

    def cell(self, cols="ABCEF"):
        return f"Data!{self.rng.choice(cols)}{self.rng.randint(1, ROWS)}"

    def number(self):
        r = self.rng
        return r.choice([str(r.randint(-9, 20)), f"{r.randint(-9, 9)}.{r.randint(1, 99)}", "0", "0.5", "-2.5"])

    def operand(self):
        return self.cell() if self.rng.random() < 0.5 else self.number()

    def criterion(self):
        r = self.rng
        k = r.randrange(5)
        if k == 0:
            return str(r.randint(-5, 15))
        if k == 1:
            return f'"{r.choice([">", ">=", "<", "<=", "<>", "="])}{r.randint(-5, 15)}"'
        if k == 2:
            return f'"{r.choice(["", "<>", ">", "<"])}{r.choice(WORDS)}"'
        if k == 3:
            return f'"{r.choice(["a*", "*e", "p?ar", "*an*", "a?p*", "~*", "?"])}"'
        return self.cell("ABE")

    def formula(self):
        r = self.rng
        k = r.randrange(12)
        if k == 0:
            f = r.choice(["ABS", "SIGN", "SQRT", "EXP", "LN", "LOG10", "SIN", "COS", "TAN", "ATAN", "SINH",
                          "COSH", "TANH", "DEGREES", "RADIANS", "INT", "ASIN", "ACOS"])
            return f"{f}({self.operand()})"
        if k == 1:
            f = r.choice(["POWER", "MOD", "QUOTIENT", "ATAN2", "LOG", "ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC"])
            return f"{f}({self.operand()},{r.choice([self.operand(), str(r.randint(-2, 3))])})"
        if k == 2:
            f = r.choice(["MROUND", "CEILING", "FLOOR"])
            return f"{f}({self.operand()},{r.choice(['1', '2', '0.5', '-1', '-2', '3', '0.1'])})"
        if k == 3:
            f = r.choice(["COUNT", "COUNTA", "AVERAGE", "AVERAGEA", "MIN", "MAX", "MINA", "MAXA", "MEDIAN"])
            args = [self.column()[0] for _ in range(r.randint(1, 2))]
            if r.random() < 0.3:
                args.append(self.number())
            return f"{f}({','.join(args)})"
        if k == 4:
            return f"COUNTBLANK({self.column()[0]})"
        if k == 5:
            f = r.choice(["COUNTIF", "SUMIF", "AVERAGEIF"])
            area, rows, top = self.column("ABCDE")
            if f != "COUNTIF" and r.random() < 0.6:
                col = r.choice("ABF")
                return f"{f}({area},{self.criterion()},Data!{col}{top}:{col}{top + rows - 1})"
            return f"{f}({area},{self.criterion()})"
        if k == 6:
            f = r.choice(["SUMIFS", "COUNTIFS", "AVERAGEIFS", "MAXIFS", "MINIFS"])
            rows = r.randint(1, ROWS)
            top = r.randint(1, ROWS - rows + 1)
            pairs = [f"Data!{c}{top}:{c}{top + rows - 1},{self.criterion()}" for c in r.sample("ABCDE", r.randint(1, 2))]
            if f == "COUNTIFS":
                return f"COUNTIFS({','.join(pairs)})"
            col = r.choice("ABF")
            value = f"Data!{col}{top}:{col}{top + rows - 1}"
            name = f"_xlfn.{f}" if f in ("MAXIFS", "MINIFS") else f
            return f"{name}({value},{','.join(pairs)})"
        if k == 7:
            fn = r.choice(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "101", "109"])
            return f"SUBTOTAL({fn},{self.column()[0]})"
        if k == 8:
            fn = r.randint(1, 13)
            return f"_xlfn.AGGREGATE({fn},{r.choice([0, 4, 6])},{self.column()[0]})"
        if k == 9:
            f = r.choice(["ISBLANK", "ISNUMBER", "ISTEXT", "ISERROR", "ISERR", "ISNA", "ISEVEN", "ISODD", "N"])
            arg = r.choice([self.cell("CF"), f"1/{self.cell('F')}", self.number(), '"x"'])
            return f"{f}({arg})"
        if k == 10:
            f = r.choice(["AND", "OR", "_xlfn.XOR"])
            args = [r.choice([self.column("ABF")[0], f"{self.cell()}>{self.number()}", self.number()])
                    for _ in range(r.randint(1, 3))]
            return f"{f}({','.join(args)})"
        return self.branch()

    def branch(self):
        r = self.rng
        k = r.randrange(5)
        c = f"{self.cell()}{r.choice(['>', '<', '='])}{self.number()}"
        if k == 0:
            return f"IF({c},{self.operand()},{self.operand()})"
        if k == 1:
            return f"IFERROR({self.operand()}/{self.cell('F')},{self.number()})"
        if k == 2:
            return f"_xlfn.IFS({c},{self.operand()},{self.cell()}>0,{self.operand()},TRUE,{self.number()})"
        if k == 3:
            return f"_xlfn.SWITCH({self.cell('E')},1,\"one\",2,\"two\",3,{self.number()},\"many\")"
        return f"NOT({c})"


def array_formula(rng, f):
    """An array formula of the array forms and its block's size."""
    k = rng.randrange(4)
    area, rows, top = f.column("ABF", rng.randint(2, 6))
    col = rng.choice("ABF")
    other = f"Data!{col}{top}:{col}{top + rows - 1}"
    if k == 0:
        return f"IF({area}>{f.number()},{other},-1)", rows, 1
    if k == 1:
        return f"IFERROR({other}/{area},0)", rows, 1
    if k == 2:
        return f"SUM(IF({area}>0,{other}))", 1, 1
    return f"{rng.choice(['MAX', 'MIN', 'AVERAGE', 'COUNT'])}(IF({area}<>0,{other}/{area}))", 1, 1


def build_workbook(seed, path, formulas=180, arrays=10):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell."""
    return differential_book.build_workbook(seed, path, _data, Formulas, formulas, array_formula, arrays)
