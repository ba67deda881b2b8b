"""qelvo.bedrock end to end against a local Bedrock runtime mock that checks every signature with
botocore, and the mock's own replies checked with botocore's parsers and service model."""

import email.utils
import hashlib
import json
import sys
import time
from pathlib import Path

import pytest

import qelvo

sys.path.insert(0, str(Path(__file__).resolve().parent / "mocks"))
from bedrock_mock import (  # noqa: E402
    ACCESS_KEY_ID, CODE_RUN, CODE_SNIPPET, CODE_TOOL_ID, REQUEST_ID, SECRET_ACCESS_KEY,
    BedrockMock, code_interpreter_blocks, code_interpreter_events, code_interpreter_reply,
    exception_frame, item_frame, text_events)
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402

MODEL = "anthropic.claude-3-haiku-20240307-v1:0"
ENCODED = "anthropic.claude-3-haiku-20240307-v1%3A0"


mock = mock_fixture(BedrockMock)


fresh = fresh_fixture("fresh", autouse=False)


def model(mock, model_id=MODEL, secret=SECRET_ACCESS_KEY, region="us-east-1"):
    return qelvo.bedrock(ACCESS_KEY_ID, secret, region, model_id, mock.base_url + "/")


def parts(iterator):
    return [json.loads(p) for p in iterator]


def names(items):
    return [next(iter(p)) for p in items]


def test_generate_text_signed_request_and_result(fresh):
    opts = {"max_output_tokens": 100, "temperature": 0.5, "headers": {"X-Trace": " t1 "}}
    result = json.loads(model(fresh).generate_text('"Hi there"', json.dumps(opts)))
    (request,) = fresh.requests()
    assert request["signature_ok"]
    assert request["raw_path"] == f"/model/{ENCODED}/converse"
    assert json.loads(request["body"]) == {
        "messages": [{"role": "user", "content": [{"text": "Hi there"}]}],
        "inferenceConfig": {"maxTokens": 100, "temperature": 0.5}}
    headers = {k.lower(): v for k, v in request["headers"]}
    assert headers["x-amz-content-sha256"] == hashlib.sha256(request["body"].encode()).hexdigest()
    assert "x-trace" in headers["authorization"].split("SignedHeaders=")[1]
    assert headers["content-type"] == "application/json"
    assert result["text"] == "Hi there"
    assert result["finish_reason"] == {"unified": "stop", "raw": "end_turn"}
    assert result["usage"]["input_tokens"] == {"total": 3, "no_cache": 3, "cache_read": 0,
                                               "cache_write": 0}
    assert result["response"]["id"] == REQUEST_ID
    # The timestamp is the reply's Date header: the body carries none.
    assert email.utils.parsedate_to_datetime(result["response"]["timestamp"])
    assert result["response"]["model_id"] == MODEL


def test_a_long_prompt_is_signed_as_sent_and_the_result_shows_that_body(fresh):
    text = 'a "quoted" \\path\\ line\nbreak\ttab \x01 caf\u00e9 \u4e2d \U0001f600 / end. ' * 3000
    result = json.loads(model(fresh).generate_text(json.dumps([{"role": "user", "content": text}])))
    (request,) = fresh.requests()
    assert request["signature_ok"]
    body = json.loads(request["body"])
    assert body["messages"] == [{"role": "user", "content": [{"text": text}]}]
    assert result["raw"]["request_body"] == body


def test_url_path_is_the_one_botocore_builds():
    serialize = pytest.importorskip("botocore.serialize")
    import botocore.session

    service = botocore.session.get_session().get_service_model("bedrock-runtime")
    serializer = serialize.create_serializer("rest-json")
    for model_id in [MODEL, "arn:aws:bedrock:us-east-1:123456789012:inference-profile/us.x:0"]:
        with BedrockMock() as m:
            model(m, model_id).generate_text('"x"')
            sent = m.requests()[0]["raw_path"]
        for op, suffix in [("Converse", "converse")]:
            built = serializer.serialize_to_request(
                {"modelId": model_id, "messages": []}, service.operation_model(op))
            assert sent == built["url_path"], model_id
            assert sent.endswith("/" + suffix)


