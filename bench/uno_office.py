"""What the benchmarks that drive LibreOffice through UNO share (run them with the system's
python3, which has the `uno` module)."""

import os
import time
from pathlib import Path

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def connect(pipe):
    """The component context of the soffice listening on `pipe`, waiting up to a minute for it."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("LibreOffice did not answer")


def office_peak(root):
    """The peak resident memory of soffice.bin started under `root`, in bytes."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if fields.get("Name", "").strip() == "soffice.bin" and int(fields["PPid"]) in (root, os.getpid()):
            return int(fields["VmHWM"].split()[0]) * 1024
    return None
