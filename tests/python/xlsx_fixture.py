"""Small workbooks for the tests, written by XlsxWriter in memory."""

import io
import zipfile

import xlsxwriter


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
