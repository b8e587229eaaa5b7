"""Seeded workbooks of the text and date functions for the LibreOffice differential (see
differential_gen.py for the shape of a builder).

The Data sheet holds texts in column A (mixed letter case, accents, runs of spaces, separators),
small numbers in B, date serials with a time of day in C (from 1900-03-01 on, where both
programs count days alike), date texts in D and whole serials for holidays in E.
TEXTBEFORE, TEXTAFTER and TEXTSPLIT are left out: the LibreOffice here does not have them.
"""

import differential_book

GENERATOR_VERSION = 1

ROWS = 16
TEXTS = ["Hello World", "  a  b  ", "straße", "éTÉ été", "x-y-z", "1,234.5", "abcABCabc", "O'neil 2nd",
         "tab\there", "", "12", "a.b.c", "Zürich", "ÇA VA", "50%", "6:30 PM"]
DATE_TEXTS = ["2024-01-05", "5 Jan 2024", "1/5/2024", "March 3, 2021", "2000-02-29", "12-Dec-1999", "31.12.2020",
              "7/4/76"]
NUMBER_FORMATS = ["0.00", "0%", "#,##0", "0.0E+00", "@", "0 \"units\"", "General"]
FORMATS = NUMBER_FORMATS + ["yyyy-mm-dd", "dd/mm/yyyy", "mmm d, yyyy", "hh:mm", "[h]:mm:ss", "dddd"]


def _data(rng, ws):
    for row in range(1, ROWS + 1):
        ws[f"A{row}"] = TEXTS[(row - 1) % len(TEXTS)] if row <= len(TEXTS) else rng.choice(TEXTS)
        ws[f"B{row}"] = rng.choice([rng.randint(-3, 12), round(rng.uniform(-5, 40), 1)])
        ws[f"C{row}"] = round(rng.uniform(61, 80000), rng.choice([0, 3, 5]))
        ws[f"D{row}"] = rng.choice(DATE_TEXTS)
        ws[f"E{row}"] = rng.randint(45290, 45420)


def _name(f):
    # Names added after the first file format are stored behind "_xlfn.".
    return "_xlfn." + f if f in ("CONCAT", "TEXTJOIN", "NUMBERVALUE", "DAYS", "ISOWEEKNUM") else f


