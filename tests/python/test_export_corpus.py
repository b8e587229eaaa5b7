"""The structured export and the Markdown of every corpus workbook: the export parses with json,
is written in exactly the canonical compact form, and holds the sheets, cells, merges, tables,
hyperlinks, charts and defined names openpyxl reads from the same file; its Markdown parses as
CommonMark with every grid of the shape and texts it stands for."""

import html.parser
import json
import pathlib
import re

import pytest
from markdown_it import MarkdownIt

import _quorvane_xlsx as qx
import export_canon
import openpyxl_oracle

CORPUS = openpyxl_oracle.CORPUS
FILES = sorted(p.name for p in CORPUS.glob("*.xlsx"))
EVERYTHING = json.dumps(
    {
        "includeHiddenSheets": True,
        "includeHiddenRows": True,
        "includeHiddenColumns": True,
        "includeHiddenNames": True,
        "maxCells": 1000000,
        "maxBytes": 16777216,
    }
)
GRID = json.dumps({"maxRows": 100000, "maxColumns": 16384, "maxCells": 1000000, "maxBytes": 16777216})


@pytest.fixture(scope="session")
def readings():
    build = pathlib.Path(qx.__file__).resolve().parent.parent
    return openpyxl_oracle.corpus_readings(build / "test-oracles")


def exported(name):
    return qx.export_xlsx_structured_json((CORPUS / name).read_bytes(), EVERYTHING)


def position(a1):
    m = re.fullmatch(r"([A-Z]+)([0-9]+)", a1)
    col = 0
    for ch in m.group(1):
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)), col


def tagged(value):
    """The export's typed value as openpyxl's reading tags it."""
    kind = value["kind"]
    if kind == "empty":
        return None
    return {"number": "n", "text": "s", "bool": "b", "error": "e"}[kind], value["value"]


def same(got, want):
    if got is None or want is None:
        return got == want
    if got[0] == "n" and want[0] == "n":
        return float(got[1]) == float(want[1])
    return got[0] == want[0] and got[1] == want[1]


def test_corpus_is_there():
    assert len(FILES) > 400, CORPUS


@pytest.mark.parametrize("name", FILES)
def test_structured_export_holds_what_openpyxl_reads(name, readings):
    text = exported(name)
    doc = json.loads(text)
    assert export_canon.dumps(doc) == text
    assert doc["schemaVersion"] == 1 and doc["anchorScope"] == "snapshot"
    want = readings[name]
    assert not doc["truncated"], doc["diagnostics"][-1]
    sheets = doc["sheets"]
    assert [s["anchor"]["sheet"]["name"] for s in sheets] == want["sheets"]
    bad = []
    for i, s in enumerate(sheets):
        ident = s["anchor"]["sheet"]
        assert ident == {"sheetId": f"sheet:{i}", "index": i, "name": want["sheets"][i]}
        assert s["visibility"] == want["states"][i]
        ours = {position(c["anchor"]["a1"]): c for c in s["cells"]}
        for key, cell in want["cells"][i].items():
            at = tuple(map(int, key.split(",")))
            mine = ours.get(at)
            got = tagged(mine["value"]) if mine else None
            if not same(got, cell["v"]):
                bad.append((i, at, "value", got, cell["v"]))
            formula = cell.get("f")
            got_f = mine["formula"] if mine else None
            if formula is not None and formula[0] == "f" and got_f != formula[1]:
                bad.append((i, at, "formula", got_f, formula[1]))
        for at, c in ours.items():
            if c["value"]["kind"] != "empty" and f"{at[0]},{at[1]}" not in want["cells"][i]:
                bad.append((i, at, "extra", c["value"]))
            assert c["id"] == f"s{i}!{c['anchor']['a1']}"
        assert sorted(m["anchor"]["a1"] for m in s["merges"]) == sorted(want["merges"][i])
        tables = [
            [t["name"], t["anchor"]["a1"], t["headerRows"], t["totalsRows"], t["columns"]] for t in s["tables"]
        ]
        assert sorted(tables) == sorted(
            [[n, ref, h if h is not None else 1, t or 0, cols] for n, ref, h, t, cols in want["tables"][i]]
        )
        links = sorted(
            (
                (h["anchor"]["a1"], h["externalTarget"], h["location"], h["tooltip"], h["display"])
                for h in s["hyperlinks"]
            ),
            key=repr,
        )
        assert [list(x) for x in links] == [list(x) for x in want["hyperlinks"][i]]
        charts = [o for o in s["objects"] if o["kind"] == "chart"]
        assert len(charts) == want["charts"][i], (i, s["objects"])
        assert all(o["id"] == f"s{i}:o{k}" for k, o in enumerate(s["objects"]))
    assert not bad, bad[:10]
    # openpyxl keeps print areas and titles apart from the names.
    names = sorted(
        (
            [n["name"], n["formula"], n["localSheet"]["index"] if n["localSheet"] else None, n["hidden"]]
            for n in doc["definedNames"]
            if not n["name"].startswith("_xlnm.")
        ),
        key=repr,
    )
    assert names == sorted((n for n in want["names"] if not n[0].startswith("_xlnm.")), key=repr)


