"""Structural edits applied by LibreOffice headless through its UNO bridge, every scenario in one
office process. Run with the interpreter that has the `uno` module (the system's python3):

    structure_libreoffice.py SPEC.json

SPEC holds {"source": path, "out_dir": path, "scenarios": [{"name": ..., "ops": [[kind, ...], ...]}]}
with the operations of the StructureBook test class (rows and columns from 0). Each scenario loads
the source, applies its operations, stores the result as OUT_DIR/NAME.xlsx, and closes it.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("LibreOffice did not answer")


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
    source = Path(spec["source"]).resolve().as_uri()
    with tempfile.TemporaryDirectory() as profile:
        pipe = f"qx_structure_{os.getpid()}"
        office = subprocess.Popen(["soffice", f"-env:UserInstallation={Path(profile).as_uri()}", "--headless",
                                   "--norestore", "--invisible", f"--accept=pipe,name={pipe};urp;"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ctx = connect(pipe)
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            for scenario in spec["scenarios"]:
                doc = desktop.loadComponentFromURL(source, "_blank", 0, (prop("Hidden", True),))
                for op in scenario["ops"]:
                    apply(doc, op)
                doc.calculateAll()
                target = (out_dir / f"{scenario['name']}.xlsx").resolve().as_uri()
                doc.storeToURL(target, (prop("FilterName", "Calc MS Excel 2007 XML"),))
                doc.close(True)
        finally:
            office.terminate()
            office.wait(timeout=60)


if __name__ == "__main__":
    main(sys.argv[1])
