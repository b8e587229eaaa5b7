"""Exporting the 1,000,000-cell workbook side by side: our structured JSON export (the largest
budgets the options allow: 1,000,000 cells, 16 MiB) and our Markdown export (default options),
beside openpyxl reading the same cells and Python's json.dumps of them.

The structured export stops at its byte budget; the openpyxl road reads exactly the cells that
export holds (their value, or the formula as openpyxl reads it in its default mode) and dumps
them with their ids and anchors. For the Markdown, openpyxl reads the cells of the grid the
Markdown shows and dumps them likewise, then writes them as a pipe table. openpyxl runs in its
default mode (load_workbook) and, for comparison, in its read-only streaming mode, which stops
after the last cell needed.

Each road runs in its own process; the time is the best of --runs around the work alone (the
file's bytes already read), and the peak memory is the process's maximum resident set less that
of the same interpreter having only imported the library.

    PYTHONPATH=build/python .venv/bin/python bench/structured/export_bench.py [--rows N] [--runs N]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
MAKE = HERE.parent / "open" / "make_million.py"

LARGEST = json.dumps({"maxCells": 1000000, "maxBytes": 16777216})

OURS = {
    "structured": "text = qx.export_xlsx_structured_json(data, {options!r})\nn = text.count('\"s0!')",
    "markdown": "text = qx.export_xlsx_markdown_json(data, '{{}}', '{{}}')\nn = len(text)",
}

# Reads the first CELLS stored cells in row-major order, stopping at ROWS rows; dumps them.
OPENPYXL = """
wb = openpyxl.load_workbook(io.BytesIO(data){mode})
ws = wb.worksheets[0]
records, count = [], 0
for row in ws.iter_rows(max_row=ROWS):
    for c in row:
        if c.value is None:
            continue
        a1 = c.coordinate
        v = c.value
        formula = v[1:] if isinstance(v, str) and v.startswith("=") else None
        value = {{"kind": "number", "value": float(v)}} if isinstance(v, (int, float)) else {{"kind": "text", "value": v}}
        records.append({{"id": "s0!" + a1, "anchor": {{"kind": "cell", "sheet": {{"sheetId": "sheet:0", "index": 0,
                        "name": ws.title}}, "a1": a1}}, "value": value, "formula": formula,
                        "displayText": str(v), "numberFormat": c.number_format}})
        count += 1
        if count == CELLS:
            break
    if count == CELLS:
        break
text = json.dumps(records, separators=(",", ":"), ensure_ascii=False)
if MARKDOWN:
    lines = []
    for r in records:
        lines.append("| " + r["anchor"]["a1"] + " | " + str(r["displayText"]).replace("|", "\\\\|") + " |")
    text += "\\n".join(lines)
n = count
"""


def run_child(code):
    """(stdout, peak resident kilobytes) of `python -c code`."""
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, env=os.environ.copy())
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"child failed: {code[:200]}")
    return out.decode(), usage.ru_maxrss


def measure(imports, body, path, runs):
    """(best seconds, peak MiB over the import, what the body counted)."""
    code = (
        f"import io, json, time\n{imports}\ndata = open({str(path)!r}, 'rb').read()\n"
        f"t = time.perf_counter()\n{body}\nprint(time.perf_counter() - t, n)"
    )
    times, peaks, counted = [], [], None
    for _ in range(runs):
        out, peak = run_child(code)
        seconds, counted = out.split()
        times.append(float(seconds))
        peaks.append(peak)
    _, base = run_child(f"{imports}\ndata = open({str(path)!r}, 'rb').read()")
    return min(times), max(min(peaks) - base, 0) / 1024, int(counted)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "million.xlsx"
        subprocess.run([sys.executable, str(MAKE), str(path), str(args.rows)], check=True)

        ours = "import _quorvane_xlsx as qx"
        s_time, s_mem, _ = measure(ours, OURS["structured"].format(options=LARGEST), path, args.runs)
        m_time, m_mem, _ = measure(ours, OURS["markdown"].format(), path, args.runs)
        # The cells each of our exports holds.
        import _quorvane_xlsx as qx

        data = path.read_bytes()
        doc = json.loads(qx.export_xlsx_structured_json(data, LARGEST))
        cells = len(doc["sheets"][0]["cells"])
        last_row = int("".join(ch for ch in doc["sheets"][0]["cells"][-1]["anchor"]["a1"] if ch.isdigit()))
        md = json.loads(qx.export_xlsx_markdown_json(data, "{}", "{}"))
        grid_rows = md["markdown"].count("\n| ") - 1

        rows = []
        rows.append(("ours: structured JSON", s_time, s_mem, f"{cells} cells, {len(json.dumps(doc)) >> 20} MiB"))
        for label, mode in (("openpyxl", ""), ("openpyxl read-only", ", read_only=True")):
            setup = f"import openpyxl\nCELLS = {cells}\nROWS = {last_row}\nMARKDOWN = False"
            t, mem, n = measure(setup, OPENPYXL.format(mode=mode), path, args.runs)
            assert n == cells, (n, cells)
            rows.append((f"{label} + json.dumps, same cells", t, mem, f"{n} cells"))
        rows.append(("ours: Markdown", m_time, m_mem, f"{grid_rows} grid rows"))
        for label, mode in (("openpyxl", ""), ("openpyxl read-only", ", read_only=True")):
            setup = f"import openpyxl\nCELLS = {grid_rows * 10}\nROWS = {grid_rows}\nMARKDOWN = True"
            t, mem, n = measure(setup, OPENPYXL.format(mode=mode), path, args.runs)
            rows.append((f"{label} + json.dumps, grid cells", t, mem, f"{n} cells"))

    print(f"{'road':44} {'seconds':>8} {'peak MiB':>9}  note")
    for label, t, mem, note in rows:
        print(f"{label:44} {t:8.3f} {mem:9.1f}  {note}")
    s_base, m_base = rows[1][1], rows[4][1]
    print(f"\nstructured JSON: {s_base / s_time:.1f}x openpyxl, {rows[2][1] / s_time:.1f}x openpyxl read-only")
    print(f"Markdown: {m_base / m_time:.1f}x openpyxl, {rows[5][1] / m_time:.1f}x openpyxl read-only")


if __name__ == "__main__":
    main()