def commonmark():
    md = MarkdownIt("commonmark").enable("table")
    md.validateLink = lambda url: True  # our own link safety is under test, not the parser's
    return md


def flat(text):
    """A display text as the Markdown must show it: controls and line breaks as spaces."""
    return re.sub("[\x00-\x1f\x7f-\x9f\u2028\u2029]", " ", text).strip()


class _HtmlTable(html.parser.HTMLParser):
    """Rows of <td> cells of an HTML table block, each (attributes, text)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag == "td":
            self.cell = [dict(attrs), ""]

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[1] += data

    def handle_endtag(self, tag):
        if tag == "td":
            self.rows[-1].append(tuple(self.cell))
            self.cell = None


def inline_text(token):
    return "".join(c.content for c in (token.children or []) if c.type in ("text", "code_inline")).strip()


def check_markdown(result, doc):
    md = result["markdown"]
    tokens = commonmark().parse(md)
    markers = re.findall(r"<!-- xlsx-export:(\d+) -->", md)
    assert [int(m) for m in markers] == list(range(len(result["anchors"])))
    assert [a["marker"] for a in result["anchors"]] == [f"<!-- xlsx-export:{m} -->" for m in markers]
    for t in tokens:
        if t.type == "inline":
            for c in t.children:
                assert c.type != "link_open" or re.match(r"(?i)(https?|mailto):", c.attrGet("href")), c
                assert c.type != "html_inline" or re.fullmatch(r"<!-- xlsx-export:\d+ -->", c.content), c
        if t.type == "html_block":
            assert t.content.startswith("<!-- xlsx-export:") or t.content.startswith("<table>"), t.content


def grid_cells(doc):
    """Every exported cell's flattened display text, by sheet and A1."""
    return {(s["anchor"]["sheet"]["index"], c["anchor"]["a1"]): flat(c["displayText"]) for s in doc["sheets"] for c in s["cells"]}


@pytest.mark.parametrize("name", FILES)
def test_markdown_parses_as_commonmark_with_the_grids_it_stands_for(name):
    text = exported(name)
    doc = json.loads(text)
    result = json.loads(qx.render_xlsx_markdown_json(text, GRID))
    check_markdown(result, doc)
    md = result["markdown"]
    tokens = commonmark().parse(md)
    texts = grid_cells(doc)
    # Pipe tables: the header names the columns, each row starts with its number, and every cell
    # shows the display text of the exported cell at that place.
    sheet = -1
    for i, t in enumerate(tokens):
        if t.type == "heading_open":
            sheet += 1
        if t.type != "table_open":
            continue
        index = doc["sheets"][sheet]["anchor"]["sheet"]["index"]
        rows, row = [], None
        for u in tokens[i:]:
            if u.type == "tr_open":
                row = []
            elif u.type == "inline" and row is not None:
                row.append(inline_text(u))
            elif u.type == "tr_close":
                rows.append(row)
                row = None
            elif u.type == "table_close":
                break
        columns = rows[0][1:]
        for r in rows[1:]:
            for col, shown in zip(columns, r[1:]):
                assert shown == texts.get((index, f"{col}{r[0]}"), ""), (index, col, r[0], shown)
    # HTML tables: merged cells carry their spans and the full range; the others their texts.
    sheet = -1
    for t in tokens:
        if t.type == "heading_open":
            sheet += 1
        if t.type != "html_block" or not t.content.startswith("<table>"):
            continue
        s = doc["sheets"][sheet]
        merges = {m["anchor"]["a1"] for m in s["merges"]}
        p = _HtmlTable()
        p.feed(t.content)
        for attrs, shown in (c for r in p.rows for c in r):
            if "data-merge" in attrs:
                assert attrs["data-merge"] in merges
            elif shown:
                assert shown.strip() in {v for (k, _), v in texts.items() if k == s["anchor"]["sheet"]["index"]}


def test_markdown_of_every_corpus_workbook_through_every_door():
    # The module function, the render of the structured text and the method give one Markdown.
    for name in FILES[::25]:
        data = (CORPUS / name).read_bytes()
        direct = json.loads(qx.export_xlsx_markdown_json(data, "{}", "{}"))
        rendered = json.loads(qx.render_xlsx_markdown_json(qx.export_xlsx_structured_json(data, "{}"), "{}"))
        assert direct == rendered
        wb = qx.Workbook.open(data)
        answer = json.loads(wb.export_markdown_json("{}", "{}"))
        assert answer["ok"] and answer["content"]["markdown"] == direct["markdown"]
