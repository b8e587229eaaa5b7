"""The calculated corpus as ground truth for the functions.

Each workbook's cached formula values were computed by the spreadsheet application. A copy of
the package with those values stripped (formula cells and the cells of array-formula ranges) is
opened recalculated, and every formula cell is compared with its cached value: numbers within a
relative 1e-9, texts, booleans and error codes exactly.

A cell is compared only when every function it calls is one the engine has built, and no formula
cell it reads is left out for that reason; cells calling volatile functions or functions the
engine does not know are out of scope.

The same comparison runs over the other shared corpora (--corpus poi|excel), where only the
workbooks the application itself saved (docProps/app.xml names it) count.

Run as a script for the per-function table and the raw agreement per family:
    PYTHONPATH=build/python .venv/bin/python tests/python/calc_corpus.py [--corpus calc|poi|excel]
        [--cells FUNCTION | --differences]
"""

import io
import math
import pathlib
import re
import sys
import zipfile

import _qx_boundary_testing as t
import _quorvane_xlsx as qx

REPO = pathlib.Path(__file__).resolve().parents[2]
# The shared folder sits beside the repository, or beside the folder of worktrees holding it.
CORPORA = next((d / "shared" / "corpus" for d in REPO.parents
                if (d / "shared" / "corpus" / "calc").is_dir()), REPO.parent / "shared" / "corpus").resolve()
CORPUS = CORPORA / "calc"
APPLICATION = "Microsoft Excel"
NOW_SERIAL = 46000.5
VOLATILE = {"NOW", "TODAY", "RAND", "RANDBETWEEN", "RANDARRAY"}

_CELL = re.compile(rb"<c\b([^>]*?)(?:/>|>(.*?)</c>)", re.S)
_ATTR = re.compile(rb'(\w+)="([^"]*)"')
_VALUE = re.compile(rb"<v\s*/>|<v>.*?</v>|<v\s[^>]*>.*?</v>", re.S)
_FORMULA = re.compile(rb"<f\b([^>]*)(?:/>|>)")
_STRING = re.compile(r'"(?:[^"]|"")*"')
_CALL = re.compile(r"(?<![A-Za-z0-9_.$!'\]])((?:_xlfn\.|_xlws\.)*[A-Za-z][A-Za-z0-9_.]*)\s*\(")
# A function of another workbook (an add-in's), called through its external link: never built.
_EXTERNAL_CALL = re.compile(r"(\[\d+\]![A-Za-z_][A-Za-z0-9_.]*)\s*\(")
_REF = re.compile(
    r"(?:(?:'((?:[^']|'')+)'|([A-Za-z_][A-Za-z0-9_.]*))!)?"
    r"(\$?[A-Z]{1,3}\$?\d+|\$?[A-Z]{1,3}(?=:)|\$?\d+(?=:))(?::(\$?[A-Z]{1,3}\$?\d+|\$?[A-Z]{1,3}|\$?\d+))?"
)
_STATUS = {}


def status(name):
    if name not in _STATUS:
        _STATUS[name] = t.function_status(name)
    return _STATUS[name]


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def split_a1(a1):
    m = re.fullmatch(r"\$?([A-Z]{1,3})?\$?(\d+)?", a1)
    col = col_number(m.group(1)) if m.group(1) else None
    row = int(m.group(2)) if m.group(2) else None
    return row, col


def a1(row, col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row}"


def range_cells(ref):
    first, _, last = ref.partition(":")
    r1, c1 = split_a1(first)
    r2, c2 = split_a1(last or first)
    return [(r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)]


def functions_of(formula):
    names = set()
    for m in _CALL.finditer(_STRING.sub('""', formula)):
        name = re.sub(r"^(?:_xlfn\.)?(?:_xlws\.)?", "", m.group(1), flags=re.I).upper()
        if not name.startswith("_XLPM."):
            names.add(name)
    names.update(m.group(1).upper() for m in _EXTERNAL_CALL.finditer(_STRING.sub('""', formula)))
    return names


def references_of(formula, own_sheet):
    """(sheet, r1, c1, r2, c2) of every A1 reference, open ends as None."""
    out = []
    for m in _REF.finditer(_STRING.sub('""', formula)):
        sheet = (m.group(1) or "").replace("''", "'") or m.group(2) or own_sheet
        r1, c1 = split_a1(m.group(3))
        r2, c2 = split_a1(m.group(4)) if m.group(4) else (r1, c1)
        out.append((sheet, r1, c1, r2, c2))
    return out


def sheet_parts(z):
    """(sheet name, worksheet part name) in workbook order."""
    wb = z.read("xl/workbook.xml").decode("utf-8")
    rels = z.read("xl/_rels/workbook.xml.rels").decode("utf-8")
    targets = {}
    for m in re.finditer(r"<Relationship\b[^>]*>", rels):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(0)))
        target = attrs["Target"]
        targets[attrs["Id"]] = target.lstrip("/") if target.startswith("/") else "xl/" + target
    out = []
    for m in re.finditer(r"<sheet\b[^>]*>", wb):
        attrs = dict(re.findall(r'([\w:]+)="([^"]*)"', m.group(0)))
        name = attrs["name"].replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">")
        name = name.replace("&quot;", '"').replace("&apos;", "'")
        part = targets.get(attrs.get("r:id", ""))
        if part and part in z.namelist():
            out.append((name, part))
    return out


