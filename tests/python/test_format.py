"""Formatting ranges from Python: number formats by keyword or code and style patches are one
undo step each, the display text follows at once, and every refusal leaves the workbook as it was."""

import io
import json
import zipfile

import pytest
from openpyxl.styles.numbers import BUILTIN_FORMATS

import _quorvane_xlsx as qx
from xlsx_fixture import build


def sheets(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 0.25)
    s.write_number("B1", 1234.5, wb.add_format({"bold": True, "num_format": "0.0"}))
    s.write_formula("C1", "=A1*2", None, 0.5)
    s.write_formula("D1", "=NOW()", None, 45000)
    s.write_string("A2", "text")
    s.merge_range("B3:C4", "merged", wb.add_format({"italic": True}))
    s.write_number("A5", 3, wb.add_format({"num_format": "#,##0.000"}))
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=S!$A$1:$A$5"})
    wb.add_chartsheet("Chart").set_chart(chart)


BOOK = build(sheets)


@pytest.fixture
def wb():
    return qx.Workbook.open(BOOK)


def cells(w):
    """Every exported cell of sheet S: its display text and number format."""
    sheet = json.loads(w.export_structured_json("{}"))["content"]["sheets"][0]
    return {c["anchor"]["a1"]: (c["displayText"], c["numberFormat"]) for c in sheet["cells"]}


def state(w):
    h = w.history()
    return cells(w), w.version(), h.undo_depth, h.redo_depth


@pytest.mark.parametrize(
    "keyword, code",
    [
        ("automatic", BUILTIN_FORMATS[0]),
        ("TEXT", BUILTIN_FORMATS[49]),
        ("Number", BUILTIN_FORMATS[4]),
        ("percent", BUILTIN_FORMATS[10]),
        ("scientific", BUILTIN_FORMATS[11]),
        ("currency", "$#,##0.00"),
        ("date", "m/d/yy"),  # the short date as an application shows it, where openpyxl keeps "mm-dd-yy"
        ("time", BUILTIN_FORMATS[20]),
        (" text", " text"),
        ("0.000%", "0.000%"),
    ],
)
def test_keywords_and_codes(wb, keyword, code):
    m = wb.set_number_format("S", "A1:B1", keyword)
    assert m.applied
    got = cells(wb)
    assert got["A1"][1] == got["B1"][1] == code
    assert wb.value("S", "A1") == 0.25


def test_display_text_follows_the_format_and_undo_puts_it_back(wb):
    before = state(wb)
    m = wb.set_number_format("S", "A1:C1", "percent", now_serial=46000)
    assert m.applied
    got = cells(wb)
    assert [got[a][0] for a in ("A1", "B1", "C1")] == ["25.00%", "123450.00%", "50.00%"]
    # the whole workbook was recalculated: the volatile cell moved with now_serial
    assert "D1" in m.changed and wb.value("S", "D1") == 46000
    assert wb.history().undo_depth == 1
    # the same format again changes nothing
    again = wb.set_number_format("S", "A1:C1", "PERCENT")
    assert not again.applied and wb.history().undo_depth == 1
    assert wb.undo()
    after_undo = state(wb)
    assert after_undo[0]["A1"] == before[0]["A1"] and after_undo[0]["B1"] == before[0]["B1"]
    assert wb.redo() and cells(wb)["A1"] == ("25.00%", "0.00%")


def test_decimal_places_and_custom_codes_keep_the_rest_of_the_format(wb):
    # B1 is bold with "0.0": a number format leaves the font alone, a patch the number format
    assert wb.set_style("S", "B1", italic=True).applied
    assert cells(wb)["B1"] == ("1234.5", "0.0")
    assert wb.set_number_format("S", "A5:B5", "#,##0.000").applied
    assert cells(wb)["A5"] == ("3.000", "#,##0.000")


