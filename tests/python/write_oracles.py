"""What openpyxl and LibreOffice read from a workbook, reduced to what the workbook model keeps,
so that a workbook and its fresh package written by us can be compared reading by reading.

The reductions are the model's: font underline as a flag, a fill as none or solid with its
foreground colour, border edges folded into seven styles, colours without their alpha.
"""

import concurrent.futures
import multiprocessing
import os
import pathlib
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import warnings

import openpyxl
import openpyxl.cell
from openpyxl.worksheet import _reader
from openpyxl.worksheet.formula import ArrayFormula

_plain_parser_init = _reader.WorkSheetParser.__init__


def _no_dates(self, *a, **k):
    _plain_parser_init(self, *a, **k)
    self.date_formats = set()


def _keep_serials():
    """Serial numbers stay numbers, as the model holds them: meant for the worker processes that
    read, since it changes openpyxl for the whole process."""
    warnings.simplefilter("ignore")
    _reader.WorkSheetParser.__init__ = _no_dates

BORDER_FOLD = {
    "mediumDashed": "medium",
    "mediumDashDot": "medium",
    "mediumDashDotDot": "medium",
    "dashDot": "dashed",
    "dashDotDot": "dashed",
    "slantDashDot": "dashed",
}


def color(c, unset_is_auto=False):
    if c is None:
        return None
    if c.type == "rgb":
        rgb = str(c.rgb)
        if unset_is_auto and rgb == "00000000":  # openpyxl's colour when the file gives none
            return "auto"
        return "rgb:" + rgb[-6:].lower() if len(rgb) in (6, 8) else None
    if c.type == "theme":
        return "theme:%d:%r" % (c.theme, float(c.tint or 0))
    if c.type == "indexed":
        return "indexed:%d" % c.indexed
    return "auto" if c.auto else None


# openpyxl leaves the "_xHHHH_" escapes of cell text as written; the application reads them.
_ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def value(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", float(v)]
    return ["s", _ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), str(v))]


def style(c):
    f, fill, b, a = c.font, c.fill, c.border, c.alignment
    pattern = getattr(fill, "patternType", None)
    fill_v = None if pattern in (None, "none") else color(fill.fgColor, True) or "auto"

    def edge(e):
        if e is None or e.style in (None, "none"):
            return None
        return [BORDER_FOLD.get(e.style, e.style), color(e.color)]

    return {
        "font": [f.name, float(f.sz) if f.sz is not None else None, bool(f.b), bool(f.i),
                 f.u is not None and f.u != "none", bool(f.strike), color(f.color)],
        "fill": fill_v,
        "border": [edge(b.left), edge(b.right), edge(b.top), edge(b.bottom)],
        "align": [a.horizontal, a.vertical, bool(a.wrap_text), bool(a.shrink_to_fit)],
        "numfmt": c.number_format,
    }


