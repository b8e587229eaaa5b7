"""Saving back into the package a workbook was opened from: untouched entries as stored, edited
workbooks read back by openpyxl as the edit says, and save_path replacing its target whole."""

import io
import os
import pathlib
import shutil
import zipfile

import openpyxl
import pytest
from openpyxl.styles import Font

import _qx_boundary_testing as t
import _quorvane_xlsx as qx
import write_oracles

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "excel"
BOOKS = sorted(CORPUS.resolve().glob("*.xlsx"))


def raw_entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
    out = {}
    for info in infos:
        # The local header's own name and extra lengths place the compressed data.
        h = info.header_offset
        n, e = int.from_bytes(data[h + 26:h + 28], "little"), int.from_bytes(data[h + 28:h + 30], "little")
        begin = h + 30 + n + e
        out[info.filename] = (info.CRC, data[begin:begin + info.compress_size])
    return out


def test_an_unchanged_workbook_saves_every_entry_as_stored():
    differing = []
    for path in BOOKS:
        data = path.read_bytes()
        saved = qx.Workbook.open(data).save()
        a, b = raw_entries(data), raw_entries(saved)
        if list(a) != list(b) or a != b:
            differing.append(path.name)
    assert len(BOOKS) > 400
    assert not differing, differing[:10]


REGENERATED = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}


def test_an_edited_workbook_reads_back_as_edited(fresh_corpus):
    """One new text cell on the first sheet of every third corpus workbook: openpyxl reads the
    original plus that cell, and only the edited sheet, the shared strings and the regenerated
    parts differ from the source's entries."""
    fresh_corpus.wait(fresh_corpus.written)
    read = fresh_corpus.reading
    mismatches, compared = [], 0
    for original, edited in fresh_corpus.edited:
        before = read(original)
        if "failed" in before:
            continue
        after, cell = write_oracles.without_edit(read(edited))
        assert "failed" not in after, edited.name
        assert cell and cell.get("v") == ["s", write_oracles.EDITED_TEXT], (edited.name, cell)
        compared += 1
        if diffs := list(write_oracles.differences(before, after)):
            mismatches.append((edited.name, diffs[:5]))
        a, b = raw_entries(original.read_bytes()), raw_entries(edited.read_bytes())
        changed = {n for n in b if a.get(n) != b[n]} - REGENERATED
        assert len(changed) <= 2 and set(a) - set(b) <= {"xl/calcChain.xml"}, (edited.name, sorted(changed))
    assert compared > 100
    assert not mismatches, mismatches[:5]


@pytest.mark.skipif(not shutil.which("soffice"), reason="LibreOffice is not installed")
def test_libreoffice_reads_an_edited_workbook_as_edited(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.converted)
    lo, read = fresh_corpus.libreoffice, fresh_corpus.reading
    mismatches, compared = [], 0
    for original, edited in fresh_corpus.edited:
        lo_original, lo_edited = lo.get(str(original)), lo.get(str(edited))
        if not lo_original or "failed" in read(lo_original):
            continue
        assert lo_edited, edited.name
        after, cell = write_oracles.without_edit(read(lo_edited))
        assert "failed" not in after and cell and cell.get("v") == ["s", write_oracles.EDITED_TEXT], edited.name
        # LibreOffice gives a row it writes cells into its default height.
        before_heights = read(lo_original)["sheets"][0]["heights"] if read(lo_original)["sheets"] else {}
        row = write_oracles.EDITED_CELL.lstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
        if after["sheets"] and row not in before_heights:
            after["sheets"][0] = dict(after["sheets"][0], heights=dict(after["sheets"][0]["heights"]))
            after["sheets"][0]["heights"].pop(row, None)
        compared += 1
        if diffs := list(write_oracles.differences(read(lo_original), after)):
            mismatches.append((edited.name, diffs[:5]))
    assert compared > 100
    assert not mismatches, mismatches[:5]


def test_save_path_replaces_the_target_whole(tmp_path):
    data = BOOKS[0].read_bytes()
    book = qx.Workbook.open(data)
    target = tmp_path / "book.xlsx"
    target.write_bytes(b"old")
    book.save_path(target)
    assert target.read_bytes() == book.save()
    assert sorted(os.listdir(tmp_path)) == ["book.xlsx"]


def test_save_path_failures_raise_os_errors_and_leave_nothing(tmp_path):
    book = qx.Workbook.open(BOOKS[0].read_bytes())
    missing = tmp_path / "no" / "book.xlsx"
    with pytest.raises(FileNotFoundError) as e:
        book.save_path(str(missing))
    assert e.value.filename == str(missing)
    folder = tmp_path / "a_folder"
    (folder / "inside").mkdir(parents=True)
    with pytest.raises(OSError):
        book.save_path(folder)
    assert sorted(os.listdir(tmp_path)) == ["a_folder"]
    assert os.listdir(folder) == ["inside"]
    book.save_path(tmp_path / "again.xlsx")
    assert (tmp_path / "again.xlsx").read_bytes() == book.save()
    with pytest.raises(TypeError):
        book.save_path(3)


def test_columns_keep_their_authored_attributes_across_column_edits():
    wb = openpyxl.Workbook()
    ws = wb.active
    for c in range(1, 10):
        ws.cell(1, c, c)
    ws.column_dimensions["A"].width = 10
    ws.column_dimensions["A"].font = Font(bold=True)
    ws.column_dimensions["B"].hidden = True
    ws.column_dimensions.group("C", "E", outline_level=1)
    ws.column_dimensions["G"].width = 20
    ws.column_dimensions["G"].bestFit = True
    buf = io.BytesIO()
    wb.save(buf)
    book = t.StructureBook(buf.getvalue())
    assert book.apply([("insert_columns", 0, 1, 2)])  # B:C new; the group now E:G
    assert book.apply([("delete_columns", 0, 5, 1)])  # F out of the group
    back = openpyxl.load_workbook(io.BytesIO(book.save())).active
    dims = {k: (d.min, d.max, d.width, d.hidden, d.outlineLevel, d.bestFit, d.font.b)
            for k, d in back.column_dimensions.items()}
    assert dims == {
        "A": (1, 1, 10, False, 0, False, True),
        "D": (4, 4, 13, True, 0, False, False),
        "E": (5, 5, 13, False, 1, False, False),
        "F": (6, 6, 13, False, 1, False, False),
        "H": (8, 8, 20, False, 0, True, False),
    }
    assert [c.value for c in back[1]] == [1, None, None, 2, 3, 5, 6, 7, 8, 9]


def test_save_path_onto_a_link_replaces_what_it_points_at(tmp_path):
    book = qx.Workbook.open(BOOKS[0].read_bytes())
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "book.xlsx"
    target.write_bytes(b"old")
    link = tmp_path / "link.xlsx"
    link.symlink_to("real/book.xlsx")
    chain = tmp_path / "chain.xlsx"
    chain.symlink_to(link)
    book.save_path(chain)
    assert chain.is_symlink() and link.is_symlink()
    assert target.read_bytes() == book.save()
    assert sorted(os.listdir(tmp_path / "real")) == ["book.xlsx"]

    dangling = tmp_path / "dangling.xlsx"
    dangling.symlink_to("real/new.xlsx")
    book.save_path(dangling)
    assert dangling.is_symlink() and (tmp_path / "real" / "new.xlsx").read_bytes() == book.save()

    loop = tmp_path / "loop.xlsx"
    loop.symlink_to("loop.xlsx")
    with pytest.raises(OSError) as e:
        book.save_path(loop)
    assert e.value.filename == str(loop)
    assert loop.is_symlink()
