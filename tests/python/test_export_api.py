"""The export doors from Python: answers and envelopes, option and size refusals, bad input,
what a workbook's parts add to the export (hidden sheets, chart sheets, comments, drawings), and
link safety in the Markdown."""

import io
import json
import re
import threading
import zipfile

import openpyxl
import pytest
import xlsxwriter
from markdown_it import MarkdownIt
from openpyxl.comments import Comment
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import _quorvane_xlsx as qx


def save(wb):
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


@pytest.fixture(scope="module")
def book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1.5
    ws["B1"] = "text"
    ws["A2"] = "=A1*2"
    ws.merge_cells("D10:E12")
    ws.add_table(Table(displayName="Empty", ref="H20:I25"))
    ws["H20"], ws["I20"] = "x", "y"
    ws["C3"].hyperlink = "https://example.com/a b"
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["A1"] = 2
    wb.create_sheet("Very").sheet_state = "veryHidden"
    notes = wb.create_sheet("Notes")
    notes["A1"] = "n"
    notes["A1"].comment = Comment("one", "me")
    notes["B2"].comment = Comment("two", "me")
    dv = DataValidation(type="list", formula1='"a,b"')
    notes.add_data_validation(dv)
    dv.add("C1")
    wb.create_chartsheet("Chart")
    return save(wb)


def structured(data, options="{}"):
    return json.loads(qx.export_xlsx_structured_json(data, options))


def test_module_function_and_method_answers(book):
    text = qx.export_xlsx_structured_json(book, "{}")
    assert text.startswith('{"schemaVersion":1,"anchorScope":"snapshot","dateSystem":"1900","calculation":')
    wb = qx.Workbook.open(book)
    answer = wb.export_structured_json("{}")
    assert answer.startswith('{"content":{"anchorScope":"session","calculation":{"freshness":"unverified","policy":')
    env = json.loads(answer)
    assert env["ok"] is True and env["version"] == wb.version()
    assert wb.export_structured_json("{}") == answer
    doc = json.loads(text)
    content = env["content"]
    assert content["anchorScope"] == "session"
    content["anchorScope"] = "snapshot"
    assert content == doc
    # The envelope is no document.
    with pytest.raises(ValueError, match=r"^malformed request: unknown field `content`"):
        qx.render_xlsx_markdown_json(answer, "{}")
    md = json.loads(qx.render_xlsx_markdown_json(text, "{}"))
    assert list(md) == ["markdown", "anchors", "diagnostics", "truncated"]
    menv = json.loads(wb.export_markdown_json("{}", "{}"))
    assert menv["ok"] and list(menv["content"]) == ["anchors", "diagnostics", "markdown", "truncated"]
    assert menv["content"]["markdown"] == md["markdown"]


def test_what_the_sheets_and_their_parts_add(book):
    doc = structured(book)
    assert [s["anchor"]["sheet"]["name"] for s in doc["sheets"]] == ["Data", "Notes", "Chart"]
    data = doc["sheets"][0]
    assert data["usedRange"] == "A1:I20" and data["selectedRange"] == "A1:I20"
    # A merge and a table beyond the used range stay in a whole-sheet export.
    assert [m["anchor"]["a1"] for m in data["merges"]] == ["D10:E12"]
    assert [t["anchor"]["a1"] for t in data["tables"]] == ["H20:I25"]
    assert data["source"]["part"] == "xl/worksheets/sheet1.xml" and len(data["source"]["partSha256"]) == 64
    messages = [(d["code"], d["message"]) for d in doc["diagnostics"]]
    assert ("hidden-content-excluded", "The sheet is hidden and excluded; set includeHiddenSheets to export it.") in messages
    assert ("comments-omitted", "Comments on this sheet are not exported (2).") in messages
    assert ("unsupported-content", "This sheet carries content the export does not represent: data validation.") in messages
    formula = next(c for c in data["cells"] if c["formula"])
    assert formula["formula"] == "A1*2" and formula["formulaResult"] == "unverified"

    everything = structured(book, '{"includeHiddenSheets":true}')
    kinds = [(s["anchor"]["sheet"]["name"], s["visibility"], s["kind"]) for s in everything["sheets"]]
    assert kinds == [
        ("Data", "visible", "worksheet"),
        ("Hidden", "hidden", "worksheet"),
        ("Very", "veryHidden", "worksheet"),
        ("Notes", "visible", "worksheet"),
        ("Chart", "visible", "chartsheet"),
    ]
    chart = everything["sheets"][4]
    assert chart["cells"] == []
    assert ("unsupported-sheet", "This is not a worksheet; only its drawing objects are exported.") in [
        (d["code"], d["message"]) for d in everything["diagnostics"]
    ]
    # A scope range cuts the merge and the table and marks what reaches outside.
    scoped = structured(book, '{"scope":[{"sheet":0,"range":"A1:D10"}]}')
    sheet = scoped["sheets"][0]
    assert sheet["selectedRange"] == "A1:D10"
    assert [(m["anchor"]["a1"], m["clipped"]) for m in sheet["merges"]] == [("D10:E12", True)]
    assert sheet["tables"] == []