def test_a_wrong_secret_is_refused_by_the_signature_check(fresh):
    with pytest.raises(qelvo.QelvoError) as info:
        model(fresh, secret="not-the-secret").generate_text('"x"')
    assert info.value.status == 403
    assert fresh.requests()[0]["signature_ok"] is False


ERROR_TYPE_URL = ":http://internal.amazon.com/coral/com.amazon.bedrock/"


@pytest.mark.parametrize("status, headers, body, code", [
    (400, [["x-amzn-ErrorType", "ValidationException" + ERROR_TYPE_URL]],
     {"message": "Malformed input request: #: extraneous key [foo] is not permitted"},
     "ValidationException"),
    (429, [["x-amzn-ErrorType", "ThrottlingException"]],
     {"message": "Too many requests, please wait before trying again."}, "ThrottlingException"),
    (400, [], {"__type": "com.amazon.coral.validate#ValidationException",
               "Message": "The provided model identifier is invalid."}, "ValidationException"),
], ids=["header-with-url", "header-alone", "namespaced-type"])
def test_error_replies_give_their_message_and_type(fresh, status, headers, body, code):
    botocore_parsers = pytest.importorskip("botocore.parsers")
    import botocore.session

    # botocore reads the same reply to the same code and message.
    service = botocore.session.get_session().get_service_model("bedrock-runtime")
    theirs = botocore_parsers.create_parser("rest-json").parse(
        {"status_code": status, "headers": {k.lower(): v for k, v in headers},
         "body": json.dumps(body).encode()},
        service.operation_model("Converse").output_shape)["Error"]
    fresh.script(f"/model/{MODEL}/converse", {"status": status, "headers": headers, "json": body})
    with pytest.raises(qelvo.APICallError) as info:
        model(fresh).generate_text('"x"', '{"max_retries": 0}')
    err = info.value
    message = json.loads(err.error_value)["ApiCall"]["message"]
    assert (err.provider_code, message) == (theirs["Code"], theirs["Message"])
    assert err.provider_code == code and err.status == status
    assert err.retryable is (status == 429)
    assert json.loads(err.response_body) == body


@pytest.mark.parametrize("model_id", ["a?b", "a#b", "..", "x/../y", "."])
def test_model_ids_that_change_the_url_are_refused_before_sending(fresh, model_id):
    with pytest.raises(qelvo.InvalidArgumentError):
        model(fresh, model_id).generate_text('"x"')
    assert fresh.requests() == []


def test_a_region_that_is_no_dns_label_is_refused():
    m = qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us east 1", MODEL)
    with pytest.raises(qelvo.InvalidArgumentError, match="not a valid DNS label"):
        m.generate_text('"x"')


def test_reply_with_reasoning_tool_use_and_cache_tokens(fresh):
    fresh.script(f"/model/{MODEL}/converse", {"json": {
        "output": {"message": {"role": "assistant", "content": [
            {"reasoningContent": {"reasoningText": {"text": "think", "signature": "sig"}}},
            {"reasoningContent": {"redactedReasoning": {"data": "opaque"}}},
            {"text": "Calling"},
            {"toolUse": {"toolUseId": "t1", "name": "get", "input": {"city": "Oslo"}}}]}},
        "stopReason": "tool_use",
        "usage": {"inputTokens": 10, "outputTokens": 5, "totalTokens": 135,
                  "cacheReadInputTokens": 100, "cacheWriteInputTokens": 20},
        "metrics": {"latencyMs": 3}}})
    result = json.loads(model(fresh).generate_text('"x"'))
    raw = result["raw"]["content"]
    assert raw[0] == {"Reasoning": {"text": "think", "provider_metadata": {
        "amazonBedrock": {"signature": "sig"}, "bedrock": {"signature": "sig"}}}}
    assert raw[1]["Reasoning"]["provider_metadata"]["bedrock"] == {"redactedData": "opaque"}
    assert result["tool_calls"][0]["input"] == {"city": "Oslo"}
    assert result["finish_reason"] == {"unified": "tool-calls", "raw": "tool_use"}
    assert result["usage"]["input_tokens"] == {"total": 130, "no_cache": 10, "cache_read": 100,
                                               "cache_write": 20}


