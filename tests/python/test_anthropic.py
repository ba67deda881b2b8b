"""The Anthropic models, direct and on AWS, end to end against a local Messages mock. Every reply
and stream event the mock sends here is also checked with the official ``anthropic`` SDK types."""

import json

import pytest

import qelvo
from recorded import header
from mocks.anthropic_mock import (AnthropicMock, content_block_events, message, stream_events,
                                  text_block_events)
from mocks.scripted_server import fresh_fixture, mock_fixture

anthropic_sdk = pytest.importorskip("anthropic")
import pydantic  # noqa: E402  (installed with the SDK)
from pydantic import TypeAdapter  # noqa: E402

EVENT = TypeAdapter(anthropic_sdk.types.RawMessageStreamEvent)
BETA_EVENT = TypeAdapter(anthropic_sdk.types.beta.BetaRawMessageStreamEvent)
MESSAGES = TypeAdapter(list[anthropic_sdk.types.MessageParam])
BETA_MESSAGES = TypeAdapter(list[anthropic_sdk.types.beta.BetaMessageParam])
PATH = "/v1/messages"
NO_RETRY = '{"max_retries": 0}'


mock = mock_fixture(AnthropicMock)


fresh = fresh_fixture()


def reply(mock, body, path=PATH):
    # MCP blocks, context edits and a usage's iterations are typed only in the SDK's beta message.
    beta = (any(block["type"].startswith("mcp_") for block in body["content"])
            or "context_management" in body or "iterations" in body.get("usage", {}))
    (anthropic_sdk.types.beta.BetaMessage if beta else anthropic_sdk.types.Message).model_validate(body)
    mock.script(path, {"json": body})


def stream(mock, events, path=PATH, **extra):
    beta = any(e.get("content_block", {}).get("type", "").startswith("mcp_")
               or "context_management" in e or "iterations" in e.get("usage", {})
               for e in events)
    for event in events:
        if event["type"] == "error":
            anthropic_sdk.types.ErrorResponse.model_validate(event)
        elif event["type"] != "ping":
            (BETA_EVENT if beta else EVENT).validate_python(event)
    mock.script(path, dict(extra, events=events))


def _validated(value):
    # The SDK's request types validate their iterables lazily, and answers blocks may come back
    # as the response models: walk both out into plain values.
    if isinstance(value, pydantic.BaseModel):
        return _validated(value.model_dump(exclude_unset=True))
    if isinstance(value, dict):
        return {k: _validated(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)) or type(value).__name__ == "ValidatorIterator":
        return [_validated(v) for v in value]
    return value


def sdk_accepts(messages, beta=False):
    """The SDK's request types take the messages whole: nothing refused, no member left out."""
    assert _validated((BETA_MESSAGES if beta else MESSAGES).validate_python(messages)) == messages


def parts_of(iterator):
    return [json.loads(p) for p in iterator]


def kinds(parts):
    return [next(iter(p)) for p in parts]


def sent(mock, path=PATH):
    (request,) = mock.requests(path)
    return request, json.loads(request["body"])


# ---------------------------------------------------------------- requests


def test_request_headers_body_and_sorted_betas(mock):
    model = qelvo.anthropic("sk-ant", "claude-sonnet-4-5", mock.url + "/v1/")
    opts = {
        "max_output_tokens": 1000,
        "headers": {"x-trace": "t1"},
        "tools": [
            {"type": "provider", "id": "anthropic.code_execution_20250522", "name": "code", "args": {}},
            {"type": "provider", "id": "anthropic.computer_20250124", "name": "pc",
             "args": {"displayWidthPx": 800, "displayHeightPx": 600}},
        ],
        "provider_options": {"anthropic": {"thinking": {"type": "enabled", "budgetTokens": 5000}}},
    }
    model.generate_text('"Hi"', json.dumps(opts))
    request, body = sent(mock)
    assert header(request, "x-api-key") == "sk-ant"
    assert header(request, "anthropic-version") == "2023-06-01"
    assert header(request, "anthropic-beta") == "code-execution-2025-05-22,computer-use-2025-01-24"
    assert header(request, "x-trace") == "t1"
    assert header(request, "content-type") == "application/json"
    assert request["body"] == json.dumps({
        "model": "claude-sonnet-4-5",
        "messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}],
        "max_tokens": 6000, "stream": False,
        "thinking": {"type": "enabled", "budget_tokens": 5000},
        "tools": [{"type": "code_execution_20250522", "name": "code_execution"},
                  {"name": "computer", "type": "computer_20250124", "display_width_px": 800,
                   "display_height_px": 600}],
        "tool_choice": {"type": "auto"},
    }, separators=(",", ":"))


# Every kind of character a prompt holds: quotes, backslashes, line breaks, tabs, other control
# characters, text of two to four bytes.
LONG_PIECE = 'a "quoted" \\path\\ line\nbreak\ttab \x01\x1f caf\u00e9 \u4e2d\u6587 \U0001f600 / end. '


