"""Differential recalculation against LibreOffice headless.

Workbooks of generated formulas are written by openpyxl without cached values, recalculated by
LibreOffice (soffice --convert-to xlsx) and by our engine (differential_driver: read the workbook,
build the graph, recalculate, print the formula cells as JSON), then compared cell by cell.

Divergences we intend, each with the rule we follow instead of LibreOffice's:
- number-text: a number joined into a text is written with the shortest digits that read back to
  the same double; LibreOffice writes at most 15 significant digits.
- seriessum-coefficients: SERIESSUM skips blank coefficient cells (the next one takes the exponent)
  and refuses text ones with #VALUE!; LibreOffice ignores texts, and gives #VALUE! for x = 0.
- direct-text-arguments: SUM, PRODUCT and SUMSQ read a text given directly as a number when it is
  one; LibreOffice answers #VALUE!.
- power-underflow: a power too small for a double is 0; LibreOffice answers #NUM!.
- error-precedence: an operator converts its left operand before it looks at the right one, so a
  text that is no number on the left gives #VALUE! whatever the right side's error; LibreOffice
  reports the right side's error.
- float-order: statistics, fits and annuities that LibreOffice computes in another order of
  operations (its own sums, decompositions and erfc) agree to 12 significant digits.
- order-statistic-errors: a k or percentile out of range is #NUM!, no repeated value (MODE) or a
  number absent from the list (RANK) #N/A; LibreOffice answers #VALUE!.
- mode-ties: MODE picks the value whose first occurrence comes first among the most frequent;
  LibreOffice the smallest. rank-absent-number: RANK of a number not in the list is #N/A;
  LibreOffice ranks it anyway.
- frequency-bin-order: FREQUENCY gives the counts in the order the bins were given; LibreOffice
  in ascending order of the bins.
- convert-factors: CONVERT's pound, ounce and atomic mass unit are the table's exact values;
  LibreOffice's differ from the seventh digit.
- date-texts: a date function reads a date text such as 5 Jan 2024 (the date reader's forms);
  LibreOffice reads only its locale's forms and answers #VALUE!. days-whole: DAYS counts whole
  days; LibreOffice keeps the time of day.
- dates-before-1900: a date before 1899-12-30 is #NUM!; LibreOffice counts negative serials.
- char-codes: CHAR and CODE are Unicode code points (CHAR 1 to 255, CODE of the empty text
  #VALUE!); LibreOffice here uses the bytes of its system encoding and CHAR(0).
- find-empty: FIND and SEARCH find the empty text at the start position; LibreOffice answers
  #VALUE!. weeknum-year-end: WEEKNUM counts the last days of a year into its week 53 (or 54);
  LibreOffice puts some of them into week 1.
- sharp-s: upper-casing maps "ß" to "SS"; LibreOffice to the capital sharp s.
- numbervalue-separators: NUMBERVALUE drops the group separator before it reads the decimal one,
  so a "," given for both is dropped, and reads "," and "." by default; LibreOffice reads a ","
  given for both as the decimal separator and refuses the defaults' group separator.
- value-empty: VALUE of the empty text is #VALUE!; LibreOffice answers 0.
- lookup-index-beyond: a VLOOKUP, HLOOKUP or INDEX number beyond its table is #REF!, as the
  application answers; LibreOffice answers #VALUE!.
- offset-fraction: an OFFSET height or width between 0 and 1 makes one line, as the application
  does; LibreOffice answers #VALUE!.
- lookup-wildcards: LOOKUP compares texts as they are written; LibreOffice reads wildcards in them.
- index-whole-line: INDEX with a row of 0 in a cell is its whole column, #VALUE! without implicit
  intersection; LibreOffice takes the cell of the formula's row.
- domain-errors: an argument outside a function's domain is #NUM! (SQRT, LN, LOG, LOG10, a negative
  significance against a positive number in CEILING and FLOOR, no numbers in MEDIAN), a division
  by zero #DIV/0! (QUOTIENT, AGGREGATE with no numbers), and no repeated value #N/A (AGGREGATE's
  MODE), as the application answers; LibreOffice writes #VALUE!.
- mround-signs: MROUND of a number and a multiple of opposite signs is #NUM!; LibreOffice rounds.
- parity-texts: ISEVEN and ISODD read a numeric text as its number; LibreOffice answers #VALUE!.
- wildcard-numbers: a criterion with wildcards matches texts only; LibreOffice also matches numbers
  by their digits.
- booleans (fixed cases only): a boolean is its own kind, ordered after every number and every
  text, joined as TRUE or FALSE, and a range's booleans are not summed; LibreOffice treats booleans
  as the numbers 1 and 0. The generator therefore writes no booleans into the data and compares
  only at the top of a formula.

Environment: QX_DIFFERENTIAL_DRIVER (the driver program), QX_DIFFERENTIAL_CACHE (a directory where
generated and converted workbooks are kept, keyed by generator version, seed and content hash).
"""