def test_tool_calls_come_back_under_the_declared_name(fresh):
    fresh.script(f"/model/{MODEL}/converse", {"json": {
        "output": {"message": {"role": "assistant", "content": [
            {"toolUse": {"toolUseId": "t1", "name": "getweather", "input": {}}}]}},
        "stopReason": "tool_use", "usage": {"inputTokens": 1, "outputTokens": 1, "totalTokens": 2}}})
    opts = {"tools": [{"type": "function", "name": "get.weather", "input_schema": {"type": "object"}}]}
    result = json.loads(model(fresh).generate_text('"x"', json.dumps(opts)))
    sent = json.loads(fresh.requests()[0]["body"])
    assert sent["toolConfig"]["tools"][0]["toolSpec"]["name"] == "getweather"
    assert result["tool_calls"][0]["tool_name"] == "get.weather"


def test_stream_text_parts_in_order(fresh):
    got = parts(model(fresh).stream_text('"Hi stream"'))
    assert names(got) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd",
                          "Finish"]
    assert got[1]["ResponseMetadata"]["id"] == REQUEST_ID
    assert email.utils.parsedate_to_datetime(got[1]["ResponseMetadata"]["timestamp"])
    assert got[3]["TextDelta"] == {"id": "0", "delta": "Hi stream"}
    assert got[-1]["Finish"]["finish_reason"] == {"unified": "stop", "raw": "end_turn"}
    assert fresh.requests()[0]["raw_path"] == f"/model/{ENCODED}/converse-stream"
    assert fresh.requests()[0]["signature_ok"]


def test_stream_parts_arrive_as_the_frames_do(fresh):
    fresh.script(f"/model/{MODEL}/converse-stream",
                 {"events": text_events("early"), "event_delay_ms": 400})
    start = time.monotonic()
    it = model(fresh).stream_text('"x"')
    for item in it:
        if "TextDelta" in json.loads(item):
            break
    first_delta = time.monotonic() - start
    rest = parts(it)
    total = time.monotonic() - start
    assert names(rest)[-1] == "Finish"
    assert first_delta < total - 0.6, (first_delta, total)


@pytest.mark.parametrize("name", ["throttlingException", "modelStreamErrorException",
                                  "validationException", "serviceUnavailableException"])
def test_exception_frames_end_the_stream_with_an_error(fresh, name):
    events = text_events("partial")[:2] + [{"exception": name, "payload": {"message": "boom"}}]
    fresh.script(f"/model/{MODEL}/converse-stream", {"events": events})
    got = parts(model(fresh).stream_text('"x"'))
    assert names(got) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd",
                          "Error", "Finish"]
    error = got[5]["Error"]["error"]["ApiCall"]
    assert error["provider_code"] == name and "boom" in error["message"]
    assert got[-1]["Finish"]["finish_reason"]["unified"] == "error"


def test_an_exception_as_the_first_frame_fails_the_call(fresh):
    fresh.script(f"/model/{MODEL}/converse-stream",
                 {"events": [{"exception": "validationException",
                              "payload": {"message": "bad input"}}]})
    with pytest.raises(qelvo.QelvoError, match="bad input"):
        parts(model(fresh).stream_text('"x"'))


def test_a_payload_with_invalid_utf8_keeps_its_text_with_replacement_characters(fresh):
    bad = b'{"contentBlockIndex":0,"delta":{"text":"caf\xc3\xa9 \xff\xfe ok"}}'
    events = text_events("x")
    events[1] = {"event": "contentBlockDelta", "payload_hex": bad.hex()}
    # The frame itself is sound: botocore's decoder takes it, checksums and all.
    eventstream = pytest.importorskip("botocore.eventstream")
    buffer = eventstream.EventStreamBuffer()
    buffer.add_data(item_frame(events[1]))
    (decoded,) = list(buffer)
    assert decoded.payload == bad and decoded.headers[":event-type"] == "contentBlockDelta"
    fresh.script(f"/model/{MODEL}/converse-stream", {"events": events})
    got = parts(model(fresh).stream_text('"x"'))
    assert [p["TextDelta"]["delta"] for p in got if "TextDelta" in p] == ["caf\u00e9 \ufffd\ufffd ok"]
    assert got[-1]["Finish"]["finish_reason"] == {"unified": "stop", "raw": "end_turn"}