@pytest.mark.parametrize("variant", ["direct", "aws"])
def test_a_long_prompt_goes_out_whole_and_the_result_shows_the_body_sent(mock, variant):
    model = (qelvo.anthropic("sk-ant", "claude-sonnet-4-5", mock.url + "/v1/") if variant == "direct"
             else qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/"))
    for repeat in (3000, 3):
        mock.reset()
        reply(mock, message([{"type": "text", "text": "ok", "citations": None}]))
        text = LONG_PIECE * repeat
        result = json.loads(model.generate_text(json.dumps([{"role": "user", "content": text}])))
        request, body = sent(mock)
        assert body["messages"] == [{"role": "user", "content": [{"type": "text", "text": text}]}]
        assert result["raw"]["request_body"] == body


@pytest.mark.parametrize("suffix, path", [("/v1/", "/v1/messages"), ("/proxy/v1", "/proxy/v1/messages"),
                                          ("/proxy//", "/proxy/v1/messages")])
def test_base_url_normalisation(mock, suffix, path):
    qelvo.anthropic("k", "claude-sonnet-4-5", mock.url + suffix).generate_text('"x"')
    assert [r["path"] for r in mock.requests()] == [path]


@pytest.mark.parametrize("part, error", [
    ({"type": "file", "data": [1], "media_type": "image/*"},
     'unsupported functionality: Anthropic cannot take the file part of media type "image/*": '
     'file of media type "image/*" must specify subtype since it could not be auto-detected'),
    ({"type": "file_url", "url": "u", "media_type": "text/csv"},
     'unsupported functionality: Anthropic cannot take the file_url part of media type "text/csv": '
     "Anthropic takes images, PDF and plain-text documents"),
    ({"type": "file_reference", "media_type": "image/png", "reference": {"openai": "f"}},
     'invalid argument: Anthropic cannot take the file_reference part of media type "image/png": '
     "No provider reference found for provider 'anthropic'. Available providers: openai"),
    # A member that is no file id text is no usable reference either.
    ({"type": "file_reference", "media_type": "image/png", "reference": {"openai": "f", "anthropic": 7}},
     'invalid argument: Anthropic cannot take the file_reference part of media type "image/png": '
     "No provider reference found for provider 'anthropic'. Available providers: openai, anthropic"),
    # Refused where the prompt is read, for every provider alike.
    ({"type": "file_base64", "data": "not base64!", "media_type": "application/pdf"},
     'invalid argument: messages[0].content[0] (a "file_base64" part): its data is not base64: '
     "'!' at offset 10 is no base64 character"),
    # Padding that does not fit the letters before it (unpadded text is taken, padded).
    ({"type": "file_base64", "data": "JVBERg=", "media_type": "application/pdf"},
     'invalid argument: messages[0].content[0] (a "file_base64" part): its data is not base64: '
     "it ends in 1 '=' after 6 letters, which take two or none"),
])
def test_prompt_errors_are_raised_before_anything_is_sent(mock, part, error):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    prompt = json.dumps([{"role": "user", "content": [part]}])
    exc = qelvo.UnsupportedFunctionalityError if error.startswith("unsupported") else qelvo.InvalidArgumentError
    with pytest.raises(exc) as info:
        model.generate_text(prompt)
    assert str(info.value) == error
    with pytest.raises(exc):
        list(model.stream_text(prompt))
    assert mock.requests() == []


# ---------------------------------------------------------------- replies


def test_reply_blocks_of_every_kind(mock):
    reply(mock, message([
        {"type": "thinking", "thinking": "hmm", "signature": "sig"},
        {"type": "redacted_thinking", "data": "opaque"},
        {"type": "text", "text": "Answer", "citations": None},
        {"type": "server_tool_use", "id": "srv_1", "name": "web_search", "input": {"query": "q"}},
        {"type": "web_search_tool_result", "tool_use_id": "srv_1", "content": [
            {"type": "web_search_result", "url": "https://a", "title": "A", "page_age": "1d",
             "encrypted_content": "e1"},
            {"type": "web_search_result", "url": "https://b", "title": "B", "page_age": None,
             "encrypted_content": "e2"}]},
        {"type": "tool_use", "id": "tu_1", "name": "get_weather", "input": {"city": "Oslo"}},
        {"type": "mcp_tool_result", "tool_use_id": "mcp_1", "is_error": False,
         "content": [{"type": "text", "text": "done", "citations": None}]},
        {"type": "mcp_tool_use", "id": "mcp_1", "name": "lookup", "server_name": "srv", "input": {}},
    ], stop_reason="tool_use", input_tokens=100, output_tokens=50, cache_read_input_tokens=20,
        cache_creation_input_tokens=10))
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    opts = {"tools": [{"type": "provider", "id": "anthropic.web_search_20250305", "name": "search", "args": {}}]}
    raw = json.loads(model.generate_text('"q"', json.dumps(opts)))["raw"]
    content = raw["content"]
    assert content[0] == {"Reasoning": {"text": "hmm", "provider_metadata": {"anthropic": {"signature": "sig"}}}}
    assert content[1] == {"Reasoning": {"text": "", "provider_metadata": {"anthropic": {"redactedData": "opaque"}}}}
    assert content[2] == {"Text": {"text": "Answer"}}
    assert content[3]["ToolCall"] == {"tool_call_id": "srv_1", "tool_name": "search",
                                      "input": {"query": "q"}, "provider_executed": True}
    assert content[4]["ToolResult"]["tool_name"] == "search"
    assert content[4]["ToolResult"]["result"][0] == {"url": "https://a", "title": "A", "pageAge": "1d",
                                                     "encryptedContent": "e1", "type": "web_search_result"}
    first, second = content[5]["Source"], content[6]["Source"]
    assert first["url"] == "https://a" and first["title"] == "A" and first["source_type"] == "url"
    assert first["provider_metadata"] == {"anthropic": {"pageAge": "1d"}}
    assert int(second["id"].rsplit("-", 1)[1]) == int(first["id"].rsplit("-", 1)[1]) + 1
    assert content[7]["ToolCall"]["tool_name"] == "get_weather"
    mcp_meta = {"anthropic": {"type": "mcp-tool-use", "serverName": "srv"}}
    assert content[8]["ToolResult"]["tool_name"] == "lookup"
    assert content[8]["ToolResult"]["dynamic"] is True
    assert content[8]["ToolResult"]["provider_metadata"] == mcp_meta
    assert content[9]["ToolCall"]["provider_metadata"] == mcp_meta
    assert raw["finish_reason"] == {"unified": "tool-calls", "raw": "tool_use"}
    assert raw["usage"]["input_tokens"] == {"total": 130, "no_cache": 100, "cache_read": 20, "cache_write": 10}
    assert raw["usage"]["output_tokens"] == {"total": 50}


def test_response_messages_keep_the_server_tool_turn_in_order(mock):
    reply(mock, message([
        {"type": "text", "text": "Searching.", "citations": None},
        {"type": "server_tool_use", "id": "srv_1", "name": "web_search", "input": {"query": "q"}},
        {"type": "web_search_tool_result", "tool_use_id": "srv_1", "content": [
            {"type": "web_search_result", "url": "https://a", "title": "A", "page_age": None,
             "encrypted_content": "e1"}]},
        {"type": "text", "text": "Found it.", "citations": None},
        {"type": "tool_use", "id": "tu_1", "name": "get_weather", "input": {"city": "Oslo"}},
    ], stop_reason="tool_use"))
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    result = json.loads(model.generate_text('"q"'))
    (turn,) = result["response_messages"]
    assert [(p["type"], p.get("provider_executed")) for p in turn["content"]] == [
        ("text", None), ("tool_call", True), ("tool_result", True), ("text", None), ("tool_call", None)]
    assert turn["content"][2]["tool_call_id"] == "srv_1"
    assert turn["content"][2]["result"][0]["encryptedContent"] == "e1"
    # The caller's own call keeps the shape it always had.
    assert turn["content"][4] == {"type": "tool_call", "tool_call_id": "tu_1", "tool_name": "get_weather",
                                  "input": {"city": "Oslo"}}


# Server tool turns as the API answers them; each continues with the turn after it.
SHANNON = "https://en.wikipedia.org/wiki/Claude_Shannon"
WEB_SEARCH_TURN = [
    {"type": "text", "text": "I'll search for when Claude Shannon was born.", "citations": None},
    {"type": "server_tool_use", "id": "srvtoolu_01WYG3ziw53XMcoyKL4XcZmE", "name": "web_search",
     "input": {"query": "claude shannon birth date"}},
    {"type": "web_search_tool_result", "tool_use_id": "srvtoolu_01WYG3ziw53XMcoyKL4XcZmE", "content": [
        {"type": "web_search_result", "url": SHANNON, "title": "Claude Shannon - Wikipedia",
         "encrypted_content": "EqgfCioIARgBIiQ3YTAwMjY1Mi1mZjM5LTQ1NGUtODgxNC1kNjNjNTk1ZWI3Y",
         "page_age": "April 30, 2025"},
        {"type": "web_search_result", "url": "https://www.britannica.com/biography/Claude-Shannon",
         "title": "Claude Shannon | Britannica", "encrypted_content": "EpEBCioIARgBIiQ0Yzc1", "page_age": None}]},
    {"type": "text", "text": "Based on the search results, ", "citations": None},
    {"type": "text", "text": "Claude Shannon was born on April 30, 1916, in Petoskey, Michigan", "citations": [
        {"type": "web_search_result_location", "url": SHANNON, "title": "Claude Shannon - Wikipedia",
         "encrypted_index": "Eo8BCioIAhgBIiQyYjQ0OWJmZi1lNm", "cited_text": "Claude Elwood Shannon (April 30, 1916"}]},
]
WEB_FETCH_TURN = [
    {"type": "text", "text": "I'll fetch the article.", "citations": None},
    {"type": "server_tool_use", "id": "srvtoolu_01234567890abcdef", "name": "web_fetch",
     "input": {"url": "https://example.com/article"}},
    {"type": "web_fetch_tool_result", "tool_use_id": "srvtoolu_01234567890abcdef", "content": {
        "type": "web_fetch_result", "url": "https://example.com/article", "retrieved_at": "2025-08-25T10:30:00Z",
        "content": {"type": "document", "title": "Article Title", "citations": {"enabled": True},
                    "source": {"type": "text", "media_type": "text/plain", "data": "Full text of the article."}}}},
    {"type": "text", "text": "The article says little.", "citations": None},
]
BASH_AND_EDITOR_TURN = [
    {"type": "server_tool_use", "id": "srvtoolu_01B3C4D5E6F7G8H9I0J1K2L3", "name": "bash_code_execution",
     "input": {"command": "ls -la | head -5"}},
    {"type": "bash_code_execution_tool_result", "tool_use_id": "srvtoolu_01B3C4D5E6F7G8H9I0J1K2L3", "content": {
        "type": "bash_code_execution_result", "stdout": "total 24\n-rw-r--r-- 1 user user 42 config.json\n",
        "stderr": "", "return_code": 0, "content": []}},
    {"type": "server_tool_use", "id": "srvtoolu_01C4D5E6F7G8H9I0J1K2L3M4", "name": "text_editor_code_execution",
     "input": {"command": "view", "path": "config.json"}},
    {"type": "text_editor_code_execution_tool_result", "tool_use_id": "srvtoolu_01C4D5E6F7G8H9I0J1K2L3M4",
     "content": {"type": "text_editor_code_execution_view_result", "file_type": "text",
                 "content": '{\n  "setting": "value"\n}', "num_lines": 3, "start_line": 1, "total_lines": 3}},
    {"type": "text", "text": "The config sets one value.", "citations": None},
]
ENCRYPTED_CODE_TURN = [
    {"type": "server_tool_use", "id": "srvtoolu_01D5", "name": "code_execution",
     "input": {"code": "print(search('qelvo'))"}},
    {"type": "code_execution_tool_result", "tool_use_id": "srvtoolu_01D5", "content": {
        "type": "encrypted_code_execution_result", "encrypted_stdout": "EuQDCioIAhgBIiQ", "stderr": "",
        "return_code": 0, "content": [{"type": "code_execution_output", "file_id": "file_011CNha8"}]}},
    {"type": "text", "text": "Done.", "citations": None},
]
TOOL_SEARCH_TURN = [
    {"type": "text", "text": "Let me find a weather tool.", "citations": None},
    {"type": "server_tool_use", "id": "srvtoolu_01ABC123", "name": "tool_search_tool_bm25",
     "input": {"query": "weather"}},
    {"type": "tool_search_tool_result", "tool_use_id": "srvtoolu_01ABC123", "content": {
        "type": "tool_search_tool_search_result",
        "tool_references": [{"type": "tool_reference", "tool_name": "get_weather"}]}},
    {"type": "tool_use", "id": "toolu_01XYZ", "name": "get_weather", "input": {"city": "Oslo"}},
]
MCP_TURN = [
    {"type": "mcp_tool_use", "id": "mcptoolu_014Q35RayjACSWkSj4X2yov1", "name": "echo",
     "server_name": "example-mcp", "input": {"param1": "value1"}},
    {"type": "mcp_tool_result", "tool_use_id": "mcptoolu_014Q35RayjACSWkSj4X2yov1", "is_error": False,
     "content": [{"type": "text", "text": "Hello", "citations": None}]},
    {"type": "text", "text": "The tool said hello.", "citations": None},
]
WEATHER_TOOL = {"type": "function", "name": "get_weather", "input_schema": {
    "type": "object", "properties": {"city": {"type": "string"}}}}
THANKS = {"role": "user", "content": "Thanks."}


def provider_tool(tool_id, name):
    return {"type": "provider", "id": f"anthropic.{tool_id}", "name": name, "args": {}}


SERVER_TURNS = [
    pytest.param(WEB_SEARCH_TURN, {"tools": [provider_tool("web_search_20250305", "search")]}, THANKS,
                 id="web-search"),
    pytest.param(WEB_FETCH_TURN, {"tools": [provider_tool("web_fetch_20250910", "web_fetch")]}, THANKS,
                 id="web-fetch"),
    pytest.param(BASH_AND_EDITOR_TURN, {"tools": [provider_tool("code_execution_20250825", "code_execution")]},
                 THANKS, id="bash-and-editor"),
    pytest.param(ENCRYPTED_CODE_TURN, {"tools": [provider_tool("code_execution_20260120", "code")]}, THANKS,
                 id="encrypted-code-execution"),
    # The caller's own call that the search found is answered with a JSON value.
    pytest.param(TOOL_SEARCH_TURN, {"tools": [provider_tool("tool_search_bm25_20251119", "tool_search_tool_bm25"),
                                              WEATHER_TOOL]},
                 {"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "toolu_01XYZ",
                                               "tool_name": "get_weather", "result": {"temperature": 21}}]},
                 id="tool-search"),
    pytest.param(MCP_TURN, {"provider_options": {"anthropic": {"mcpServers": [
        {"type": "url", "url": "https://example-server.modelcontextprotocol.io/sse", "name": "example-mcp"}]}}},
                 THANKS, id="mcp"),
]


