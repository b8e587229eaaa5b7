import importlib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import _quorvane_xlsx as qx

CLASSES = ["Workbook", "CellError", "Png", "Calculation", "Mutation", "History", "Proposal", "ProposedEdit"]
EXCEPTIONS = [
    "XlsxError",
    "ParseError",
    "RangeError",
    "RenderError",
    "InvalidUpdateError",
    "CollaborativeStateError",
    "StaleProposalError",
    "NotCollaborativeError",
    "InternalFault",
]
FUNCTIONS = ["export_xlsx_structured_json", "export_xlsx_markdown_json", "render_xlsx_markdown_json"]


def test_attributes_in_order():
    assert qx.__version__ == "0.2.0"
    assert qx.MAX_COLLABORATION_BYTES == 67108864
    assert qx.__doc__ == ""
    assert qx.__all__ == ["__version__", *CLASSES, *EXCEPTIONS, "MAX_COLLABORATION_BYTES", *FUNCTIONS]
    names = [n for n in vars(qx) if n in qx.__all__]
    assert names == qx.__all__


@pytest.mark.parametrize("name", CLASSES)
def test_classes(name):
    cls = getattr(qx, name)
    assert cls.__module__ == "quorvane_xlsx"
    assert cls.__qualname__ == name
    with pytest.raises(TypeError) as e:
        cls()
    assert str(e.value) == f"cannot create 'quorvane_xlsx.{name}' instances"
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "name, doc",
    [
        ("Workbook", None),
        ("CellError", "An Excel error value, distinct from a cell holding that text."),
        ("Png", "A rendered PNG image: its bytes, its width and height in pixels, and placeholders, a tuple naming "
                "each chart that could not be drawn and stands as a grey placeholder box, as its drawing part and "
                "anchor index (\"xl/drawings/drawing1.xml#0\"), in the sheet's order."),
        ("Calculation", None),
        ("Mutation", "What a mutating call changed."),
        ("History", None),
        ("Proposal", "A staged edit set awaiting a human decision."),
        ("ProposedEdit", "One cell inside a proposal, with the text a reviewer would compare."),
    ],
)
def test_class_docs(name, doc):
    assert getattr(qx, name).__doc__ == doc


@pytest.mark.parametrize(
    "cls, props",
    [
        ("CellError", ["code"]),
        ("Png", ["width", "height", "bytes", "placeholders"]),
        ("Calculation", ["changed", "cycles", "limited"]),
        ("Mutation", ["applied", "changed", "cycles", "limited"]),
        ("History", ["can_undo", "can_redo", "undo_depth", "redo_depth"]),
        ("Proposal", ["id", "agent_id", "note", "edits"]),
        ("ProposedEdit", ["sheet", "address", "input", "before", "after"]),
    ],
)
def test_properties_have_no_docs(cls, props):
    for p in props:
        assert getattr(qx, cls).__dict__[p].__doc__ is None


def test_png_write_signature():
    assert qx.Png.write.__text_signature__ == "($self, path)"
    assert qx.Png.write.__doc__ is None


@pytest.mark.parametrize(
    "name, doc",
    [
        ("XlsxError", "Base class for every error raised by the engine."),
        ("ParseError", "The workbook could not be read."),
        ("RangeError", "A sheet, cell, or range was out of bounds or too large."),
        ("RenderError", "Rendering failed or exceeded a size limit."),
        ("InvalidUpdateError", "A peer sent an invalid collaboration update."),
        ("CollaborativeStateError", "The local collaborative state is invalid."),
        ("StaleProposalError", "A proposal's target cells changed before acceptance."),
        ("NotCollaborativeError", "The operation requires a collaborative workbook."),
        ("InternalFault", "An internal fault of the extension."),
    ],
)
def test_exceptions(name, doc):
    exc = getattr(qx, name)
    assert exc.__module__ == "_quorvane_xlsx"
    assert exc.__qualname__ == name
    assert exc.__doc__ == doc
    base = Exception if name == "XlsxError" else qx.XlsxError
    assert exc.__bases__ == (base,)


def test_reimport_shares_classes_and_exceptions():
    first = sys.modules.pop("_quorvane_xlsx")
    try:
        second = importlib.import_module("_quorvane_xlsx")
        assert second is not first
        for name in CLASSES + EXCEPTIONS:
            assert getattr(second, name) is getattr(first, name)
    finally:
        sys.modules["_quorvane_xlsx"] = first


def _other_interpreter():
    mine = os.path.realpath(sys.executable)
    for candidate in ("/usr/bin/python3", shutil.which("python3")):
        if candidate and os.path.exists(candidate) and os.path.realpath(candidate) != mine:
            return candidate
    return None


def test_stable_abi_serves_a_second_interpreter():
    other = _other_interpreter()
    if other is None:
        pytest.skip("no second CPython on this machine")
    version = subprocess.run(
        [other, "-c", "import sys; print(sys.version_info >= (3, 11))"], capture_output=True, text=True
    )
    if version.stdout.strip() != "True":
        pytest.skip(f"{other} is older than 3.11")
    where = pathlib.Path(qx.__file__).parent
    assert pathlib.Path(qx.__file__).name == "_quorvane_xlsx.abi3.so"
    code = (
        "import sys; sys.path.insert(0, sys.argv[1]); import _quorvane_xlsx as q; "
        "print(q.__version__, len(q.__all__), q.Workbook.__module__)"
    )
    out = subprocess.run([other, "-c", code, str(where)], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["0.2.0", str(len(qx.__all__)), "quorvane_xlsx"]