def test_a_cut_stream_is_an_error_not_a_stop(fresh):
    fresh.script(f"/model/{MODEL}/converse-stream",
                 {"events": text_events("partial")[:2], "cut": True})
    got = parts(model(fresh).stream_text('"x"'))
    assert "Error" in names(got)
    assert got[-1]["Finish"]["finish_reason"]["unified"] == "error"


def test_a_json_response_format_is_reported_as_not_sent(fresh):
    opts = json.dumps({"response_format": {"Json": {"schema": {"type": "object"}, "name": "answer",
                                                    "description": None}}})
    expected = [{"Unsupported": {"feature": "responseFormat", "details":
                 "Bedrock Converse requests carry no response format: the JSON mode and its schema are not sent"}}]
    assert json.loads(model(fresh).generate_object('"{}"', opts))["warnings"] == expected
    assert parts(model(fresh).stream_text('"x"', opts))[0]["StreamStart"]["warnings"] == expected
    assert all("answer" not in r["body"] for r in fresh.requests())
    assert json.loads(model(fresh).generate_text('"x"'))["warnings"] == []


def test_generate_object_and_openai_shapes(fresh):
    obj = json.loads(model(fresh).generate_object('"{\\"a\\": 1}"'))
    assert obj["object"] == {"a": 1}
    completion = json.loads(model(fresh).generate_text_as_openai('"Hello"'))
    assert completion["object"] == "chat.completion"
    assert completion["choices"][0]["message"]["content"] == "Hello"
    chunks = [json.loads(c) for c in model(fresh).stream_text_as_openai('"Hello"')]
    assert "".join(c["choices"][0]["delta"].get("content") or "" for c in chunks) == "Hello"
    assert chunks[-1]["choices"][0]["finish_reason"] == "stop"
    assert all(r["signature_ok"] for r in fresh.requests())


# ---------------------------------------------------------------- the mock against botocore


def botocore_event_stream(body):
    """botocore's reading of a ConverseStream body, fed in 7-byte pieces."""
    import botocore.eventstream
    import botocore.parsers
    import botocore.session

    service = botocore.session.get_session().get_service_model("bedrock-runtime")
    shape = service.operation_model("ConverseStream").output_shape.members["stream"]

    class Raw:  # what botocore reads an HTTP body through
        def stream(self):
            yield from (body[i:i + 7] for i in range(0, len(body), 7))

        def close(self):
            pass

    return botocore.eventstream.EventStream(Raw(), shape,
                                            botocore.parsers.EventStreamJSONParser(),
                                            "ConverseStream")


def test_mock_frames_and_replies_parse_with_botocore():
    eventstream = pytest.importorskip("botocore.eventstream")
    body = b"".join(item_frame(e) for e in text_events("Hi")) + exception_frame(
        "throttlingException", {"message": "slow down"})
    buffer = eventstream.EventStreamBuffer()
    buffer.add_data(body)
    decoded = list(buffer)
    assert [m.headers.get(":event-type") or m.headers.get(":exception-type") for m in decoded] == [
        "messageStart", "contentBlockDelta", "contentBlockStop", "messageStop", "metadata",
        "throttlingException"]

    events = []
    with pytest.raises(Exception, match="slow down"):
        for event in botocore_event_stream(body):
            events.append(event)
    assert events[1] == {"contentBlockDelta": {"contentBlockIndex": 0, "delta": {"text": "Hi"}}}
    assert events[3]["messageStop"]["stopReason"] == "end_turn"


# ---------------------------------------------------------------- system tools and continued turns


def converse_service():
    botocore_session = pytest.importorskip("botocore.session")
    return botocore_session.get_session().get_service_model("bedrock-runtime")


def check_request_body(body, model_id=MODEL):
    """botocore's Converse input shape takes the body as it was sent."""
    import botocore.validate

    shape = converse_service().operation_model("Converse").input_shape
    report = botocore.validate.ParamValidator().validate({"modelId": model_id, **body}, shape)
    assert not report.has_errors(), report.generate_report()