import datetime
import hashlib
import json
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import differential_gen as gen  # noqa: E402
import differential_arrays_gen as arrays_gen  # noqa: E402
import differential_core_gen as core_gen  # noqa: E402
import differential_lo as lo  # noqa: E402
import differential_lookups_gen as lookups_gen  # noqa: E402
import differential_stats_gen as stats_gen  # noqa: E402
import differential_text_gen as text_gen  # noqa: E402

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.utils.datetime import to_excel  # noqa: E402

SEEDS = list(range(11, 27))
# (generator, seed) of every generated workbook, converted by LibreOffice in one run.
WORKBOOKS = ([(gen, s) for s in SEEDS] + [(stats_gen, s) for s in range(31, 37)]
             + [(text_gen, s) for s in range(41, 45)] + [(arrays_gen, s) for s in range(51, 55)]
             + [(lookups_gen, s) for s in range(61, 67)] + [(core_gen, s) for s in range(71, 77)])

# Formulas whose results differ by design, with our value and LibreOffice's (as openpyxl reads it).
FIXED = [
    ("1E3>TRUE", False, True),
    ("\"abc\"<TRUE", True, False),
    ("SUM(Data!A1:A3)", 3, 4),
    ("1&TRUE", "1TRUE", "11"),
    ("SERIESSUM(2,0,1,Data!C1:C3)", 5, 9),
    ("SERIESSUM(0,0,1,Data!A1)", 1, "#VALUE!"),
    ("SUM(\"2\",1)", 3, "#VALUE!"),
    ("0.05^41^41", 0, "#NUM!"),
    ("\"x\"+(0.7^1E9)", "#VALUE!", "#NUM!"),
    ("UPPER(\"stra\u00dfe\")", "STRASSE", "STRA\u1e9eE"),
    ("_xlfn.NUMBERVALUE(\"1,5\",\",\")", 15, 1.5),
    ("FIND(\"\",\"abc\")", 1, "#VALUE!"),
    ("DATE(1900,-7,37)", "#NUM!", -207),
]


def driver():
    path = os.environ.get("QX_DIFFERENTIAL_DRIVER")
    if not path or not Path(path).exists():
        pytest.skip("QX_DIFFERENTIAL_DRIVER does not name the driver program")
    return path


def cache_dir(tmp_path):
    return Path(os.environ.get("QX_DIFFERENTIAL_CACHE") or tmp_path)


def ours_of(path):
    out = subprocess.run([driver(), str(path)], capture_output=True, text=True, check=True).stdout
    cells = {}
    for sheet in json.loads(out)["sheets"]:
        for a1, v in sheet["cells"].items():
            cells[(sheet["name"], a1)] = None if v["kind"] == "empty" else v["value"]
    return cells


