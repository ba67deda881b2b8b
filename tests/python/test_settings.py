import inspect

import pytest

import qelvo


@pytest.mark.parametrize(
    "config",
    ["{", "[1]", '{"http_url": 5}', "{} x", "null"],
)
def test_init_proxy_refuses_malformed_settings(config):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        qelvo.init_proxy(config)
    assert str(info.value).startswith("invalid argument: invalid proxy config JSON: ")


def test_init_proxy_and_init_logging_accept_their_arguments():
    # An empty proxy setting leaves the choice to the environment, so it is harmless for the
    # other tests of this process.
    assert qelvo.init_proxy(config="{}") is None
    assert qelvo.init_logging("") is None
    assert qelvo.init_logging("debug") is None  # later calls are ignored


def test_settings_signatures_and_argument_errors():
    assert str(inspect.signature(qelvo.init_proxy)) == "(config)"
    assert str(inspect.signature(qelvo.init_logging)) == "(level)"
    with pytest.raises(TypeError, match="argument 'level'"):
        qelvo.init_logging(3)
    with pytest.raises(TypeError, match=r"init_proxy\(\) missing 1 required positional argument: 'config'"):
        qelvo.init_proxy()
    with pytest.raises(TypeError, match="unexpected keyword argument 'cfg'"):
        qelvo.init_proxy(cfg="{}")
