"""Dumps openpyxl's view of every workbook in a folder as one JSON document (the oracle of
corpus_test.cpp). Usage: reader_openpyxl_dump.py FOLDER OUT.json"""
import json
import os
import re
import sys
import warnings

import openpyxl
from openpyxl.worksheet import _reader
from openpyxl.worksheet.formula import ArrayFormula

warnings.simplefilter("ignore")

# Keep serial numbers as numbers: the model holds the stored value, not a date.
_init = _reader.WorkSheetParser.__init__


def _no_dates(self, *a, **k):
    _init(self, *a, **k)
    self.date_formats = set()


_reader.WorkSheetParser.__init__ = _no_dates


# openpyxl leaves the "_xHHHH_" escapes of cell text as written; the application reads them.
_ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def value_of(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", float(v)]
    return ["s", _ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), str(v))]


def color_of(c):
    if c is None:
        return None
    if c.type == "rgb":
        return "rgb:" + str(c.rgb)
    if c.type == "theme":
        return "theme:%d:%r" % (c.theme, float(c.tint or 0))
    if c.type == "indexed":
        return "indexed:%d" % c.indexed
    return c.type


def sheet_of(ws, wsv):
    cells, formulas, styles = [], [], []
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            r, col = c.row - 1, c.column - 1
            if isinstance(v, ArrayFormula):
                formulas.append([r, col, v.text[1:] if v.text.startswith("=") else v.text])
            elif c.data_type == "f":
                formulas.append([r, col, v[1:]])
            cv = wsv.cell(c.row, c.column).value
            if cv is not None:
                t = c.data_type if c.data_type != "f" else None
                cells.append([r, col, value_of(cv)[0] if t != "e" else "e", value_of(cv)[1]])
            if c.has_style:
                f = c.font
                styles.append([r, col, {
                    "font": [f.name, float(f.sz) if f.sz is not None else None, bool(f.b), bool(f.i),
                             f.u is not None and f.u != "none", bool(f.strike)],
                    "fill": c.fill.patternType,
                    "border": [c.border.left.style, c.border.right.style, c.border.top.style,
                               c.border.bottom.style],
                    "numfmt": c.number_format,
                    "numfmt_id": c._style.numFmtId,
                }])
    widths = []
    for key, d in ws.column_dimensions.items():
        widths.append([d.min, d.max, d.width, bool(d.hidden), bool(d.customWidth)])
    heights = {}
    for r, d in ws.row_dimensions.items():
        if d.ht is not None or d.hidden:
            heights[r - 1] = [d.ht, bool(d.hidden)]
    pane = ws.sheet_view.pane
    links = {}
    for row in ws.iter_rows():
        for c in row:
            if c.hyperlink is not None:
                h = c.hyperlink
                links[h.ref] = [h.ref, h.target, h.location]
    links = list(links.values())
    tables = []
    for t in ws.tables.values():
        tables.append([t.displayName, t.ref, [c.name for c in t.tableColumns]])
    return {
        "name": ws.title,
        "cells": cells,
        "formulas": formulas,
        "styles": styles,
        "merges": [str(m) for m in ws.merged_cells.ranges],
        "widths": widths,
        "heights": heights,
        "pane": None if pane is None else [pane.state, pane.xSplit, pane.ySplit, pane.topLeftCell],
        "links": links,
        "tables": tables,
    }


def dump(path):
    wb = openpyxl.load_workbook(path)
    wbv = openpyxl.load_workbook(path, data_only=True)
    names = []
    for n, d in wb.defined_names.items():
        names.append([n, d.attr_text, None])
    sheets = []
    for i, ws in enumerate(wb.worksheets):
        for n, d in ws.defined_names.items():
            names.append([n, d.attr_text, i])
        sheets.append(sheet_of(ws, wbv[ws.title]))
    return {"sheets": sheets, "names": names, "sheetnames": wb.sheetnames, "date1904": wb.epoch.year == 1904}


def main():
    folder, out = sys.argv[1], sys.argv[2]
    result = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xlsx"):
            continue
        try:
            result[name] = dump(os.path.join(folder, name))
        except Exception as e:  # an unreadable workbook is recorded, not fatal
            result[name] = {"error": type(e).__name__ + ": " + str(e)}
    with open(out, "w") as f:
        json.dump(result, f)


main()
