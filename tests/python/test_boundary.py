import threading

import pytest

import _qx_boundary_testing as t
import _quorvane_xlsx as qx
from xlsx_fixture import build


def _small_sheets(wb):
    s = wb.add_worksheet("Data")
    s.write_number("A1", 1)
    s.write_formula("B1", "=A1*2", None, 2)


SMALL_BOOK = build(_small_sheets)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.value("Data"), "Workbook.value() missing 1 required positional argument: 'address'"),
        (lambda: t.value(), "Workbook.value() missing 2 required positional arguments: 'sheet' and 'address'"),
        (
            lambda: t.set(),
            "Workbook.set() missing 3 required positional arguments: 'sheet', 'address', and 'value'",
        ),
        (lambda: t.set(address="A1"), "Workbook.set() missing 2 required positional arguments: 'sheet' and 'value'"),
        (lambda: t.value(0, "A1", 2), "Workbook.value() takes 2 positional arguments but 3 were given"),
        (lambda: t.save_path("a", "b"), "Workbook.save_path() takes 1 positional arguments but 2 were given"),
        (lambda: t.optional_tail(1, 2, 3, key=1, other=2), "optional_tail() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: t.value(0, "A1", x=1), "Workbook.value() got an unexpected keyword argument 'x'"),
        (lambda: t.value(0, address="A1", sheet=0), "Workbook.value() got multiple values for argument 'sheet'"),
        (lambda: t.set(0, "A1", "1", 2.0), "Workbook.set() takes 3 positional arguments but 4 were given"),
        (lambda: t.render_png(0, 2.0), "Workbook.render_png() takes 1 positional arguments but 2 were given"),
        (lambda: t.accept_proposal(force=True), "Workbook.accept_proposal() missing 1 required positional argument: 'proposal_id'"),
        (lambda: t.optional_tail(1), "optional_tail() missing 2 required keyword arguments: 'key' and 'other'"),
        (
            lambda: t.export_xlsx_markdown_json(b""),
            "export_xlsx_markdown_json() missing 2 required positional arguments: 'options' and 'markdown_options'",
        ),
        (lambda: t.export_xlsx_markdown_json(b"", "", "", ""), "export_xlsx_markdown_json() takes 3 positional arguments but 4 were given"),
    ],
)
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message
    assert not hasattr(e.value, "__notes__")


def test_keywords_fill_positional_and_keyword_only_parameters():
    assert t.set(value="v", address="A1", sheet=0, now_serial=2) == (0, "A1", "v", 2.0)
    assert t.set(0, "A1", "v") == (0, "A1", "v", None)
    assert t.render_png(1) == (1, 1.0, None, None, None)
    assert t.render_png("S", scale=2, range="A1:B2", max_width=4294967295, max_height=None) == (
        "S", 2.0, "A1:B2", 4294967295, None,
    )
    assert t.accept_proposal("p", force=True) == ("p", True, None)
    assert t.open_collaborative(b"x", client_id=2**64 - 1, recalculate=False) == (b"x", 2**64 - 1, False, None)
    assert t.optional_tail(1, key=0, other=0) == (1, None)


class Fsp:
    def __fspath__(self):
        return "/tmp/from-fspath"


class NumpyBool:
    """Stands in for numpy.bool_: judged by module and type name only."""

    def __bool__(self):
        return True


NumpyBool.__module__ = "numpy"
NumpyBool.__name__ = "bool_"


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: t.save_path("/tmp/a"), "/tmp/a"),
        (lambda: t.save_path(Fsp()), "/tmp/from-fspath"),
        (lambda: t.accept_proposal("p", force=NumpyBool()), ("p", True, None)),
        (lambda: t.set(0, "A1", "v", now_serial=None), (0, "A1", "v", None)),
        (lambda: t.set_many(0, (("A1", "1"), ("B2", "x"))), (0, [("A1", "1"), ("B2", "x")])),
        (lambda: t.set_many(0, []), (0, [])),
        (lambda: t.propose("bot", [("S", "A1", "1")], note="n"), ("bot", [("S", "A1", "1")], "n")),
    ],
)
def test_extraction_accepts(call, expected):
    assert call() == expected


