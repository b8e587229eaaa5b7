"""The functions against the values the spreadsheet application cached in the calculated corpus
(see calc_corpus.py). Every disagreement is listed here with its reason; a listed cell that now
agrees must leave the list."""

import re

import pytest

import calc_corpus

BARE_RANGE = re.compile(r"(?:'[^']+'!|\w+!)?\$?[A-Z]{0,3}\$?\d*:\$?[A-Z]{0,3}\$?\d*")
MULTI_CELL = re.compile(r"\$?[A-Z]{1,3}\$?\d*:\$?[A-Z]{1,3}\$?\d*|\$?\d+:\$?\d+")
# Functions that read one value at every argument: a multi-cell reference there would need an
# implicit intersection.
SCALAR_ARGUMENTS = {
    "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COSH", "DEGREES", "EXP", "FLOOR", "INT", "ISEVEN",
    "ISODD", "LN", "LOG", "LOG10", "MOD", "MROUND", "N", "NOT", "POWER", "QUOTIENT", "RADIANS", "ROUND", "ROUNDDOWN",
    "ROUNDUP", "SIGN", "SIN", "SINH", "SQRT", "TAN", "TANH", "TRUNC",
}


def code(v):
    return getattr(v, "code", None)


def intended(c):
    """The reason a disagreement is intended, by rule, or None."""
    if BARE_RANGE.fullmatch(c.formula) and code(c.got) == "#VALUE!":
        return "no implicit intersection: a multi-cell range where one value is needed gives #VALUE!"
    if c.functions and c.functions <= SCALAR_ARGUMENTS and MULTI_CELL.search(c.formula) and code(c.got) == "#VALUE!":
        return "no implicit intersection: a multi-cell range given where the function reads one value"
    if c.functions == {"CONVERT"} and (code(c.got) == "#N/A") != (code(c.want) == "#N/A"):
        return ("CONVERT knows the distance, mass, time, volume and temperature units of its table, and one "
                "metric prefix on any unit of the first four kinds")
    return None