def sent_back(blocks, streamed):
    """The blocks of a turn as the next request must carry them: texts without their citations
    (a stream's adjacent texts joined, as the stream gives one text)."""
    out = []
    for block in blocks:
        if block["type"] != "text":
            out.append(block)
        elif streamed and out and out[-1]["type"] == "text":
            out[-1] = {"type": "text", "text": out[-1]["text"] + block["text"]}
        else:
            out.append({"type": "text", "text": block["text"]})
    return out


@pytest.mark.parametrize("how", ["generate", "stream", "aws-generate", "aws-stream"])
@pytest.mark.parametrize("blocks, opts, next_turn", SERVER_TURNS)
def test_a_server_tool_turn_goes_back_as_the_providers_own_blocks(mock, blocks, opts, next_turn, how):
    model = (qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")
             if how.startswith("aws")
             else qelvo.anthropic("k", "claude-sonnet-4-5", mock.url))
    stop = "tool_use" if blocks[-1]["type"] == "tool_use" else "end_turn"
    beta = any(b["type"].startswith("mcp_") for b in blocks)
    opts = json.dumps(opts)
    first = [{"role": "user", "content": "Go on."}]
    if how.endswith("stream"):
        stream(mock, stream_events([e for i, b in enumerate(blocks) for e in content_block_events(i, b)],
                                   stop_reason=stop))
        result = json.loads(model.consume_stream_text(json.dumps(first), opts))
    else:
        reply(mock, message(blocks, stop_reason=stop))
        result = json.loads(model.generate_text(json.dumps(first), opts))
    (turn,) = result["response_messages"]
    # A result is named as the call it answers, or as a tool the caller declared.
    calls = {p["tool_call_id"]: p["tool_name"] for p in turn["content"] if p["type"] == "tool_call"}
    declared = {t["name"] for t in json.loads(opts).get("tools", [])}
    for part in turn["content"]:
        if part["type"] == "tool_result":
            assert part["provider_executed"] is True
            assert part["tool_name"] in (calls[part["tool_call_id"]], *declared)

    mock.reset()
    reply(mock, message([{"type": "text", "text": "You're welcome.", "citations": None}]))
    again = json.loads(model.generate_text(json.dumps(first + [turn, next_turn]), opts))
    assert again["warnings"] == []
    _, body = sent(mock)
    assert body["messages"][1] == {"role": "assistant", "content": sent_back(blocks, how.endswith("stream"))}
    if next_turn["role"] == "tool":
        assert body["messages"][2] == {"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": "toolu_01XYZ", "content": '{"temperature":21}'}]}
    sdk_accepts(body["messages"], beta)


