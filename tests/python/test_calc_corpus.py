"""The functions against the values the spreadsheet application cached in the calculated corpus
(see calc_corpus.py). Every disagreement is listed here with its reason; a listed cell that now
agrees must leave the list."""

import re

import pytest

import calc_corpus

BARE_RANGE = re.compile(r"(?:'[^']+'!|\w+!)?\$?[A-Z]{0,3}\$?\d*:\$?[A-Z]{0,3}\$?\d*")


def code(v):
    return getattr(v, "code", None)


def intended(c):
    """The reason a disagreement is intended, by rule, or None."""
    if BARE_RANGE.fullmatch(c.formula) and code(c.got) == "#VALUE!":
        return "no implicit intersection: a multi-cell range where one value is needed gives #VALUE!"
    if c.functions == {"CONVERT"} and (code(c.got) == "#N/A") != (code(c.want) == "#N/A"):
        return ("CONVERT knows the distance, mass, time, volume and temperature units of its table, and one "
                "metric prefix on any unit of the first four kinds")
    return None


# (file, sheet, cell) -> why the engine answers otherwise than the cached value. Grouped by family.
DIFFERENCES = {
    # References and the grid
    ("link_test.xlsx", "Sheet1", "B21"): "external workbook references are not resolved",
    # Logical, information, math, criteria, counting and conditional aggregates
    # Lookups and references
    ("calc_tests/LOOKUP_AND_REFERENCE/ROW_COLUM.xlsx", "OFFSET", "K48"): "open: OFFSET truncates a fractional width",
    ("calc_tests/simple_functions.xlsx", "INDEX", "H6"): "open: INDEX with a row below 1 gives #VALUE!",
    ("calc_tests/simple_functions.xlsx", "INDEX", "I6"): "open: INDEX with a row below 1 gives #VALUE!",
    # Text and dates
    # Dynamic arrays and lambdas
    ("calc_tests/LOOKUP_AND_REFERENCE/FILTER_ERRORS.xlsx", "Sheet1", "E1"):
        "a FILTER that keeps nothing is #CALC!; the file stores that error as #VALUE!",
    ("calc_tests/LOGICAL/LAMBDA.xlsx", "Sheet1", "A1"): "a lambda is applied only by MAP, REDUCE, SCAN, MAKEARRAY, "
        "BYROW and BYCOL: a call written after LAMBDA(...) does not parse",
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
BELOW_THE_BAR_UNTIL_THEIR_FAMILY = {"INDEX", "OFFSET", "SUM"}


def by_rule(c):
    """A disagreement the specification's own rule makes, not a fault left open."""
    return c.state == "differ" and (intended(c) or not DIFFERENCES.get(c.key, "open:").startswith("open:"))


def test_each_built_function_agrees_on_99_percent(cells):
    table = calc_corpus.per_function([c for c in cells if not by_rule(c)])
    table.pop("(none)", None)
    low = {f: (a, d) for f, (a, d) in table.items() if a < 0.99 * (a + d)}
    assert sorted(low) == sorted(BELOW_THE_BAR_UNTIL_THEIR_FAMILY & set(low))
    assert not BELOW_THE_BAR_UNTIL_THEIR_FAMILY - set(low), "reached the bar: take it out of the set"
