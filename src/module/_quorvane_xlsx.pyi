"""A spreadsheet engine: open .xlsx bytes, read and write cells as a user types them, format,
recalculate, undo and redo, stage proposals, save, render to PNG, export JSON or Markdown,
answer JSON edit requests and exchange Yjs updates with peers."""

import os
from collections.abc import Sequence
from typing import Final, final

# A sheet is named by its name (matched without regard to letter case) or by its 0-based index.
_Sheet = str | int
# A text or path-like object naming a file.
_Path = str | os.PathLike[str]
# What `Workbook.value` answers: numbers and dates are floats (dates as serial numbers).
_Value = float | str | bool | CellError | None

__all__ = [
    "__version__",
    "Workbook",
    "CellError",
    "Png",
    "Calculation",
    "Mutation",
    "History",
    "Proposal",
    "ProposedEdit",
    "XlsxError",
    "ParseError",
    "RangeError",
    "RenderError",
    "InvalidUpdateError",
    "CollaborativeStateError",
    "StaleProposalError",
    "NotCollaborativeError",
    "InternalFault",
    "MAX_COLLABORATION_BYTES",
    "export_xlsx_structured_json",
    "export_xlsx_markdown_json",
    "render_xlsx_markdown_json",
]

__version__: Final[str]
MAX_COLLABORATION_BYTES: Final[int]

class XlsxError(Exception):
    """Base class for every error raised by the engine."""

class ParseError(XlsxError):
    """The workbook could not be read."""

class RangeError(XlsxError):
    """A sheet, cell, or range was out of bounds or too large."""

class RenderError(XlsxError):
    """Rendering failed or exceeded a size limit."""

class StaleProposalError(XlsxError):
    """A proposal's target cells changed before acceptance."""

class NotCollaborativeError(XlsxError):
    """The operation requires a collaborative workbook."""

class InvalidUpdateError(XlsxError):
    """A peer sent an invalid collaboration update."""

class CollaborativeStateError(XlsxError):
    """The local collaborative state is invalid."""

class InternalFault(XlsxError):
    """A fault inside the engine; its message says what failed."""

@final
class CellError:
    """An Excel error value, distinct from a cell holding that text."""

    @property
    def code(self) -> str:
        """One of "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!",
        "#SPILL!", "#CALC!"; the error also compares equal to this text."""
    def __eq__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Png:
    """A rendered image."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def bytes(self) -> bytes:
        """The PNG file (a new copy on every access)."""
    @property
    def placeholders(self) -> tuple[str, ...]:
        """Each chart drawn as a placeholder box, as its drawing part and anchor index."""
    def write(self, path: _Path) -> None: ...
    def __len__(self) -> int: ...

@final
class Calculation:
    """How many cells a recalculation changed, left in cycles, or stopped at a budget."""

    @property
    def changed(self) -> int: ...
    @property
    def cycles(self) -> int: ...
    @property
    def limited(self) -> int: ...

@final
class Mutation:
    """What a mutating call changed."""

    @property
    def applied(self) -> bool:
        """Whether anything changed; also the object's truth value."""
    @property
    def changed(self) -> list[str]:
        """The other cells whose values changed, "B2" on the active sheet, "Sheet!B2" elsewhere."""
    @property
    def cycles(self) -> list[str]: ...
    @property
    def limited(self) -> list[str]: ...
    def __bool__(self) -> bool: ...

@final
class History:
    @property
    def can_undo(self) -> bool: ...
    @property
    def can_redo(self) -> bool: ...
    @property
    def undo_depth(self) -> int: ...
    @property
    def redo_depth(self) -> int: ...

@final
class ProposedEdit:
    """One cell inside a proposal, with the text a reviewer would compare."""

    @property
    def sheet(self) -> int: ...
    @property
    def address(self) -> str: ...
    @property
    def input(self) -> str: ...
    @property
    def before(self) -> str: ...
    @property
    def after(self) -> str: ...

@final
class Proposal:
    """A staged edit set awaiting a human decision."""

    @property
    def id(self) -> str: ...
    @property
    def agent_id(self) -> str: ...
    @property
    def note(self) -> str | None: ...
    @property
    def edits(self) -> list[ProposedEdit]: ...

