"""Save fidelity: a set of edits made to a workbook and saved, and what openpyxl reads of a file
in full (every style attribute it knows, tables, and what its read-only mode streams), so that
an edited save can be compared with its original: everything the edits did not name must read
as it did.

The edits (`fidelity_save`), on the first worksheet: bold over A1:C3, a number format over
A4:C5, a fill over D1:D2, a number in a new cell beyond the used range and texts holding
control characters and literal "_x…_" beside it; a write into an array formula's range undone;
a table header renamed.
"""

import io
import re
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import openpyxl.cell
from openpyxl.utils import get_column_letter, range_boundaries
from openpyxl.worksheet.formula import ArrayFormula

BOLD, NUMBER_FORMAT, FILL = "A1:C3", "A4:C5", "D1:D2"
FILL_RGB, CODE = "336699", "0.000"
TEXTS = ["ctl\x01\x1f\x0bend", "_x0041_ and _x005f_", "x_x005F_x0041_y", "\U0001F600 and \u00e9"]
HEADER = "Renamed"

_MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
_CELL = re.compile(rb'<(?:\w+:)?c r="([A-Z]+)(\d+)"')
_ARRAY = re.compile(rb'<(?:\w+:)?c r="([A-Z]+\d+)"[^>]*>\s*<(?:\w+:)?f[^>]*t="array"[^>]*ref="([A-Z]+\d+:[A-Z]+\d+)"')


def _parts(z, folder_of, rels_name):
    try:
        rels = ET.fromstring(z.read(rels_name))
    except KeyError:
        return {}
    out = {}
    for r in rels.iter(_REL + "Relationship"):
        target = r.get("Target", "")
        path = target.lstrip("/") if target.startswith("/") else folder_of + target
        while "/../" in path:
            path = re.sub(r"[^/]+/\.\./", "", path, count=1)
        out[r.get("Id")] = (r.get("Type", "").rsplit("/", 1)[-1], path)
    return out


