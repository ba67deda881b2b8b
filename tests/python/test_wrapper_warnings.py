"""No wrapper loses a warning of a model it calls: for every call kind, a wrapper's warnings are
those its models give when called alone with the same call (a mixture's references as the
generate calls they are sent as), in order — through the module against the Anthropic, Bedrock
and OpenAI mocks. Anthropic and Bedrock warn `seed`, which OpenAI takes; the answers are scripted
JSON so that the object calls read one."""

import json
import sys
import warnings
from pathlib import Path

import pytest

import qelvo

sys.path.insert(0, str(Path(__file__).resolve().parent / "mocks"))
from anthropic_mock import AnthropicMock, message  # noqa: E402
from bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock  # noqa: E402
from openai_mock import OpenAIMock  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402

OPTS = {"seed": 3, "max_retries": 0}
PROMPT = json.dumps('{"a": 1}')
ANSWER = '{"a": 1}'
FAIL = {"status": 500, "json": {"error": {"message": "down", "type": "server_error"}}}

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")


@pytest.fixture(scope="module")
def models(openai_mock, anthropic_mock, bedrock_mock):
    openai_mock.reset()
    anthropic_mock.reset()
    openai_mock.script("/o/v1/chat/completions", {"json": {
        "id": "c", "object": "chat.completion", "created": 1, "model": "gpt-4.1",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": ANSWER},
                     "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7}}})
    openai_mock.script("/down/v1/chat/completions", FAIL)
    # One whole reply answers a stream call too, read as the stream of it.
    anthropic_mock.script("/v1/messages", {"json": message(
        [{"type": "text", "text": ANSWER, "citations": None}])})
    return {
        "openai": qelvo.openai("sk", "gpt-4.1", base_url=f"{openai_mock.url}/o/v1"),
        "down": qelvo.openai("sk", "gpt-4.1", base_url=f"{openai_mock.url}/down/v1"),
        "anthropic": qelvo.anthropic("sk-ant", "claude-sonnet-4-5", anthropic_mock.url + "/v1/"),
        "bedrock": qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                 "anthropic.claude-3-haiku-20240307-v1:0",
                                 bedrock_mock.base_url + "/"),
    }


def call(model, kind, opts=OPTS):
    """The warnings a call of `kind` hands back: a result's list, the StreamStart's, or the
    texts of the QelvoWarnings of an OpenAI-shaped call (whose answer has no place for them)."""
    text = json.dumps(opts)
    if kind in ("generate_text", "generate_object", "consume_stream_text"):
        result = json.loads(getattr(model, kind)(PROMPT, text))
        return result["warnings"]
    if kind == "stream_text":
        parts = [json.loads(p) for p in model.stream_text(PROMPT, text)]
        assert "Finish" in parts[-1], parts
        return [w for p in parts if "StreamStart" in p for w in p["StreamStart"]["warnings"]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if kind == "generate_text_as_openai":
            json.loads(model.generate_text_as_openai(PROMPT, text))
        else:
            chunks = [json.loads(c) for c in model.stream_text_as_openai(PROMPT, text)]
            assert chunks[-1]["choices"] == [] or chunks[-1]["choices"][0]["finish_reason"]
    texts = [str(w.message) for w in caught if w.category is qelvo.QelvoWarning]
    assert all(t.startswith(kind + ": ") for t in texts), texts
    return [t.removeprefix(kind + ": ") for t in texts]


KINDS = ["generate_text", "generate_object", "consume_stream_text", "stream_text",
         "generate_text_as_openai", "stream_text_as_openai"]
STREAMS = {"consume_stream_text", "stream_text", "stream_text_as_openai"}


def as_reference(kind):
    """The kind of the call a mixture sends its references for a call of `kind`."""
    if kind in ("generate_object", "generate_text_as_openai"):
        return kind
    return "generate_text_as_openai" if kind == "stream_text_as_openai" else "generate_text"


# name -> (the wrapper over the models, its answering model, its references)
WRAPPERS = {
    "moa, Anthropic reference": (
        lambda m: qelvo.moa([m["anthropic"]], m["openai"]), "openai", ["anthropic"]),
    "moa, Bedrock reference": (
        lambda m: qelvo.moa([m["bedrock"]], m["openai"]), "openai", ["bedrock"]),
    "moa, two references": (
        lambda m: qelvo.moa([m["anthropic"], m["bedrock"]], m["openai"]), "openai",
        ["anthropic", "bedrock"]),
    "moa, Anthropic aggregator": (
        lambda m: qelvo.moa([m["openai"]], m["anthropic"]), "anthropic", ["openai"]),
    "router": (lambda m: qelvo.router([m["anthropic"]]), "anthropic", []),
    "router, fallback": (lambda m: qelvo.router([m["down"], m["anthropic"]]), "anthropic", []),
    "trace": (lambda m: m["anthropic"].trace(), "anthropic", []),
    "trace_audited": (lambda m: m["anthropic"].trace_audited(), "anthropic", []),
    "router over moa over trace": (
        lambda m: qelvo.router([qelvo.moa([m["bedrock"].trace()], m["anthropic"])]),
        "anthropic", ["bedrock"]),
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("wrapper", WRAPPERS)
def test_a_wrapper_hands_back_every_warning_of_the_models_it_calls(models, wrapper, kind):
    build, answering, references = WRAPPERS[wrapper]
    if wrapper == "router, fallback" and kind in STREAMS:
        pytest.skip("a stream goes to the chosen model only, with no fallback")
    expected = call(models[answering], kind)
    for name in references:
        expected += call(models[name], as_reference(kind))
    assert expected, "every cell holds a warning to lose"
    assert call(build(models), kind) == expected


def test_the_table_warns_what_each_model_cannot_send(models):
    # The cells above compare against the models alone: this is what they hold.
    assert call(models["openai"], "generate_text") == []
    for name, api in (("anthropic", "the Anthropic Messages API"),
                      ("bedrock", "Bedrock's Converse API")):
        assert [next(iter(w.values()))["feature"] for w in call(models[name], "generate_text")] \
            == ["seed"]
        assert call(models[name], "generate_text_as_openai") == [
            f"Unsupported: {api} has no member for seed, so it is not sent"]