@pytest.mark.parametrize(
    "call, cls, message, param",
    [
        (lambda: t.value(0, 1), TypeError, "'int' object is not an instance of 'str'", "address"),
        (lambda: t.value(0, None), TypeError, "'None' is not an instance of 'str'", "address"),
        (
            lambda: t.value(0, "A\ud800"),
            UnicodeEncodeError,
            "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed",
            "address",
        ),
        (lambda: t.open_collaborative(bytearray(b"x")), TypeError, "'bytearray' object is not an instance of 'bytes'", "data"),
        (lambda: t.open_collaborative(memoryview(b"x")), TypeError, "'memoryview' object is not an instance of 'bytes'", "data"),
        (lambda: t.open_collaborative(b"", client_id=-1), OverflowError, None, "client_id"),
        (lambda: t.open_collaborative(b"", client_id=2**64), OverflowError, None, "client_id"),
        (lambda: t.open_collaborative(b"", client_id=1.0), TypeError, None, "client_id"),
        (lambda: t.open_collaborative(b"", recalculate=None), TypeError, "'None' is not an instance of 'bool'", "recalculate"),
        (lambda: t.accept_proposal("p", force=1), TypeError, "'int' object is not an instance of 'bool'", "force"),
        (lambda: t.render_png(0, scale=None), TypeError, None, "scale"),
        (lambda: t.render_png(0, scale="2"), TypeError, None, "scale"),
        (lambda: t.render_png(0, max_width=4294967296), OverflowError, "out of range integral type conversion attempted", "max_width"),
        (lambda: t.render_png(0, max_height=-1), OverflowError, None, "max_height"),
        (lambda: t.set(0, "A1", "v", now_serial="soon"), TypeError, None, "now_serial"),
        (lambda: t.save_path(b"/tmp/a"), TypeError, "'bytes' object is not an instance of 'str'", "path"),
        (lambda: t.set_many(0, "A1"), TypeError, None, "edits"),
        (lambda: t.set_many(0, 5), TypeError, "'int' object is not an instance of 'Sequence'", "edits"),
        (lambda: t.set_many(0, [("A1", "1", "x")]), ValueError, "expected tuple of length 2, but got tuple of length 3", "edits"),
        (lambda: t.set_many(0, [["A1", "1"]]), TypeError, "'list' object is not an instance of 'tuple'", "edits"),
        (lambda: t.set_many(0, [("A1", 1)]), TypeError, "'int' object is not an instance of 'str'", "edits"),
        (lambda: t.propose("bot", [("S", "A1")]), ValueError, "expected tuple of length 3, but got tuple of length 2", "edits"),
    ],
)
def test_extraction_refuses_with_note(call, cls, message, param):
    with pytest.raises(cls) as e:
        call()
    if message is not None:
        assert str(e.value) == message
    assert e.value.__notes__ == [f"while processing '{param}'"]


@pytest.fixture
def book():
    return t.Book(["Data", "Summary"])


@pytest.mark.parametrize(
    "sheet, expected",
    [("Data", 0), ("summary", 1), ("SUMMARY", 1), (0, 0), (1, 1)],
)
def test_convert_sheet(book, sheet, expected):
    assert book.sheet_index(sheet) == expected


def test_convert_sheet_unicode_case_and_first_match():
    book = t.Book(["ΣΊΣΥΦΟΣ", "straße", "Straße"])
    assert book.sheet_index("σίσυφος") == 0
    assert book.sheet_index("STRAßE") == 1


@pytest.mark.parametrize(
    "sheet, cls, message",
    [
        (True, TypeError, "sheet must be a name (str) or an index (int), not bool"),
        (1.0, TypeError, "sheet must be a name (str) or an index (int)"),
        (None, TypeError, "sheet must be a name (str) or an index (int)"),
        ("Nope", KeyError, 'no sheet named "Nope"'),
        ('a"b\n', KeyError, 'no sheet named "a\\"b\\n"'),
        (5, IndexError, "sheet index 5 out of range for 2 sheet(s)"),
        (2, IndexError, "sheet index 2 out of range for 2 sheet(s)"),
        (-1, IndexError, "sheet index -1 out of range for 2 sheet(s)"),
        (2**70, IndexError, f"sheet index {2**70} out of range for 2 sheet(s)"),
    ],
)
def test_convert_sheet_refusals(book, sheet, cls, message):
    with pytest.raises(cls) as e:
        book.sheet_index(sheet)
    assert e.value.args == (message,)
    assert not hasattr(e.value, "__notes__")


def test_a_sheet_name_with_a_lone_surrogate_is_the_interpreters_encoding_error(book):
    with pytest.raises(UnicodeEncodeError, match="in position 0: surrogates not allowed"):
        book.sheet_index("\ud800")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("B2", (1, 1, False, False)),
        ("b2", (1, 1, False, False)),
        ("$B$2", (1, 1, True, True)),
        ("$b2", (1, 1, False, True)),
        ("XFD1048576", (1048575, 16383, False, False)),
    ],
)
def test_convert_cell(book, text, expected):
    assert book.cell(text) == expected