# (file, sheet, cell) -> why the engine answers otherwise than the cached value. Grouped by family.
DIFFERENCES = {
    # References and the grid
    ("link_test.xlsx", "Sheet1", "B21"): "external workbook references are not resolved",
    # Logical, information, math, criteria, counting and conditional aggregates
    **{("calc_tests/MATH_AND_TRIGONOMETRY/" + file, sheet, cell):
       "no implicit intersection: the argument is a cell whose formula is a multi-cell range, and so #VALUE!"
       for file, sheet, cells in (("DEGREES_RADIANS.xlsx", "DEGREES_RADIANS", ("B18", "B42")),
                                  ("MROUND_TRUNC_INT.xlsx", "MROUND", ("C49", "C50")),
                                  ("MROUND_TRUNC_INT.xlsx", "TRUNC", ("C49", "C50")),
                                  ("MROUND_TRUNC_INT.xlsx", "INT", ("B38",)),
                                  ("FLOOR_CEILING.xlsx", "FLOOR", ("K36", "L36")))
       for cell in cells},
    **{("calc_tests/MATH_AND_TRIGONOMETRY/" + file, sheet, cell):
       "a number argument falls back on the date-text reader, which takes a date with white space around it; "
       "the application refuses such a text"
       for file, sheet, cells in (
           ("EXP_SIGN.xlsx", "EXP_SIGN", ("B34", "C34")), ("MROUND_TRUNC_INT.xlsx", "MROUND", ("C32",)),
           ("MROUND_TRUNC_INT.xlsx", "TRUNC", ("C32",)), ("MROUND_TRUNC_INT.xlsx", "INT", ("B28",)),
           ("FLOOR_CEILING.xlsx", "CEILING",
            [f"AG{r}" for r in (*range(3, 17), *range(18, 22), 29, 31, 32, 34, 35, 37, 38, *range(40, 46))]
            + [c + "33" for c in "BCDEFGHIJKLMNOQRSTUXYZ"] + ["AA33", "AB33", "AE33", "AF33", "AG33", "AH33", "AJ33"]),
           ("FLOOR_CEILING.xlsx", "FLOOR",
            [f"AE{r}" for r in (*range(3, 17), *range(18, 22), 29, 31, 32, 34, 35, 37, 38, *range(40, 46))]
            + [c + "33" for c in "BCDEFGHIJKLMOPQRSVWXYZ"] + ["AC33", "AD33", "AE33", "AF33", "AH33"]))
       for cell in cells},
    **{("calc_tests/MATH_AND_TRIGONOMETRY/FLOOR_CEILING.xlsx", "FLOOR", f"{col}{row}"):
       "FLOOR by a significance of 0 is 0, as CEILING's is; the application divides by it"
       for col in "FMPS" for row in (*range(3, 9), *range(10, 15), *range(18, 21), 29, *range(31, 36), 37, 38,
                                     *range(40, 43), 44, 45)},
    **{("calc_tests/MATH_AND_TRIGONOMETRY/FLOOR_CEILING.xlsx", sheet, cell):
       "the quotient is taken in doubles: 7.1 / 0.1 is 70.99999999999999, which rounds to 70 multiples"
       for sheet, cell in (("FLOOR", "C5"), ("FLOOR", "H7"), ("CEILING", "C7"))},
    **{("calc_tests/MATH_AND_TRIGONOMETRY/EXP_SIGN.xlsx", "EXP_SIGN", f"{col}{row}"):
       "a text with a currency sign is no number; the application reads its locale's currency"
       for col in "BC" for row in (31, 49, 54)},
    ("calc_tests/MATH_AND_TRIGONOMETRY/EXP_SIGN.xlsx", "EXP_SIGN", "B44"):
        "EXP(-745) is the platform's subnormal 5e-324; the application has no subnormal numbers",
    **{("calc_tests/MATH_AND_TRIGONOMETRY/MROUND_TRUNC_INT.xlsx", "MROUND", cell):
       "MROUND reads its numbers as every number argument is read, an omitted one as 0 and a boolean as 1 or 0; "
       "the application's MROUND refuses both"
       for cell in ("C34", "C36", "C51", "C52", "C53", "C54", "C55", "C56")},
    **{(file, "Sheet1", cell): "the platform's sine, cosine and tangent near a multiple of pi/2; the application "
       "reduces the argument by a pi of 64 bits"
       for file, cells in (("calc_tests/MATH_AND_TRIGONOMETRY/trigonometric_functions.xlsx", ("B12", "D12", "C13")),
                           ("docs/COS.xlsx", ("B2", "B6")))
       for cell in cells},
    # Lookups and references
    **{("calc_tests/LOOKUP_AND_REFERENCE/CHOOSE.xlsx", "CHOOSE", cell):
       "CHOOSE gives the value it chooses, never a reference: a range chosen where one value is needed is #VALUE!, "
       "and CHOOSE as a range operand is #REF!"
       for cell in ("B10", "B11", "C11")},
    ("calc_tests/range_operator.xlsx", "Sheet1", "C13"): "CHOOSE gives the value it chooses, never a reference: "
        "as a range operand it is #REF!",
    **{("calc_tests/LOOKUP_AND_REFERENCE/HVLOOKUP.xlsx", sheet, "N" + row): "a table that is not a reference is "
       "refused with #VALUE!; the application searches a lone number or boolean and finds nothing"
       for sheet in ("VLOOKUP", "HLOOKUP") for row in ("12", "14")},
    **{("calc_tests/LOOKUP_AND_REFERENCE/ROW_COLUM.xlsx", sheet, cell): "ROW and COLUMN of anything but a "
       "reference are #VALUE!, an INDIRECT or OFFSET that fails included; the application passes its #REF! on"
       for sheet, cells in (("ROW_COLUMN", ("K2", "L2", "K7", "L7", "K8", "L8", "K9", "L9", "K12", "L12", "K21",
                                            "L21")),
                            ("OFFSET", ("E43", "F43", "E45", "F45", "E48", "F48")),
                            ("INDIRECT", ("B5", "C5", "B6", "C6", "B7", "C7")))
       for cell in cells},
    ("calc_tests/LOOKUP_AND_REFERENCE/XMATCH_arrays.xlsx", "Sheet1", "B14"): "XMATCH searches a list of several "
        "rows and columns row by row; the application refuses it",
    ("link_test.xlsx", "Sheet1", "D17"): "HYPERLINK shows an empty friendly name as the empty text; the "
        "application as 0",
    **{("calc_tests/LOOKUP_AND_REFERENCE/XLOOKUP.xlsx", "MultipleElements", cell):
       "the binary search modes visit the list like the linear ones, so of equal closest cells the first visited is "
       "taken; the application's bisection lands on a later one"
       for cell in ("E8", "M8")},
    # Text and dates
    ("calc_tests/TEXT/CONCATENATE.xlsx", "Sheet2", "B2"):
        "CONCATENATE joins every cell of a range as CONCAT does; the application intersects the range with the row",
    ("calc_tests/TEXT/EXACT.xlsx", "Sheet1", "C12"):
        "a number's text is its shortest exact digits, not fifteen significant ones: 1/3 is not 0.333333333333333",
    ("calc_tests/DATE_AND_TIME/DATE.xlsx", "Sheet1", "D5"): "months and days roll over linearly: (9999, 13, -1) is "
        "9999-12-30, inside the date system; the application refuses a year past 9999 once the months are added",
    ("calc_tests/DATE_AND_TIME/DATE_TIME.xlsx", "Sheet1", "C4"):
        "a negative TIME is taken from the next midnight: TIME(0,0,-1) is 23:59:59; the application says #NUM!",
    **{("calc_tests/DATE_AND_TIME/EOMONTH.xlsx", "Sheet1", f"C{r}"):
       "a date function reads TRUE and FALSE as 1 and 0; the application refuses them in EOMONTH" for r in (11, 12)},
    **{("calc_tests/TEXT/CHAR.xlsx", "Sheet1", f"B{r}"): "CHAR 128 to 159 are the Unicode code points U+0080 to "
       "U+009F; the application takes them from Windows code page 1252"
       for r in (128, *range(130, 141), 142, *range(145, 157), 158, 159)},
    **{("calc_tests/TEXT/TEXTBEFORE_TEXTAFTER.xlsx", "Sheet1", f"{c}{r}"): why
       for why, cells in [
           ("an instance number is truncated toward zero; the application floors -1.6 and -1.2 to -2",
            ["G16", "I16", "G17", "I17"]),
           ("an instance past the occurrences is not found (if_not_found, else #N/A); the application answers #VALUE! "
            "when the delimiter is longer than the text", ["G19", "I19", "K19", "G20", "I20"]),
           ("if_not_found gives its value unchanged, an empty cell as empty (0 in the cell); the application gives the "
            "empty text", ["G25", "I25"]),
           ("with match_end, -1 is the end of the text; the application counts the text's start for negative "
            "instances", ["G29", "I29", "G41", "I41"]),
           ("any match_end that is not 0 counts the end; the application refuses values other than 0 and 1",
            ["G39", "I39", "G40", "I40"])]
       for c, r in [(cell[0], cell[1:]) for cell in cells]},
    **{("calc_tests/TEXT/TEXTBEFORE_TEXTAFTER.xlsx", "Sheet2", cell): "with match_end, -1 is the end of the text; the "
       "application counts the text's start for negative instances" for cell in ("D2", "F2", "D3", "F3")},
    **{("calc_tests/TEXT/TEXTSPLIT.xlsx", "Sheet1", cell): "TEXTSPLIT without any delimiter gives the whole text; "
       "the application answers #VALUE!" for cell in ("B2", "B26", "D26", "F26", "H26", "J26", "L26")},
    # Dynamic arrays and lambdas
    ("calc_tests/LOOKUP_AND_REFERENCE/FILTER_ERRORS.xlsx", "Sheet1", "E1"):
        "a FILTER that keeps nothing is #CALC!; the file stores that error as #VALUE!",
    **{("calc_tests/LOGICAL/LAMBDA.xlsx", "Sheet1", cell): "a lambda is applied only by MAP, REDUCE, SCAN, "
       "MAKEARRAY, BYROW and BYCOL: a call written after LAMBDA(...) does not parse" for cell in ("A1", "A2")},
    ("calc_tests/LOGICAL/LAMBDA.xlsx", "Sheet1", "F4"): "a lambda bound to a name cannot be called by that name: "
        "the call is of an unknown function, #NAME?",
    # Statistics, finance, conversion and least squares: CONVERT's units are told apart in intended()
}


