"""Typed dynamic arrays against HyperFormula: a seeded random sequence of typed SEQUENCE, SORT,
FILTER, UNIQUE and TRANSPOSE formulas, of values written into their blocks and of cleared cells
shows, after every write, the spill extents, #SPILL! and values that HyperFormula shows for the
same contents; and a reopened save of each state shows the same values again."""

import json
import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build

ROOT = Path(__file__).resolve().parents[2]
ROWS, COLS = 14, 24
# Anchors seven columns apart, each block at most six wide and tall: blocks meet only values.
ANCHORS = [(0, 2), (0, 9), (0, 16), (7, 2)]
# The data in A1:A6 are numbers, and A1 stays above every FILTER bound, so that FILTER never
# comes back empty: HyperFormula knows no #CALC!, and reads a blank cell in arithmetic as no value.
FORMULAS = [
    "=SEQUENCE({n})", "=SEQUENCE({n},{m})", "=SEQUENCE(1,{m},{n})", "=SORT(A1:A6)", "=SORT(A1:A6,1,-1)",
    "=FILTER(A1:A6,A1:A6>{k})", "=UNIQUE(A1:A6)", "=TRANSPOSE(A1:A6)", "=A1:A{n}*2", "=SEQUENCE(1)",
]


def a1(row, col):
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[col] + str(row + 1)


def empty(wb):
    wb.add_worksheet("S")


EMPTY = build(empty)


def random_writes(rng, count):
    writes = [(0, 0, "9")] + [(r, 0, str(rng.randrange(1, 10))) for r in range(1, 6)]
    held = {}  # what the anchors' blocks hold
    for _ in range(count):
        roll = rng.random()
        anchor = rng.choice(ANCHORS)
        # HyperFormula gives FILTER and UNIQUE the block of their input's size, whatever they
        # return: no value stands in the column below them.
        under = [(anchor[0] + r, anchor[1]) for r in range(1, 6)]
        if roll < 0.3:
            text = rng.choice(FORMULAS).format(n=rng.randrange(1, 7), m=rng.randrange(1, 7), k=rng.randrange(0, 8))
            if text.startswith(("=FILTER", "=UNIQUE")) and any(held.get(p) for p in under):
                continue
            row, col = anchor
        elif roll < 0.5:
            row, col, text = rng.randrange(1, 6), 0, str(rng.randrange(1, 10))
        else:
            row, col = anchor[0] + rng.randrange(0, 6), anchor[1] + rng.randrange(0, 6)
            text = rng.choice(["7", "x", "", "", ""])
            if (row, col) in ANCHORS or (text and (row, col) in under and
                                         held.get(anchor, "").startswith(("=FILTER", "=UNIQUE"))):
                continue
        held[(row, col)] = text
        writes.append((row, col, text))
    return writes


SEEDS = range(4)


@pytest.fixture(scope="module")
def runs():
    """Each seed's writes and what HyperFormula shows after each of them."""
    node = shutil.which("node")
    if not node or not (ROOT / "node_modules" / "hyperformula").exists():
        pytest.skip("node or hyperformula not installed")
    writes = [random_writes(random.Random(seed), 60) for seed in SEEDS]
    env = dict(os.environ, NODE_PATH=str(ROOT / "node_modules"))
    out = subprocess.run([node, str(Path(__file__).with_name("hyperformula_sheet.js"))], env=env, check=True,
                         input=json.dumps({"runs": writes, "rows": ROWS, "cols": COLS}), capture_output=True,
                         text=True, timeout=120)
    shown = [[[[g[r][c] if r < len(g) and c < len(g[r]) else None for c in range(COLS)] for r in range(ROWS)]
              for g in grids] for grids in json.loads(out.stdout)]
    return list(zip(writes, shown))


def grid(book):
    def shown(v):
        return str(v) if isinstance(v, qx.CellError) else v
    return [[shown(book.value("S", a1(r, c))) for c in range(COLS)] for r in range(ROWS)]


@pytest.mark.parametrize("seed", SEEDS)
def test_typed_dynamic_arrays_spill_as_hyperformula_spills_them(runs, seed):
    writes, expected = runs[seed]
    book = qx.Workbook.open(EMPTY)
    for step, ((row, col, text), want) in enumerate(zip(writes, expected)):
        book.set("S", a1(row, col), text)
        got = grid(book)
        assert got == want, f"step {step}: {a1(row, col)} <- {text!r}"
        if step % 10 == 9:
            reopened = qx.Workbook.open_recalculated(book.save())
            assert grid(reopened) == got, f"step {step}: reopened"


SPILL_USES = ["=SUM({a}#)", '=COUNTIF({a}#,">3")', "=ROWS({a}#)*10+COLUMNS({a}#)", "=INDEX({a}#,1,1)",
              "=IFERROR(MAX({a}#),-1)", "={a}#*2", "=SORT({a}#,1,-1)"]


@pytest.mark.parametrize("seed", SEEDS)
def test_typed_formulas_show_the_same_values_once_saved_and_reopened(seed):
    rng = random.Random(100 + seed)
    book = qx.Workbook.open(EMPTY)
    for step, (row, col, text) in enumerate(random_writes(rng, 60)):
        book.set("S", a1(row, col), text)
        if rng.random() < 0.3:
            use = rng.choice(SPILL_USES).format(a=a1(*rng.choice(ANCHORS)))
            book.set("S", a1(ROWS - 1, 10 + 7 * rng.randrange(2)), use)
        if step % 10 == 9:
            reopened = qx.Workbook.open_recalculated(book.save())
            assert grid(reopened) == grid(book), f"step {step}"