@pytest.mark.parametrize(
    "text, reason",
    [
        ("1A", "malformed address"),
        ("", "malformed address"),
        ("A1:B2", "malformed address"),
        ("A 1", "malformed address"),
        ("Ä1", "malformed address"),
        ("A0", "address out of sheet bounds"),
        ("a0", "address out of sheet bounds"),
        ("A1048577", "address out of sheet bounds"),
        ("XFE1", "address out of sheet bounds"),
    ],
)
def test_convert_cell_refusals(book, text, reason):
    with pytest.raises(qx.RangeError) as e:
        book.cell(text)
    assert str(e.value) == f"invalid cell {t.quote(text)}: {reason}"


@pytest.mark.parametrize(
    "text, start, end",
    [
        ("A1:B2", (0, 0, False, False), (1, 1, False, False)),
        ("b2:a1", (0, 0, False, False), (1, 1, False, False)),
        ("C3", (2, 2, False, False), (2, 2, False, False)),
        ("$A$1:B2", (0, 0, True, True), (1, 1, False, False)),
    ],
)
def test_convert_range(book, text, start, end):
    assert book.range(text) == (start, end)


@pytest.mark.parametrize(
    "text, reason",
    [("A1:", "malformed address"), ("A1:B2:C3", "malformed address"), ("a0:B2", "address out of sheet bounds")],
)
def test_convert_range_refusals(book, text, reason):
    with pytest.raises(qx.RangeError) as e:
        book.range(text)
    assert str(e.value) == f"invalid range {t.quote(text)}: {reason}"


def test_convert_edit_lists(book):
    assert book.set_many("summary", [("b2", "5"), ("$C$3", "x")]) == [(1, "B2", "5"), (1, "$C$3", "x")]
    assert book.propose("bot", [("Data", "a1", "1"), (1, "B2", "2")]) == [(0, "A1", "1"), (1, "B2", "2")]
    with pytest.raises(qx.RangeError, match='invalid cell "1A": malformed address'):
        book.set_many(0, [("A1", "1"), ("1A", "2")])
    with pytest.raises(KeyError):
        book.propose("bot", [("A1", "A1", "1")])
    with pytest.raises(IndexError):
        book.propose("bot", [(0, "A1", "1"), (9, "nonsense", "1")])


@pytest.mark.parametrize(
    "text, quoted",
    [
        ("plain", '"plain"'),
        ('say "hi"', '"say \\"hi\\""'),
        ("back\\slash", '"back\\\\slash"'),
        ("it's", '"it\'s"'),
        ("\t\r\n\0", '"\\t\\r\\n\\0"'),
        ("\x01\x7f", '"\\u{1}\\u{7f}"'),
        ("é ü 中", '"é ü 中"'),
        ("\u200b\u2028\u00a0\ue000", '"\\u{200b}\\u{2028}\\u{a0}\\u{e000}"'),
        ("\U0001F600", '"\U0001F600"'),
    ],
)
def test_debug_quote(text, quoted):
    assert t.quote(text) == quoted


def test_body_runs_with_lock_counted_and_work_with_it_released():
    assert t.lock_counts() == (1, 0)


@pytest.mark.parametrize(
    "kind, cls, message",
    [
        ("bad_alloc", MemoryError, ""),
        ("exception", qx.InternalFault, "internal fault: escaped fault"),
        ("unknown", qx.InternalFault, "unknown internal fault"),
        ("internal", qx.InternalFault, "an internal fault"),
    ],
)
def test_guard_turns_faults_into_exceptions(kind, cls, message):
    with pytest.raises(cls) as e:
        t.fault(kind)
    assert str(e.value) == message
    if cls is qx.InternalFault:
        assert isinstance(e.value, qx.XlsxError)


class Holder:
    def __init__(self, book, exclusive):
        self.book = book
        self.errors = []
        self.thread = threading.Thread(target=self._run, args=(exclusive,))

    def _run(self, exclusive):
        try:
            self.book.hold(exclusive)
        except BaseException as e:  # reported to the test through errors
            self.errors.append(e)

    def __enter__(self):
        self.thread.start()
        assert self.book.wait_held()
        return self

    def __exit__(self, *exc):
        self.book.let_go()
        self.thread.join(10)
        assert not self.errors


def test_exclusive_borrow_refuses_everything_else(book):
    with Holder(book, exclusive=True):
        assert book.flag == -1
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            book.read()
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            book.sheet_index(0)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            book.write()
        assert book.cell("A1") == (0, 0, False, False)  # borrows nothing
    assert book.flag == 0
    assert book.write() == -1