def test_refusals_and_malformed_options(book):
    wb = qx.Workbook.open(book)
    version = wb.version()
    assert wb.export_structured_json('{"scope":[]}') == (
        '{"failure":{"code":"invalid-scope","message":"scope must name at least one sheet","target":null},'
        f'"ok":false,"version":"{version}"}}'
    )
    with pytest.raises(ValueError, match=r"^malformed request: scope must name at least one sheet$"):
        qx.export_xlsx_structured_json(book, '{"scope":[]}')
    env = json.loads(wb.export_structured_json('{"scope":[{"sheet":0},{"sheet":0,"range":"B2"}]}'))
    assert env["failure"]["target"] == {"kind": "sheet", "sheet": {"index": 0, "name": "Data", "sheetId": "sheet:0"}}
    assert list(json.loads(wb.export_structured_json('{"scope":[{"sheet":0},{"sheet":0}]}'))["failure"]["target"]) == [
        "kind",
        "sheet",
    ]
    with pytest.raises(ValueError) as e:
        wb.export_structured_json("{")
    assert str(e.value) == "malformed request: EOF while parsing an object at line 1 column 1"
    md = json.loads(wb.export_markdown_json("{}", '{"maxRows":0}'))
    assert md["failure"] == {"code": "invalid-options", "message": "maxRows must be positive", "target": None}
    with pytest.raises(ValueError, match=r"^malformed request: maxRows must be positive$"):
        qx.export_xlsx_markdown_json(book, "{}", '{"maxRows":0}')
    with pytest.raises(ValueError, match=r"^malformed request: maxCells is at most 1000000$"):
        qx.export_xlsx_structured_json(book, '{"maxCells":1000001}')
    assert wb.version() == version


def test_size_limits_of_the_doors(book):
    wb = qx.Workbook.open(book)
    limit = 16777216
    ok = "{}" + " " * (limit - 2)
    assert json.loads(wb.export_structured_json(ok))["ok"]
    over = json.loads(wb.export_structured_json(ok + " "))
    assert over["failure"] == {
        "code": "limit-exceeded",
        "message": "a request carries at most 16777216 bytes",
        "target": None,
    }
    with pytest.raises(ValueError, match=r"^malformed request: a request carries at most 16777216 bytes$"):
        qx.export_xlsx_structured_json(book, ok + " ")
    ten = "{}" + " " * (10 * 1024 * 1024)
    assert json.loads(wb.export_markdown_json(ten, ten))["failure"]["code"] == "limit-exceeded"
    assert json.loads(qx.export_xlsx_markdown_json(book, ten, ten))["markdown"]
    text = qx.export_xlsx_structured_json(book, "{}")
    assert json.loads(qx.render_xlsx_markdown_json(text + " " * (20 * 1024 * 1024), "{}"))["markdown"]
    with pytest.raises(ValueError, match=r"^malformed request: a request carries at most 16777216 bytes$"):
        qx.render_xlsx_markdown_json(text, "{}" + " " * (20 * 1024 * 1024))
    with pytest.raises(ValueError, match=r"^malformed request: a request carries at most 33554432 bytes$"):
        qx.render_xlsx_markdown_json(" " * (33554432 + 1), "{}")


