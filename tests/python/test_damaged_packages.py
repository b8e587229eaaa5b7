"""Damaged packages: corpus workbooks with mutated XML parts and raw bytes either open or raise
one of the module's own exceptions, with a message that is valid text. The opens run in a child
process so that a crash or a hang fails the test instead of the test run."""

import json
import pathlib
import subprocess
import sys
import textwrap

import openpyxl_oracle

CORPUS = openpyxl_oracle.CORPUS

CHILD = textwrap.dedent(
    r"""
    import io, json, pathlib, random, sys, zipfile
    import _quorvane_xlsx as qx

    def mutations(rng, data):
        # Bytes that are not UTF-8 inside an end tag, an attribute value and text.
        end = data.rfind(b"</")
        if end >= 0:
            yield "end-tag", data[: end + 3] + b"\xff\xfe" + data[end + 3 :]
        quote = data.find(b'="')
        if quote >= 0:
            yield "attribute", data[: quote + 2] + b"\xc3\x28\x80" + data[quote + 2 :]
        gt = data.find(b">", data.find(b">") + 1)
        if gt >= 0:
            yield "text", data[: gt + 1] + b"\xed\xa0\x80\xf8" + data[gt + 1 :]
        if data:
            yield "truncated", data[: rng.randrange(len(data))]
            flipped = bytearray(data)
            for _ in range(4):
                flipped[rng.randrange(len(flipped))] = rng.randrange(256)
            yield "flipped", bytes(flipped)

    def repack(z, name, body):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
            for info in z.infolist():
                w.writestr(info.filename, body if info.filename == name else z.read(info))
        return out.getvalue()

    def check(label, data, faults):
        try:
            wb = qx.Workbook.open(data)
            for name in wb.sheet_names:
                wb.value(name, "A1")
                wb.merged_ranges(name, "A1:Z100")
        except qx.XlsxError as e:
            str(e).encode("utf-8")  # a lone surrogate would fail here
        except BaseException as e:
            faults.append([label, type(e).__name__, repr(e)[:300]])

    faults = []
    count = 0
    for path in sys.argv[1:]:
        raw = pathlib.Path(path).read_bytes()
        rng = random.Random(path)
        with zipfile.ZipFile(io.BytesIO(raw)) as z:
            parts = [i.filename for i in z.infolist() if i.filename.endswith((".xml", ".rels"))]
            for name in rng.sample(parts, min(4, len(parts))):
                for kind, body in mutations(rng, z.read(name)):
                    check(f"{path}:{name}:{kind}", repack(z, name, body), faults)
                    count += 1
        for k in range(4):
            damaged = bytearray(raw)
            for _ in range(1 + k * 8):
                damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            check(f"{path}:raw{k}", bytes(damaged), faults)
            count += 1
    print(json.dumps({"count": count, "faults": faults}))
    """
)


def test_damaged_corpus_packages_raise_only_module_errors():
    files = sorted(str(p) for p in CORPUS.glob("*.xlsx"))[::7]
    child = subprocess.run(
        [sys.executable, "-c", CHILD, *files], capture_output=True, text=True, timeout=600
    )
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout)
    assert report["count"] > 1000
    assert report["faults"] == []
