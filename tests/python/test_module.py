import qelvo
from surface import EXCEPTIONS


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
