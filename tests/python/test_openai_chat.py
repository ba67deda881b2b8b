"""Chat-completions replies as OpenAI-compatible services really send them, against the OpenAI mock
of mocks/openai_mock.py: Azure's filter chunks and filtered answers, error reports in successful
answers and in other error shapes, what OpenAI says of the system that answered, and the one id of
a stream in the OpenAI shape. Every reply and chunk the mock sends is first checked against the
official openai SDK's types, where the service's own shape fits them."""

import base64
import json

import pytest
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from mocks.openai_mock import CREATED, OpenAIMock
from mocks.scripted_server import mock_fixture

NO_RETRY = '{"max_retries": 0}'
AZURE_PATH = "/openai/deployments/gpt-4o/chat/completions"
OPENAI_PATH = "/v1/chat/completions"

mock = mock_fixture(OpenAIMock)


@pytest.fixture(autouse=True)
def fresh(mock):
    mock.reset()


def azure(mock):
    return qelvo.azure("az-key", "", "gpt-4o", None, mock.url + "/openai")


def openai(mock, model_id="gpt-4o"):
    return qelvo.openai("sk", model_id, mock.base_url)


def sdk_reply(doc: dict, **extra) -> dict:
    ChatCompletion.model_validate(doc)
    return {"json": doc, **extra}


def sdk_chunks(chunks: list, **extra) -> dict:
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    return {"sse": chunks, **extra}


def parts_of(stream):
    return [json.loads(p) for p in stream]


def chunk(delta, finish_reason=None, **head):
    return {"id": "chatcmpl-az", "object": "chat.completion.chunk", "created": CREATED,
            "model": "gpt-4o-2024-08-06", "system_fingerprint": "fp_a", **head,
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason,
                         "logprobs": None, "content_filter_results": {}}]}


# Azure's first chunk: the prompt's filter verdicts, with an empty id, model and object, which no
# SDK chunk type takes (the object is not "chat.completion.chunk").
PROMPT_FILTER_CHUNK = {
    "choices": [], "created": 0, "id": "", "model": "", "object": "",
    "prompt_filter_results": [{"prompt_index": 0, "content_filter_results": {
        "hate": {"filtered": False, "severity": "safe"},
        "self_harm": {"filtered": False, "severity": "safe"}}}]}


def test_an_azure_stream_takes_its_metadata_after_the_prompt_filter_chunk(mock):
    chunks = [chunk({"role": "assistant", "content": ""}), chunk({"content": "Hi"}),
              chunk({}, "stop")]
    mock.script(AZURE_PATH, dict(sdk_chunks(chunks), sse=[PROMPT_FILTER_CHUNK] + chunks))
    parts = parts_of(azure(mock).stream_text('"Hi"'))
    assert parts[1] == {"ResponseMetadata": {
        "id": "chatcmpl-az", "timestamp": "2024-05-01T12:00:00+00:00",
        "model_id": "gpt-4o-2024-08-06"}}
    assert [p for p in parts if "ResponseMetadata" in p] == [parts[1]]

    mock.script(AZURE_PATH, dict(sdk_chunks(chunks), sse=[PROMPT_FILTER_CHUNK] + chunks))
    openai_chunks = [json.loads(c) for c in azure(mock).stream_text_as_openai('"Hi"')]
    assert {c["id"] for c in openai_chunks} == {"chatcmpl-az"}
    assert openai_chunks[-1]["model"] == "gpt-4o-2024-08-06"


def test_an_answer_azure_filtered_is_empty_and_finishes_content_filter(mock):
    reply = {
        "id": "chatcmpl-f", "object": "chat.completion", "created": CREATED, "model": "gpt-4o",
        "prompt_filter_results": PROMPT_FILTER_CHUNK["prompt_filter_results"],
        "choices": [{"index": 0, "finish_reason": "content_filter", "logprobs": None,
                     "content_filter_results": {
                         "violence": {"filtered": True, "severity": "medium"}}}],
        "usage": {"prompt_tokens": 14, "completion_tokens": 0, "total_tokens": 14}}
    # The SDK's own choice wants a message: Azure leaves it out of a filtered answer.
    ChatCompletion.model_validate(
        dict(reply, choices=[dict(reply["choices"][0],
                                  message={"role": "assistant", "content": None})]))
    mock.script(AZURE_PATH, {"json": reply})
    result = json.loads(azure(mock).generate_text('"Hi"'))
    assert result["text"] == "" and result["raw"]["content"] == []
    assert result["finish_reason"] == {"unified": "content-filter", "raw": "content_filter"}
    assert result["usage"]["input_tokens"]["total"] == 14
    assert result["usage"]["output_tokens"]["total"] == 0

    mock.script(AZURE_PATH, {"json": reply})
    completion = ChatCompletion.model_validate_json(azure(mock).generate_text_as_openai('"Hi"'))
    assert completion.choices[0].finish_reason == "content_filter"