@pytest.mark.parametrize("stop_reason, unified", [("end_turn", "stop"), ("max_tokens", "length"),
                                                  ("tool_use", "tool-calls"), ("stop_sequence", "stop"),
                                                  ("refusal", "content-filter"), (None, "other")])
def test_finish_reasons(mock, stop_reason, unified):
    reply(mock, message([{"type": "text", "text": "x", "citations": None}], stop_reason=stop_reason))
    result = json.loads(qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).generate_text('"x"'))
    assert result["finish_reason"] == {"unified": unified, "raw": stop_reason}


def test_api_errors_carry_the_error_type(mock):
    mock.script(PATH, {"status": 400, "json": {"type": "error", "error": {
        "type": "invalid_request_error", "message": "max_tokens: too large"}}})
    with pytest.raises(qelvo.APICallError) as info:
        qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).generate_text('"x"', NO_RETRY)
    assert info.value.status == 400
    assert info.value.provider_code == "invalid_request_error"
    assert "max_tokens: too large" in str(info.value)


JSON_FORMAT = {"response_format": {"Json": {"schema": {"type": "object", "properties": {"a": {"type": "integer"}}},
                                           "name": "answer", "description": None}}}
FORMAT_NOT_SENT = {"Unsupported": {"feature": "responseFormat", "details":
                   "Anthropic Messages requests carry no response format: the JSON mode and its schema are not sent"}}


