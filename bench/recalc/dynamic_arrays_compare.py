"""The dynamic-array benchmark side by side: this engine (dynamic_arrays_bench.cpp through
recalc_bench) and HyperFormula (dynamic_arrays_hyperformula.js) on the same 100,000-row workbook.

    .venv/bin/python bench/recalc/dynamic_arrays_compare.py [build directory]

LibreOffice is not timed: the release this machine has (7.4) knows none of the workbook's
functions (SORT, FILTER, UNIQUE, SEQUENCE, HSTACK) and answers them with #NAME?.
"""

import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build"
    out = subprocess.run([str(build / "bench" / "recalc" / "recalc_bench"), "--benchmark_filter=DynamicArrays",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    ours = {b["name"].split("_median")[0].removeprefix("BM_DynamicArrays"): b["real_time"]
            for b in json.loads(out)["benchmarks"] if b["name"].endswith("_median")}
    hf = json.loads(subprocess.run(["node", str(HERE / "dynamic_arrays_hyperformula.js")], capture_output=True,
                                   text=True, check=True, cwd=REPO).stdout)
    print(f"{'step':5} {'ours ms':>9} {'HF ms':>9} {'HF/ours':>8}")
    for step in ("Full", "Edit"):
        mine, theirs = ours[step], hf[step.lower()]
        print(f"{step.lower():5} {mine:9.1f} {theirs:9.1f} {theirs / mine:7.1f}x")


if __name__ == "__main__":
    main()