def strip_sheet(xml):
    """The sheet XML without cached values of formula cells and array ranges, and the formula
    cells found: {a1: array ref or None}."""
    found = {}
    arrays = []
    for m in _CELL.finditer(xml):
        body = m.group(2) or b""
        f = _FORMULA.search(body)
        if not f:
            continue
        r = dict(_ATTR.findall(m.group(1))).get(b"r", b"").decode()
        fa = dict(_ATTR.findall(f.group(1)))
        ref = fa.get(b"ref").decode() if fa.get(b"t") == b"array" and b"ref" in fa else None
        found[r] = ref
        if ref:
            arrays.extend(range_cells(ref))
    in_arrays = {a1(r, c) for r, c in arrays}
    # Cells of a spilled range carry an empty <f/>: they belong to their anchor.
    found = {r: ref for r, ref in found.items() if ref or r not in in_arrays}

    def strip(m):
        r = dict(_ATTR.findall(m.group(1))).get(b"r", b"").decode()
        if m.group(2) is None or (r not in found and r not in in_arrays):
            return m.group(0)
        return m.group(0).replace(m.group(2), _VALUE.sub(b"", m.group(2)))

    return _CELL.sub(strip, xml), found


def stripped_package(data):
    """The package with cached formula values stripped, and [(sheet, {a1: array ref})]."""
    src = zipfile.ZipFile(io.BytesIO(data))
    parts = dict((part, name) for name, part in sheet_parts(src))
    cells = []
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in src.infolist():
            body = src.read(info)
            if info.filename in parts:
                body, found = strip_sheet(body)
                cells.append((parts[info.filename], found))
            elif info.filename.endswith("calcChain.xml"):
                continue
            w.writestr(info.filename, body)
    order = [name for name, _ in sheet_parts(src)]
    cells.sort(key=lambda sc: order.index(sc[0]))
    return out.getvalue(), cells


_ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def unescaped(text):
    """A cached text as the application meant it: it writes control characters as "_xHHHH_",
    which the model keeps as stored."""
    return _ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def same(got, want):
    if isinstance(want, str):
        want = unescaped(want)
    if isinstance(want, float) and isinstance(got, float):
        return got == want or math.isclose(got, want, rel_tol=1e-9) or (math.isnan(got) and math.isnan(want))
    if isinstance(want, qx.CellError):
        return isinstance(got, qx.CellError) and got.code == want.code
    return type(got) is type(want) and got == want


def show(v):
    return f"#{v.code}" if isinstance(v, qx.CellError) and not v.code.startswith("#") else (
        v.code if isinstance(v, qx.CellError) else repr(v))


class Cell:
    __slots__ = ("file", "sheet", "address", "formula", "functions", "refs", "state", "want", "got")

    @property
    def key(self):
        return (self.file, self.sheet, self.address)


def compare_file(path, root=CORPUS):
    """Every formula cell of one file: its state ("agree", "differ", "pending", "volatile",
    "unknown", "uncached") and its values."""
    data = path.read_bytes()
    rel = str(path.relative_to(root))
    try:
        cached = qx.Workbook.open(data)
    except Exception:  # a damaged package holds no values to compare with
        return []
    stripped, sheets = stripped_package(data)
    try:
        recalculated = qx.Workbook.open_recalculated(stripped, now_serial=NOW_SERIAL)
    except qx.XlsxError as e:
        recalculated = e
    cells = []
    for sheet, found in sheets:
        for address, ref in found.items():
            formula = cached.formula(sheet, address) or ""
            targets = [address] if not ref else [a1(r, c) for r, c in range_cells(ref)]
            for target in targets:
                c = Cell()
                c.file, c.sheet, c.address, c.formula = rel, sheet, target, formula
                c.functions = functions_of(formula)
                c.refs = references_of(formula, sheet)
                c.want = cached.value(sheet, target)
                c.got = recalculated.value(sheet, target) if isinstance(recalculated, qx.Workbook) else recalculated
                states = {status(f) for f in c.functions}
                if c.want is None:
                    c.state = "uncached"  # the file holds no value to compare with
                elif c.functions & VOLATILE:
                    c.state = "volatile"
                elif "unknown" in states:
                    c.state = "unknown"
                elif "unbuilt" in states:
                    c.state = "pending"
                else:
                    c.state = "agree" if same(c.got, c.want) else "differ"
                cells.append(c)
    settle_pending(cells)
    return cells


