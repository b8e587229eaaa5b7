"""Recalculation of workbooks by LibreOffice headless, with a private profile and a cache."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

# Formulas are recalculated on load, whatever the file says about its cached values.
_PROFILE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">\
<value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse">\
<value>0</value></prop></item>
</oor:items>
"""


def soffice():
    return shutil.which("soffice")


def _profile():
    root = Path(tempfile.gettempdir()) / f"qx-differential-lo-{os.getuid()}"
    settings = root / "user" / "registrymodifications.xcu"
    if not settings.exists():
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(_PROFILE_SETTINGS)
    return root


def recalculate(sources, out_dir):
    """Converts each source .xlsx to an .xlsx recalculated by LibreOffice in out_dir; returns the paths."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    wanted = [out_dir / Path(s).name for s in sources]
    missing = [str(s) for s, w in zip(sources, wanted) if not w.exists()]
    if missing:
        with tempfile.TemporaryDirectory() as tmp:
            cmd = [soffice(), f"-env:UserInstallation={_profile().as_uri()}", "--headless", "--norestore",
                   "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", tmp, *missing]
            subprocess.run(cmd, check=True, capture_output=True, timeout=600)
            for s in missing:
                produced = Path(tmp) / Path(s).name
                if not produced.exists():
                    raise RuntimeError(f"LibreOffice produced no output for {s}")
                shutil.move(str(produced), out_dir / Path(s).name)
    return wanted
