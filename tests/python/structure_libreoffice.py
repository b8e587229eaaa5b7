"""Structural edits applied by LibreOffice headless through its UNO bridge, every scenario in one
office process. Run with the interpreter that has the `uno` module (the system's python3):

    structure_libreoffice.py SPEC.json

SPEC holds {"source": path, "out_dir": path, "scenarios": [{"name": ..., "ops": [[kind, ...], ...]}]}
with the operations of the StructureBook test class (rows and columns from 0). Each scenario loads
the source, applies its operations, stores the result as OUT_DIR/NAME.xlsx, and closes it.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from uno_office import load, office, prop  # noqa: E402


def apply(doc, op):
    kind = op[0]
    sheets = doc.Sheets
    if kind == "insert_sheet":
        sheets.insertNewByName(op[2], op[1])
        return
    if kind == "remove_sheet":
        sheets.removeByName(sheets.getByIndex(op[1]).Name)
        return
    sheet = sheets.getByIndex(op[1])
    if kind == "rename_sheet":
        sheet.Name = op[2]
    elif kind == "insert_rows":
        sheet.Rows.insertByIndex(op[2], op[3])
    elif kind == "delete_rows":
        sheet.Rows.removeByIndex(op[2], op[3])
    elif kind == "insert_columns":
        sheet.Columns.insertByIndex(op[2], op[3])
    elif kind == "delete_columns":
        sheet.Columns.removeByIndex(op[2], op[3])
    else:
        raise ValueError(kind)


def main(spec_path):
    spec = json.loads(Path(spec_path).read_text())
    out_dir = Path(spec["out_dir"])
    out_dir.mkdir(parents=True, exist_ok=True)
    with office("qx_structure") as (desktop, _):
        for scenario in spec["scenarios"]:
            doc = load(desktop, spec["source"])
            for op in scenario["ops"]:
                apply(doc, op)
            doc.calculateAll()
            target = (out_dir / f"{scenario['name']}.xlsx").resolve().as_uri()
            doc.storeToURL(target, (prop("FilterName", "Calc MS Excel 2007 XML"),))
            doc.close(True)


if __name__ == "__main__":
    main(sys.argv[1])