def test_shared_borrows_proceed_in_parallel(book):
    with Holder(book, exclusive=False):
        assert book.flag == 1
        assert book.read() == 2
        assert book.sheet_index("Data") == 0
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            book.write()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            book.set_many(0, [])
    assert book.flag == 0


def test_failed_body_releases_the_borrow(book):
    with pytest.raises(KeyError):
        book.set_many("Nope", [("A1", "1")])
    with pytest.raises(TypeError):
        book.set_many(0, "A1")
    assert book.flag == 0
    assert book.write() == -1


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        (t.Book.sheet_index, "($self, sheet)", None),
        (t.Book.set_many, "($self, sheet, edits, *, now_serial=None)", "Write many cells as one undo step."),
        (t.Book.count, "(names)", "Counts the names."),
    ],
)
def test_method_documentation_and_signature(method, signature, doc):
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_static_method_gets_no_self():
    assert t.Book.count(["a", "b"]) == 2
    assert t.Book(["x"]).count(names=[]) == 0
    with pytest.raises(TypeError, match=r"^Book.count\(\) missing 1 required positional argument: 'names'$"):
        t.Book.count()


def _type_error(call):
    try:
        call()
    except TypeError as e:
        return str(e), getattr(e, "__notes__", None)
    return None


@pytest.mark.parametrize(
    "name, args, kwargs",
    [
        ("value", (), {}),
        ("value", ("Data",), {}),
        ("value", ("Data", "A1", 2), {}),
        ("value", ("Data", "A1"), {"x": 1}),
        ("value", ("Data",), {"sheet": 0}),
        ("value", (), {"address": "A1", "sheet": "Data", "extra": 1}),
        ("set", (), {"address": "A1"}),
        ("set", ("Data", "A1", "1", 2.0), {}),
        ("set", ("Data", "A1"), {"value": "1", "now_serial": 1, "now": 1}),
        ("set_many", ("Data",), {}),
        ("set_many", (), {"edits": [], "sheet": 0, "now_serial": None, "edits2": 0}),
        ("render_png", ("Data", 2.0), {}),
        ("render_png", (), {"scale": 2}),
        ("accept_proposal", (), {"force": True}),
        ("accept_proposal", ("p", "q"), {}),
        ("save_path", ("a", "b"), {}),
        ("save_path", (), {"path": "a", "file": "b"}),
        ("propose", ("bot",), {"note": "n"}),
        ("propose", ("bot", []), {"agent_id": "x"}),
        ("open_collaborative", (), {"client_id": 1}),
        ("open_collaborative", (b"", b""), {}),
        ("open_collaborative", (b"",), {"recalculate": True, "data": b""}),
    ],
)
def test_method_argument_errors_are_those_of_the_tuple_road(name, args, kwargs):
    # The harness matches its arguments from a tuple and a dict; the workbook's methods take them
    # by vectorcall. The same signature must refuse the same calls with the same words.
    wb = qx.Workbook.open(SMALL_BOOK)
    expected = _type_error(lambda: getattr(t, name)(*args, **kwargs))
    assert expected is not None
    target = qx.Workbook.open_collaborative if name == "open_collaborative" else getattr(wb, name)
    before = wb.version()
    assert _type_error(lambda: target(*args, **kwargs)) == expected
    assert _type_error(lambda: target(*args, **dict(kwargs))) == expected
    assert wb.version() == before


def test_bytes_arguments_read_in_place():
    collab = qx.Workbook.open_collaborative(SMALL_BOOK, client_id=3)
    writer = qx.Workbook.open_collaborative(SMALL_BOOK, client_id=4)
    sv = collab.state_vector()
    writer.set("Data", "A1", "5")
    update = writer.diff(sv)

    class Blob(bytes):
        pass

    before = collab.state_as_update()
    for bad, shown in [("x", "'str' object"), (bytearray(update), "'bytearray' object"), (None, "'None'")]:
        with pytest.raises(TypeError) as e:
            collab.apply_update(bad)
        assert str(e.value) == f"{shown} is not an instance of 'bytes'"
        assert e.value.__notes__ == ["while processing 'update'"]
    assert collab.state_as_update() == before
    with pytest.raises(TypeError) as e:
        collab.diff(bytearray(sv))
    assert str(e.value) == "'bytearray' object is not an instance of 'bytes'"
    assert e.value.__notes__ == ["while processing 'state_vector'"]
    assert collab.diff(Blob(sv)) == collab.diff(sv)
    m = collab.apply_update(Blob(update))
    assert m.applied and m.changed == ["A1", "B1"]
    assert collab.state_vector() == writer.state_vector()