def botocore_reads_reply(doc):
    import botocore.parsers

    shape = converse_service().operation_model("Converse").output_shape
    return botocore.parsers.create_parser("rest-json").parse(
        {"status_code": 200, "headers": {}, "body": json.dumps(doc).encode()}, shape)


def sdk_reply(doc):
    """A Converse reply as botocore's output shape has it: every member it requires, none it
    does not know."""
    import botocore.validate

    shape = converse_service().operation_model("Converse").output_shape
    report = botocore.validate.ParamValidator().validate(doc, shape)
    assert not report.has_errors(), report.generate_report()
    return doc


def sdk_events(events):
    """ConverseStream events, each as botocore's shape of its event has it."""
    import botocore.validate

    stream = converse_service().operation_model("ConverseStream").output_shape.members["stream"]
    for name, payload in events:
        report = botocore.validate.ParamValidator().validate(payload, stream.members[name])
        assert not report.has_errors(), f"{name}: {report.generate_report()}"
    return events


def test_mock_system_tool_reply_and_events_read_as_botocore_reads_them():
    assert botocore_reads_reply(sdk_reply(code_interpreter_reply()))["output"] == \
        code_interpreter_reply()["output"]
    events = sdk_events(code_interpreter_events())
    body = b"".join(item_frame(e) for e in events)
    assert list(botocore_event_stream(body)) == [{name: payload} for name, payload in events]


NOVA = "us.amazon.nova-2-lite-v1:0"
SYSTEM_TOOLS = {"tools": [{"type": "provider", "id": "bedrock.nova_code_interpreter",
                           "name": "nova_code_interpreter", "args": {}}]}
CODE_CALL_METADATA = {"type": "server_tool_use"}
CODE_RESULT_METADATA = {"type": "nova_code_interpreter_result", "status": "success",
                        "content": [{"json": CODE_RUN}]}


def first_turn(mock, how, prompt, opts):
    """The aggregated result and the parts (None for generate) of a turn with Nova's code
    interpreter; the next generate call is answered with a text."""
    m = model(mock, NOVA)
    thanks = {"json": sdk_reply({"output": {"message": {"role": "assistant", "content": [
        {"text": "You are welcome."}]}}, "stopReason": "end_turn",
        "usage": {"inputTokens": 530, "outputTokens": 6, "totalTokens": 536},
        "metrics": {"latencyMs": 402}})}
    if how == "generate":
        mock.script(f"/model/{NOVA}/converse", {"json": code_interpreter_reply()}, thanks)
        return json.loads(m.generate_text(json.dumps(prompt), json.dumps(opts))), None
    mock.script(f"/model/{NOVA}/converse", thanks)
    mock.script(f"/model/{NOVA}/converse-stream", *[{"events": code_interpreter_events()}] * 2)
    got = parts(m.stream_text(json.dumps(prompt), json.dumps(opts)))
    return json.loads(m.consume_stream_text(json.dumps(prompt), json.dumps(opts))), got


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_a_system_tool_call_is_provider_executed_and_its_result_kept(fresh, how):
    result, streamed = first_turn(fresh, how, "Add 1 to 100", SYSTEM_TOOLS)
    assert json.loads(fresh.requests()[0]["body"])["toolConfig"] == {
        "tools": [{"systemTool": {"name": "nova_code_interpreter"}}]}
    call = {"tool_call_id": CODE_TOOL_ID, "tool_name": "nova_code_interpreter",
            "input": {"snippet": CODE_SNIPPET}, "provider_executed": True}
    tool_result = {"tool_call_id": CODE_TOOL_ID, "tool_name": "nova_code_interpreter",
                   "result": [{"json": CODE_RUN}],
                   "provider_metadata": {"amazonBedrock": CODE_RESULT_METADATA,
                                         "bedrock": CODE_RESULT_METADATA}}
    assert [{k: c[k] for k in call} for c in result["tool_calls"]] == [call]
    assert result["text"] == "I will add them up.The sum is 5050."
    assert result["finish_reason"] == {"unified": "stop", "raw": "end_turn"}
    if how == "generate":
        content = result["raw"]["content"]
        assert names(content) == ["Text", "ToolCall", "ToolResult", "Text"]
        assert content[1]["ToolCall"]["provider_metadata"]["bedrock"] == CODE_CALL_METADATA
        assert content[2]["ToolResult"] == tool_result
    else:
        assert [p for p in streamed if "ToolResult" in p] == [{"ToolResult": tool_result}]
        order = [n for n in names(streamed) if n in ("TextStart", "ToolCall", "ToolResult")]
        assert order == ["TextStart", "ToolCall", "ToolResult", "TextStart"]


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_a_conversation_goes_on_after_a_system_tool_turn(fresh, how):
    prompt = [{"role": "user", "content": "Add 1 to 100"}]
    result, _ = first_turn(fresh, how, prompt, SYSTEM_TOOLS)
    following = prompt + result["response_messages"] + [{"role": "user", "content": "Thanks!"}]
    json.loads(model(fresh, NOVA).generate_text(json.dumps(following), json.dumps(SYSTEM_TOOLS)))
    body = json.loads(fresh.requests()[-1]["body"])
    check_request_body(body, NOVA)
    # Bedrock's own blocks, in the reply's order.
    assert body["messages"] == [
        {"role": "user", "content": [{"text": "Add 1 to 100"}]},
        {"role": "assistant", "content": code_interpreter_blocks()},
        {"role": "user", "content": [{"text": "Thanks!"}]}]
    assert body["toolConfig"] == {"tools": [{"systemTool": {"name": "nova_code_interpreter"}}]}


