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


def test_a_logged_call_writes_readable_lines_to_standard_error(tmp_path):
    import os
    import subprocess
    import sys

    script = tmp_path / "logged_call.py"
    script.write_text(
        "import sys\n"
        f"sys.path.insert(0, {str(__import__('pathlib').Path(__file__).parent / 'mocks')!r})\n"
        "from openai_mock import OpenAIMock\n"
        "import qelvo\n"
        "with OpenAIMock() as m:\n"
        "    qelvo.init_logging('info')\n"
        "    qelvo.openai('sk-secret', 'gpt-4o', m.base_url).generate_text('\"hi\"')\n"
    )
    env = dict(os.environ, NO_COLOR="1")
    env.pop("QELVO_LOG", None)
    env.pop("QELVO_LOG_LEVEL", None)
    done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert "INFO qelvo_core::generate: generate_end ok=true" in done.stderr
    assert "\x1b" not in done.stderr and "sk-secret" not in done.stderr


def logged_run(tmp_path, calls, level):
    """Runs `calls` (code using `model`) against the OpenAI mock with logging at `level` in a fresh
    interpreter; returns the lines written to standard error."""
    import os
    import subprocess
    import sys

    script = tmp_path / "logged_run.py"
    script.write_text(
        "import sys\n"
        f"sys.path.insert(0, {str(__import__('pathlib').Path(__file__).parent / 'mocks')!r})\n"
        "from openai_mock import OpenAIMock\n"
        "import qelvo\n"
        "with OpenAIMock() as m:\n"
        f"    qelvo.init_logging({level!r})\n"
        "    model = qelvo.openai('sk-secret', 'gpt-4o', m.base_url)\n"
        + "".join(f"    {line}\n" for line in calls)
    )
    env = dict(os.environ, NO_COLOR="1")
    env.pop("QELVO_LOG", None)
    env.pop("QELVO_LOG_LEVEL", None)
    done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stderr.splitlines()


GENERATE_SPAN = r"generate\{provider=\S+ model=gpt-4o modality=text\}"


def test_transport_events_of_a_call_sit_inside_its_generate_span(tmp_path):
    import re

    lines = logged_run(
        tmp_path,
        # Threads make the calls hop between runtime workers; each call's events keep their span.
        ["import threading",
         "ts = [threading.Thread(target=model.generate_text, args=('\"hi\"',)) for _ in range(4)]",
         "[t.start() for t in ts]",
         "[t.join() for t in ts]",
         "print('--- stream', file=sys.stderr, flush=True)",
         "assert sum(1 for _ in model.stream_text('\"hi\"')) > 0"],
        "debug",
    )
    cut = lines.index("--- stream")
    calls, stream = lines[:cut], lines[cut + 1:]
    inside = re.compile(r" " + GENERATE_SPAN + r":http_request\{method=post host=\S+ attempt=0\}: "
                        r"qelvo_provider_utils::http: ")
    for name in ("request", "response"):
        found = [line for line in calls if f"qelvo_provider_utils::http: {name} " in line]
        assert len(found) == 4, calls
        assert all(inside.search(line) for line in found), found
    # The call's own end event follows the span's close: outside it.
    ends = [line for line in calls if "generate_end" in line]
    assert len(ends) == 4 and not any("generate{" in line for line in ends), ends

    # A stream's set-up (up to its first bytes) sits inside the span.
    def event(name):
        return next(line for line in stream if f"qelvo_provider_utils::http: {name}" in line)

    assert inside.search(event("request ")), stream
    assert re.search(" " + GENERATE_SPAN + r": qelvo_provider_utils::http: stream_connected", event("stream_connected"))
    # Reading the stream's rest happens after the set-up, outside the span.
    ends = [line for line in stream if "qelvo_provider_utils::http: stream_end" in line]
    assert not any("generate{" in line for line in ends), ends