def test_a_json_response_format_is_reported_as_not_sent(mock):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    reply(mock, message([{"type": "text", "text": '{"a": 1}', "citations": None}]))
    result = json.loads(model.generate_object('"x"', json.dumps(JSON_FORMAT)))
    assert result["object"] == {"a": 1}
    assert result["warnings"] == [FORMAT_NOT_SENT]
    _, body = sent(mock)
    assert "answer" not in json.dumps(body) and "response_format" not in body
    mock.reset()
    stream(mock, stream_events(text_block_events(0, ["{}"])))
    assert parts_of(model.stream_text('"x"', json.dumps(JSON_FORMAT)))[0]["StreamStart"]["warnings"] == [
        FORMAT_NOT_SENT]
    reply(mock, message([{"type": "text", "text": "x", "citations": None}]))
    assert json.loads(model.generate_text('"x"', '{"response_format": "Text"}'))["warnings"] == []


def test_generate_object_and_openai_shape(mock):
    reply(mock, message([{"type": "text", "text": '{"a": [1, 2', "citations": None}]))
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    assert json.loads(model.generate_object('"x"'))["object"] == {"a": [1, 2]}
    doc = json.loads(model.generate_text_as_openai('"x"'))
    assert doc["object"] == "chat.completion"
    assert doc["choices"][0]["message"]["content"] == '{"a": [1, 2'


