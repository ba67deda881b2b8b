import qelvo


def test_module_imports_from_the_stable_abi_build():
    assert qelvo.__name__ == "qelvo"
    assert ".abi3." in qelvo.__file__
