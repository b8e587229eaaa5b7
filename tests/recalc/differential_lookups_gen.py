"""Seeded workbooks of the lookup and reference functions for the LibreOffice differential (see
differential_gen.py for the shape of a builder). LibreOffice 7.4 has no XLOOKUP or XMATCH, so the
corpus and the unit tests cover those.

The Data sheet holds in A ascending whole numbers, in B words in mixed letter case, in C numbers,
in D numbers mixed with words and blanks, in E ascending words and in F descending numbers; the
approximate searches look only at the sorted columns, whose order they assume.
"""

import differential_book

GENERATOR_VERSION = 1

ROWS = 20
WORDS = ["apple", "Banana", "cherry", "date", "Elder", "fig", "grape", "Honeydew", "kiwi", "lemon", "Mango",
         "nectarine", "olive", "papaya", "Quince", "raisin", "sloe", "tamarind", "ugli", "vanilla"]
PATTERNS = ["b*", "?pple", "*an*", "*O*", "g?ape", "~*", "*e", "x*"]
SHEETS = ["Data", "My Sheet", "Q1_2024", "2024"]


def _data(rng, ws):
    a, f = 0, 200
    words = rng.sample(WORDS, ROWS)
    for row in range(1, ROWS + 1):
        a += rng.randint(1, 4)
        f -= rng.randint(1, 9)
        ws[f"A{row}"] = a
        ws[f"B{row}"] = words[row - 1]
        ws[f"C{row}"] = round(rng.uniform(-50, 50), rng.choice([0, 1, 2]))
        k = rng.random()
        if k < 0.6:
            ws[f"D{row}"] = rng.randint(-5, 30)
        elif k < 0.85:
            ws[f"D{row}"] = rng.choice(WORDS)
        ws[f"E{row}"] = sorted(w.lower() for w in WORDS)[row - 1]
        ws[f"F{row}"] = f


class Formulas:
    def __init__(self, rng):
        self.rng = rng

    def number(self):
        r = self.rng
        return str(r.choice([r.randint(-2, 70), r.randint(0, 60) + 0.5]))

    def word(self):
        r = self.rng
        w = r.choice(WORDS + PATTERNS)
        return '"' + (w.upper() if r.random() < 0.3 else w) + '"'

    def formula(self):
        r = self.rng
        k = r.randrange(14)
        if k == 0:
            return f"MATCH({self.number()},Data!A1:A{ROWS}{r.choice(['', ',0', ',1', ',TRUE'])})"
        if k == 1:
            return f"MATCH({self.word()},{r.choice(['Data!B1:B20', 'Data!D1:D20', 'Data!E1:E20'])},0)"
        if k == 2:
            return f"MATCH({r.randint(0, 210)},Data!F1:F{ROWS},-1)"
        if k == 3:
            return f"VLOOKUP({self.number()},Data!A1:D{ROWS},{r.randint(1, 5)}{r.choice(['', ',TRUE', ',FALSE', ',0'])})"
        if k == 4:
            return f"VLOOKUP({self.word()},Data!B1:D{ROWS},{r.randint(1, 3)},FALSE)"
        if k == 5:
            return f"HLOOKUP({self.word()},Data!B1:F{r.randint(2, 6)},{r.randint(1, 7)},FALSE)"
        if k == 6:
            if r.random() < 0.5:
                return f"LOOKUP({self.number()},Data!A1:A{ROWS},Data!C1:C{ROWS})"
            return f"LOOKUP({self.word()},Data!E1:E{ROWS})"
        if k == 7:
            return f"INDEX(Data!A1:C{ROWS},MATCH({self.number()},Data!A1:A{ROWS}),{r.randint(1, 3)})"
        if k == 8:
            return f"CHOOSE({r.choice(['1', '2', '3', '2.7', '0', '4'])},{self.number()},{self.word()},Data!C{r.randint(1, ROWS)})"
        if k == 9:
            f = r.choice(["ROW", "COLUMN", "ROWS", "COLUMNS"])
            top, left = r.randint(1, ROWS), r.randrange(6)
            bottom, right = r.randint(top, ROWS), r.randint(left, 5)
            return f"{f}(Data!{'ABCDEF'[left]}{top}:{'ABCDEF'[right]}{bottom})"
        if k == 10:
            args = [str(r.randint(1, 30)), str(r.randint(1, 30)), str(r.randint(1, 4))]
            if r.random() < 0.6:
                args.append(r.choice(["TRUE", "FALSE"]))
                if r.random() < 0.5:
                    args.append('"' + r.choice(SHEETS) + '"')
            return f"ADDRESS({','.join(args)})"
        if k == 11:
            return f"INDEX(Data!A1:A{ROWS},{r.choice(['0.4', '-1', '1', '5', '20', '21', '2.9'])})"
        if k == 12:
            h, w = r.choice(["1", "2", "3.5", "0.9"]), r.choice(["1", "2", "1.2", "0.6"])
            return f"SUM(OFFSET(Data!A1,{r.randint(0, 10)},{r.randint(0, 3)},{h},{w}))"
        return f'HYPERLINK("https://example.com/{r.randint(1, 9)}",{self.word() if r.random() < 0.5 else self.number()})'


def array_formula(rng, f):
    """An array formula and its block's size."""
    k = rng.randrange(3)
    if k == 0:
        return f"INDEX(Data!A1:C{ROWS},0,{rng.randint(1, 3)})", ROWS, 1
    if k == 1:
        return f"INDEX(Data!A1:C{ROWS},{rng.randint(1, ROWS)},0)", 1, 3
    values = ";".join(f.number() for _ in range(3))
    return f"MATCH({{{values}}},Data!A1:A{ROWS},{rng.choice(['0', '1'])})", 3, 1


def build_workbook(seed, path, formulas=150, arrays=8):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell."""
    return differential_book.build_workbook(seed, path, _data, Formulas, formulas, array_formula, arrays)
