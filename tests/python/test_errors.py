import pytest

import _qx_boundary_testing as t
import _quorvane_xlsx as qx

# (kind, name, payload, exception class, message)
KINDS = [
    (0, "Package", ("bad zip: end of central directory not found",), qx.ParseError, "bad zip: end of central directory not found"),
    (1, "CollaborativeState", ("state vector is empty",), qx.CollaborativeStateError, "invalid collaborative workbook state: state vector is empty"),
    (2, "InvalidClientId", (2**53, 2**53 - 1), qx.XlsxError, "collaboration client ID 9007199254740992 exceeds 9007199254740991"),
    (3, "ClientIdConflict", (7,), qx.XlsxError, "collaboration client ID 7 conflicts with the workbook bootstrap ID"),
    (4, "InvalidStateVector", ("invalid state vector entry count",), qx.XlsxError, "invalid Crd v1 state vector: invalid state vector entry count"),
    (5, "InvalidUpdate", ("update contains trailing bytes",), qx.InvalidUpdateError, "invalid Crd v1 update: update contains trailing bytes"),
    (6, "CollaborationDataTooLarge", (67108865, 67108864), qx.XlsxError, "collaboration payload is 67108865 bytes, exceeds the 67108864-byte limit"),
    (7, "CollaborationPendingUpdatesTooMany", (4097, 4096), qx.XlsxError, "collaboration has 4097 unresolved updates, exceeds the 4096-update limit"),
    (8, "NotCollaborative", (), qx.NotCollaborativeError, "remote updates require a collaborative workbook"),
    (9, "CollaborativeStructureOperation", (), qx.XlsxError, "structural operations are unavailable in collaborative mode"),
    (10, "CollaborativeStructureChanged", (), qx.XlsxError, "remote update changes the frozen workbook structure"),
    (11, "Spreadsheet", ("worksheet cell count exceeded cap",), qx.ParseError, "worksheet cell count exceeded cap"),
    (12, "Operation", ("number format table is full",), qx.XlsxError, "number format table is full"),
    (13, "NoSheets", (), qx.ParseError, "workbook has no sheets"),
    (14, "DuplicatePart", ("xl/a.xml",), qx.ParseError, "duplicate package part: xl/a.xml"),
    (15, "SheetOutOfRange", (3,), qx.RangeError, "sheet 3 out of range"),
    (16, "CellOutOfRange", (1048576, 0), qx.RangeError, "cell row 1048577, column 1 is out of range"),
    (17, "InvalidOperation", ("the result exceeds 67108864 bytes", 67108864), qx.XlsxError, "the result exceeds 67108864 bytes"),
    (18, "InvalidRequest", ("eof at line 1 column 2",), ValueError, "malformed request: eof at line 1 column 2"),
    (19, "ChartFrameShifted", ("xl/drawings/drawing1.xml#0",), qx.XlsxError, "chart frame xl/drawings/drawing1.xml#0 does not hold the chart part and anchor this op was recorded against; its drawing has changed"),
    (20, "ProposalNotFound", ("p9",), KeyError, "no proposal p9"),
    (21, "StaleProposal", ([(0, "A1"), (1, "$C$3")],), qx.StaleProposalError, "stale: A1, C3"),
    (22, "RangeTooLarge", (1000, 1000, 100000), qx.RangeError, "range 1000x1000 exceeds the 100000-cell copy cap"),
    (23, "InvalidViewport", (), qx.RangeError, "viewport must have finite positive dimensions"),
    (24, "DisplayTooLarge", (250001, 250000), qx.RangeError, "requested viewport spans 250001 cells, exceeds the 250000-cell display-list cap"),
    (25, "DisplayList", ("chart display-list allocation failed",), qx.XlsxError, "chart display-list allocation failed"),
    (26, "InvalidScale", (0.0,), qx.RenderError, "scale must be a positive number, got 0"),
    (27, "RenderTooLarge", (20000, 10, 16384), qx.RenderError, "requested render is 20000x10px, exceeds the 16384px per-side cap; narrow the range or lower scale"),
    (28, "RenderAreaTooLarge", (5000, 5000, 16777216), qx.RenderError, "requested render is 5000x5000px, exceeds the 16777216-pixel allocation cap; narrow the range or lower scale"),
    (29, "Raster", ("invalid pixmap size",), qx.RenderError, "invalid pixmap size"),
]


def test_table_covers_every_kind():
    assert [k[0] for k in KINDS] == list(range(30))


@pytest.mark.parametrize("kind, name, payload, cls, message", KINDS, ids=[k[1] for k in KINDS])
def test_engine_error_to_exception(kind, name, payload, cls, message):
    assert t.kind_name(kind) == name
    with pytest.raises(cls) as e:
        t.engine_error(kind, payload)
    assert type(e.value) is cls
    assert e.value.args == (message,)
    assert isinstance(e.value, qx.XlsxError) == (cls not in (ValueError, KeyError))


@pytest.mark.parametrize(
    "scale, text",
    [
        (0.1, "0.1"),
        (1e20, "100000000000000000000"),
        (-2.5, "-2.5"),
        (3.0, "3"),
        (float("nan"), "NaN"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
        (1e-7, "0.0000001"),
    ],
)
def test_invalid_scale_prints_shortest_float(scale, text):
    with pytest.raises(qx.RenderError) as e:
        t.engine_error(26, (scale,))
    assert str(e.value) == f"scale must be a positive number, got {text}"


def test_cell_out_of_range_at_the_top_of_u32():
    with pytest.raises(qx.RangeError, match="^cell row 4294967296, column 4294967296 is out of range$"):
        t.engine_error(16, (2**32 - 1, 2**32 - 1))


def test_generic_stale_proposal_has_no_sheet_ids():
    with pytest.raises(qx.StaleProposalError) as e:
        t.engine_error(21, ([(0, "A1"), (1, "$C$3")],))
    assert e.value.cells == ["A1", "C3"]
    assert e.value.targets == [
        {"sheet": 0, "sheetId": None, "row": 0, "col": 0, "a1": "A1"},
        {"sheet": 1, "sheetId": None, "row": 2, "col": 2, "a1": "C3"},
    ]
    assert list(e.value.targets[0]) == ["sheet", "sheetId", "row", "col", "a1"]


def test_stale_proposal_with_sheet_ids():
    with pytest.raises(qx.StaleProposalError) as e:
        t.stale("stale: A1, C3", [(0, "A1"), (1, "C3"), (2, "D4")], ["sheet:0", "sheet:1"])
    assert str(e.value) == "stale: A1, C3"
    assert [d["sheetId"] for d in e.value.targets] == ["sheet:0", "sheet:1", None]
    assert e.value.targets[1] == {"sheet": 1, "sheetId": "sheet:1", "row": 2, "col": 2, "a1": "C3"}