# ---------------------------------------------------------------- streams


def test_stream_part_order_for_thinking_text_and_tools(mock):
    stream(mock, stream_events([
        {"type": "content_block_start", "index": 0,
         "content_block": {"type": "thinking", "thinking": "", "signature": ""}},
        {"type": "content_block_delta", "index": 0, "delta": {"type": "thinking_delta", "thinking": "Let me"}},
        {"type": "content_block_delta", "index": 0, "delta": {"type": "signature_delta", "signature": "AB"}},
        {"type": "content_block_delta", "index": 0, "delta": {"type": "signature_delta", "signature": "CD"}},
        {"type": "content_block_stop", "index": 0},
        *text_block_events(1, ["Hel", "lo"]),
        {"type": "content_block_start", "index": 2,
         "content_block": {"type": "tool_use", "id": "tu_1", "name": "f", "input": {}}},
        {"type": "content_block_delta", "index": 2, "delta": {"type": "input_json_delta", "partial_json": '{"a":'}},
        {"type": "content_block_delta", "index": 2, "delta": {"type": "input_json_delta", "partial_json": "1}"}},
        {"type": "content_block_stop", "index": 2},
        {"type": "content_block_start", "index": 3,
         "content_block": {"type": "server_tool_use", "id": "srv_1", "name": "web_search", "input": {"query": "q"}}},
        {"type": "content_block_stop", "index": 3},
        {"type": "content_block_start", "index": 4, "content_block": {
            "type": "web_search_tool_result", "tool_use_id": "srv_1", "content": [
                {"type": "web_search_result", "url": "https://a", "title": "A", "page_age": None,
                 "encrypted_content": "e"}]}},
        {"type": "content_block_stop", "index": 4},
    ], stop_reason="tool_use", output_tokens=9))
    parts = parts_of(qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text('"q"'))
    assert kinds(parts) == [
        "StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta", "ReasoningEnd",
        "TextStart", "TextDelta", "TextDelta", "TextEnd",
        "ToolInputStart", "ToolInputDelta", "ToolInputDelta", "ToolInputEnd", "ToolCall",
        "ToolCall", "ToolResult", "Source", "Finish"]
    assert parts[4]["ReasoningEnd"] == {"id": "0", "provider_metadata": {"anthropic": {"signature": "ABCD"}}}
    assert parts[13]["ToolCall"]["input"] == {"a": 1}
    assert parts[14]["ToolCall"]["provider_executed"] is True
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "tool_use"}
    assert finish["usage"]["output_tokens"] == {"total": 9}
    assert _body_stream_flag(mock) is True


# A web-search turn: the message start reports only the first request's input; the delta carries
# the turn's running totals, as the non-stream reply of the same turn does.
SEARCH_TURN = {"input_tokens": 31772, "output_tokens": 510, "cache_creation_input_tokens": 1200,
               "cache_read_input_tokens": 8000, "server_tool_use": {"web_search_requests": 1, "web_fetch_requests": 0}}


@pytest.mark.parametrize("start_counts, delta_usage", [
    ({"input_tokens": 2050, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0},
     SEARCH_TURN),
    # A plain turn: the start already has the input (and the server tool counts), the delta
    # reports only the output.
    ({k: SEARCH_TURN[k] for k in ("input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens",
                                  "server_tool_use")},
     {"output_tokens": 510}),
], ids=["server-tool-turn", "output-only-delta"])
def test_stream_usage_equals_the_reply_usage_of_the_same_turn(mock, start_counts, delta_usage):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    reply(mock, message([{"type": "text", "text": "Found", "citations": None}], **SEARCH_TURN))
    generated = json.loads(model.generate_text('"q"'))["usage"]
    start = message([], stop_reason=None, output_tokens=1, **start_counts)
    stream(mock, [{"type": "message_start", "message": start},
                  *text_block_events(0, ["Found"]),
                  {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                   "usage": delta_usage},
                  {"type": "message_stop"}])
    streamed = parts_of(model.stream_text('"q"'))[-1]["Finish"]["usage"]
    assert streamed == generated
    assert generated["input_tokens"] == {"total": 40972, "no_cache": 31772, "cache_read": 8000,
                                         "cache_write": 1200}
    assert generated["output_tokens"] == {"total": 510}


def _body_stream_flag(mock):
    return sent(mock)[1]["stream"]


def test_stream_error_event_ends_with_one_error_finish(mock):
    events = stream_events(text_block_events(0, ["partial"]), stop=False)[:-1]
    events.append({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})
    events.append({"type": "message_stop"})
    stream(mock, events)
    parts = parts_of(qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text('"x"'))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd",
                            "Error", "Finish"]
    error = parts[-2]["Error"]["error"]["ApiCall"]
    assert error["provider_code"] == "overloaded_error" and error["message"] == "Overloaded"
    # Anthropic's 529 type: retryable as the same error with its status is.
    assert error["status_code"] is None and error["is_retryable"] is True
    assert json.loads(error["response_body"]) == events[-2]
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}
    assert parts[-1]["Finish"]["usage"]["input_tokens"] == {"total": None}


