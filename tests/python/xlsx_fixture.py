"""Small workbooks for the tests, written by XlsxWriter in memory."""

import io

import xlsxwriter


def build(fill):
    """The .xlsx bytes of a workbook that `fill(workbook)` fills."""
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    fill(wb)
    wb.close()
    return buf.getvalue()
