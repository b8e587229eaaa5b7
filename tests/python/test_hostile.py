"""Hostile and extreme input at the doors: packages that must open in time linear in their size,
texts that must render in proportion to what shows, files that are not packages, formats too
large to share, messages that quote little of what they refuse, and refusals that leave the
workbook exactly as it was."""

import errno
import io
import json
import os
import re
import stat
import subprocess
import sys
import textwrap
import threading
import zipfile

import openpyxl
import pytest
from PIL import Image, ImageChops

import _quorvane_xlsx as qx
from xlsx_fixture import build, with_part

LONG = 100000


def plain(wb):
    s = wb.add_worksheet("Data")
    s.write_number("A1", 1)
    s.write_formula("B1", "=A1*2", None, 2)
    s.write_string("C1", "text")


BOOK = build(plain)


def state(w):
    """What a refusal must leave as it was: values, version, history and the saved bytes."""
    cells = w.read_cells_json(json.dumps({"ranges": [{"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1:D4"}}]}))
    h = w.history()
    return json.loads(cells)["ranges"], w.version(), (h.undo_depth, h.redo_depth), w.save()


def with_sheet_part(data, edit):
    """`data` with its first worksheet's XML passed through `edit`."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            body = src.read(info)
            if info.filename == "xl/worksheets/sheet1.xml":
                body = edit(body.decode()).encode()
            dst.writestr(info, body)
    return out.getvalue()


def with_cols(data, cols):
    return with_sheet_part(data, lambda x: x.replace("<sheetData", f"<cols>{cols}</cols><sheetData", 1))


# ---- formats too large to share


def test_a_format_too_large_to_share_is_refused_by_every_door_before_anything_changes():
    refusal = "a resulting cell format exceeds the size a workbook can share"
    wb = qx.Workbook.open(BOOK)
    before = state(wb)
    with pytest.raises(ValueError, match=f"^{refusal}$"):
        wb.set_style(0, "A1:B2", font_family="F" * 70000)
    with pytest.raises(qx.XlsxError, match=f"^{refusal}$"):
        wb.set_number_format(0, "A1", "0" * 70000)
    step = {"op": "setNumberFormat", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1"}},
            "format": {"type": "custom", "pattern": "0" * 70000}}
    answer = json.loads(wb.apply_edits_json(json.dumps({"expectVersion": wb.version(), "steps": [step]})))
    assert answer["ok"] is False and answer["failure"]["message"] == refusal
    assert state(wb) == before
    # The workbook goes on as if nothing was asked: edits, undo and a save another reader opens.
    assert wb.set(0, "D1", "5").applied and wb.undo().applied and wb.set_style(0, "A1", bold=True).applied
    assert openpyxl.load_workbook(io.BytesIO(wb.save()))["Data"]["A1"].font.b


@pytest.mark.parametrize("open_, cls", [(qx.Workbook.open, qx.ParseError),
                                        (qx.Workbook.open_collaborative, qx.CollaborativeStateError)])
def test_opening_a_font_too_large_to_share_names_the_font_and_the_limit(open_, cls):
    data = build(lambda wb: wb.add_worksheet("Data").write("A1", 1, wb.add_format({"font_name": "F" * 70000})))
    with pytest.raises(cls) as e:
        open_(data)
    message = str(e.value)
    assert '"' + "F" * 200 + '"… (cut from 70000 characters)' in message
    assert "exceeds the 65536-byte limit of a shared cell format" in message
    assert len(message) < 400


# ---- a large stylesheet


def test_a_large_stylesheet_takes_undoes_and_redoes_formats_as_a_reader_sees_them():
    def declared(wb):
        s = wb.add_worksheet("Data")
        for i in range(300):
            s.write(i, 0, i, wb.add_format({"num_format": f'0.00"u{i}"'}))
    wb = qx.Workbook.open(build(declared))
    assert wb.set_number_format(0, "B1", '0.0"new"').applied and wb.set_style(0, "C1", bold=True).applied
    assert wb.undo().applied and wb.undo().applied and wb.redo().applied
    assert wb.set_number_format(0, "B2", '0.00"u7"').applied and wb.set_number_format(0, "B3", '0.0"newer"').applied
    data = wb.save()
    sheet = openpyxl.load_workbook(io.BytesIO(data))["Data"]
    assert [sheet.cell(i + 1, 1).number_format for i in range(300)] == [f'0.00"u{i}"' for i in range(300)]
    assert [sheet[a].number_format for a in ("B1", "B2", "B3")] == ['0.0"new"', '0.00"u7"', '0.0"newer"']
    assert not sheet["C1"].font.b
    styles = zipfile.ZipFile(io.BytesIO(data)).read("xl/styles.xml").decode()
    ids = re.findall(r'<numFmt numFmtId="(\d+)"', styles)
    assert len(ids) == len(set(ids)) == 302 and styles.count("u7&quot;") == 1


# ---- column spans


def widths_one_by_one(spans, columns):
    """The col elements giving each of `columns` the width the last of `spans` covering it gives."""
    out = []
    for c in range(1, columns + 1):
        last = None
        for first, end, attrs in spans:
            if first <= c <= end:
                last = attrs
        if last is not None:
            out.append(f'<col min="{c}" max="{c}" {last}/>')
    return "".join(out)


def picture(data, range_):
    return qx.Workbook.open(data).render_png(0, range=range_).bytes


@pytest.mark.parametrize(
    "spans",
    [
        [(1, 16384, 'width="9"')] * 20000 + [(3, 5, 'width="20"'), (4, 4, 'hidden="1"')],
        [(2, 12, 'width="4"'), (5, 7, 'width="30"'), (1, 3, 'width="15"'), (6, 20, 'hidden="1" width="8"'),
         (9, 9, 'width="-3"'), (11, 11, 'style="0"'), (10, 16, 'width="12"'), (16, 16, 'width="2"')],
    ],
    ids=["twenty-thousand-full-rows", "overlaps"],
)
def test_overlapping_col_elements_give_the_widths_of_the_last_one_over_each_column(spans):
    written = with_cols(BOOK, "".join(f'<col min="{a}" max="{b}" {attrs}/>' for a, b, attrs in spans))
    one_by_one = with_cols(BOOK, widths_one_by_one(spans, 24))
    assert picture(written, "A1:X3") == picture(one_by_one, "A1:X3")


# ---- long texts

KERNED = "AVAWAY To, Wave. "
HEBREW = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "


@pytest.mark.parametrize(
    "words, align, shown_from_start, overflow",
    [
        (KERNED, "left", True, False),
        (KERNED, "left", True, True),
        (KERNED, "right", False, True),
        (HEBREW, "left", False, True),
        (HEBREW, "right", True, False),
    ],
)
def test_a_long_text_renders_as_the_part_of_it_that_shows(words, align, shown_from_start, overflow):
    def book(text):
        def f(wb):
            s = wb.add_worksheet("Data")
            at = wb.add_format({"align": align})
            for r in range(12):
                s.write_string(r, 3, text, at)
                if not overflow:
                    s.write_number(r, 2, r)
                    s.write_number(r, 4, r)
        return build(f)

    long = (words * (32767 // len(words) + 1))[:32767]
    part = long[:600] if shown_from_start else long[-600:]
    whole, shown = picture(book(long), "A1:G12"), picture(book(part), "A1:G12")
    if align == "left":
        assert whole == shown
    else:
        # Placed from its right end, a text's glyphs carry the rounding of its whole width.
        a, b = (Image.open(io.BytesIO(p)).convert("RGBA") for p in (whole, shown))
        assert a.size == b.size and max(hi for _, hi in ImageChops.difference(a, b).getextrema()) <= 8


def test_a_long_centred_text_renders():
    text = (KERNED * 2000)[:32767]
    wb = qx.Workbook.open(build(lambda b: b.add_worksheet("Data").write_string("C1", text, b.add_format({"align": "center"}))))
    assert wb.render_png(0, range="A1:E2").width == wb.render_png(0, range="A1:E2").width


# ---- files that are not packages


def test_open_path_refuses_what_is_not_a_regular_file(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    for path in ("/dev/zero", "/dev/null", fifo):
        with pytest.raises(OSError) as e:
            qx.Workbook.open_path(path)
        assert e.value.errno == errno.EINVAL and e.value.strerror == "not a regular file"
        assert e.value.filename == str(path)
    with pytest.raises(IsADirectoryError):
        qx.Workbook.open_path(tmp_path)


def test_open_path_reads_no_further_than_a_package_may_be(tmp_path):
    huge = tmp_path / "huge.xlsx"
    with open(huge, "wb") as f:
        f.truncate(1073741824 + 1)  # sparse: nothing is written
    with pytest.raises(qx.ParseError, match="^package size exceeds 1073741824 bytes$"):
        qx.Workbook.open_path(huge)


# ---- saving over a file


def test_save_path_keeps_the_mode_of_the_file_it_replaces(tmp_path):
    wb = qx.Workbook.open(BOOK)
    target = tmp_path / "book.xlsx"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    wb.save_path(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640 and target.read_bytes() == wb.save()
    os.chmod(target, 0o600)
    wb.save_path(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    fresh = tmp_path / "fresh.xlsx"
    wb.save_path(fresh)
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(os.stat(fresh).st_mode) == 0o666 & ~umask
    assert sorted(p.name for p in tmp_path.iterdir()) == ["book.xlsx", "fresh.xlsx"]


# ---- proposals on adoption


def test_adopting_a_peers_whole_state_drops_the_staged_proposals():
    ours = qx.Workbook.open_collaborative(BOOK, client_id=11)
    peer = qx.Workbook.open_collaborative(BOOK, client_id=12)
    peer.set(0, "D1", "7")
    staged = ours.propose("bot", [(0, "A2", "3")])
    assert ours.apply_update(peer.state_as_update()).applied
    assert ours.proposals() == [] and ours.value(0, "D1") == 7
    before = state(ours)
    with pytest.raises(KeyError):
        ours.accept_proposal(staged.id)
    assert state(ours) == before


# ---- lone surrogates


@pytest.mark.parametrize(
    "call, at",
    [
        (lambda w: w.set(0, "A1", "ab\ud800"), 2),
        (lambda w: w.value("Da\ud800", "A1"), 2),
        (lambda w: w.set_style(0, "A1", font_family="\udc00"), 0),
        (lambda w: w.propose("bot\ud800", []), 3),
        (lambda w: w.propose("bot", [], note="n\ud800"), 1),
        (lambda w: w.find_text_json('{"text":"\ud800"}'), 9),
        (lambda w: w.export_structured_json('{"\ud800":1}'), 2),
    ],
)
def test_a_lone_surrogate_is_the_interpreters_encoding_error_at_its_position(call, at):
    wb = qx.Workbook.open(BOOK)
    before = state(wb)
    with pytest.raises(UnicodeEncodeError, match=f"in position {at}: surrogates not allowed") as e:
        call(wb)
    assert isinstance(e.value, ValueError) and state(wb) == before


# ---- messages


def a1_target(sheet="sheet:0", a1="A1"):
    return {"sheetId": sheet, "range": {"kind": "a1", "a1": a1}}


def edit_request(w, step):
    return json.dumps({"expectVersion": w.version(), "steps": [step]})


X = "x" * LONG
DOORS = [
    ("sheet name", lambda w: w.value(X, "A1")),
    ("address", lambda w: w.value(0, X)),
    ("range", lambda w: w.merged_ranges(0, X + ":A1")),
    ("set_many address", lambda w: w.set_many(0, [("A1", "1"), ("B" + X, "2")])),
    ("render range", lambda w: w.render_png(0, range=X)),
    ("colour", lambda w: w.set_style(0, "A1", text_color=X)),
    ("alignment", lambda w: w.set_style(0, "A1", horizontal_alignment=X)),
    ("wrapping", lambda w: w.set_style(0, "A1", text_wrapping=X)),
    ("proposal id", lambda w: w.accept_proposal(X)),
    ("proposal sheet", lambda w: w.propose("bot", [(X, "A1", "1")])),
    ("keyword", lambda w: w.value(0, "A1", **{X: 1})),
    ("request key", lambda w: w.read_cells_json(json.dumps({X: 1}))),
    ("request value", lambda w: w.read_cells_json(json.dumps({"ranges": X}))),
    ("request sheet id", lambda w: w.read_cells_json(json.dumps({"ranges": [a1_target(sheet=X)]}))),
    ("request address", lambda w: w.read_cells_json(json.dumps({"ranges": [a1_target(a1=X)]}))),
    ("find sheet id", lambda w: w.find_text_json(json.dumps({"text": "a", "sheetIds": [X]}))),
    ("step kind", lambda w: w.apply_edits_json(edit_request(w, {"op": X}))),
    ("step sheet id", lambda w: w.validate_edits_json(edit_request(
        w, {"op": "setCellInputs", "target": a1_target(sheet=X), "inputs": [["1"]]}))),
    ("step colour", lambda w: w.apply_edits_json(edit_request(
        w, {"op": "patchStyle", "target": a1_target(), "patch": {"textColor": X}}))),
    ("history", lambda w: w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [], "history": X}))),
    ("export option", lambda w: w.export_structured_json(json.dumps({X: 1}))),
    ("export text", lambda w: qx.export_xlsx_structured_json(BOOK, json.dumps(X))),
    ("markdown content", lambda w: qx.render_xlsx_markdown_json('{"' + X + '":1}', "{}")),
]


@pytest.mark.parametrize("door", [d[1] for d in DOORS], ids=[d[0] for d in DOORS])
def test_a_message_quotes_at_most_a_little_of_a_hostile_input(door):
    wb = qx.Workbook.open(BOOK)
    before = state(wb)
    try:
        answer = door(wb)
    except Exception as e:  # noqa: BLE001 - every door's own class
        messages = [str(e)]
    else:
        doc = json.loads(answer)
        assert doc["ok"] is False
        messages = [doc["failure"]["message"]]
    for m in messages:
        assert len(m) < 600 and re.search(r"… \(cut from 10000\d characters\)", m), m[:300]
    assert state(wb) == before


def test_a_damaged_package_names_a_long_entry_in_a_few_hundred_characters():
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(BOOK)) as src, zipfile.ZipFile(out, "w") as dst:
        for info in src.infolist():
            dst.writestr(info, src.read(info))
        name = "xl/" + "n" * 60000 + "/../../../evil"
        dst.writestr(name, b"x")
    with pytest.raises(qx.ParseError) as e:
        qx.Workbook.open(out.getvalue())
    assert str(e.value).startswith("unsafe zip entry path: xl/nnn") and len(str(e.value)) < 400


@pytest.mark.parametrize(
    "call, cls, message",
    [
        (lambda w: w.value(0, "Data!A1"), qx.RangeError, 'invalid cell "Data!A1": malformed address'),
        (lambda w: w.value(0, "XFEA1"), qx.RangeError, 'invalid cell "XFEA1": address out of sheet bounds'),
        (lambda w: w.render_png(0, range="Data!A1:B2"), qx.RangeError, 'invalid range "Data!A1:B2": malformed address'),
        (lambda w: w.render_png(0, scale=1e-46), qx.RenderError,
         "scale must be a positive number, got 0." + "0" * 45 + "1"),
    ],
)
def test_messages_say_what_was_wrong(call, cls, message):
    wb = qx.Workbook.open(BOOK)
    before = state(wb)
    with pytest.raises(cls) as e:
        call(wb)
    assert str(e.value) == message and state(wb) == before


@pytest.mark.parametrize("rows", ['<row hidden="1" ', '<row ht="0" customHeight="1" '], ids=["hidden", "zero height"])
def test_a_sheet_with_nothing_visible_says_so_when_no_range_was_given(rows):
    wb = qx.Workbook.open(with_sheet_part(BOOK, lambda x: re.sub(r"<row ", rows, x)))
    before = state(wb)
    with pytest.raises(qx.RangeError, match="^the sheet has nothing visible to draw$"):
        wb.render_png(0)
    with pytest.raises(qx.RangeError, match="^viewport must have finite positive dimensions$"):
        wb.render_png(0, range="A1:B1")
    assert state(wb) == before


# ---- a worksheet part listed many times


def listing_part_times(data, times):
    """`data` with its workbook listing its first sheet's part `times` times."""
    def edit(xml):
        xml = xml.decode()
        sheet = re.search(r"<sheet [^>]*/>", xml).group(0)
        copies = "".join(re.sub(r'name="[^"]*"', f'name="S{i}"', re.sub(r'sheetId="\d+"', f'sheetId="{i + 1}"', sheet))
                         for i in range(times))
        return xml.replace(sheet, copies).encode()
    return with_part(data, "xl/workbook.xml", edit)