def test_set_style_over_styled_merged_and_empty_cells(wb):
    v0 = wb.version()
    m = wb.set_style(
        "S",
        "A1:E6",
        bold=True,
        italic=False,
        strikethrough=True,
        font_family="Arial Narrow",
        font_size=14.5,
        text_color="#00ff00",
        fill_color="FFEEDD",
        horizontal_alignment="Center",
        vertical_alignment="BOTTOM",
        text_wrapping="wrap",
    )
    assert m.applied and wb.history().undo_depth == 1 and wb.version() != v0
    # formats apply, values and number formats stay
    assert cells(wb)["B1"] == ("1234.5", "0.0") and wb.value("S", "B3") == "merged"
    assert wb.merged_ranges("S", "A1:E6") == ["B3:C4"]
    # an equal patch over the same range changes nothing, and neither does any part of it
    assert not wb.set_style("S", "A1:E6", bold=True, text_color="#00FF00").applied
    assert not wb.set_style("S", "A1:E6").applied
    assert wb.history().undo_depth == 1
    assert wb.undo() and not wb.can_undo
    assert wb.set_style("S", "A1:E6", bold=True).applied


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"horizontal_alignment": "Middle"}, ValueError, 'horizontal_alignment must be left, center, or right, not "middle"'),
        ({"vertical_alignment": "center"}, ValueError, 'vertical_alignment must be top, middle, or bottom, not "center"'),
        ({"text_wrapping": ' "Shrink"\n'}, ValueError, 'text_wrapping must be overflow, wrap, or clip, not " \\"shrink\\"\\n"'),
        ({"font_family": " \t"}, ValueError, "font family must not be empty"),
        ({"font_size": 400.5}, ValueError, "font size must be between 1 and 400"),
        ({"font_size": float("nan")}, ValueError, "font size must be between 1 and 400"),
        ({"text_color": "#12345"}, ValueError, 'invalid color "#12345"; expected #rrggbb'),
        ({"bold": True, "fill_color": "red"}, ValueError, 'invalid color "red"; expected #rrggbb'),
        ({"bold": 1}, TypeError, None),
        ({"font_size": "12"}, TypeError, None),
    ],
)
def test_set_style_refusals_change_nothing(wb, kwargs, exc, message):
    wb.set_style("S", "A1", bold=True)
    before = state(wb)
    with pytest.raises(exc) as e:
        wb.set_style("S", "A1:C3", **kwargs)
    if message is not None:
        assert str(e.value) == message
    assert state(wb) == before
    # the stylesheet kept no entry from the refusal: undoing the one step leaves the file's formats
    assert wb.undo() and not wb.can_undo


def test_range_and_sheet_refusals(wb):
    before = state(wb)
    with pytest.raises(qx.RangeError, match=r"^range 10001x10 exceeds the 100000-cell copy cap$"):
        wb.set_style("S", "A1:J10001", bold=True)
    with pytest.raises(qx.RangeError, match=r"^range 10001x10 exceeds the 100000-cell copy cap$"):
        wb.set_number_format("S", "J10001:A1", "percent")
    with pytest.raises(qx.XlsxError, match="^sheet 1 is not an editable worksheet$"):
        wb.set_number_format("Chart", "A1", "percent")
    with pytest.raises(KeyError):
        wb.set_style("Nope", "A1", bold=True)
    with pytest.raises(IndexError):
        wb.set_number_format(5, "A1", "percent")
    with pytest.raises(qx.RangeError):
        wb.set_style("S", "XFE1", bold=True)
    with pytest.raises(TypeError):
        wb.set_number_format("S", "A1", None)
    assert state(wb) == before
    # exactly the cap passes
    assert wb.set_style("S", "A1:J10000", bold=True).applied