def is_error(v):
    return isinstance(v, str) and v.startswith("#")


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def lo_value(v):
    """A value as openpyxl reads it from LibreOffice's file, dates and times as serials."""
    if isinstance(v, datetime.datetime):
        return to_excel(v)
    if isinstance(v, datetime.time):
        return (v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6) / 86400
    return v


def same(ours, theirs):
    theirs = lo_value(theirs)
    if ours == "" and theirs is None:
        return True  # openpyxl reads a cell holding the empty text as no value
    if is_number(ours) and is_number(theirs):
        # LibreOffice stores results with 15 significant digits.
        return math.isclose(ours, theirs, rel_tol=1e-14, abs_tol=1e-300)
    return ours == theirs


AREA = re.compile(r"Data!\$?([A-F])\$?(\d+)(?::\$?([A-F])\$?(\d+))?")


def area_cells(text):
    m = AREA.fullmatch(text)
    if not m:
        return None
    c0, r0 = m.group(1), int(m.group(2))
    c1, r1 = (m.group(3), int(m.group(4))) if m.group(3) else (c0, r0)
    cols = range(min(ord(c0), ord(c1)), max(ord(c0), ord(c1)) + 1)
    return [f"{chr(c)}{r}" for r in range(min(r0, r1), max(r0, r1) + 1) for c in cols]


NUMBER = re.compile(r"\d+(?:\.\d+)?(?:E[+-]\d+)?")


def fifteen_digits(text):
    return NUMBER.sub(lambda m: "%.15g" % float(m.group(0)), text)


def number_text(ours, theirs):
    if not (isinstance(ours, str) and isinstance(theirs, str)):
        return False
    if fifteen_digits(ours) == fifteen_digits(theirs):
        return True
    # Numbers joined without a separator cannot be told apart; then only digits may differ.
    i = 0
    while i < min(len(ours), len(theirs)) and ours[i] == theirs[i]:
        i += 1
    j = 0
    while j < min(len(ours), len(theirs)) - i and ours[-1 - j] == theirs[-1 - j]:
        j += 1
    middle = ours[i:len(ours) - j] + theirs[i:len(theirs) - j]
    return re.fullmatch(r"[0-9.E+-]*", middle) is not None and re.search(r"\d{15}", ours.replace(".", "")) is not None


STATS = re.compile(r"\b(?:VAR|VARP|STDEV|STDEVP|STDEVA|DEVSQ|AVEDEV|KURT|SKEW|GEOMEAN|HARMEAN|COVAR|COVARIANCE|"
                   r"CORREL|SLOPE|INTERCEPT|NORMDIST|FV|PV|PMT|NPER|NPV|LINEST|TREND)[.(]")
ORDER = re.compile(r"\b(?:LARGE|SMALL|PERCENTILE|QUARTILE|MODE|RANK|TRIMMEAN)[.(]")


def classify_stats(formula, ours, theirs, data):
    if is_number(ours) and is_number(theirs):
        if STATS.search(formula) and math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-300):
            return "float-order"
        if "MODE" in formula:
            return "mode-ties"
        if "CONVERT" in formula and re.search(r'"(?:lbm|ozm|u|[kmgu]g)"', formula):
            return "convert-factors"
        bins = re.search(r"FREQUENCY\([^,]+,(Data![A-F]\d+:[A-F]\d+)\)", formula)
        if bins:
            values = [data.get(c) for c in area_cells(bins.group(1)) or []]
            if values != sorted(values):
                return "frequency-bin-order"
    if ORDER.search(formula) and ours in ("#NUM!", "#N/A") and theirs == "#VALUE!":
        return "order-statistic-errors"
    if "RANK(" in formula and ours == "#N/A" and is_number(theirs):
        return "rank-absent-number"
    return None