def empty_cells(rows, per_row):
    """A package whose one sheet holds rows × per_row `c` elements with nothing in them."""
    row = "<c/>" * per_row
    body = "".join(f'<row r="{r + 1}">{row}</row>' for r in range(rows))
    return with_sheet_part(BOOK, lambda x: re.sub(r"<sheetData>.*</sheetData>", f"<sheetData>{body}</sheetData>", x))


def test_a_part_listed_many_times_opens_as_many_sheets_within_the_workbooks_caps():
    wb = qx.Workbook.open(listing_part_times(BOOK, 3))
    assert wb.sheet_names == ["S0", "S1", "S2"] and [wb.value(i, "A1") for i in range(3)] == [1, 1, 1]
    # Each listing reads its part again: the cells and the bytes of the whole workbook are capped.
    big = with_sheet_part(BOOK, lambda x: x.replace("</sheetData>", "<row r=\"9\"><c/></row>" + " " * 4_000_000
                                                    + "</sheetData>"))
    with pytest.raises(qx.ParseError, match="^malformed spreadsheetml: workbook worksheet size exceeded cap$"):
        qx.Workbook.open(listing_part_times(big, 135))
    assert len(qx.Workbook.open(listing_part_times(big, 2)).sheet_names) == 2
    with pytest.raises(qx.ParseError, match="^malformed spreadsheetml: workbook cell count exceeded cap$"):
        qx.Workbook.open(listing_part_times(empty_cells(560, 16000), 4))