def sheet(ws, wsv, rich):
    cells = {}
    # Cells where a fresh package keeps less than LibreOffice shows of the original: a fill
    # pattern other than solid (LibreOffice blends its colours), rich text (it takes a run's font
    # for the cell's), a structured reference (a fresh package has no tables).
    reduced = set()
    blank = style(openpyxl.cell.Cell(ws))  # what a cell without a style shows
    for row in ws.iter_rows():
        for c in row:
            key = c.coordinate
            entry = {}
            v = c.value
            if isinstance(v, ArrayFormula):
                entry["f"] = v.text[1:] if v.text.startswith("=") else v.text
                entry["array"] = v.ref
            elif c.data_type == "f":
                entry["f"] = v[1:]
            cv = wsv[key].value
            if cv is not None:
                entry["v"] = ["e", str(cv)] if wsv[key].data_type == "e" else value(cv)
            entry["style"] = style(c)
            if len(entry) > 1 or entry["style"] != blank:
                cells[key] = entry
            if getattr(c.fill, "patternType", None) not in (None, "none", "solid") or "[" in entry.get("f", "") \
                    or (ws.title, key) in rich:
                reduced.add(key)
    widths = {}
    for d in ws.column_dimensions.values():
        if d.customWidth or d.hidden:
            for col in range(d.min, d.max + 1):
                widths[col] = 0.0 if d.hidden else float(d.width)
    heights = {}
    for r, d in ws.row_dimensions.items():
        if d.hidden:
            heights[r] = 0.0
        elif d.ht is not None and d.customHeight:
            heights[r] = float(d.ht)
    pane = ws.sheet_view.pane
    frozen = None
    if pane is not None and pane.state in ("frozen", "frozenSplit"):
        frozen = [int(pane.xSplit or 0), int(pane.ySplit or 0), pane.topLeftCell]
    links = sorted(
        {(h.ref, h.target, h.location, h.tooltip, h.display) for row in ws.iter_rows() for c in row
         if (h := c.hyperlink) is not None},
        key=str)
    return {
        "name": ws.title,
        "cells": cells,
        "merges": sorted(str(m) for m in ws.merged_cells.ranges),
        "widths": {str(k): v for k, v in sorted(widths.items())},
        "heights": {str(k): v for k, v in sorted(heights.items())},
        "pane": frozen,
        "links": [list(x) for x in links],
        "rows": [ws.sheet_format.defaultRowHeight, bool(ws.sheet_format.zeroHeight)],
        "reduced": sorted(reduced),
    }


def _rich_cells(path):
    """(sheet, cell) of every cell holding rich text, read only where shared strings have runs."""
    import zipfile
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if n.endswith("sharedStrings.xml")]
        if not names or b"<r>" not in z.read(names[0]):
            return set()
    from openpyxl.cell.rich_text import CellRichText
    wb = openpyxl.load_workbook(path, rich_text=True)
    return {(ws.title, c.coordinate) for ws in wb.worksheets for row in ws.iter_rows() for c in row
            if isinstance(c.value, CellRichText)}


def openpyxl_reading(path):
    """openpyxl's reading of one file, or {"failed": why}."""
    _keep_serials()
    try:
        wb = openpyxl.load_workbook(path)
        wbv = openpyxl.load_workbook(path, data_only=True)
        rich = _rich_cells(path)
    except Exception as e:  # nothing to compare against
        return {"failed": f"{type(e).__name__}: {e}"}
    names = []
    for n, d in wb.defined_names.items():
        names.append([n, d.attr_text, None, bool(d.hidden)])
    sheets = []
    for i, ws in enumerate(wb._sheets):
        if not hasattr(ws, "iter_rows"):  # a chart sheet: the model keeps it as an empty sheet
            sheets.append({"name": ws.title, "cells": {}, "merges": [], "widths": {}, "heights": {}, "pane": None,
                           "links": [], "rows": [15, False], "reduced": []})
            continue
        for n, d in ws.defined_names.items():
            names.append([n, d.attr_text, i, bool(d.hidden)])
        if ws.print_area:
            names.append(["_xlnm.Print_Area", ws.print_area, i, False])
        if ws.print_titles:
            names.append(["_xlnm.Print_Titles", ws.print_titles, i, False])
        sheets.append(sheet(ws, wbv[ws.title], rich))
    return {"sheetnames": wb.sheetnames, "date1904": wb.epoch.year == 1904, "names": sorted(names, key=str),
            "sheets": sheets}


