"""XMATCH and XLOOKUP in regular-expression mode (match_mode 3): random patterns of the supported
subset against random texts agree with Python's re.search, in a workbook written by XlsxWriter
and recalculated, and typed formulas give the same answers."""

import random
import re

import _quorvane_xlsx as qx
from xlsx_fixture import build, plain

ATOMS = ["a", "b", "c", "A", ".", "\\.", "\\d", "\\w", "\\s", "\\D", "\\W", "\\S", "[ab]", "[^a]", "[a-c]",
         "[\\d.]", "\\n", "-", "_", "1", "é", " ", "[]a]", "[a-]", "a{", "\\x41", "\\t", "[\\s\\d]", "[^\\w]",
         "\\-", "\\$", "\\^", "\\(", "(?:)", "()"]
QUANTIFIERS = ["*", "+", "?", "{2}", "{1,}", "{0,2}", "{1,3}"]


def pattern(rng, depth=0):
    def piece():
        if depth < 3 and rng.random() < 0.2:
            return rng.choice(["(", "(?:"]) + pattern(rng, depth + 1) + ")"
        return rng.choice(ATOMS)

    parts = []
    for _ in range(rng.randint(1, 4)):
        p = piece()
        if rng.random() < 0.35:
            p += rng.choice(QUANTIFIERS) + ("?" if rng.random() < 0.2 else "")
        parts.append(p)
    text = "".join(parts)
    if rng.random() < 0.2:
        text += "|" + pattern(rng, depth + 1)
    if depth == 0:
        text = ("^" if rng.random() < 0.25 else "") + text + ("$" if rng.random() < 0.25 else "")
        if rng.random() < 0.1:
            text = "(?i)" + text
    return text


def text(rng):
    return "".join(rng.choice("abcAB1. \n-_é") for _ in range(rng.randint(1, 8)))


def test_random_patterns_agree_with_python_re():
    rng = random.Random(58)
    pairs = []
    while len(pairs) < 3000:
        p, t = pattern(rng), text(rng)
        try:
            found = re.search(p, t, re.ASCII) is not None
        except re.error:
            continue
        pairs.append((p, t, found))

    def fill(wb):
        s = wb.add_worksheet("S")
        for i, (p, t, _) in enumerate(pairs):
            s.write_string(i, 0, t)
            s.write_string(i, 1, p)
            s.write_formula(i, 2, f"=_xlfn.XMATCH(B{i + 1},A{i + 1},3)")

    wb = qx.Workbook.open_recalculated(build(fill))
    differ = {}
    for i, (p, t, found) in enumerate(pairs):
        got = plain(wb.value("S", f"C{i + 1}"))
        if got != (1 if found else "#N/A"):
            differ[(p, t)] = (got, found)
    assert differ == {}


# Column A: texts, a number, a boolean, an error, an empty cell, more texts; column B: 10, 20, ...
CELLS = ["apple", "Banana", 2.5, True, "#N/A", None, "berry", "a.b", "line\nend"]
CASES = {
    '=XMATCH("^b",A1:A9,3)': 7,
    '=XMATCH("^b",A1:A9,3,-1)': 7,
    '=XMATCH("(?i)^b",A1:A9,3)': 2,
    '=XMATCH("(?i)^b",A1:A9,3,-2)': 7,
    '=XMATCH("a\\.b",A1:A9,3)': 8,
    '=XMATCH("a.b",A1:A9,3,2)': 8,
    '=XMATCH("^2\\.5$",A1:A9,3)': 3,
    '=XMATCH("^TRUE$",A1:A9,3)': 4,
    '=XMATCH("N/A",A1:A9,3)': "#N/A",
    '=XMATCH("^$",A1:A9,3)': "#N/A",
    '=XMATCH("^end",A1:A9,3)': "#N/A",
    '=XMATCH("line$",A1:A9,3)': "#N/A",
    '=XMATCH("e\\ne",A1:A9,3)': 9,
    '=XMATCH("[",A1:A9,3)': "#VALUE!",
    '=XMATCH("(?<=a)p",A1:A9,3)': "#VALUE!",
    '=XMATCH("(a)\\1",A1:A9,3)': "#VALUE!",
    '=XLOOKUP("(an){2}",A1:A9,B1:B9,"none",3)': 20,
    '=XLOOKUP("rr?y$",A1:A9,B1:B9,"none",3,-1)': 70,
    '=XLOOKUP("^z",A1:A9,B1:B9,"none",3)': "none",
    '=XLOOKUP("^z",A1:A9,B1:B9,,3)': "#N/A",
    '=INDEX(XMATCH({"^a","q"},A1:A9,3),2)': "#N/A",
    '=SUM(XLOOKUP({"^a";"^B"},A1:A9,B1:B9,0,3))': 30,
}


def cells_book(formulas):
    def fill(wb):
        s = wb.add_worksheet("S")
        for r, v in enumerate(CELLS):
            if v == "#N/A":
                s.write_formula(r, 0, "=NA()")
            elif v is not None:
                s.write(r, 0, v)
            s.write_number(r, 1, 10 * (r + 1))
        for r, f in enumerate(formulas):
            s.write_formula(r, 3, f.replace("XMATCH", "_xlfn.XMATCH").replace("XLOOKUP", "_xlfn.XLOOKUP"))
    return build(fill)


def test_lookups_in_a_workbook_and_typed():
    formulas = list(CASES)
    stored = qx.Workbook.open_recalculated(cells_book(formulas))
    assert {f: plain(stored.value("S", f"D{r + 1}")) for r, f in enumerate(formulas)} == CASES
    typed = qx.Workbook.open(cells_book([]))
    for r, f in enumerate(formulas):
        typed.set("S", f"E{r + 1}", f)
    assert {f: plain(typed.value("S", f"E{r + 1}")) for r, f in enumerate(formulas)} == CASES
    # The answers follow an edit of the searched cells.
    typed.set("S", "A1", "zebra")
    assert plain(typed.value("S", "E19")) == 10