def test_argument_types():
    with pytest.raises(TypeError):
        qx.export_xlsx_structured_json(bytearray(b"x"), "{}")
    with pytest.raises(TypeError):
        qx.export_xlsx_structured_json(b"x", b"{}")
    with pytest.raises(TypeError):
        qx.export_xlsx_markdown_json(b"x", "{}")
    with pytest.raises(TypeError):
        qx.render_xlsx_markdown_json("{}")
    assert qx.export_xlsx_structured_json.__doc__.endswith("Exports `.xlsx` bytes as read, without recalculating.")


def many_entries():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i in range(5001):
            z.writestr(f"x/{i}.xml", "")
    return out.getvalue()


def claims_huge():
    """A package whose one entry claims an inflated size far past what an open takes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
    data = bytearray(out.getvalue())
    central = data.rindex(b"PK\x01\x02")
    data[central + 24 : central + 28] = (0x7FFFFFF0).to_bytes(4, "little")
    return bytes(data)


def test_a_lone_surrogate_in_any_text_is_the_interpreters_encoding_error(book):
    wb = qx.Workbook.open(book)
    version = wb.version()
    text = qx.export_xlsx_structured_json(book, "{}")
    calls = [
        lambda: qx.export_xlsx_structured_json(book, "{\ud800}"),
        lambda: qx.export_xlsx_markdown_json(book, "{}", "{\udfff}"),
        lambda: qx.render_xlsx_markdown_json(text[:1] + "\ud800" + text[1:], "{}"),
        lambda: qx.render_xlsx_markdown_json(text, "{\ud800}"),
        lambda: wb.export_structured_json("{\ud800}"),
        lambda: wb.export_markdown_json("{}", "{\ud800}"),
    ]
    for call in calls:
        with pytest.raises(UnicodeEncodeError, match="in position 1: surrogates not allowed"):
            call()
    assert wb.version() == version


@pytest.mark.parametrize(
    "data",
    [
        b"",
        b"not a workbook",
        b"PK\x03\x04" + b"\x00" * 40,
        b"PK\x05\x06" + b"\x00" * 18,
        many_entries(),
        claims_huge(),
    ],
    ids=["empty", "text", "local-header", "empty-zip", "too-many-entries", "claims-huge"],
)
def test_bad_packages_raise_the_module_errors(data):
    for call in (
        lambda: qx.export_xlsx_structured_json(data, "{}"),
        lambda: qx.export_xlsx_markdown_json(data, "{}", "{}"),
    ):
        with pytest.raises(qx.XlsxError) as e:
            call()
        str(e.value).encode("utf-8")


def test_truncated_packages_raise_or_export(book):
    for cut in range(0, len(book), max(1, len(book) // 60)):
        try:
            json.loads(qx.export_xlsx_structured_json(book[:cut], "{}"))
        except qx.XlsxError:
            pass


def test_concurrent_exports_of_one_workbook(book):
    wb = qx.Workbook.open(book)
    want = wb.export_structured_json("{}")
    got = []
    threads = [threading.Thread(target=lambda: got.append(wb.export_structured_json("{}"))) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [want] * 8


def test_1904_dates():
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.active["A1"] = 1
    doc = structured(save(wb))
    assert doc["dateSystem"] == "1904"
    assert doc["calculation"] == {"policy": "asStored", "freshness": "unverified"}


def repack(data, edit, added=()):
    """The package with every part's bytes passed through edit(name, body), and the added parts."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in zin.infolist():
            z.writestr(info.filename, edit(info.filename, zin.read(info)))
        for name, body in added:
            z.writestr(name, body)
    return out.getvalue()