@pytest.fixture(scope="module")
def cells():
    return calc_corpus.all_cells()


def test_every_disagreement_is_listed(cells):
    unlisted = [
        f"{c.file} {c.sheet}!{c.address} ={c.formula}: want {calc_corpus.show(c.want)}, got {calc_corpus.show(c.got)}"
        for c in cells
        if c.state == "differ" and c.key not in DIFFERENCES and not intended(c)
    ]
    assert unlisted == []


def test_listed_cells_still_disagree(cells):
    by_key = {c.key: c for c in cells}
    agreeing = [key for key in DIFFERENCES if key in by_key and by_key[key].state == "agree"]
    assert agreeing == []


# Functions built before their family, below the bar until the family lands ("open" entries above).
BELOW_THE_BAR_UNTIL_THEIR_FAMILY = set()


def by_rule(c):
    """A disagreement the specification's own rule makes, not a fault left open."""
    return c.state == "differ" and (intended(c) or not DIFFERENCES.get(c.key, "open:").startswith("open:"))


def test_each_built_function_agrees_on_99_percent(cells):
    table = calc_corpus.per_function([c for c in cells if not by_rule(c)])
    table.pop("(none)", None)
    low = {f: (a, d) for f, (a, d) in table.items() if a < 0.99 * (a + d)}
    assert sorted(low) == sorted(BELOW_THE_BAR_UNTIL_THEIR_FAMILY & set(low))
    assert not BELOW_THE_BAR_UNTIL_THEIR_FAMILY - set(low), "reached the bar: take it out of the set"