# Cached formula results stand as the files hold them, whoever wrote the file.
_NEVER_RECALCULATE = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">\
<value>1</value></prop></item>
</oor:items>
"""


def libreoffice_convert(inputs, out_dir, batch=200):
    """LibreOffice headless reads each input and writes it back as .xlsx into out_dir, many files
    to one soffice process, the inputs dealt out to a few such processes running side by side (each
    with a profile of its own). Yields (input, output path or None where it wrote nothing), a batch
    at a time, as soon as the batch is done."""
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    inputs = [pathlib.Path(p) for p in inputs]
    processes = max(1, min(4, os.cpu_count() or 1, len(inputs)))
    done = queue.Queue()

    def convert(profile, todo):
        try:
            settings = profile / "user" / "registrymodifications.xcu"
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text(_NEVER_RECALCULATE)
            retried = set()
            while todo:
                chunk, todo = todo[:batch], todo[batch:]
                subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--norestore",
                                "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(out_dir),
                                *map(str, chunk)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1200)
                results = []
                for i, p in enumerate(chunk):
                    out = out_dir / p.name
                    if out.exists():
                        results.append((str(p), str(out)))
                    elif p not in retried:
                        # soffice stopped here: the rest of the chunk goes again, this file once more alone
                        retried.add(p)
                        todo = chunk[i:] + todo
                        break
                    else:
                        results.append((str(p), None))
                done.put(results)
            shutil.rmtree(profile, ignore_errors=True)
        except BaseException as e:  # raised in the caller
            done.put(e)
        finally:
            done.put(None)

    for n in range(processes):
        threading.Thread(target=convert, args=(out_dir / f"profile-{n}", inputs[n::processes]), daemon=True).start()
    running = processes
    while running:
        item = done.get()
        if item is None:
            running -= 1
        elif isinstance(item, BaseException):
            raise item
        else:
            yield from item


def report(mismatches):
    """The first mismatches of [(file name, [(path, a, b)])], a few differences each."""
    lines = []
    for name, diffs in mismatches[:10]:
        lines.append(name)
        lines += [f"    {'/'.join(map(str, path))}: {a!r} != {b!r}" for path, a, b in diffs[:5]]
    return "\n".join(lines)


def differences(a, b, path=()):
    """Where two readings differ, as (path, a's value, b's value)."""
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted((set(a) | set(b)) - {"reduced"}, key=str):
            yield from differences(a.get(k), b.get(k), path + (k,))
    elif isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and path and path[-1] == "sheets":
        for i, (x, y) in enumerate(zip(a, b)):
            yield from differences(x, y, path + (i,))
    elif a != b:
        yield path, a, b


def without_reduced(reading, reduced_from):
    """The reading with the reduced cells of `reduced_from` (a reading of the original) reduced to
    their values: LibreOffice shows more of them than a fresh package keeps."""
    if "sheets" not in reading or "sheets" not in reduced_from:
        return reading
    out = dict(reading, sheets=[])
    for s, o in zip(reading["sheets"], reduced_from["sheets"] + [{}] * len(reading["sheets"])):
        s = dict(s, cells=dict(s["cells"]), reduced=[])
        for key in o.get("reduced", []):
            if key in s["cells"]:
                entry = s["cells"][key]
                s["cells"][key] = {} if "[" in o["cells"].get(key, {}).get("f", "") else {"v": entry.get("v")}
        out["sheets"].append(s)
    return out


EDITED_CELL, EDITED_TEXT = "K40", "edited"


def edited_save(data):
    """The workbook saved back into its package after one new cell on its first sheet, or None
    where that cell is taken or the save refuses it."""
    import _quorvane_xlsx as qx
    book = qx.Workbook.open(data)
    try:
        if book.value(0, EDITED_CELL) is not None or book.formula(0, EDITED_CELL) is not None:
            return None
        book.set(0, EDITED_CELL, EDITED_TEXT)
        return book.save()
    except qx.XlsxError:
        return None


def without_edit(reading):
    """A reading of an edited save with the edited cell taken out; the cell itself, or None."""
    if "sheets" not in reading or not reading["sheets"]:
        return reading, None
    first = dict(reading["sheets"][0], cells=dict(reading["sheets"][0]["cells"]))
    cell = first["cells"].pop(EDITED_CELL, None)
    return dict(reading, sheets=[first] + reading["sheets"][1:]), cell


class FreshCorpus:
    """Every corpus workbook opened and written as a fresh package (its charts left out, which a fresh
    package cannot carry); openpyxl's readings of both;
    both read by LibreOffice and written back as .xlsx, and openpyxl's readings of those. All of
    it runs on a thread of its own and a few reading processes, started when the tests are
    collected, so that the slow LibreOffice part runs beside the other tests.

    `pairs` is [(original, fresh)] once `written` is set, `edited` [(original, edited save)] for
    every third workbook, `fidelity` [(original, save after fidelity_oracle's edits, their plan)]
    for every workbook. `reading(path)` waits for openpyxl's
    reading of a written file or of a LibreOffice output, `full_reading(path)` for its full
    reading (fidelity_oracle) of an original, a fidelity save or LibreOffice's output of one;
    `libreoffice[path]` is LibreOffice's
    output of a written file (None where it wrote nothing) once `converted` is set, and the map is
    None without soffice."""

    def __init__(self, corpus):
        import threading
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="qx-fresh-"))
        self.corpus = sorted(pathlib.Path(corpus).glob("*.xlsx"))
        self.pairs, self.edited, self.fidelity, self.libreoffice, self.error = [], [], [], None, None
        self.written, self.converted = threading.Event(), threading.Event()
        self._readings, self._full = {}, {}
        # Not forked: this process runs threads, whose locks a fork would copy taken.
        self._pool = concurrent.futures.ProcessPoolExecutor(min(4, os.cpu_count() or 1),
                                                            mp_context=multiprocessing.get_context("forkserver"))
        threading.Thread(target=self._run, daemon=True).start()

    def _read(self, path):
        self._readings[str(path)] = self._pool.submit(openpyxl_reading, str(path))

    def _read_full(self, path):
        import fidelity_oracle
        self._full[str(path)] = self._pool.submit(fidelity_oracle.full_reading, str(path))

    def _run(self):
        import _qx_boundary_testing as testing
        import _quorvane_xlsx as qx
        import fidelity_oracle
        try:
            inputs = self.dir / "in"
            inputs.mkdir()
            for f in self.corpus:
                original, fresh = inputs / f"{f.stem}.original.xlsx", inputs / f"{f.stem}.fresh.xlsx"
                shutil.copyfile(f, original)
                fresh.write_bytes(testing.write_fresh(qx.Workbook.open(f.read_bytes()), drop_charts=True))
                self.pairs.append((original, fresh))
                self._read(original)
                self._read(fresh)
                if len(self.pairs) % 3 == 1 and (edited := edited_save(f.read_bytes())):
                    path = inputs / f"{f.stem}.edited.xlsx"
                    path.write_bytes(edited)
                    self.edited.append((original, path))
                    self._read(path)
                if saved := fidelity_oracle.fidelity_save(f.read_bytes()):
                    path = inputs / f"{f.stem}.fidelity.xlsx"
                    path.write_bytes(saved[0])
                    self.fidelity.append((original, path, saved[1]))
                    self._read_full(original)
                    self._read_full(path)
            self.written.set()
            if shutil.which("soffice"):
                converted = {}
                full = {str(p) for o, f, _ in self.fidelity for p in (o, f)}
                todo = [p for pair in self.pairs for p in pair] + [e for _, e in self.edited] + \
                    [f for _, f, _ in self.fidelity]
                for given, out in libreoffice_convert(todo, self.dir / "lo"):
                    converted[given] = out
                    if out:
                        self._read(out)
                        if given in full:
                            self._read_full(out)
                self.libreoffice = converted
        except BaseException as e:  # the tests report it
            self.error = e
        finally:
            self.written.set()
            self.converted.set()

    def wait(self, event):
        event.wait()
        if self.error:
            raise self.error

    def reading(self, path):
        return self._readings[str(path)].result()

    def full_reading(self, path):
        return self._full[str(path)].result()

    def remove(self):
        self.converted.wait()
        self._pool.shutdown(cancel_futures=True)
        shutil.rmtree(self.dir, ignore_errors=True)