def chart_book(hidden=None, anchors=1):
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out)
    ws = wb.add_worksheet("S")
    ws.write_column("A1", [1, 2, 3])
    for k in range(anchors):
        chart = wb.add_chart({"type": "column"})
        chart.add_series({"values": "=S!$A$1:$A$3"})
        ws.insert_chart(f"C{1 + 15 * k}", chart)
    wb.close()
    data = out.getvalue()
    if hidden is None:
        return data
    attribute = rb'\1 hidden="' + hidden.encode() + b'"'
    return repack(
        data,
        lambda name, body: re.sub(rb'(<xdr:cNvPr id="\d+" name="[^"]*")', attribute, body)
        if name.startswith("xl/drawings/drawing")
        else body,
    )


@pytest.mark.parametrize("text,hidden", [("true", True), ("1", True), ("false", False), ("0", False), ("yes", False)])
def test_drawing_objects_and_their_hidden_flag(text, hidden):
    doc = structured(chart_book(text))
    objects = doc["sheets"][0]["objects"]
    assert len(objects) == 1
    o = objects[0]
    assert o["kind"] == "chart" and o["hidden"] is hidden and o["name"] == "Chart 1"
    assert o["part"] == "xl/charts/chart1.xml"
    assert o["anchor"]["kind"] == "range" and o["anchor"]["a1"].startswith("C1:")
    assert o["source"]["part"] == "xl/drawings/drawing1.xml" and o["source"]["path"] == [0]
    assert doc["diagnostics"][0]["code"] == "object-placeholder"


def test_a_wrapped_chart_anchor_and_a_reversed_one():
    def edit(name, body):
        if name != "xl/drawings/drawing1.xml":
            return body
        text = body.decode()
        first, second = re.findall(r"<xdr:twoCellAnchor>.*?</xdr:twoCellAnchor>", text)
        mc = "http://schemas.openxmlformats.org/markup-compatibility/2006"
        wrapped = f'<mc:AlternateContent xmlns:mc="{mc}"><mc:Choice Requires="a">{first}</mc:Choice>'
        wrapped += "</mc:AlternateContent>"
        corners = r"<xdr:from>(.*?)</xdr:from><xdr:to>(.*?)</xdr:to>"
        swapped = re.sub(corners, r"<xdr:from>\2</xdr:from><xdr:to>\1</xdr:to>", second)
        return text.replace(first, wrapped).replace(second, swapped).encode()

    data = repack(chart_book(anchors=2), edit)

    def objects(options):
        doc = structured(data, options)
        found = [(o["id"], o["anchor"]["a1"], o["part"], o["source"]["path"]) for o in doc["sheets"][0]["objects"]]
        return found, [(d["code"], d["anchor"]["kind"], d["anchor"].get("path")) for d in doc["diagnostics"]]

    # The wrapped anchor has no anchor index, so it matches no chart frame and the next anchor counts as the first.
    notes = [("unreadable-object", "sourcePart", [0]), ("object-placeholder", "sheet", None)]
    assert objects("{}") == (
        [("s0:o0", "C1:J15", "xl/charts/chart1.xml", [0]), ("s0:o1", "C16:J30", "xl/charts/chart2.xml", [1])],
        notes,
    )
    # An object outside the scope range takes no number.
    scoped = objects('{"scope":[{"sheet":0,"range":"C20"}]}')
    assert scoped == ([("s0:o0", "C16:J30", "xl/charts/chart2.xml", [1])], notes)


def test_digests_are_kept_with_the_workbook():
    data = chart_book(anchors=2)
    wb = qx.Workbook.open(data)
    a = json.loads(wb.export_structured_json("{}"))["content"]
    b = json.loads(wb.export_structured_json("{}"))["content"]
    sources = [o["source"] for o in a["sheets"][0]["objects"]]
    assert [s["path"] for s in sources] == [[0], [1]]
    assert sources[0]["partSha256"] == sources[1]["partSha256"]
    assert a == b


HOSTILE_TEXTS = [
    "</table><script>alert(1)</script>",
    "| x | y |",
    "[a](javascript:alert(1))",
    "<img src=x onerror=alert(1)>",
    "line\n\n# heading",
    "`code` **bold** _it_ ~~s~~",
    "<!-- comment --> &lt;script&gt; &amp;",
    "\\| backslash",
    "1. not a list",
    "- nor this",
    "http://autolink.example",
]