def settle_pending(cells):
    """Cells reading a formula cell that is not compared are not compared either."""
    excluded = {}  # sheet -> {(row, col)} of the cells not compared

    def exclude(c):
        excluded.setdefault(c.sheet, set()).add(split_a1(c.address))

    def reads_excluded(c):
        for sheet, r1, c1, r2, c2 in c.refs:
            cells_there = excluded.get(sheet)
            if not cells_there:
                continue
            if r1 is not None and c1 is not None and (r2, c2) == (r1, c1):
                if (r1, c1) in cells_there:
                    return True
                continue
            if any((r1 is None or r1 <= row <= (r2 or r1)) and (c1 is None or c1 <= col <= (c2 or c1))
                   for row, col in cells_there):
                return True
        return False

    for c in cells:
        if c.state in ("pending", "volatile", "unknown", "uncached"):
            exclude(c)
    changed = True
    while changed:
        changed = False
        for c in cells:
            if c.state in ("agree", "differ") and reads_excluded(c):
                c.state = "pending"
                exclude(c)
                changed = True


def made_by_application(path):
    try:
        with zipfile.ZipFile(path) as z:
            app = z.read("docProps/app.xml").decode("utf-8", "replace")
    except (KeyError, zipfile.BadZipFile):
        return False
    m = re.search(r"<Application>\s*(.*?)\s*</Application>", app, re.S)
    return bool(m) and m.group(1) == APPLICATION


def corpus_files(corpus="calc"):
    """The workbooks of one shared corpus that count: all of calc, and of the others those the
    application saved."""
    root = CORPORA / corpus
    paths = sorted(root.rglob("*.xlsx"))
    if corpus != "calc":
        paths = [p for p in paths if made_by_application(p)]
    return root, paths


def all_cells(corpus="calc"):
    root, paths = corpus_files(corpus)
    out = []
    for path in paths:
        out.extend(compare_file(path, root))
    return out


def difference_class(c):
    """What a difference is about: the functions its formula calls, else its operators."""
    return "+".join(sorted(c.functions)) if c.functions else "(no function)"


def differences(cells):
    """One line per differing cell, sorted by class."""
    rows = [(difference_class(c), c) for c in cells if c.state == "differ"]
    rows.sort(key=lambda r: (r[0], r[1].key))
    return [f"[{k}] {c.file} {c.sheet}!{c.address} ={c.formula}  want {show(c.want)} got {show(c.got)}"
            for k, c in rows]


def family_of(file):
    """The family a corpus file belongs to: its folder under calc_tests, else its top folder."""
    parts = file.split("/")
    if parts[0] == "calc_tests":
        return parts[1] if len(parts) > 2 else "calc_tests"
    return parts[0] if len(parts) > 1 else "(top)"


def raw_figures(cells):
    """{family: [agree, differ]} over every compared cell, every difference counted."""
    table = {}
    for c in cells:
        if c.state in ("agree", "differ"):
            table.setdefault(family_of(c.file), [0, 0])[c.state == "differ"] += 1
    return table


def raw_report(cells):
    """The raw agreement per family and overall, one line each, and the overall share."""
    table = raw_figures(cells)
    lines = [f"{f:24} {a:6} agree {d:5} differ  {100 * a / (a + d):6.2f}%" for f, (a, d) in sorted(table.items())]
    agree = sum(a for a, _ in table.values())
    differ = sum(d for _, d in table.values())
    share = agree / (agree + differ) if agree + differ else 1.0
    lines.append(f"{'overall':24} {agree:6} agree {differ:5} differ  {100 * share:6.2f}%")
    return "\n".join(lines), share


def per_function(cells):
    """{function: [agree, differ]} over the compared cells; "(none)" for formulas without calls."""
    table = {}
    for c in cells:
        if c.state not in ("agree", "differ"):
            continue
        for f in c.functions or {"(none)"}:
            counts = table.setdefault(f, [0, 0])
            counts[c.state == "differ"] += 1
    return table


if __name__ == "__main__":
    args = sys.argv[1:]
    corpus = "calc"
    if len(args) > 1 and args[0] == "--corpus":
        corpus, args = args[1], args[2:]
    cells = all_cells(corpus)
    if args and args[0] == "--differences":
        print("\n".join(differences(cells)))
        print(raw_report(cells)[0])
        sys.exit()
    if len(args) > 1 and args[0] == "--cells":
        name = args[1].upper()
        for c in cells:
            if name in c.functions or (name == "(NONE)" and not c.functions):
                print(f"{c.state:8} {c.file} {c.sheet}!{c.address} ={c.formula}  want {show(c.want)} got {show(c.got)}")
        sys.exit()
    table = per_function(cells)
    pending = {}
    for c in cells:
        if c.state == "pending":
            for f in c.functions:
                if status(f) == "unbuilt":
                    pending[f] = pending.get(f, 0) + 1
    for f, (a, d) in sorted(table.items()):
        print(f"{f:20} {a:6} agree {d:5} differ  {100 * a / (a + d):6.2f}%")
    print("pending (unbuilt):", ", ".join(f"{f} {n}" for f, n in sorted(pending.items())))
    print(raw_report(cells)[0])
