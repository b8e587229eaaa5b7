"""Catching a late-joining peer up, and a peer's update of 10,000 cells, beside npm yjs.

On the 1,000,000-cell workbook of bench/open/make_million.py, opened collaboratively: a second
replica opened from the same file applies `state_as_update` of the first (a late joiner catching
up); then the first sets 10,000 cells in one step and the second applies that diff. Each is timed
with the peak resident memory it added. npm yjs applies the same two updates to a fresh document
(bench/authority/catchup_yjs.js).

    PYTHONPATH=build/python .venv/bin/python bench/authority/catchup_bench.py [--runs 3]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "open"))
sys.path.insert(0, os.path.dirname(HERE))

import make_million  # noqa: E402
from peak import measured  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402


def ours(data, runs, state_path, update_path):
    catchup, update = [], []
    for k in range(runs):
        first = qx.Workbook.open_collaborative(data, recalculate=True, client_id=1)
        state = first.state_as_update()
        late = qx.Workbook.open_collaborative(data, recalculate=True, client_id=2)
        catchup.append(measured(lambda: late.apply_update(state)))
        assert late.state_vector() == first.state_vector()
        sv = first.state_vector()
        first.set_many("Data", [(f"A{r}", str(r * 3.5 + k)) for r in range(1, 10001)])
        diff = first.diff(sv)
        update.append(measured(lambda: late.apply_update(diff)))
        assert late.value("Data", "I10000") == first.value("Data", "I10000")
        if k == 0:
            with open(state_path, "wb") as f:
                f.write(state)
            with open(update_path, "wb") as f:
                f.write(diff)
        del first, late, state
    return {
        "state_bytes": os.path.getsize(state_path),
        "update_bytes": os.path.getsize(update_path),
        "changed": len(update[0][2].changed),
        "catchup_s": statistics.median(c[0] for c in catchup),
        "catchup_mib": max(c[1] for c in catchup),
        "update_s": statistics.median(u[0] for u in update),
        "update_mib": max(u[1] for u in update),
    }


def yjs(state_path, update_path):
    env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "node_modules"))
    done = subprocess.run(["node", os.path.join(HERE, "catchup_yjs.js"), state_path, update_path], capture_output=True,
                          text=True, env=env, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "million.xlsx")
        make_million.write(path)
        with open(path, "rb") as f:
            data = f.read()
        state_path, update_path = os.path.join(d, "state.bin"), os.path.join(d, "update.bin")
        us = ours(data, args.runs, state_path, update_path)
        them = yjs(state_path, update_path)
    print(f"1,000,000-cell workbook: whole state {us['state_bytes'] / 2**20:.1f} MiB, "
          f"10,000-cell update {us['update_bytes'] / 2**10:.0f} KiB ({us['changed']} cells changed)")
    print("                                   ours              npm yjs")
    print(f"late joiner catches up     {us['catchup_s'] * 1e3:8.0f} ms +{us['catchup_mib']:5.0f} MiB   "
          f"{them['catchup_s'] * 1e3:6.0f} ms +{them['catchup_mib']:5.0f} MiB")
    print(f"10,000-cell peer update    {us['update_s'] * 1e3:8.0f} ms +{us['update_mib']:5.0f} MiB   "
          f"{them['update_s'] * 1e3:6.0f} ms +{them['update_mib']:5.0f} MiB")
    print("(ours: model projected and recalculated; yjs: the document only)")


if __name__ == "__main__":
    main()