# ---- running out of memory

MEMORY_CHILD = textwrap.dedent("""
    import json, resource, sys
    import _quorvane_xlsx as qx
    small = qx.Workbook.open(open(sys.argv[1], "rb").read())
    data = open(sys.argv[2], "rb").read()
    big = qx.Workbook.open(data)
    big.set(0, "K1", "5")  # a save writes the sheet anew
    def state(w):
        cells = {"ranges": [{"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1:C3"}}]}
        return w.read_cells_json(json.dumps(cells)), w.version(), w.save()
    doors = {"open": lambda: qx.Workbook.open(data), "save": big.save,
             "export": lambda: qx.export_xlsx_structured_json(data, "{}"),
             "set_many": lambda: small.set_many(0, [(f"A{r}", "x" * 1000) for r in range(1, 3000)])}
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    refused = dict.fromkeys(doors, 0)
    for extra in (1, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 64, 90, 128, 256):
        for name, door in doors.items():
            before = state(small), state(big)
            used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (used + extra * 2**20, hard))
            try:
                door()
            except MemoryError:
                refused[name] += 1
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
                assert (state(small), state(big)) == before, name
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps(refused, separators=(",", ":")), qx.Workbook.open(data).value(0, "A1"), small.value(0, "A2") == "x" * 1000)
""")