def worksheets(data):
    """[(sheet index, worksheet part)] of the workbook's worksheets, chart sheets left out."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        rels = _parts(z, "xl/", "xl/_rels/workbook.xml.rels")
        book = ET.fromstring(z.read("xl/workbook.xml"))
        out = []
        for i, s in enumerate(book.iter(_MAIN + "sheet")):
            kind, part = rels.get(s.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"),
                                  ("", ""))
            if kind == "worksheet":
                out.append((i, part))
        return out


def _tables_of(z, part):
    folder = part.rsplit("/", 1)[0] + "/"
    rels = _parts(z, folder, folder + "_rels/" + part.rsplit("/", 1)[1] + ".rels")
    for kind, path in rels.values():
        if kind == "table":
            yield ET.fromstring(z.read(path))


def fidelity_save(data):
    """The workbook with the edits made and saved, and the plan of what they named; None where
    it has no worksheet or a save refuses."""
    import _quorvane_xlsx as qx
    sheets = worksheets(data)
    if not sheets:
        return None
    book = qx.Workbook.open(data)
    s, part = sheets[0]
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        xml = z.read(part)
        cells = [(int(r), openpyxl.utils.column_index_from_string(c.decode())) for c, r in _CELL.findall(xml)]
        last_row = max((r for r, _ in cells), default=0)
        last_col = max((c for _, c in cells), default=0)
        arrays = [(i, a.decode(), ref.decode()) for i, p in sheets for a, ref in _ARRAY.findall(z.read(p))]
        tables = [(i, t) for i, p in sheets for t in _tables_of(z, p)]
    plan = {"sheet": s, "new": {}, "header": None}
    try:
        book.set_style(s, BOLD, bold=True)
        book.set_number_format(s, NUMBER_FORMAT, CODE)
        book.set_style(s, FILL, fill_color="#" + FILL_RGB)
        grown = f"{get_column_letter(last_col + 2)}{last_row + 2}"
        book.set(s, grown, "7")
        plan["new"][grown] = 7
        for k, text in enumerate(TEXTS):
            at = f"{get_column_letter(last_col + 3)}{last_row + 2 + k}"
            book.set_many(s, [(at, "'" + text if text[:1] in "=+-'" else text)])
            plan["new"][at] = text
        for i, anchor, ref in arrays[:1]:
            c1, r1, c2, r2 = range_boundaries(ref)
            member = f"{get_column_letter(c1)}{r1 + 1}" if r2 > r1 else f"{get_column_letter(c1 + 1)}{r1}"
            book.set(i, member, "99")
            book.undo()
        for i, t in tables[:1]:
            columns = [c.get("name") for c in t.iter(_MAIN + "tableColumn")]
            if t.get("headerRowCount", "1") == "0" or not columns or HEADER in columns:
                continue
            c1, r1, _, _ = range_boundaries(t.get("ref"))
            book.set(i, f"{get_column_letter(c1)}{r1}", HEADER)
            plan["header"] = [i, f"{get_column_letter(c1)}{r1}", t.get("displayName") or t.get("name"), columns[0]]
        return book.save(), plan
    except qx.XlsxError:
        return None


def _color(c):
    if c is None:
        return None
    return [c.type, str(c.value), float(c.tint or 0)]


def _side(s):
    return None if s is None else [s.style, _color(s.color)]


def _named(c):
    try:
        return c.style
    except IndexError:  # a cell style list openpyxl does not line up
        return None


def full_style(c):
    """Every style attribute openpyxl reads of a cell."""
    f, fill, b, a, p = c.font, c.fill, c.border, c.alignment, c.protection
    if not hasattr(fill, "stop"):
        # A solid fill shows its foreground alone; writers pick its background as they like.
        fill_v = ["pattern", fill.patternType, _color(fill.fgColor),
                  None if fill.patternType == "solid" else _color(fill.bgColor)]
    else:
        fill_v = ["gradient", fill.type, fill.degree, fill.left, fill.right, fill.top, fill.bottom,
                  [[s.position, _color(s.color)] for s in fill.stop]]
    return {
        "font": [f.name, f.sz, f.b, f.i, f.u, f.strike, f.vertAlign, _color(f.color), f.family, f.charset, f.scheme,
                 f.outline, f.shadow, f.condense, f.extend],
        "fill": fill_v,
        "border": [_side(b.left), _side(b.right), _side(b.top), _side(b.bottom), _side(b.diagonal),
                   _side(b.vertical), _side(b.horizontal), b.diagonalUp, b.diagonalDown, b.outline],
        # Each default as openpyxl gives it when the file leaves it out.
        "align": [None if a.horizontal == "general" else a.horizontal, None if a.vertical == "bottom" else a.vertical,
                  a.textRotation, a.wrap_text or None, a.shrink_to_fit or None, a.indent, a.relativeIndent,
                  a.justifyLastLine or None, a.readingOrder],
        "protection": [p.locked, p.hidden],
        "numfmt": c.number_format,
        "named": _named(c),
        "quote": bool(c.quotePrefix),
    }


def full_reading(path):
    """openpyxl's reading of every worksheet: cells with value or formula and full style, the
    cells inside array formulas, tables; and the values its read-only mode streams. Or
    {"failed": why}."""
    import write_oracles
    write_oracles._keep_serials()
    try:
        wb = openpyxl.load_workbook(path)
        ro = openpyxl.load_workbook(path, read_only=True)
    except Exception as e:  # nothing to compare against
        return {"failed": f"{type(e).__name__}: {e}"}
    sheets = {}
    for ws in wb.worksheets:
        cells, arrays = {}, set()
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                # openpyxl keeps no style of the cells a merge covers beside its first.
                entry = {"style": None if isinstance(c, openpyxl.cell.MergedCell) else full_style(c)}
                if isinstance(v, ArrayFormula):
                    entry["f"] = v.text
                    c1, r1, c2, r2 = range_boundaries(v.ref)
                    arrays.update(f"{get_column_letter(x)}{y}" for x in range(c1, c2 + 1) for y in range(r1, r2 + 1))
                elif c.data_type == "f":
                    entry["f"] = v
                elif v is not None:
                    entry["v"] = v if not hasattr(v, "isoformat") else v.isoformat()
                cells[c.coordinate] = entry
        tables = {t.displayName: [c.name for c in t.tableColumns] for t in ws.tables.values()}
        streamed = {}
        for row in ro[ws.title].iter_rows():
            for c in row:
                v = getattr(c, "value", None)
                if v is not None and hasattr(c, "coordinate") and c.data_type != "f":
                    streamed[c.coordinate] = v
        sheets[ws.title] = {"cells": cells, "arrays": sorted(arrays), "tables": tables, "streamed": streamed,
                            "blank": full_style(openpyxl.cell.Cell(ws))}
    ro.close()
    return {"sheets": sheets, "order": wb.sheetnames}


def _in(coord, ranges):
    c, r = openpyxl.utils.cell.coordinate_from_string(coord)
    col = openpyxl.utils.column_index_from_string(c)
    for ref in ranges:
        c1, r1, c2, r2 = range_boundaries(ref)
        if c1 <= col <= c2 and r1 <= r <= r2:
            return True
    return False


def expected_style(style, coord):
    """What the edits make of a cell's style at `coord` of the edited sheet."""
    style = {k: list(v) if isinstance(v, list) else v for k, v in style.items()}
    if _in(coord, [BOLD]):
        style["font"][2] = True
    if _in(coord, [NUMBER_FORMAT]):
        style["numfmt"] = CODE
    if _in(coord, [FILL]):
        style["fill"] = ["pattern", "solid", ["rgb", "FF" + FILL_RGB, 0.0], None]
    return style