@final
class Workbook:
    """An open workbook; made only by the four `open` methods."""

    @staticmethod
    def open(data: bytes) -> Workbook:
        """Keeps the values already cached in the file."""
    @staticmethod
    def open_path(path: _Path) -> Workbook: ...
    @staticmethod
    def open_recalculated(data: bytes, *, now_serial: float | None = None) -> Workbook: ...
    @staticmethod
    def open_collaborative(
        data: bytes,
        *,
        client_id: int | None = None,
        recalculate: bool = False,
        now_serial: float | None = None,
    ) -> Workbook:
        """Open a replica with a generated ID unless `client_id` is supplied."""

    # Reading
    @property
    def sheet_count(self) -> int: ...
    @property
    def sheet_names(self) -> list[str]: ...
    @property
    def active_sheet(self) -> int: ...
    @property
    def can_undo(self) -> bool: ...
    @property
    def can_redo(self) -> bool: ...
    @property
    def client_id(self) -> int: ...
    @property
    def is_collaborative(self) -> bool: ...
    def __len__(self) -> int: ...
    def sheet_index(self, sheet: _Sheet) -> int: ...
    def value(self, sheet: _Sheet, address: str) -> _Value: ...
    def formula(self, sheet: _Sheet, address: str) -> str | None:
        """Source formula without the leading `=`."""
    def merged_ranges(self, sheet: _Sheet, range: str) -> list[str]: ...
    def set_active_sheet(self, sheet: _Sheet) -> None:
        """Select a sheet and persist it as the workbook's active tab."""
    def last_calculation(self) -> Calculation: ...
    def version(self) -> str: ...
    def history(self) -> History: ...

    # Writing
    def set(self, sheet: _Sheet, address: str, value: str, *, now_serial: float | None = None) -> Mutation:
        """Takes what a user would type; returns whether anything changed."""
    def set_many(
        self, sheet: _Sheet, edits: Sequence[tuple[str, str]], *, now_serial: float | None = None
    ) -> Mutation:
        """Write many cells as one undo step."""
    def set_number_format(
        self, sheet: _Sheet, range: str, format: str, *, now_serial: float | None = None
    ) -> Mutation:
        """Set a number format over a range. `format` is one of automatic, text,
        number, percent, scientific, currency, date, time, or a custom pattern."""
    def set_style(
        self,
        sheet: _Sheet,
        range: str,
        *,
        bold: bool | None = None,
        italic: bool | None = None,
        strikethrough: bool | None = None,
        font_family: str | None = None,
        font_size: float | None = None,
        text_color: str | None = None,
        fill_color: str | None = None,
        horizontal_alignment: str | None = None,
        vertical_alignment: str | None = None,
        text_wrapping: str | None = None,
        now_serial: float | None = None,
    ) -> Mutation:
        """Patch styling over a range. Every argument is optional; omitted ones are
        left as they are."""
    def undo(self, *, now_serial: float | None = None) -> Mutation: ...
    def redo(self, *, now_serial: float | None = None) -> Mutation: ...
    def recalculate(self, *, now_serial: float | None = None) -> Calculation: ...

    # Proposals
    def propose(
        self,
        agent_id: str,
        edits: Sequence[tuple[_Sheet, str, str]],
        *,
        note: str | None = None,
        now_serial: float | None = None,
    ) -> Proposal:
        """Stage edits for a human to accept or reject instead of applying them."""
    def proposals(self) -> list[Proposal]: ...
    def accept_proposal(
        self, proposal_id: str, *, force: bool = False, now_serial: float | None = None
    ) -> Mutation: ...
    def reject_proposal(self, proposal_id: str) -> bool: ...

    # Saving and rendering
    def save(self) -> bytes: ...
    def save_path(self, path: _Path) -> None: ...
    def render_png(
        self,
        sheet: _Sheet,
        *,
        scale: float = 1.0,
        range: str | None = None,
        max_width: int | None = None,
        max_height: int | None = None,
    ) -> Png: ...

    # JSON requests and exports: each takes and answers a JSON text (docs/requests.md)
    def read_cells_json(self, request: str) -> str: ...
    def find_text_json(self, request: str) -> str: ...
    def validate_edits_json(self, request: str) -> str: ...
    def apply_edits_json(self, request: str) -> str: ...
    def export_structured_json(self, options: str) -> str: ...
    def export_markdown_json(self, options: str, markdown_options: str) -> str: ...

    # Collaboration: state vectors and updates in the Yjs update encoding, version 1
    def state_vector(self) -> bytes:
        """This replica's state vector, to hand a peer so it can compute a diff."""
    def state_as_update(self) -> bytes:
        """The whole document as one update, for a peer joining from nothing."""
    def diff(self, state_vector: bytes) -> bytes:
        """The update carrying everything the peer's state vector is missing."""
    def apply_update(self, update: bytes, *, now_serial: float | None = None) -> Mutation: ...
    def dropped_updates(self) -> list[tuple[bytes, str] | tuple[bytes, str, int, int]]:
        """(update, reason) of each queued peer update that the last apply_update gave up on
        because it no longer integrates, oldest first, with (update, reason, client, clock) of
        each entry it took into the document that the workbook leaves out as invalid."""

def export_xlsx_structured_json(data: bytes, options: str) -> str:
    """Exports `.xlsx` bytes as read, without recalculating."""

def export_xlsx_markdown_json(data: bytes, options: str, markdown_options: str) -> str: ...
def render_xlsx_markdown_json(content: str, options: str) -> str: ...