class Formulas:
    def __init__(self, rng):
        self.rng = rng

    def cell(self, col):
        return f"Data!{col}{self.rng.randint(1, ROWS)}"

    def text(self):
        r = self.rng
        return self.cell("A") if r.random() < 0.7 else '"' + r.choice(TEXTS).replace('"', '""') + '"'

    def small(self, lo=-1, hi=8):
        r = self.rng
        return str(r.randint(lo, hi)) if r.random() < 0.8 else self.cell("B")

    def date(self):
        r = self.rng
        k = r.random()
        if k < 0.6:
            return self.cell("C")
        if k < 0.8:
            return str(r.randint(61, 2958465))
        return self.cell("D")

    def formula(self):
        r = self.rng
        return self.text_call() if r.random() < 0.5 else self.date_call()

    def text_call(self):
        r = self.rng
        k = r.randrange(16)
        t = self.text()
        if k == 0:
            return f"{r.choice(['LEN', 'UPPER', 'LOWER', 'PROPER', 'TRIM', 'CLEAN', 'T'])}({t})"
        if k == 1:
            return f"{r.choice(['LEFT', 'RIGHT'])}({t}{',' + self.small() if r.random() < 0.8 else ''})"
        if k == 2:
            return f"MID({t},{self.small(0, 9)},{self.small()})"
        if k == 3:
            return f"CODE({self.cell('A')})" if r.random() < 0.3 else f"CHAR({r.choice([r.randint(32, 126), r.randint(160, 255), 0, 256])})"
        if k == 4:
            return f"EXACT({t},{self.text()})"
        if k == 5:
            return f"REPT({t},{self.small(-1, 4)})"
        if k == 6:
            return f'{r.choice(["FIND", "SEARCH"])}("{r.choice(["a", "b", "A", "é", "-", " ", ""])}",{t}{"," + self.small(0, 6) if r.random() < 0.4 else ""})'
        if k == 7:
            old = r.choice(["a", "b", "-", " ", "abc", ""])
            inst = "," + self.small(0, 3) if r.random() < 0.4 else ""
            return f'SUBSTITUTE({t},"{old}","{r.choice(["", "X", "--"])}"{inst})'
        if k == 8:
            return f'REPLACE({t},{self.small(0, 9)},{self.small(-1, 5)},"{r.choice(["", "X", "yz"])}")'
        if k == 9:
            return f"VALUE({r.choice([self.cell('A'), self.cell('B'), chr(34) + r.choice(['1.5', ' 12 ', '3%', '1 1/2', 'x', '']) + chr(34)])})"
        if k == 10:
            args = r.choice(['"1.234,5",",","."', '"1 234"', '"12%"', '"1,5",","', '"3;5",";"', self.cell("A")])
            return f"{_name('NUMBERVALUE')}({args})"
        if k == 11:
            # Date formats only for serials: a negative date shows as hashes here.
            value, formats = r.choice([(self.cell("B"), NUMBER_FORMATS), (self.cell("C"), FORMATS),
                                       (str(round(r.uniform(-2000, 2000), 3)), NUMBER_FORMATS)])
            return f'TEXT({value},"{r.choice(formats).replace(chr(34), chr(34) * 2)}")'
        if k == 12:
            args = [r.choice([self.text(), self.cell("B"), f"Data!A{r.randint(1, 4)}:A{r.randint(5, 8)}"]) for _ in range(r.randint(1, 3))]
            return f"{_name('CONCAT')}({','.join(args)})"
        if k == 13:
            return f"CONCATENATE({','.join(r.choice([self.text(), self.cell('B')]) for _ in range(r.randint(1, 3)))})"
        if k == 14:
            area = f"Data!A{r.randint(1, 6)}:B{r.randint(7, 12)}"
            return f'{_name("TEXTJOIN")}("{r.choice([",", "", " - "])}",{r.choice(["TRUE", "FALSE", "1", "0"])},{area},{self.text()})'
        return f"LEN({r.choice(['UPPER', 'LOWER', 'TRIM'])}({t}))&\"|\"&{self.text()}"

    def date_call(self):
        r = self.rng
        k = r.randrange(14)
        d = self.date()
        if k == 0:
            return f"DATE({r.randint(1900, 2100)},{r.randint(-14, 26)},{r.randint(-40, 70)})"
        if k == 1:
            return f"{r.choice(['YEAR', 'MONTH', 'DAY', 'HOUR', 'MINUTE', 'SECOND'])}({d})"
        if k == 2:
            return f"TIME({r.randint(0, 30)},{r.randint(0, 130)},{r.randint(0, 130)})"
        if k == 3:
            return f"WEEKDAY({d}{',' + str(r.choice([1, 2, 3, 11, 12, 13, 14, 15, 16, 17])) if r.random() < 0.7 else ''})"
        if k == 4:
            return f"WEEKNUM({d}{',' + str(r.choice([1, 2, 11, 12, 13, 14, 15, 16, 17, 21])) if r.random() < 0.7 else ''})"
        if k == 5:
            return f"{_name('ISOWEEKNUM')}({d})"
        if k == 6:
            return f"{r.choice(['EDATE', 'EOMONTH'])}({self.date()},{r.randint(-30, 30)})"
        if k == 7:
            return f"{_name('DAYS')}({self.date()},{self.date()})"
        if k == 8:
            a, b = sorted([r.randint(61, 80000), r.randint(61, 80000)])
            return f'DATEDIF({a},{b},"{r.choice(["Y", "M", "D", "YM", "YD"])}")'
        if k == 9:
            return f"DATEVALUE({self.cell('D')})" if r.random() < 0.7 else f'TIMEVALUE("{r.choice(["10:30", "6:00 PM", "23:59:59", "1:2:3 am"])}")'
        if k == 10:
            basis = r.choice(["", ",0", ",2", ",3", ",4"])
            return f"YEARFRAC({self.date()},{self.date()}{basis})"
        if k == 11:
            a, b = r.randint(45200, 45500), r.randint(45200, 45500)
            holidays = r.choice(["", ",Data!E1:E8"])
            return f"NETWORKDAYS({a},{b}{holidays})"
        if k == 12:
            a, b = r.randint(45200, 45500), r.randint(45200, 45500)
            weekend = r.choice(["1", "2", "7", "11", "17", '"0000011"', '"1000001"'])
            return f"{_name('NETWORKDAYS.INTL')}({a},{b},{weekend}{r.choice(['', ',Data!E1:E8'])})"
        a, n = r.randint(45200, 45500), r.randint(-40, 40)
        if r.random() < 0.5:
            return f"WORKDAY({a},{n}{r.choice(['', ',Data!E1:E8'])})"
        return f"{_name('WORKDAY.INTL')}({a},{n},{r.choice(['1', '3', '11', '16', chr(34) + '0010011' + chr(34)])})"


def array_formula(rng, f):
    """An array formula and its block's size."""
    top = rng.randint(1, ROWS - 3)
    k = rng.randrange(4)
    if k == 0:
        return f"UPPER(Data!A{top}:A{top + 2})", 3, 1
    if k == 1:
        return f"{_name('CONCAT')}(Data!A{top}:A{top + 3}&\"/\")", 1, 1
    if k == 2:
        return f"{_name('TEXTJOIN')}(\",\",TRUE,LEFT(Data!A{top}:A{top + 3},2))", 1, 1
    return f"YEAR(Data!C{top}:C{top + 2})+MONTH(Data!C{top}:C{top + 2})/100", 3, 1


def build_workbook(seed, path, formulas=160, arrays=8):
    """Writes the workbook for `seed`; returns {"Calc!A1": formula text} of every formula cell."""
    return differential_book.build_workbook(seed, path, _data, Formulas, formulas, array_formula, arrays)