def classify_text(formula, ours, theirs):
    if theirs == "#VALUE!" and not is_error(ours) and re.search(r"Data!D\d", formula):
        return "date-texts"
    if "DAYS(" in formula and is_number(ours) and is_number(theirs) and abs(ours - theirs) < 1:
        return "days-whole"
    if re.search(r"\bDATE\(", formula) and ours == "#NUM!" and is_number(theirs) and theirs < 0:
        return "dates-before-1900"
    if re.fullmatch(r'(FIND|SEARCH)\("",[^()]*\)', formula) and is_number(ours) and theirs == "#VALUE!":
        return "find-empty"
    if formula.startswith("WEEKNUM(") and ours in (53, 54) and theirs == 1:
        return "weeknum-year-end"
    if re.fullmatch(r"(CHAR|CODE)\([^()]*\)", formula):
        return "char-codes"
    if isinstance(theirs, str) and "\u1e9e" in theirs and ours == theirs.replace("\u1e9e", "SS"):
        return "sharp-s"
    if "NUMBERVALUE(" in formula and ('","' in formula or (is_number(ours) and theirs == "#VALUE!")):
        return "numbervalue-separators"
    if re.fullmatch(r"VALUE\([^()]*\)", formula) and ours == "#VALUE!" and theirs == 0:
        return "value-empty"
    return None


OFFSET_EXTENTS = re.compile(r"OFFSET\([^,()]+,[^,()]+,[^,()]+,([^,()]+),([^,()]+)\)")


def classify_lookups(formula, ours, theirs):
    if ours == "#REF!" and theirs == "#VALUE!" and re.search(r"\b(VLOOKUP|HLOOKUP|INDEX)\(", formula):
        return "lookup-index-beyond"
    m = OFFSET_EXTENTS.search(formula)
    if m and theirs == "#VALUE!" and any(0 < abs(float(x)) < 1 for x in m.groups()):
        return "offset-fraction"
    if re.search(r'\bLOOKUP\("[^"]*[*?~]', formula):
        return "lookup-wildcards"
    if re.fullmatch(r"INDEX\([^,]+,0\.\d+\)", formula) and ours == "#VALUE!":
        return "index-whole-line"
    return None


CORE_DOMAIN = re.compile(r"^(?:_xlfn\.)?(?:SQRT|LN|LOG|LOG10|CEILING|FLOOR|MEDIAN|QUOTIENT|AGGREGATE)\(")


def classify_core(formula, ours, theirs):
    if ours in ("#NUM!", "#DIV/0!", "#N/A") and theirs == "#VALUE!" and CORE_DOMAIN.match(formula):
        return "domain-errors"
    if formula.startswith("MROUND(") and ours == "#NUM!" and is_number(theirs):
        return "mround-signs"
    if re.fullmatch(r"IS(EVEN|ODD)\([^()]*\)", formula) and isinstance(ours, bool) and theirs == "#VALUE!":
        return "parity-texts"
    # Columns A, B, E and F of the core family's data hold numbers only.
    if re.search(r'IFS?\(.*Data!([ABEF])\d+:\1\d+,"[^"]*[*?][^"]*"', formula):
        return "wildcard-numbers"
    return None


def classify(formula, ours, theirs, data):
    """The intended divergence that explains a difference, or None."""
    theirs = lo_value(theirs)
    if why := classify_core(formula, ours, theirs):
        return why
    if number_text(ours, theirs):
        return "number-text"
    if why := classify_lookups(formula, ours, theirs):
        return why
    if why := classify_text(formula, ours, theirs):
        return why
    if why := classify_stats(formula, ours, theirs, data):
        return why
    for m in re.finditer(r"SERIESSUM\(([^,()]+),\d+,\d+,(Data![^,()]+)\)", formula):
        cells = area_cells(m.group(2)) or []
        if m.group(1) == "0" or any(not is_number(data.get(c)) for c in cells):
            return "seriessum-coefficients"
    if ours == "#VALUE!" and is_error(theirs):
        return "error-precedence"
    if re.search(r"(SUM|PRODUCT|SUMSQ)\(", formula) and theirs == "#VALUE!" and not is_error(ours):
        return "direct-text-arguments"
    if "^" in formula and theirs == "#NUM!":
        return "power-underflow"
    return None