def full_table_book():
    """A workbook whose number-format table holds every custom id, 164 to 65535."""
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    fmts = "".join(f'<numFmt numFmtId="{i}" formatCode="0.0&quot;{i}&quot;"/>' for i in range(164, 65536))
    parts = {
        "xl/workbook.xml": f'<workbook {ns}><sheets><sheet name="S" sheetId="1"/></sheets></workbook>',
        "xl/worksheets/sheet1.xml": f'<worksheet {ns}><sheetData><row r="1"><c r="A1"><v>2</v></c></row></sheetData></worksheet>',
        "xl/styles.xml": f'<styleSheet {ns}><numFmts>{fmts}</numFmts><fonts><font/></fonts><fills><fill/></fills>'
        '<borders><border/></borders><cellXfs><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellXfs></styleSheet>',
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return buf.getvalue()


def test_a_full_number_format_table_changes_nothing():
    w = qx.Workbook.open(full_table_book())
    before = state(w)
    with pytest.raises(qx.XlsxError, match="^number format table is full$"):
        w.set_number_format("S", "A1:B2", "0.000")
    assert state(w) == before
    # a code the table holds is reused, and a built-in one needs no id
    assert w.set_number_format("S", "A1", '0.0"400"').applied
    assert cells(w)["A1"] == ('2.0400', '0.0"400"')
    assert w.set_number_format("S", "A1", "percent").applied and cells(w)["A1"] == ("200.00%", "0.00%")


def test_collaborative_formatting_and_undo():
    w = qx.Workbook.open_collaborative(BOOK, client_id=7)
    assert w.set_number_format("S", "A1", "percent").applied
    assert cells(w)["A1"] == ("25.00%", "0.00%")
    assert w.set_style("S", "A1:B2", fill_color="#abcdef").applied
    assert w.history().undo_depth == 2
    assert w.undo() and w.undo()
    assert cells(w)["A1"] == ("0.25", "General")
    assert w.redo() and cells(w)["A1"] == ("25.00%", "0.00%")


def test_saved_formats_read_back_in_openpyxl_and_libreoffice(tmp_path):
    import openpyxl
    import write_oracles

    wb = qx.Workbook.open(BOOK)
    wb.set_style("S", "A1:B2", bold=True, font_family="Courier New", font_size=14, text_color="#FF0000",
                 fill_color="#00FF00", horizontal_alignment="center", vertical_alignment="top",
                 text_wrapping="wrap")
    wb.set_number_format("S", "A5:B5", "percent")
    wb.set_number_format("S", "A2", "0.000")
    wb.set_style("S", "B3:C4", strikethrough=True)
    saved = tmp_path / "formatted.xlsx"
    wb.save_path(str(saved))

    def read(path):
        s = openpyxl.load_workbook(path)["S"]
        a, b = s["A1"], s["B2"]
        return {
            "font": [(c.font.b, c.font.name, c.font.sz, c.font.color.rgb) for c in (a, b)],
            "fill": [c.fill.fgColor.rgb for c in (a, b)],
            "alignment": [(c.alignment.horizontal, c.alignment.vertical, c.alignment.wrap_text) for c in (a, b)],
            "formats": [s[x].number_format for x in ("A5", "B5", "A2")],
            # B1's own bold and number format are kept beside the patch; the merge keeps its italic.
            "kept": (s["B1"].number_format, s["B3"].font.i, s["B3"].font.strike),
        }

    expected = {
        "font": [(True, "Courier New", 14.0, "FFFF0000")] * 2,
        "fill": ["FF00FF00"] * 2,
        "alignment": [("center", "top", True)] * 2,
        "formats": ["0.00%", "0.00%", "0.000"],
        "kept": ("0.0", True, True),
    }
    assert read(saved) == expected
    [(_, converted)] = list(write_oracles.libreoffice_convert([saved], tmp_path / "lo"))
    assert converted is not None
    assert read(converted) == expected


DECLARED = {"A1": (1.23456, "0.000"), "A2": (-1234.5, '_("$"* #,##0.00_);_("$"* (#,##0.00);_("$"* "-"??_);_(@_)'),
            "A3": (45000, "yyyy")}


def declared_ids_book(ids=((b"164", b"100"), (b"165", b"44"), (b"166", b"14"))):
    """Cells whose formats name ids 100 and 44 with codes the workbook declares, and id 14 with
    a declared code that the built-in one overrides; with no ids given, the same codes under the
    custom ids a writer gives them."""
    def fill(wb):
        s = wb.add_worksheet("S")
        for a1, (value, code) in DECLARED.items():
            s.write_number(a1, value, wb.add_format({"num_format": code}))
    src = zipfile.ZipFile(io.BytesIO(build(fill)))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for info in src.infolist():
            body = src.read(info)
            if info.filename == "xl/styles.xml":
                for custom, given in ids:
                    body = body.replace(b'numFmtId="' + custom + b'"', b'numFmtId="' + given + b'"')
            z.writestr(info, body)
    return buf.getvalue()


def test_every_door_shows_one_display_text_for_declared_ids():
    import openpyxl

    data = declared_ids_book()
    w = qx.Workbook.open(data)
    expected = {"A1": ("1.235", DECLARED["A1"][1]), "A2": (" $(1,234.50)", DECLARED["A2"][1]), "A3": ("3/15/23", "m/d/yy")}
    assert cells(w) == expected
    # openpyxl reads the declared codes of ids without a built-in one the same way.
    sheet = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert [sheet[a].number_format for a in ("A1", "A2")] == [expected["A1"][1], expected["A2"][1]]
    target = {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1:A3"}}
    read = json.loads(w.read_cells_json(json.dumps({"ranges": [target]})))
    assert [c["displayText"] for c in read["ranges"][0]["cells"]] == [t for t, _ in expected.values()]
    found = json.loads(w.find_text_json('{"text":"1.235"}'))["matches"]
    assert [m["cell"]["a1"] for m in found] == ["A1"]
    markdown = json.loads(w.export_markdown_json("{}", "{}"))["content"]["markdown"]
    assert "| 1 | 1.235 |" in markdown and "| 3 | 3/15/23 |" in markdown
    # The picture is the one drawn for the same codes under custom ids.
    custom = qx.Workbook.open(declared_ids_book(ids=()))
    assert cells(custom)["A1"] == expected["A1"]
    assert w.render_png("S", range="A1:A2").bytes == custom.render_png("S", range="A1:A2").bytes
