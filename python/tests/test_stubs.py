"""The type stubs and the signatures in the docstrings describe the module as it is."""

import ast
import pathlib
import re

import depthup

STUBS = ast.parse(pathlib.Path(depthup.__file__).with_name("depthup.pyi").read_text())
CLASSES = {node.name: node for node in STUBS.body if isinstance(node, ast.ClassDef)}


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_functions(body):
    return {node.name: node for node in body if isinstance(node, ast.FunctionDef)}


def parameters(function):
    a = function.args
    return [p.arg for p in a.posonlyargs + a.args if p.arg != "self"], [p.arg for p in a.kwonlyargs]


def documented_parameters(doc):
    """Positional and keyword-only names from a docstring's first line, 'name(a, b, *, c=1) -> ...'."""
    inside = re.match(r"\w+\((.*)\)( ->|$)", doc.splitlines()[0]).group(1)
    inside = re.sub(r"\([^()]*\)", "", inside)  # tuple defaults
    names = [p.split("=")[0].strip() for p in inside.split(",") if p.strip()]
    star = names.index("*") if "*" in names else len(names)
    return [n for n in names[:star] if n != "self"], names[star + 1:]


def test_stubs_name_what_the_module_has():
    assert public(dir(depthup)) == public(stub_functions(STUBS.body)) | {"Upsampler"}
    assert public(dir(depthup.Upsampler)) == public(stub_functions(CLASSES["Upsampler"].body))


def test_stub_and_docstring_signatures_agree():
    functions = stub_functions(STUBS.body)
    methods = stub_functions(CLASSES["Upsampler"].body)
    pairs = [(functions["upsample"], depthup.upsample), (functions["score"], depthup.score),
             (methods["__init__"], depthup.Upsampler.__init__), (methods["upsample"], depthup.Upsampler.upsample)]
    for stub, actual in pairs:
        assert parameters(stub) == documented_parameters(actual.__doc__), stub.name