@pytest.mark.parametrize("cut", [True, False])
def test_a_stream_without_message_stop_is_an_error_not_a_stop(mock, cut):
    stream(mock, stream_events(text_block_events(0, ["partial"]), stop=False), cut=cut)
    parts = parts_of(qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text('"x"', NO_RETRY))
    assert kinds(parts)[-2:] == ["Error", "Finish"]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


def test_unparsable_events_and_pings_change_nothing(mock):
    good = stream_events(text_block_events(0, ["ok"]))
    mock.script(PATH, {"sse_raw": "event: ping\ndata: {\"type\": \"ping\"}\n\n"
                                  "data: {not json\n\n"
                       + "".join(f"data: {json.dumps(e)}\n\n" for e in good)})
    parts = parts_of(qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text('"x"'))
    assert kinds(parts) == ["StreamStart", "ResponseMetadata", "TextStart", "TextDelta", "TextEnd", "Finish"]


def test_sdk_reads_the_scripted_stream_to_the_same_text(mock):
    events = stream_events(text_block_events(0, ["The ", "quick ", "fox"]))
    stream(mock, events)
    ours = "".join(p["TextDelta"]["delta"] for p in parts_of(
        qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text('"x"')) if "TextDelta" in p)
    client = anthropic_sdk.Anthropic(api_key="k", base_url=mock.url, max_retries=0)
    with client.messages.stream(model="claude-sonnet-4-5", max_tokens=10,
                                messages=[{"role": "user", "content": "x"}]) as sdk_stream:
        theirs = "".join(sdk_stream.text_stream)
    assert ours == theirs == "The quick fox"


def test_stream_as_openai_chunks(mock):
    stream(mock, stream_events(text_block_events(0, ["a", "b"])))
    chunks = [json.loads(c) for c in qelvo.anthropic("k", "claude-sonnet-4-5", mock.url).stream_text_as_openai('"x"')]
    assert all(c["object"] == "chat.completion.chunk" for c in chunks)
    assert "".join(c["choices"][0]["delta"].get("content") or "" for c in chunks if c["choices"]) == "ab"


# ---------------------------------------------------------------- on AWS


def test_aws_headers_end_with_the_key_and_carry_no_beta(mock):
    model = qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")
    opts = {"headers": {"x-extra": "1"},
            "tools": [{"type": "provider", "id": "anthropic.computer_20250124", "name": "pc", "args": {}}]}
    model.generate_text('"Hi"', json.dumps(opts))
    request, body = sent(mock)
    names = [k.lower() for k, _ in request["headers"] if k.lower() not in ("host", "accept", "content-length")]
    assert names == ["anthropic-version", "x-extra", "x-api-key", "content-type"]
    assert header(request, "x-api-key") == "aws-key"
    assert header(request, "content-type") == "application/json"
    assert body["tools"][0]["name"] == "computer"


def test_aws_stream_and_base_url_without_version(mock):
    stream(mock, stream_events(text_block_events(0, ["hi"])), path="/custom/messages")
    model = qelvo.anthropic_aws("k", "eu-west-1", "claude-sonnet-4-5", mock.url + "/custom")
    parts = parts_of(model.stream_text('"x"'))
    assert kinds(parts)[-2:] == ["TextEnd", "Finish"]


@pytest.mark.parametrize("region", ["", "us-east-1.evil.com", "US-EAST-1", "a/b", "x@y"])
def test_aws_region_must_be_a_dns_label(region):
    with pytest.raises(qelvo.InvalidArgumentError, match="is not a DNS label"):
        qelvo.anthropic_aws("k", region, "claude-sonnet-4-5")