def million_cells():
    rows = "".join(f'<row r="{r}">' + "".join(f'<c r="{c}{r}"><v>{r}</v></c>' for c in "ABCDEFGHIJ") + "</row>"
                   for r in range(1, 100_001))
    return with_sheet_part(BOOK, lambda x: re.sub(r"<sheetData>.*</sheetData>", f"<sheetData>{rows}</sheetData>", x))


def test_running_out_of_memory_is_memory_error_and_changes_nothing(tmp_path):
    resource = pytest.importorskip("resource")
    try:
        resource.setrlimit(resource.RLIMIT_AS, resource.getrlimit(resource.RLIMIT_AS))
    except (ValueError, OSError):
        pytest.skip("RLIMIT_AS cannot be set here")
    (tmp_path / "small.xlsx").write_bytes(BOOK)
    (tmp_path / "big.xlsx").write_bytes(million_cells())
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(tmp_path / "small.xlsx"), str(tmp_path / "big.xlsx")],
                           capture_output=True, text=True, timeout=300, env={**os.environ, "OMP_NUM_THREADS": "1"})
    assert child.returncode == 0, child.stderr[-2000:]
    refused, value, edited = child.stdout.split()
    # Every door is refused under the tightest limits and goes through under the loosest.
    assert all(n > 0 for n in json.loads(refused).values()) and (value, edited) == ("1.0", "True")


