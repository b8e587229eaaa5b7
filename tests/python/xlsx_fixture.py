"""Small workbooks for the tests, written by XlsxWriter in memory, and their values compared plainly."""

import io
import zipfile

import xlsxwriter

import _quorvane_xlsx as qx


def build(fill):
    """The .xlsx bytes of a workbook that `fill(workbook)` fills."""
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    fill(wb)
    wb.close()
    return buf.getvalue()


def with_part(data, name, edit):
    """The package `data` with the bytes of part `name` replaced by `edit(bytes)`."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            body = src.read(info)
            dst.writestr(info, edit(body) if info.filename == name else body)
    return out.getvalue()


def plain(v):
    """A cell value as an oracle gives it: an error as its text, a whole number as an int."""
    if isinstance(v, qx.CellError):
        return v.code
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v
