import ast
import os

import tesk


def test_the_stubs_beside_the_module_name_everything_it_offers():
    stub = os.path.join(os.path.dirname(tesk.__file__), "tesk.pyi")
    tree = ast.parse(open(stub, encoding="utf-8").read())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    top = set(classes) | {node.name for node in tree.body if isinstance(node, ast.FunctionDef)} | {
        node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}

    def public(thing):
        return {name for name in dir(thing) if not name.startswith("_")}

    def methods(name):
        return {node.name for node in classes[name].body if isinstance(node, ast.FunctionDef)}

    assert public(tesk) <= top
    for module, stub_class in (("color", "_ColorModule"), ("paths", "_PathsModule"), ("codepages", "_CodePagesModule")):
        assert public(getattr(tesk, module)) <= methods(stub_class), module
    assert public(tesk.Timecode) <= methods("Timecode")
    assert public(tesk.Preferences) - {"clear", "items", "values", "pop", "popitem", "setdefault", "update", "get"} \
        <= methods("Preferences")
    for module in (tesk, tesk.color, tesk.paths, tesk.codepages):
        for name in public(module):
            assert (getattr(module, name).__doc__ or "").strip() or not callable(getattr(module, name)), name