# ---- saving over what is not a regular file


def test_save_path_replaces_nothing_but_a_regular_file(tmp_path):
    wb = qx.Workbook.open(BOOK)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    link = tmp_path / "to-pipe"
    link.symlink_to(fifo)
    for path in (fifo, link):
        with pytest.raises(OSError) as e:
            wb.save_path(path)
        assert (e.value.errno, e.value.strerror, e.value.filename) == (errno.EINVAL, "not a regular file", str(path))
    with pytest.raises(IsADirectoryError):
        wb.save_path(tmp_path)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode) and os.path.islink(link)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe", "to-pipe"]
    # A link to a regular file is followed: the file is replaced and the link stays.
    (tmp_path / "book.xlsx").write_bytes(b"old")
    (tmp_path / "to-book").symlink_to(tmp_path / "book.xlsx")
    wb.save_path(tmp_path / "to-book")
    assert os.path.islink(tmp_path / "to-book") and (tmp_path / "book.xlsx").read_bytes() == wb.save()


@pytest.mark.parametrize("name", ["b" * 250 + ".xlsx", "é" * 125 + ".xlsx", "c" * 234])
def test_save_path_writes_a_name_as_long_as_the_folder_allows(tmp_path, name):
    assert len(name.encode()) in (234, 255)
    wb = qx.Workbook.open(BOOK)
    wb.save_path(tmp_path / name)
    wb.save_path(tmp_path / name)
    assert [p.name for p in tmp_path.iterdir()] == [name] and (tmp_path / name).read_bytes() == wb.save()