HOSTILE_LINKS = [
    ("javascript:alert(1)", None),
    ("JAVASCRIPT:alert(1)", "Click me"),
    ("java\tscript:alert(1)", None),
    ("java&#115;cript:alert(1)", None),
    ("&#x6A;avascript:alert(1)", None),
    ("%6Aavascript:alert(1)", None),
    ("data:text/html;base64,PHNjcmlwdD4=", "data"),
    ("vbscript:msgbox(1)", None),
    ("file:///etc/passwd", None),
    ("https://ok.example/x)](javascript:alert(1))", "ok"),
    ("https://ok.example/<script>", "](javascript:alert(1))"),
    ("mailto:someone@example.com", None),
]


def test_link_safety_and_hostile_texts_in_markdown():
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, t in enumerate(HOSTILE_TEXTS, start=1):
        ws.cell(row=i, column=1, value=t)
    for i, (target, display) in enumerate(HOSTILE_LINKS, start=1):
        cell = ws.cell(row=i, column=3, value=display or "x")
        cell.hyperlink = target
        if display:
            cell.hyperlink.display = display
    ws.merge_cells("E1:F2")
    ws["E1"] = "<b>merged</b>"
    data = save(wb)
    result = json.loads(qx.export_xlsx_markdown_json(data, "{}", "{}"))
    md_text = result["markdown"]
    md = MarkdownIt("commonmark").enable("table")
    md.validateLink = lambda url: True
    tokens = md.parse(md_text)
    hrefs = []
    for t in tokens:
        if t.type == "html_block":
            # A list line starts with its marker, which CommonMark takes for the start of an HTML
            # block: the rest of the line is raw HTML there, and must hold no tag of its own.
            rest = re.sub(r"^<!-- xlsx-export:\d+ -->", "", t.content)
            if not rest.startswith("\n<table>") and not t.content.startswith("<table>"):
                assert "<" not in rest, t.content
                # Read as inline Markdown, as a renderer that does not take it for HTML would.
                for c in md.parseInline(rest)[0].children:
                    if c.type == "link_open":
                        hrefs.append(c.attrGet("href"))
                    assert c.type != "html_inline", c.content
            else:
                assert "<script" not in t.content and "<img" not in t.content and "<b>" not in t.content
        for c in t.children or []:
            if c.type == "link_open":
                hrefs.append(c.attrGet("href"))
            assert c.type != "html_inline" or re.fullmatch(r"<!-- xlsx-export:\d+ -->", c.content), c.content
    assert len(hrefs) == 3 and all(re.match(r"(https?|mailto):", h) for h in hrefs), hrefs
    # Every hostile text is shown, as text, in the merged grid's HTML table.
    for t in HOSTILE_TEXTS:
        shown = re.sub(r"[\x00-\x1f]", " ", t)
        assert (
            shown.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;").replace("'", "&#39;")
            in md_text
        ), t


def test_an_edit_shows_in_the_next_export_with_its_version(book):
    wb = qx.Workbook.open(book)
    before = json.loads(wb.export_structured_json("{}"))
    wb.set(0, "B2", "=A1*3")
    after = json.loads(wb.export_structured_json("{}"))
    assert after["version"] == wb.version() != before["version"]
    cell = next(c for c in after["content"]["sheets"][0]["cells"] if c["id"] == "s0!B2")
    assert cell["formula"] == "A1*3" and cell["value"] == {"kind": "number", "value": 4.5}
    # The bytes still export the file's own cells.
    snapshot = structured(book)
    assert all(c["id"] != "s0!B2" for c in snapshot["sheets"][0]["cells"])


