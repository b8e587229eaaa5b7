"""Damaged packages through the exports: the parts the export reads itself (sheet relationships,
drawings and their relationships, comments) mutated or removed, and raw damage, answer an export
or one of the module's own exceptions. The exports run in a child process so that a crash or a
hang fails the test instead of the test run."""

import json
import subprocess
import sys
import textwrap

import openpyxl_oracle

CORPUS = openpyxl_oracle.CORPUS

CHILD = textwrap.dedent(
    r"""
    import io, json, pathlib, random, re, sys, zipfile
    import _quorvane_xlsx as qx

    def mutations(rng, data):
        end = data.rfind(b"</")
        if end >= 0:
            yield "end-tag", data[: end + 3] + b"\xff\xfe" + data[end + 3 :]
        yield "unclosed", data + b"<a>"
        yield "deep", data.replace(b"?>", b"?>" + b"<a>" * 70, 1)
        if data:
            yield "truncated", data[: rng.randrange(len(data))]
            flipped = bytearray(data)
            for _ in range(4):
                flipped[rng.randrange(len(flipped))] = rng.randrange(256)
            yield "flipped", bytes(flipped)
        yield "empty", b""
        yield "missing", None

    def repack(z, name, body):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
            for info in z.infolist():
                if info.filename == name and body is None:
                    continue
                w.writestr(info.filename, body if info.filename == name else z.read(info))
        return out.getvalue()

    def check(label, data, faults):
        for call in (lambda: qx.export_xlsx_structured_json(data, "{}"),
                     lambda: qx.export_xlsx_markdown_json(data, '{"includeHiddenSheets":true}', "{}")):
            try:
                json.loads(call())
            except qx.XlsxError as e:
                str(e).encode("utf-8")
            except ValueError as e:
                if not str(e).startswith("malformed request: "):
                    faults.append([label, type(e).__name__, repr(e)[:300]])
            except BaseException as e:
                faults.append([label, type(e).__name__, repr(e)[:300]])

    read_by_export = re.compile(r"(worksheets|chartsheets)/_rels/|drawings/|comments|threadedComment")
    faults, count = [], 0
    for path in sys.argv[1:]:
        raw = pathlib.Path(path).read_bytes()
        rng = random.Random(path)
        with zipfile.ZipFile(io.BytesIO(raw)) as z:
            parts = [i.filename for i in z.infolist() if read_by_export.search(i.filename)]
            for name in rng.sample(parts, min(3, len(parts))):
                for kind, body in mutations(rng, z.read(name)):
                    check(f"{path}:{name}:{kind}", repack(z, name, body), faults)
                    count += 1
        damaged = bytearray(raw)
        for _ in range(8):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        check(f"{path}:raw", bytes(damaged), faults)
        count += 1
    print(json.dumps({"count": count, "faults": faults}))
    """
)


def test_damaged_parts_the_export_reads_answer_or_raise_module_errors():
    import re
    import zipfile

    pattern = re.compile(r"(worksheets|chartsheets)/_rels/|drawings/|comments")
    files = []
    for p in sorted(CORPUS.glob("*.xlsx")):
        with zipfile.ZipFile(p) as z:
            if any(pattern.search(n) for n in z.namelist()):
                files.append(str(p))
    files = files[::9]
    child = subprocess.run([sys.executable, "-c", CHILD, *files], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout)
    assert report["count"] > 300
    assert report["faults"] == []
