"""What openpyxl reads from a workbook, as plain JSON-ready data, cached per file.

Reading the whole corpus with openpyxl takes longer than the tests themselves, so the readings
are kept in a JSON file next to the build (keyed by file name, size and modification time).
"""

import concurrent.futures
import datetime
import json
import os
import pathlib
import re

import openpyxl
from openpyxl.utils.datetime import to_excel
from openpyxl.worksheet.formula import ArrayFormula, DataTableFormula

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = (REPO / ".." / "shared" / "corpus" / "excel").resolve()


# openpyxl leaves the "_xHHHH_" escapes of cell text as written; the application reads them.
_ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def _value(v, epoch):
    """A data_only cell value as ["n", float] / ["s", text] / ["b", bool] / ["e", code], or None."""
    if v is None:
        return None
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", float(v)]
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        return ["n", float(to_excel(v, epoch))]
    return ["s", _ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), str(v))]


def _formula(v):
    if isinstance(v, ArrayFormula):
        return ["f", v.text[1:] if v.text and v.text.startswith("=") else v.text]
    if isinstance(v, DataTableFormula):
        return ["table"]
    if isinstance(v, str):
        return ["f", v[1:] if v.startswith("=") else v]
    return None


def read(path):
    """openpyxl's reading of one file: sheets, active index, merges and cells; or its failure."""
    try:
        values = openpyxl.load_workbook(path, data_only=True)
        formulas = openpyxl.load_workbook(path, data_only=False)
    except Exception as e:  # openpyxl cannot read it: nothing to compare against
        return {"failed": f"{type(e).__name__}: {e}"}
    out = {"sheets": values.sheetnames, "active": values._active_sheet_index, "cells": [], "merges": []}
    epoch = values.epoch
    for ws_v, ws_f in zip(values._sheets, formulas._sheets):
        cells = {}
        for (r, c), cell in getattr(ws_v, "_cells", {}).items():
            val = cell.value
            if cell.data_type == "e":
                entry = {"v": ["e", str(val)]}
            else:
                entry = {"v": _value(val, epoch)}
            fcell = ws_f._cells.get((r, c))
            if fcell is not None and fcell.data_type == "f":
                entry["f"] = _formula(fcell.value)
            cells[f"{r},{c}"] = entry
        out["cells"].append(cells)
        merged = getattr(ws_v, "merged_cells", None)
        out["merges"].append([str(m.coord) for m in merged.ranges] if merged is not None else [])
    out.update(_records(formulas))
    return out


def _records(wb):
    """Sheet states, tables, hyperlinks, charts and defined names, for the export's comparison."""
    out = {"states": [], "tables": [], "hyperlinks": [], "charts": [], "names": []}
    for ws in wb._sheets:
        out["states"].append(getattr(ws, "sheet_state", "visible"))
        tables = getattr(ws, "tables", {})
        out["tables"].append(
            [
                [t.name, t.ref, t.headerRowCount, t.totalsRowCount, [c.name for c in t.tableColumns]]
                for t in tables.values()
            ]
        )
        links = set()
        for cell in getattr(ws, "_cells", {}).values():
            h = cell.hyperlink
            if h is not None:
                links.add((h.ref, h.target, h.location, h.tooltip, h.display))
        out["hyperlinks"].append(sorted(links, key=repr))
        out["charts"].append(len(getattr(ws, "_charts", [])))
    for n in wb.defined_names.values():
        out["names"].append([n.name, n.attr_text, None, bool(n.hidden)])
    for i, ws in enumerate(wb._sheets):
        for n in getattr(ws, "defined_names", {}).values():
            out["names"].append([n.name, n.attr_text, i, bool(n.hidden)])
    return out


# Raised whenever read() gives more, so that cached readings are made again.
READING_VERSION = 3


def _stamp(path):
    st = path.stat()
    return f"{st.st_size}:{st.st_mtime_ns}:{openpyxl.__version__}:{READING_VERSION}"


def corpus_readings(cache_dir):
    """{file name: reading} for every corpus workbook, from the cache where it is current."""
    cache_dir = pathlib.Path(cache_dir)
    cache_file = cache_dir / "openpyxl-corpus.json"
    cached = {}
    if cache_file.exists():
        try:
            cached = json.loads(cache_file.read_text())
        except ValueError:
            cached = {}
    files = sorted(CORPUS.glob("*.xlsx"))
    result, todo = {}, []
    for f in files:
        hit = cached.get(f.name)
        if hit and hit.get("stamp") == _stamp(f):
            result[f.name] = hit["reading"]
        else:
            todo.append(f)
    if todo:
        workers = min(4, os.cpu_count() or 1)
        with concurrent.futures.ProcessPoolExecutor(workers) as pool:
            for f, reading in zip(todo, pool.map(read, todo, chunksize=8)):
                result[f.name] = reading
                cached[f.name] = {"stamp": _stamp(f), "reading": reading}
        cache_dir.mkdir(parents=True, exist_ok=True)
        tmp = cache_file.with_suffix(".tmp")
        tmp.write_text(json.dumps(cached))
        os.replace(tmp, cache_file)
    return result
