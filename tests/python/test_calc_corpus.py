"""The functions against the values the spreadsheet application cached in the calculated corpus
(see calc_corpus.py). Every disagreement is listed here with the reason the engine answers as it
does; a listed cell that now agrees must leave the list. The raw agreement, every comparable cell
counted and no difference left out, is printed per family and overall and must stay at 99.5% or more.
The workbooks of the other corpora that the application saved are compared the same way; their
differences are printed with their class."""

import pytest

import calc_corpus

RAW_AGREEMENT_BAR = 0.995

# (file, sheet, cell) -> why the engine answers otherwise than the cached value.
DIFFERENCES = {
    **{(file, "Sheet1", cell): "SIN, COS and TAN take the platform's double-precision functions, whose argument "
       "reduction uses pi to full precision; the application reduces by a shorter pi, so near a multiple of pi/2 "
       "the two differ in noise below 1E-15"
       for file, cells in (("calc_tests/MATH_AND_TRIGONOMETRY/trigonometric_functions.xlsx", ("B12", "D12", "C13")),
                           ("docs/COS.xlsx", ("B2", "B6")))
       for cell in cells},
    ("calc_tests/LOOKUP_AND_REFERENCE/FILTER_ERRORS.xlsx", "Sheet1", "E1"):
        "a FILTER that keeps nothing is #CALC!, as the application shows it; the file stores that error as #VALUE! "
        "with a pointer into its rich-value part, which the engine does not read",
}


@pytest.fixture(scope="module")
def cells():
    return calc_corpus.all_cells()


def test_raw_agreement(cells, capsys):
    report, share = calc_corpus.raw_report(cells)
    with capsys.disabled():
        print("\nraw agreement with the cached values of the calculated corpus:\n" + report)
    assert share >= RAW_AGREEMENT_BAR, report


def test_every_disagreement_is_listed(cells):
    unlisted = [
        f"{c.file} {c.sheet}!{c.address} ={c.formula}: want {calc_corpus.show(c.want)}, got {calc_corpus.show(c.got)}"
        for c in cells
        if c.state == "differ" and c.key not in DIFFERENCES
    ]
    assert unlisted == []


def test_listed_cells_still_disagree(cells):
    by_key = {c.key: c for c in cells}
    agreeing = [key for key in DIFFERENCES if key in by_key and by_key[key].state == "agree"]
    assert agreeing == []


def test_each_built_function_agrees_on_99_percent(cells):
    """Leaving out the listed differences, each function agrees on 99% of its cells."""
    table = calc_corpus.per_function([c for c in cells if c.key not in DIFFERENCES])
    table.pop("(none)", None)
    low = {f: (a, d) for f, (a, d) in table.items() if a < 0.99 * (a + d)}
    assert low == {}


@pytest.mark.parametrize("corpus", ["poi", "excel"])
def test_raw_agreement_on_the_applications_workbooks(corpus, capsys):
    cells = calc_corpus.all_cells(corpus)
    report, share = calc_corpus.raw_report(cells)
    listed = "\n".join(calc_corpus.differences(cells))
    with capsys.disabled():
        print(f"\nraw agreement on the {corpus} corpus's workbooks the application saved:\n{listed}\n{report}")
    if corpus == "poi":
        assert share >= RAW_AGREEMENT_BAR, listed + "\n" + report
