"""The examples of README.md and docs/requests.md run as they stand.

Each file's ```python blocks run in order in one namespace, from a folder holding a copy of
examples/example.xlsx (as the repository's root does). A `print(...)` line with a trailing
comment must print that comment's text."""

import contextlib
import io
import pathlib
import re
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
PRINT = re.compile(r"^(\s*)print\((.*)\)\s+# (.*)$")


def expect(line, show, wanted):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        show()
    assert out.getvalue().rstrip("\n") == wanted, f"{line}: printed {out.getvalue()!r}"


def checked(source, name, first_line):
    """The block with each commented print line turned into a check of its output."""
    lines = []
    for n, line in enumerate(source.splitlines(), first_line):
        if m := PRINT.match(line):
            line = f"{m[1]}_expect({f'{name}:{n}'!r}, lambda: print({m[2]}), {m[3]!r})"
        lines.append(line)
    return "\n".join(lines)


@pytest.mark.parametrize("doc", ["README.md", "docs/requests.md"])
def test_examples_run_and_print_what_they_say(doc, tmp_path, monkeypatch):
    text = (ROOT / doc).read_text(encoding="utf-8")
    blocks = [(m[1], text.count("\n", 0, m.start(1)) + 1) for m in BLOCK.finditer(text)]
    assert blocks, f"{doc} holds no python example"
    (tmp_path / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "example.xlsx", tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    namespace = {"_expect": expect, "__name__": "__main__"}
    for source, line in blocks:
        code = compile(checked(source, doc, line), f"{doc}:{line}", "exec")
        with contextlib.redirect_stdout(io.StringIO()):
            exec(code, namespace)