# ---- overlapping columns on save


def test_a_save_patches_many_overlapping_col_elements_as_the_reader_reads_them():
    cols = '<col min="1" max="16384" width="3"/>' * 3999 + '<col min="2" max="4" width="7" customWidth="1"/>'
    wb = qx.Workbook.open(with_cols(BOOK, cols))
    assert wb.set(0, "A2", "5").applied
    saved = wb.save()
    sheet = openpyxl.load_workbook(io.BytesIO(saved))["Data"]
    again = qx.Workbook.open(saved)
    assert again.value(0, "A2") == 5 and again.save() == saved
    assert (sheet.column_dimensions["A"].width, sheet.column_dimensions["B"].width) == (3, 7)


# ---- errors


@pytest.mark.parametrize("row, shown", [
    ("18446744073709551616", "integer `18446744073709551616`"),
    ("-18446744073709551616", "integer `-18446744073709551616`"),
    ("1" * 60, "integer `" + "1" * 24 + "\u2026 (cut from 60 characters)`"),
])
def test_an_integer_beyond_64_bits_is_named_as_written_and_out_of_range(row, shown):
    wb = qx.Workbook.open(BOOK)
    doc = ('{"ranges": [{"sheetId": "sheet:0", "range": {"kind": "rowCol", "start": {"row": %s, "col": 0}, '
           '"end": {"row": 0, "col": 0}}}]}' % row)
    with pytest.raises(ValueError) as e:
        wb.read_cells_json(doc)
    assert str(e.value) == f"malformed request: invalid value: {shown}, expected u32 at line 1 column {123 + len(row)}"


def test_internal_faults_are_the_modules_own_errors():
    assert "InternalFault" in qx.__all__ and issubclass(qx.InternalFault, qx.XlsxError)
    assert qx.InternalFault.__module__ == "_quorvane_xlsx"


@pytest.mark.parametrize("open_", [qx.Workbook.open, lambda d: qx.export_xlsx_structured_json(d, "{}")])
def test_a_number_format_too_large_to_share_is_the_readers_error_outside_collaboration(open_):
    data = build(lambda wb: wb.add_worksheet("Data").write("A1", 1, wb.add_format({"num_format": "0" * 100000})))
    with pytest.raises(qx.ParseError) as e:
        open_(data)
    assert not isinstance(e.value, qx.CollaborativeStateError) and len(str(e.value)) < 600
    with pytest.raises(qx.CollaborativeStateError):
        qx.Workbook.open_collaborative(data)


def test_an_encrypted_workbook_is_said_to_be_no_package():
    ole = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(4096)
    with pytest.raises(qx.ParseError, match="^not an .xlsx package: an OLE compound file"):
        qx.Workbook.open(ole)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda w: w.set(0, "A1", "=1+" + "y" * 32767), "formula exceeds the 32768-byte length limit"),
        (lambda w: w.set(0, "A1", '="a\x00b"'), "formula contains a NUL character"),
        (lambda w: w.set_many(0, [("A1", "7"), ("B1", "=\"\x00\"")]), "formula contains a NUL character"),
    ],
)
def test_formula_text_that_cannot_be_kept_is_refused_as_a_formula(call, message):
    wb = qx.Workbook.open(BOOK)
    before = state(wb)
    with pytest.raises(qx.XlsxError, match=f"^{message}$"):
        call(wb)
    step = {"op": "setCellInputs", "target": a1_target(), "inputs": [['="a\x00b"']]}
    answer = json.loads(wb.apply_edits_json(edit_request(wb, step)))
    assert answer["ok"] is False and "formula contains a NUL character" in answer["failure"]["message"]
    assert state(wb) == before