def test_formula_results_and_rich_text_follow_the_file_and_the_edits():
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out)
    wb.add_worksheet().write("A1", "placeholder")  # a shared-strings part to replace
    wb.close()
    parts = {
        "xl/sharedStrings.xml": b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        b"<si><r><rPr><b/></rPr><t>bold</t></r><r><t> plain</t></r></si><si><t>flat</t></si></sst>",
        "xl/worksheets/sheet1.xml": b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        b'<sheetData><row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f></c><c r="C1"><f>A1*3</f><v>6</v></c>'
        b'<c r="D1" t="s"><v>0</v></c><c r="E1" t="s"><v>1</v></c></row>'
        b'<row r="2"><c r="A2" t="inlineStr"><is><r><rPr><i/></rPr><t>ital</t></r></is></c></row>'
        b"</sheetData></worksheet>",
    }
    data = repack(out.getvalue(), lambda name, body: parts.get(name, body))

    def states(doc):
        cells = doc["sheets"][0]["cells"]
        results = {c["anchor"]["a1"]: c["formulaResult"] for c in cells if c["formula"]}
        return results, [(d["code"], d["anchor"]["a1"]) for d in doc["diagnostics"]]

    first = (
        {"B1": "missing", "C1": "unverified"},
        [("formula-cache-unverified", "B1"), ("formula-result-missing", "B1"), ("rich-text-omitted", "D1")],
    )
    assert states(structured(data)) == first
    book = qx.Workbook.open(data)
    assert states(json.loads(book.export_structured_json("{}"))["content"]) == first
    # A recalculated result is not the file's: it cannot be confirmed.
    book.recalculate()
    results, diagnostics = states(json.loads(book.export_structured_json("{}"))["content"])
    assert results == {"B1": "uncertain", "C1": "unverified"} and diagnostics == first[1]
    # Rich text counts only while the cell still holds the file's text.
    book.set(0, "D1", "bold plain")
    assert states(json.loads(book.export_structured_json("{}"))["content"])[1][2] == ("rich-text-omitted", "D1")
    book.set(0, "D1", "other")
    assert states(json.loads(book.export_structured_json("{}"))["content"])[1][2] == ("rich-text-omitted", "A2")
    book.set(0, "A2", "flat now")
    assert [code for code, _ in states(json.loads(book.export_structured_json("{}"))["content"])[1]] == [
        "formula-cache-unverified",
        "formula-result-missing",
    ]


def test_what_a_sheet_part_holds_beyond_the_export_is_counted_and_named():
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out)
    wb.add_worksheet().write("A1", 1)
    wb.close()
    kind = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    links = [("comments", "c1"), ("comments", "c2"), ("pivotTable", "p1"), ("pivotTable", "p2")]
    links += [("comments", "gone"), ("threadedComment", "t1")]
    rels = "".join(
        f'<Relationship Id="rId{i}" Type="{kind}{t}" Target="../{name}.xml"/>' for i, (t, name) in enumerate(links)
    )

    def comments(stored, empty):
        return (
            '<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><commentList>'
            + '<comment ref="A1"><text/></comment>' * stored
            + '<comment ref="B1"/>' * empty  # an empty element is no comment
            + "</commentList></comments>"
        )

    added = {
        "xl/worksheets/_rels/sheet1.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
        f'2006/relationships">{rels}</Relationships>',
        "xl/c1.xml": comments(2, 1),
        "xl/c2.xml": comments(3, 0),
        "xl/t1.xml": "<ThreadedComments><threadedComment/>"
        + "<threadedComment><text>x</text></threadedComment>" * 4
        + "</ThreadedComments>",
    }
    rule = b'<conditionalFormatting sqref="A1"><cfRule type="expression" priority="1"><formula>1</formula></cfRule>'
    data = repack(
        out.getvalue(),
        lambda name, body: body.replace(b"</sheetData>", b"</sheetData>" + rule + b"</conditionalFormatting>")
        if name == "xl/worksheets/sheet1.xml"
        else body,
        added.items(),
    )
    assert [(d["code"], d["message"]) for d in structured(data)["diagnostics"]] == [
        ("comments-omitted", "Comments on this sheet are not exported (9)."),
        (
            "unsupported-content",
            "This sheet carries content the export does not represent: conditional formatting, pivot tables.",
        ),
        ("unreadable-object", "The part xl/gone.xml could not be read; what it holds is not exported."),
    ]