@pytest.mark.parametrize("model_of,path,reply,message,status,code", [
    # OpenRouter: keep-alive blank lines, then only the error of the provider it routed to.
    (openai, OPENAI_PATH,
     {"body": '\n\n\n{"error":{"message":"Provider returned error","code":400,'
              '"metadata":{"provider_name":"Chutes"}},"user_id":"user_1"}',
      "headers": [["Content-Type", "application/json"]]},
     "Provider returned error", 400, None),
    # Azure's content-policy error object in a 200 answer.
    (azure, AZURE_PATH,
     {"json": {"error": {"message": "The response was filtered due to the prompt triggering "
                                    "Azure OpenAI's content management policy.",
                         "type": None, "param": "prompt", "code": "content_filter", "status": 400,
                         "innererror": {"code": "ResponsibleAIPolicyViolation"}}}},
     "The response was filtered due to the prompt triggering Azure OpenAI's content management "
     "policy.", 400, "content_filter"),
])
def test_a_successful_answer_that_only_reports_an_error_raises_it(
        mock, model_of, path, reply, message, status, code):
    mock.script(path, reply)
    with pytest.raises(qelvo.APICallError) as info:
        model_of(mock).generate_text('"Hi"', NO_RETRY)
    error = info.value
    assert str(error).endswith(message)
    assert (error.status, error.provider_code, error.retryable) == (status, code, False)
    assert len(mock.requests(path)) == 1


@pytest.mark.parametrize("body", [
    {"message": "Model is not loaded", "type": "invalid_request_error", "code": "model_not_found"},
    {"error": "Model is not loaded"},
    {"error": {"message": "Model is not loaded", "type": "invalid_request_error"},
     "message": "ignored"},
])
@pytest.mark.parametrize("model_of,path", [(openai, OPENAI_PATH), (azure, AZURE_PATH)])
def test_error_bodies_give_the_services_message(mock, model_of, path, body):
    for method in ("generate_text", "stream_text"):
        mock.script(path, {"status": 404, "json": body})
        with pytest.raises(qelvo.APICallError) as info:
            list(getattr(model_of(mock), method)('"Hi"', NO_RETRY))
        assert str(info.value).endswith("Model is not loaded") and "{" not in str(info.value)
        assert info.value.status == 404


def test_the_system_that_answered_is_kept_in_the_provider_metadata(mock):
    reply = {"id": "chatcmpl-1", "object": "chat.completion", "created": CREATED,
             "model": "gpt-4o-2024-08-06", "system_fingerprint": "fp_44709d6fcb",
             "service_tier": "default",
             "choices": [{"index": 0, "finish_reason": "stop", "logprobs": None,
                          "message": {"role": "assistant", "content": "Hi", "refusal": None}}],
             "usage": {"prompt_tokens": 3, "completion_tokens": 1, "total_tokens": 4}}
    mock.script(OPENAI_PATH, sdk_reply(reply))
    result = json.loads(openai(mock).generate_text('"Hi"'))
    assert result["provider_metadata"] == {
        "openai": {"systemFingerprint": "fp_44709d6fcb", "serviceTier": "default"}}

    head = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": CREATED,
            "model": "gpt-4o-2024-08-06", "system_fingerprint": "fp_44709d6fcb",
            "service_tier": "default"}
    chunks = [dict(head, choices=[{"index": 0, "delta": {"role": "assistant", "content": "Hi"},
                                   "finish_reason": None}]),
              dict(head, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}]),
              dict(head, choices=[], usage=reply["usage"])]
    mock.script(OPENAI_PATH, sdk_chunks(chunks))
    finish = parts_of(openai(mock).stream_text('"Hi"'))[-1]["Finish"]
    assert finish["provider_metadata"] == result["provider_metadata"]


def test_a_data_url_as_base64_data_is_sent_as_one_data_url(mock):
    png = base64.b64encode(b"\x89PNG\r\n\x1a\n").decode()
    prompt = [{"role": "user", "content": [
        {"type": "text", "text": "What is it?"},
        {"type": "file_base64", "data": "data:image/png;base64," + png, "media_type": "image/png"},
        {"type": "file_base64", "data": png, "media_type": "image/png"}]}]
    openai(mock).generate_text(json.dumps(prompt))
    (request,) = mock.requests(OPENAI_PATH)
    content = json.loads(request["body"])["messages"][0]["content"]
    assert [p["image_url"]["url"] for p in content[1:]] == ["data:image/png;base64," + png] * 2


# ---------------------------------------------------------------- one id per stream

def test_every_chunk_of_a_stream_in_the_openai_shape_carries_one_id(mock):
    # The provider's id, from the stream's first chunk on.
    chunks = [json.loads(c) for c in openai(mock).stream_text_as_openai('"Hello there"')]
    for c in chunks:
        ChatCompletionChunk.model_validate(c)
    assert {c["id"] for c in chunks} == {"chatcmpl-mock"}
    assert chunks[0]["choices"][0]["delta"] == {"role": "assistant", "content": ""}

    # A stream without an id keeps the made-up one throughout.
    mock.script(OPENAI_PATH, {"sse": [
        {"choices": [{"index": 0, "delta": {"content": "a"}, "finish_reason": None}]},
        {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]})
    chunks = [json.loads(c) for c in openai(mock).stream_text_as_openai('"Hi"')]
    (only,) = {c["id"] for c in chunks}
    assert only.startswith("chatcmpl-") and len(chunks) == 3