def differences(original, saved, plan, texts=True):
    """Where a reading of the edited save differs from what the edits make of the original's,
    as (where, original's, saved's); every cell not in an array formula's range, every style
    attribute, every table column. `texts` False leaves out the new texts (a reader that
    takes them otherwise)."""
    if "failed" in original or "failed" in saved:
        yield ("failed",), original.get("failed"), saved.get("failed")
        return
    if original["order"] != saved["order"]:
        yield ("sheets",), original["order"], saved["order"]
        return
    header = plan["header"]
    edited = original["order"][plan["sheet"]]
    for name in original["sheets"]:
        a, b = original["sheets"][name], saved["sheets"].get(name)
        if b is None:
            yield (name,), "sheet", None
            continue
        arrays = set(a["arrays"])
        renamed = header and original["order"][header[0]] == name
        for coord in sorted(set(a["cells"]) | set(b["cells"])):
            want = dict(a["cells"].get(coord, {"style": a["blank"]}))
            got = b["cells"].get(coord, {"style": b["blank"]})
            if name == edited and want["style"] is not None:
                want["style"] = expected_style(want["style"], coord)
                if coord in plan["new"]:
                    want["v"] = plan["new"][coord]
            if renamed and coord == header[1]:
                want["v"] = HEADER
            if "f" in want and header and "f" in got and want["f"] != got["f"]:
                for old in ("[" + header[3] + "]", "[@" + header[3] + "]"):
                    want["f"] = want["f"].replace(old, old.replace(header[3], HEADER))
            if want["style"] is not None and got["style"] is not None and want["style"] != got["style"]:
                yield (name, coord, "style"), want["style"], got["style"]
            if want.get("f") != got.get("f"):
                yield (name, coord, "formula"), want.get("f"), got.get("f")
            new_text = name == edited and isinstance(plan["new"].get(coord), str)
            if "f" not in want and coord not in arrays and want.get("v") != got.get("v") and (texts or not new_text):
                yield (name, coord, "value"), want.get("v"), got.get("v")
        tables = dict(a["tables"])
        if renamed and header[2] in tables:
            tables[header[2]] = [HEADER if c == header[3] else c for c in tables[header[2]]]
        if tables != b["tables"]:
            yield (name, "tables"), tables, b["tables"]
        values = {k: v["v"] for k, v in b["cells"].items() if "v" in v}
        streamed = {k: v for k, v in b["streamed"].items() if k in values}
        if streamed != values:
            yield (name, "read-only"), sorted(set(values) - set(streamed))[:5], sorted(set(streamed) - set(values))[:5]
