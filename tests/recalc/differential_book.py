"""The workbook builder of the differential's generators.

A generated workbook has a Data sheet that the generator fills from its seeded random numbers, the
generator's defined names, and a Calc sheet: formula cells down one column, array formulas down
another with a row between their blocks. The random numbers are drawn for the data first, then for
the formulas, then for the array formulas, so a seed gives the same workbook for as long as its
generator's code does.
"""

import random

from openpyxl import Workbook
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula


def data_workbook(rng, fill, names=None):
    """A workbook whose first sheet, Data, `fill(rng, sheet)` fills, with the defined names {name: text}."""
    wb = Workbook()
    data = wb.active
    data.title = "Data"
    fill(rng, data)
    for name, text in (names or {}).items():
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    return wb


def _column(letter, offset):
    return chr(ord(letter) + offset)


def write_calc(wb, texts, arrays, texts_at="A", arrays_at="C"):
    """The Calc sheet: the formula texts down column `texts_at` and the array formulas, (text, rows,
    columns), from row 1 of column `arrays_at` down with a row between them. Returns {"Calc!A1":
    formula text} of every formula cell, array formulas as "{text}" at every cell of their block."""
    calc = wb.create_sheet("Calc")
    written = {}
    for i, text in enumerate(texts):
        calc[f"{texts_at}{i + 1}"] = "=" + text
        written[f"Calc!{texts_at}{i + 1}"] = text
    row = 1
    for text, rows, cols in arrays:
        ref = f"{arrays_at}{row}:{_column(arrays_at, cols - 1)}{row + rows - 1}"
        calc[f"{arrays_at}{row}"] = ArrayFormula(ref, "=" + text)
        for r in range(row, row + rows):
            for c in range(cols):
                written[f"Calc!{_column(arrays_at, c)}{r}"] = "{" + text + "}"
        row += rows + 1
    return written


def build_workbook(seed, path, fill, formulas, count, array_formula, arrays, names=None):
    """Writes the workbook for `seed` to `path`: the Data sheet and names as `data_workbook` makes
    them, `count` texts of `formulas(rng).formula()` and `arrays` array formulas of
    `array_formula(rng, formulas)`, laid out by `write_calc`, whose mapping it returns."""
    rng = random.Random(seed)
    wb = data_workbook(rng, fill, names)
    gen = formulas(rng)
    texts = [gen.formula() for _ in range(count)]
    written = write_calc(wb, texts, [array_formula(rng, gen) for _ in range(arrays)])
    wb.save(path)
    return written
