"""SORT and SORTBY against a model of their ordering on random data: stable, by the value order
(numbers < texts < booleans < errors, texts by character class then code point after case folding,
FALSE < TRUE, every error equal), empty keys last in either direction."""

import functools
import random
import unicodedata

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import _quorvane_xlsx as qx

ROWS = 60
ERRORS = ["#N/A", "#DIV/0!", "#VALUE!"]
CHARS = "aAbBzZ09- _é\u03a3\u03c3\u03c2"
FOLD = {"\u03c2": "\u03c3"}


def fold(s):
    return "".join(FOLD.get(c, c) for c in s.lower())


def char_key(c):
    if c.isalpha():
        cls = 2
    elif unicodedata.category(c).startswith("N"):
        cls = 1
    else:
        cls = 0
    return (cls, ord(c))


def value_key(v):
    """The value order, for values that are not empty."""
    if isinstance(v, Error):
        return (3,)
    if isinstance(v, bool):
        return (2, v)
    if isinstance(v, str):
        return (1, [char_key(c) for c in fold(v)])
    return (0, v)


def random_value(rng):
    k = rng.random()
    if k < 0.3:
        return rng.choice([rng.randint(-3, 3), rng.randint(-3, 3) + 0.5])
    if k < 0.65:
        return "".join(rng.choice(CHARS) for _ in range(rng.randint(1, 3)))
    if k < 0.75:
        return rng.choice([True, False])
    if k < 0.85:
        return ("error", rng.choice(ERRORS))
    return None


def write_value(ws, a1, v):
    if isinstance(v, tuple):
        ws[a1] = "=" + {"#N/A": "NA()", "#DIV/0!": "1/0", "#VALUE!": '"x"+1'}[v[1]]
    elif v is not None:
        ws[a1] = v


class Error:
    pass


def model_value(v):
    return Error() if isinstance(v, tuple) else v


def ordered(lines, keys):
    """Indexes of `lines` sorted stably by each (column, descending) key in turn."""
    def cmp(a, b):
        for col, desc in keys:
            x, y = lines[a][col], lines[b][col]
            if x is None or y is None:
                if x is None and y is None:
                    continue
                return 1 if x is None else -1
            kx, ky = value_key(x), value_key(y)
            if kx != ky:
                o = -1 if kx < ky else 1
                return -o if desc else o
        return 0

    return sorted(range(len(lines)), key=functools.cmp_to_key(cmp))


@pytest.mark.parametrize("seed", range(5))
def test_sort_and_sortby_follow_the_model(tmp_path, seed):
    rng = random.Random(seed)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    lines = []
    for r in range(1, ROWS + 1):
        # Column A: few distinct keys, so that ties test stability; B: the line's own number.
        a = rng.choice([1, 2, "a", "A", None, True, ("error", "#N/A"), ("error", "#VALUE!"), "b", "\u03c3", "\u03a3"])
        c = random_value(rng)
        write_value(ws, f"A{r}", a)
        ws[f"B{r}"] = r
        write_value(ws, f"C{r}", c)
        lines.append([a, r, c])
    cases = [
        ("SORT(A1:C{n})", [(0, False)]),
        ("SORT(A1:C{n},1,-1)", [(0, True)]),
        ("SORT(A1:C{n},3)", [(2, False)]),
        ("SORT(A1:C{n},3,-1)", [(2, True)]),
        ("SORTBY(A1:C{n},C1:C{n},1,A1:A{n},-1)", [(2, False), (0, True)]),
        ("SORTBY(A1:C{n},A1:A{n},-1,C1:C{n})", [(0, True), (2, False)]),
    ]
    tops = [1 + k * (ROWS + 1) for k in range(len(cases))]
    for top, (text, _) in zip(tops, cases):
        ws[f"E{top}"] = ArrayFormula(f"E{top}:G{top + ROWS - 1}", "=" + text.format(n=ROWS))
    path = tmp_path / "sorts.xlsx"
    wb.save(path)
    book = qx.Workbook.open_recalculated(path.read_bytes())
    model = [[model_value(v) for v in line] for line in lines]
    for top, (text, keys) in zip(tops, cases):
        want = [float(lines[i][1]) for i in ordered(model, keys)]
        got = [book.value("S", f"F{top + r}") for r in range(ROWS)]
        assert got == want, text