def test_mcp_authorization_tokens_never_reach_the_logs(mock):
    import os
    import subprocess
    import sys
    from pathlib import Path

    script = (
        "import json, qelvo\n"
        f"qelvo.anthropic('sk-ant-secret', 'claude-sonnet-4-5', {mock.url!r}).generate_text('\"hi\"', json.dumps("
        "{'provider_options': {'anthropic': {'mcpServers': [{'type': 'url', 'name': 's', 'url': 'u', "
        "'authorizationToken': 'tok-SECRET'}]}}}))\n"
    )
    env = dict(os.environ, QELVO_LOG="trace", QELVO_LOG_BODY="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          timeout=60, cwd=Path(__file__).parent)
    assert done.returncode == 0, done.stderr
    assert "authorization_token" in done.stderr
    assert "tok-SECRET" not in done.stderr and "sk-ant-secret" not in done.stderr
    assert "tok-SECRET" in sent(mock)[0]["body"]


# ---------------------------------------------------------------- tools the history calls

ANTHROPIC_REQUEST = TypeAdapter(anthropic_sdk.types.beta.message_create_params.MessageCreateParamsNonStreaming)
ANTHROPIC_STREAM_REQUEST = TypeAdapter(anthropic_sdk.types.beta.message_create_params.MessageCreateParamsStreaming)
TIME_TOOL = {"type": "function", "name": "get_time", "input_schema": {"type": "object"}}


@pytest.mark.parametrize("how", ["generate", "stream", "aws-generate", "aws-stream"])
def test_a_conversation_of_tool_calls_goes_on_without_tools_beside_the_tools_it_calls(mock, how):
    """The Messages API refuses tool_use and tool_result blocks beside no tools (so does the
    mock): a call without tools declares each tool the conversation calls, once, with "none",
    and says so. The server tool's blocks go as they went."""
    model = (qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")
             if how.startswith("aws") else qelvo.anthropic("k", "claude-sonnet-4-5", mock.url))
    calls = [{"type": "tool_use", "id": f"toolu_0{i}", "name": name, "input": args}
             for i, (name, args) in enumerate([("get_weather", {"city": "Oslo"}), ("get_time", {}),
                                               ("get_weather", {"city": "Paris"})])]
    reply(mock, message(WEB_SEARCH_TURN[:3] + calls, stop_reason="tool_use"))
    first = [{"role": "user", "content": "Weather and time?"}]
    tools = {"tools": [provider_tool("web_search_20250305", "web_search"), WEATHER_TOOL, TIME_TOOL]}
    result = json.loads(model.generate_text(json.dumps(first), json.dumps(tools)))
    results = {"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": c["tool_call_id"], "tool_name": c["tool_name"],
         "result": "ok"} for c in result["tool_calls"]]}
    prompt = json.dumps(first + result["response_messages"] + [results])

    mock.reset()
    if how.endswith("stream"):
        stream(mock, stream_events(text_block_events(0, ["Done."])))
        again = json.loads(model.consume_stream_text(prompt, NO_RETRY))
    else:
        reply(mock, message([{"type": "text", "text": "Done.", "citations": None}]))
        again = json.loads(model.generate_text(prompt, NO_RETRY))
    assert again["text"] == "Done."
    _, body = sent(mock)
    assert body["tools"] == [{"name": "get_weather", "input_schema": {"type": "object"}},
                             {"name": "get_time", "input_schema": {"type": "object"}}]
    assert body["tool_choice"] == {"type": "none"}
    assert [b["type"] for b in body["messages"][1]["content"]] == [
        "text", "server_tool_use", "web_search_tool_result", "tool_use", "tool_use", "tool_use"]
    assert again["warnings"] == [{"Other": {"message": (
        "The Messages API takes the conversation's tool_use and tool_result blocks only beside "
        "declared tools, and the call declares none: the tools the conversation calls "
        "(`get_weather`, `get_time`) are declared with a schema that takes any object and the "
        'tool choice "none", so the model calls none of them')}}]
    adapter = ANTHROPIC_STREAM_REQUEST if body["stream"] else ANTHROPIC_REQUEST
    assert _validated(adapter.validate_python(body)) == body


def test_a_conversation_of_server_tool_calls_alone_goes_without_tools_as_before(mock):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)
    prompt = [{"role": "user", "content": "When was Shannon born?"}]
    reply(mock, message(WEB_SEARCH_TURN))
    opts = {"tools": [provider_tool("web_search_20250305", "web_search")]}
    turn = json.loads(model.generate_text(json.dumps(prompt), json.dumps(opts)))["response_messages"]
    mock.reset()
    reply(mock, message([{"type": "text", "text": "You're welcome.", "citations": None}]))
    again = json.loads(model.generate_text(json.dumps(prompt + turn + [THANKS])))
    _, body = sent(mock)
    assert "tools" not in body and "tool_choice" not in body
    assert again["warnings"] == []


@pytest.mark.parametrize("variant", ["direct", "aws"])
def test_reasoning_without_its_signature_is_left_out_naming_its_message(mock, variant):
    """A conversation begun where reasoning has no signature (another provider's) goes on with
    thinking on: the thinking blocks Anthropic signed go back, the unsigned ones are left out,
    one warning for each message that held any."""
    model = (qelvo.anthropic("k", "claude-sonnet-4-5", mock.url) if variant == "direct"
             else qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/"))
    prompt = [{"role": "user", "content": "q"},
              {"role": "assistant", "content": [{"type": "reasoning", "text": "mine"},
                                                {"type": "text", "text": "a"},
                                                {"type": "reasoning", "text": "more"}]},
              {"role": "user", "content": "q2"},
              {"role": "assistant", "content": [
                  {"type": "reasoning", "text": "signed",
                   "provider_options": {"anthropic": {"signature": "sig"}}},
                  {"type": "text", "text": "b"}]},
              {"role": "user", "content": "q3"}]
    opts = {"provider_options": {"anthropic": {"thinking": {"type": "enabled", "budgetTokens": 1024}}}}
    result = json.loads(model.generate_text(json.dumps(prompt), json.dumps(opts)))
    _, body = sent(mock)
    assert [m["content"] for m in body["messages"][1::2]] == [
        [{"type": "text", "text": "a"}],
        [{"type": "thinking", "thinking": "signed", "signature": "sig"}, {"type": "text", "text": "b"}]]
    sdk_accepts(body["messages"])
    assert result["warnings"] == [{"Unsupported": {"feature": "reasoning", "details": (
        "Anthropic takes reasoning back only with the signature (or the redacted data) its reply "
        "gave: the assistant message at prompt index 1 has 2 reasoning part(s) without one, which "
        "are not sent")}}]
