"""What the programs that drive LibreOffice through UNO share, the benchmarks' and the tests' (run
them with the system's python3, which has the `uno` module)."""

import contextlib
import os
import subprocess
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
    """The component context of the soffice listening on `pipe`, waiting up to a minute for it."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("LibreOffice did not answer")


@contextlib.contextmanager
def office(pipe_prefix, settings=None):
    """A headless soffice on a profile of its own, and its desktop: yields (desktop, process) and
    stops the process on the way out. `settings` is the profile's registrymodifications.xcu."""
    with tempfile.TemporaryDirectory() as profile:
        if settings is not None:
            path = Path(profile) / "user" / "registrymodifications.xcu"
            path.parent.mkdir(parents=True)
            path.write_text(settings)
        pipe = f"{pipe_prefix}_{os.getpid()}"
        process = subprocess.Popen(["soffice", f"-env:UserInstallation={Path(profile).as_uri()}", "--headless",
                                    "--norestore", "--invisible", f"--accept=pipe,name={pipe};urp;"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ctx = connect(pipe)
            yield ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx), process
        finally:
            process.terminate()
            process.wait(timeout=60)


def load(desktop, path):
    """The workbook at `path`, opened hidden."""
    return desktop.loadComponentFromURL(Path(path).resolve().as_uri(), "_blank", 0, (prop("Hidden", True),))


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
