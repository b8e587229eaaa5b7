"""Fresh packages: every corpus workbook written from its model is a sound archive of
well-formed parts, comes out the same every time, and reads back in openpyxl and in LibreOffice
as the original does; and texts of every kind survive."""

import io
import pathlib
import re
import shutil
import xml.parsers.expat
import zipfile

import openpyxl
import pytest

import _qx_boundary_testing as testing
import _quorvane_xlsx as qx
import write_oracles


def strictly_parsed(data):
    p = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    p.Parse(data, True)


def test_packages_are_sound_and_the_same_every_time(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.written)
    assert len(fresh_corpus.pairs) == len(fresh_corpus.corpus) > 400
    for original, fresh in fresh_corpus.pairs:
        data = fresh.read_bytes()
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            assert z.testzip() is None, fresh.name
            for name in z.namelist():
                try:
                    strictly_parsed(z.read(name))
                except xml.parsers.expat.ExpatError as e:
                    pytest.fail(f"{fresh.name} {name}: {e}")
        assert testing.write_fresh(qx.Workbook.open(original.read_bytes()), drop_charts=True) == data, fresh.name


def test_charts_are_refused_not_dropped():
    charted = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "excel" / "chart_bar01.xlsx"
    with pytest.raises(qx.ParseError, match="a chart can only be written back into the package it was read from"):
        testing.write_fresh(qx.Workbook.open(charted.read_bytes()))


def test_openpyxl_reads_back_what_it_reads_in_the_original(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.written)
    read = fresh_corpus.reading
    mismatches, compared = [], 0
    for original, fresh in fresh_corpus.pairs:
        if "failed" in read(original):
            continue
        compared += 1
        diffs = list(write_oracles.differences(read(original), read(fresh)))
        if diffs:
            mismatches.append((original.name, diffs))
    assert compared > 400
    assert not mismatches, write_oracles.report(mismatches)


@pytest.mark.skipif(not shutil.which("soffice"), reason="LibreOffice is not installed")
def test_libreoffice_reads_back_what_it_reads_in_the_original(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.converted)
    lo, read = fresh_corpus.libreoffice, fresh_corpus.reading
    mismatches, compared, unreadable = [], 0, []
    for original, fresh in fresh_corpus.pairs:
        lo_original, lo_fresh = lo.get(str(original)), lo.get(str(fresh))
        # LibreOffice failing on an original, or writing something openpyxl cannot read back,
        # leaves nothing to compare against.
        if not lo_original or "failed" in read(lo_original) or "failed" in read(original):
            unreadable.append(original.name)
            continue
        assert lo_fresh and "failed" not in read(lo_fresh), fresh.name
        compared += 1
        a = write_oracles.without_reduced(read(lo_original), read(original))
        b = write_oracles.without_reduced(read(lo_fresh), read(original))
        diffs = list(write_oracles.differences(a, b))
        if diffs:
            mismatches.append((original.name, diffs))
    assert compared > 400, unreadable
    assert not mismatches, write_oracles.report(mismatches)


TEXTS = [" lead", "trail ", "line\nbreak", "tab\there", "cr\rlf\r\n", "\U0001F600 astral", "0123", "1E5",
         "=SUM(1,2)", "_x0041_ stays", "<&>\"'", "", "x" * 32767]
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def xml_text(t):
    t = re.sub("_(x[0-9A-Fa-f]{4}_)", r"_x005F_\1", t)  # a literal escape keeps its underscore escaped
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def texts_workbook(rows=30000):
    """Each text as a shared string (column A), inline (B) and a formula's cached result (C); a
    hyperlink whose tooltip holds a line break and a tab; and enough numbers (D) that the sheet is
    written in many chunks."""
    sst = "".join(f'<si><t xml:space="preserve">{xml_text(t)}</t></si>' for t in TEXTS)
    rows_xml = []
    for i, t in enumerate(TEXTS, 1):
        rows_xml.append(f'<row r="{i}"><c r="A{i}" t="s"><v>{i - 1}</v></c><c r="B{i}" t="inlineStr"><is><t '
                        f'xml:space="preserve">{xml_text(t)}</t></is></c><c r="C{i}" t="str"><f>A{i}</f>'
                        f'<v>{xml_text(t)}</v></c></row>')
    for r in range(len(TEXTS) + 1, rows):
        rows_xml.append(f'<row r="{r}"><c r="D{r}"><v>{r * 0.25}</v></c></row>')
    sheet = (f'<worksheet xmlns="{MAIN}" xmlns:r="{RELS}"><sheetData>{"".join(rows_xml)}</sheetData>'
             '<hyperlinks><hyperlink ref="A1" r:id="rId1" tooltip="tip&#10;line&#9;tab"/></hyperlinks></worksheet>')
    parts = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                               '<Default Extension="xml" ContentType="application/xml"/></Types>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{RELS}"><sheets><sheet name="T" sheetId="1" '
                           'r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                                      f'relationships"><Relationship Id="rId1" Type="{RELS}/worksheet" '
                                      'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                                      f'Type="{RELS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}">{sst}</sst>',
        "xl/worksheets/sheet1.xml": sheet,
        "xl/worksheets/_rels/sheet1.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
                                               f'2006/relationships"><Relationship Id="rId1" Type="{RELS}/hyperlink" '
                                               'Target="https://x.test/?a=1&amp;b=2" TargetMode="External"/>'
                                               '</Relationships>',
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return buf.getvalue()


def test_texts_of_every_kind_survive(tmp_path):
    book = qx.Workbook.open(texts_workbook())
    data = testing.write_fresh(book)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        assert z.getinfo("xl/worksheets/sheet1.xml").file_size > 1 << 20
        for name in z.namelist():
            strictly_parsed(z.read(name))
    again = qx.Workbook.open(data)
    for i, t in enumerate(TEXTS, 1):
        for col in "ABC":
            assert again.value(0, f"{col}{i}") == t, (col, i)
    assert again.formula(0, "C3") == "A3"
    path = tmp_path / "texts.xlsx"
    path.write_bytes(data)
    sheet = openpyxl.load_workbook(path).active
    for col in (1, 2):
        assert [sheet.cell(i, col).value or "" for i in range(1, len(TEXTS) + 1)] == TEXTS
    # Tab and line feed in an attribute come back as written, not as blanks.
    assert sheet["A1"].hyperlink.tooltip == "tip\nline\ttab"
    assert sheet["A1"].hyperlink.target == "https://x.test/?a=1&b=2"
