"""Smoke test of an installed wheel, run by `scripts/wheel --check` in a fresh virtual
environment: the module imports from there with its stub beside it, and opens, writes, saves,
renders and exports a workbook.

    python tests/wheel/smoke.py examples/example.xlsx
"""

import json
import pathlib
import sys
import sysconfig

import _quorvane_xlsx as qx

here = pathlib.Path(qx.__file__).resolve()
site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
assert here.parent == site, f"imported from {here}, not from {site}"
assert (site / "_quorvane_xlsx.pyi").is_file(), "the stub is not installed beside the module"
assert (site / "_quorvane_xlsx-stubs" / "__init__.pyi").is_file(), "the stub package is not installed"

wb = qx.Workbook.open_path(sys.argv[1])
sheet = wb.sheet_names[0]
assert wb.set(sheet, "H1", "=2*21")
wb.recalculate()
assert wb.value(sheet, "H1") == 42.0

again = qx.Workbook.open(wb.save())
assert again.formula(sheet, "H1") == "2*21" and again.value(sheet, "H1") == 42.0

png = wb.render_png(sheet, range="A1:H8")
assert png.bytes[:8] == b"\x89PNG\r\n\x1a\n" and png.width > 0 and png.height > 0

# Case mapping, case folding and character classes come from the tables compiled into ICU's
# libicuuc: the wheel carries no ICU data.
texts = {
    '=UPPER("straße")': "STRASSE",
    '=LOWER("ΣΑΣ")': "σας",
    '=PROPER("élan vital")': "Élan Vital",
    '="Ä"="ä"': True,
    "=LET(größe,21,größe*2)": 42.0,
}
for row, formula in enumerate(texts, start=2):
    assert wb.set(sheet, f"H{row}", formula)
wb.recalculate()
for row, (formula, expected) in enumerate(texts.items(), start=2):
    assert wb.value(sheet, f"H{row}") == expected, (formula, wb.value(sheet, f"H{row}"))
assert wb.sheet_index(sheet.upper()) == 0

answer = json.loads(wb.export_markdown_json("{}", "{}"))
assert answer["ok"] and "42" in answer["content"]["markdown"]
document = json.loads(qx.export_xlsx_structured_json(wb.save(), "{}"))
assert document["schemaVersion"] == 1

print(f"smoke: {qx.__name__} from {here.name} opened, wrote, saved, rendered and exported")