QWEN = "qwen.qwen3-32b-v1:0"


@pytest.mark.parametrize("how", ["generate", "stream"])
def test_a_turn_of_unsigned_reasoning_alone_is_left_out_with_a_warning(fresh, how):
    # A reply cut short while the model still reasons: reasoning without a signature, nothing else.
    # Converse takes no such reasoning back, and the thought is not what the model said: the turn
    # has nothing to send, and the user messages around it join.
    fresh.script(f"/model/{QWEN}/converse", {"json": sdk_reply({
        "output": {"message": {"role": "assistant", "content": [
            {"reasoningContent": {"reasoningText": {"text": "The user asks for a haiku. "}}}]}},
        "stopReason": "max_tokens",
        "usage": {"inputTokens": 12, "outputTokens": 8, "totalTokens": 20},
        "metrics": {"latencyMs": 311}})})
    fresh.script(f"/model/{QWEN}/converse-stream", {"events": sdk_events([
        ["messageStart", {"role": "assistant"}],
        ["contentBlockDelta", {"contentBlockIndex": 0,
                               "delta": {"reasoningContent": {"text": "The user asks "}}}],
        ["contentBlockDelta", {"contentBlockIndex": 0,
                               "delta": {"reasoningContent": {"text": "for a haiku. "}}}],
        ["contentBlockStop", {"contentBlockIndex": 0}],
        ["messageStop", {"stopReason": "max_tokens"}],
        ["metadata", {"usage": {"inputTokens": 12, "outputTokens": 8, "totalTokens": 20},
                      "metrics": {"latencyMs": 311}}]])})
    m = model(fresh, QWEN)
    prompt = [{"role": "user", "content": "A haiku, please"}]
    if how == "generate":
        result = json.loads(m.generate_text(json.dumps(prompt)))
    else:
        result = json.loads(m.consume_stream_text(json.dumps(prompt)))
    following = prompt + result["response_messages"] + [{"role": "user", "content": "Go on"}]
    again = json.loads(m.generate_text(json.dumps(following)))
    body = json.loads(fresh.requests()[-1]["body"])
    check_request_body(body, QWEN)
    assert body["messages"] == [{"role": "user", "content": [{"text": "A haiku, please"},
                                                             {"text": "Go on"}]}]
    (warning,) = again["warnings"]
    assert warning["Unsupported"]["feature"] == "reasoning"
    assert warning["Unsupported"]["details"].endswith(
        "prompt index 1 has 1 reasoning part(s) without one, which are not sent; left with "
        "nothing, the message is not sent")
