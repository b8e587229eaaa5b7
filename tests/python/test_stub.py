"""The type stub installed with the module (src/module/_quorvane_xlsx.pyi) names exactly what the
module holds: every class, method, property and function, with the parameters the module takes."""

import ast
import inspect
import pathlib

import pytest

import _quorvane_xlsx as qx

STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "module" / "_quorvane_xlsx.pyi"
TREE = ast.parse(STUB.read_text(encoding="utf-8"))

# Dunders that every type answers and the stub need not repeat (a rich comparison slot brings
# all six operators; only equality means anything).
IMPLICIT = {"__new__", "__repr__", "__str__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__",
            "__doc__", "__module__"}


def public(names):
    return {n for n in names if not n.startswith("_") or (n.startswith("__") and n not in IMPLICIT)}


def stub_module():
    names = {}
    for node in TREE.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
    return {n: v for n, v in names.items() if n in qx.__all__ or not n.startswith("_")}


STUB_NAMES = stub_module()
STUB_ALL = next(ast.literal_eval(n.value) for n in TREE.body
                if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
CLASSES = sorted(n for n, v in STUB_NAMES.items() if isinstance(v, ast.ClassDef))


def test_module_names_match_the_stub():
    runtime = {n for n in dir(qx) if not n.startswith("_")}
    assert set(STUB_NAMES) == runtime | {"__version__"}
    assert STUB_ALL == qx.__all__


def stub_signature(fn: ast.FunctionDef, method=True):
    """(name, kind, default) of each parameter (but self), in the forms inspect gives."""
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    params = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for a, d in zip(positional, defaults)]
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        params.append((a.arg, inspect.Parameter.KEYWORD_ONLY, ast.literal_eval(d) if d else None))
    static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in fn.decorator_list)
    return params[1:] if method and not static else params


def runtime_signature(obj):
    return [(p.name, p.kind, None if p.default is p.empty else p.default)
            for p in inspect.signature(obj).parameters.values()
            if not (p.name == "self" and p.kind == p.POSITIONAL_ONLY)]


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


@pytest.mark.parametrize("name", CLASSES)
def test_class_members_and_signatures_match_the_stub(name):
    cls = getattr(qx, name)
    node = STUB_NAMES[name]
    bases = [b.id for b in node.bases if isinstance(b, ast.Name)]
    assert [b.__name__ for b in cls.__bases__] == (bases or ["object"])
    members = {m.name: m for m in node.body if isinstance(m, ast.FunctionDef)}
    own = public(vars(cls)) - ({"__eq__", "__hash__"} if issubclass(cls, Exception) else set())
    if issubclass(cls, Exception):
        own -= public(vars(Exception)) | {"__weakref__"}
    assert set(members) == own, name
    for member, fn in members.items():
        runtime = vars(cls)[member]
        if is_property(fn):
            assert inspect.isdatadescriptor(runtime), f"{name}.{member} is not a property"
        elif not member.startswith("__"):
            assert stub_signature(fn) == runtime_signature(getattr(cls, member)), f"{name}.{member}"


@pytest.mark.parametrize("name", sorted(n for n, v in STUB_NAMES.items() if isinstance(v, ast.FunctionDef)))
def test_module_function_signatures_match_the_stub(name):
    assert stub_signature(STUB_NAMES[name], method=False) == runtime_signature(getattr(qx, name))