def converted(workbooks, tmp_path):
    """(source, LibreOffice's recalculated copy) for each (key, builder) pair, through the cache."""
    root = cache_dir(tmp_path)
    sources = []
    for key, build in workbooks:
        src = root / "source" / f"{key}.xlsx"
        if not src.exists():
            src.parent.mkdir(parents=True, exist_ok=True)
            build(src)
        sources.append(src)
    outs = lo.recalculate(sources, root / "libreoffice")
    return list(zip(sources, outs))


def content_key(generator, seed):
    # Build once in memory to key the cache by what the generator writes, not only by its version.
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        written = generator.build_workbook(seed, Path(tmp) / "probe.xlsx")
        data = openpyxl.load_workbook(Path(tmp) / "probe.xlsx")["Data"]
        values = {c.coordinate: c.value for row in data.iter_rows() for c in row if c.value is not None}
    digest = hashlib.sha256(json.dumps([written, values], sort_keys=True, default=str).encode()).hexdigest()[:12]
    prefix = "" if generator is gen else generator.__name__.removeprefix("differential_") + "-"
    return f"{prefix}v{generator.GENERATOR_VERSION}-s{seed}-{digest}"


def data_of(path):
    sheet = openpyxl.load_workbook(path)["Data"]
    return {c.coordinate: c.value for row in sheet.iter_rows() for c in row if c.value is not None}


@pytest.mark.skipif(lo.soffice() is None, reason="LibreOffice (soffice) is not installed")
def test_generated_formulas_match_libreoffice(tmp_path):
    driver()
    pairs = converted([(content_key(g, s), lambda p, g=g, s=s: g.build_workbook(s, p)) for g, s in WORKBOOKS], tmp_path)
    compared, intended, unexplained = 0, {}, []
    for (generator, seed), (src, out) in zip(WORKBOOKS, pairs):
        formulas = generator.build_workbook(seed, tmp_path / f"again-{seed}.xlsx")
        data = data_of(src)
        ours = ours_of(src)
        theirs = openpyxl.load_workbook(out, data_only=True)
        assert any(k[0] == "Calc" for k in ours), "the driver reported no formula cell"
        for (sheet, a1), value in ours.items():
            compared += 1
            other = theirs[sheet][a1].value
            if same(value, other):
                continue
            formula = formulas.get(f"{sheet}!{a1}", "")
            why = classify(formula, value, other, data)
            if why:
                intended[why] = intended.get(why, 0) + 1
            else:
                unexplained.append(f"seed {seed} {sheet}!{a1}: ours {value!r}, LibreOffice {other!r}: ={formula}")
    print(f"compared {compared} cells; intended divergences: {intended}")
    assert compared > 3200
    assert not unexplained, "\n".join(unexplained)


def build_fixed(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"], data["A2"], data["A3"] = 1, 2, True
    data["B1"] = 2
    data["C1"], data["C3"] = 1, 2
    calc = wb.create_sheet("Calc")
    for i, (formula, _, _) in enumerate(FIXED):
        calc[f"A{i + 1}"] = "=" + formula
    wb.save(path)


@pytest.mark.skipif(lo.soffice() is None, reason="LibreOffice (soffice) is not installed")
def test_intended_divergences_hold(tmp_path):
    driver()
    key = "fixed-" + hashlib.sha256(json.dumps(FIXED).encode()).hexdigest()[:12]
    [(src, out)] = converted([(key, build_fixed)], tmp_path)
    ours = ours_of(src)
    theirs = openpyxl.load_workbook(out, data_only=True)["Calc"]
    for i, (formula, expected_ours, expected_theirs) in enumerate(FIXED):
        a1 = f"A{i + 1}"
        assert same(ours[("Calc", a1)], expected_ours), (formula, ours[("Calc", a1)])
        assert same(lo_value(theirs[a1].value), expected_theirs), (formula, theirs[a1].value)
