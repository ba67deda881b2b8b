import pickle
import pydoc
import tomllib

import pytest

import qelvo
from surface import EXCEPTIONS, ROOT


def test_module_is_the_stable_abi_build_with_the_stub_docstring():
    assert ".abi3." in qelvo.__file__
    assert qelvo.__doc__.startswith("One interface to the language models")


def test_all_starts_with_the_exception_classes_in_order():
    assert qelvo.__all__[: len(EXCEPTIONS)] == EXCEPTIONS


def test_exception_hierarchy():
    base = qelvo.QelvoError
    assert base.__bases__ == (Exception,)
    assert base.__doc__.startswith("The base of every error the module raises")
    for name in EXCEPTIONS[1:]:
        cls = getattr(qelvo, name)
        assert cls.__bases__ == (base,)
        assert cls.__module__ == "qelvo"
        assert repr(cls) == f"<class 'qelvo.{name}'>"
    assert qelvo.TokenExpiredError.__doc__ == "The access token was refused as expired (status is 401)."


def test_version_is_the_one_pyproject_gives():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    assert qelvo.__version__ == project["version"]
    assert "__version__" not in qelvo.__all__


def test_every_class_belongs_to_the_module():
    classes = [n for n in qelvo.__all__ if isinstance(getattr(qelvo, n), type)]
    assert "StreamIterator" in classes and "QelvoError" in classes
    for name in classes:
        cls = getattr(qelvo, name)
        assert (cls.__module__, cls.__qualname__) == ("qelvo", name)
        assert repr(cls) == f"<class 'qelvo.{name}'>"
        assert f"class {name} in module qelvo" in pydoc.render_doc(cls), name
    model = qelvo.openai("k", "m", "http://127.0.0.1:9")
    assert repr(model).startswith("<qelvo.Model object at ")
    with pytest.raises(TypeError, match="^cannot pickle 'qelvo.Model' object$"):
        pickle.dumps(model)
