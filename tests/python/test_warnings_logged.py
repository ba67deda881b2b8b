"""Every warning of a call also reaches the log at WARN, one line per warning per call, on every
call kind: the ones whose result shows its warnings and the ones whose result has no place for
them (the *_as_openai calls). And the logging set-up refuses a level it does not have."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import qelvo

MOCKS = pathlib.Path(__file__).resolve().parent / "mocks"

SCRIPT = f"""
import json, sys
sys.path.insert(0, {str(MOCKS)!r})
from openai_mock import OpenAIMock
from openai_media_mock import OpenAIMediaMock
import qelvo

qelvo.init_logging("warn")
opts = json.dumps({{"temperatur": 0.5, "max_retries": 0}})
shown = {{}}
with OpenAIMock() as chat, OpenAIMediaMock() as media:
    model = qelvo.openai("sk-secret-chat", "gpt-4o", chat.base_url)
    shown["generate_text"] = json.loads(model.generate_text('"hi"', opts))["warnings"]
    model.generate_text_as_openai('"hi"', opts)
    parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    shown["stream_text"] = parts[0]["StreamStart"]["warnings"]
    list(model.stream_text_as_openai('"hi"', opts))
    image = qelvo.openai_image("sk-secret-image", "dall-e-3", media.base_url)
    image_opts = {{"prompt": "a lighthouse", "n": 1, "size": {{"width": 1024, "height": 1792}},
                  "aspect_ratio": {{"width": 9, "height": 16}}, "seed": 7,
                  "provider_options": {{"openai": {{}}}}}}
    shown["ImageModel.generate"] = json.loads(image.generate(json.dumps(image_opts)))["warnings"]
print(json.dumps(shown))
"""


@pytest.fixture(scope="module")
def logged():
    env = {k: v for k, v in os.environ.items() if k not in ("QELVO_LOG", "QELVO_LOG_LEVEL")}
    env.update(NO_COLOR="1", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                          timeout=50)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = [line for line in done.stderr.splitlines() if " qelvo_core::warnings: " in line]
    return json.loads(done.stdout), lines, done.stderr


def lines_of(lines, call):
    return [line for line in lines if f" call={call} " in line]


@pytest.mark.parametrize("call, shown_as", [
    ("generate_text", "generate_text"),
    ("stream_text", "stream_text"),
    # No warnings in a chat-completion object or chunk: logged as the QelvoWarnings they issue.
    ("generate_text_as_openai", "generate_text"),
    ("stream_text_as_openai", "stream_text"),
    ("ImageModel.generate", "ImageModel.generate"),
])
def test_each_warning_of_a_call_is_one_warn_line_naming_call_provider_and_model(logged, call,
                                                                                shown_as):
    shown, lines, _ = logged
    warnings = shown[shown_as]
    assert warnings, "the call is to give at least one warning"
    mine = lines_of(lines, call)
    assert len(mine) == len(warnings), mine
    model = "dall-e-3" if call.startswith("ImageModel") else "gpt-4o"
    for line, warning in zip(mine, warnings):
        assert re.search(r" WARN qelvo_core::warnings: warning call=", line), line
        assert f" model={model} " in line and " provider=openai" in line, line
        [(kind, body)] = warning.items()
        assert f" warning={kind}: " in line
        text = body.get("feature") or body.get("setting") or body.get("message")
        assert text in line, (text, line)


def test_the_chat_warning_names_the_unknown_key_and_no_secret_reaches_the_log(logged):
    shown, lines, stderr = logged
    assert any("`temperatur`" in line and "`temperature`" in line
               for line in lines_of(lines, "generate_text")), lines
    assert any("seed" in line for line in lines_of(lines, "ImageModel.generate")), lines
    assert "sk-secret" not in stderr


@pytest.mark.parametrize("level", ["loud", "debugg", "qelvo=debug", "6"])
def test_init_logging_refuses_a_level_it_does_not_have(level):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        qelvo.init_logging(level)
    message = str(info.value)
    assert "init_logging" in message and f"`{level}`" in message
    assert "off, error, warn, info, debug and trace" in message
