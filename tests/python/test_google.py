"""google() and vertex() end to end against the generateContent mock of mocks/google_mock.py: the
exact request (URL, key or bearer header, body), the result of every text method, streams, errors,
and every reply the mock sends and every request piece we send checked against the official
google-genai SDK types (camelCase aliases, unknown fields forbidden)."""

import base64
import json
import os
import pathlib
import subprocess
import sys

import pytest
from google import genai
from google.genai import _transformers as genai_transformers
from google.genai import types
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from recorded import header_values as header

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from google_mock import GoogleMock, error_report  # noqa: E402
from scripted_server import compact, mock_fixture  # noqa: E402

GEMINI_PATH = "/v1beta/models/gemini-2.5-flash"
VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"
NO_RETRY = '{"max_retries": 0}'


mock = mock_fixture(GoogleMock)


@pytest.fixture
def server(mock):
    mock.reset()
    yield mock
    # Every document the mock sent must be a reply the real SDK accepts, and every body we sent
    # must be made of pieces it accepts.
    for doc in mock.sent():
        types.GenerateContentResponse.model_validate(doc)
    for request in mock.requests():
        sdk_check_request(json.loads(request["body"]))
        if request["path"].startswith("/v1beta/"):
            check_gemini_api_schemas(json.loads(request["body"]))


def gemini(server, model_id="gemini-2.5-flash"):
    return qelvo.google("key-1", model_id, server.url + "/v1beta/")


def vertex(server, model_id="gemini-2.5-flash"):
    return qelvo.vertex("tok-1", "proj", "us-central1", model_id, server.url + VERTEX_BASE)


def sdk_check_request(body: dict) -> None:
    """Each piece of a request body as the SDK's own types (unknown or misspelled keys fail)."""
    for content in body["contents"]:
        types.Content.model_validate(content)
    if "systemInstruction" in body:
        types.Content.model_validate(body["systemInstruction"])
    if "generationConfig" in body:
        types.GenerationConfig.model_validate(body["generationConfig"])
    for tool in body.get("tools", []):
        types.Tool.model_validate(tool)
    if "toolConfig" in body:
        types.ToolConfig.model_validate(body["toolConfig"])
    assert set(body) <= {"contents", "systemInstruction", "generationConfig", "tools", "toolConfig"}


GEMINI_API_CLIENT = genai.Client(api_key="check")._api_client  # not Vertex AI: the SDK's rules for it


def check_gemini_api_schemas(body: dict) -> None:
    """Every schema of a Gemini API body in Schema form, at every depth, as that API takes it:
    nothing the SDK refuses outside Vertex AI (an additionalProperties that allows more), and no
    additionalProperties at all, a name the service does not know (400 "Unknown name")."""
    def check(schema, where):
        if not isinstance(schema, dict):
            return
        genai_transformers._raise_for_unsupported_mldev_properties(schema, GEMINI_API_CLIENT)
        assert "additionalProperties" not in schema, where
        for name, nested in (schema.get("properties") or {}).items():
            check(nested, f"{where}.properties.{name}")
        items = schema.get("items")
        for i, nested in enumerate(items if isinstance(items, list) else [items]):
            check(nested, f"{where}.items[{i}]")
        for i, nested in enumerate(schema.get("anyOf") or []):
            check(nested, f"{where}.anyOf[{i}]")

    if "responseSchema" in body.get("generationConfig", {}):
        check(body["generationConfig"]["responseSchema"], "generationConfig.responseSchema")
    for t, tool in enumerate(body.get("tools", [])):
        for d, declaration in enumerate(tool.get("functionDeclarations", [])):
            for key in ("parameters", "response"):
                check(declaration.get(key), f"tools[{t}].functionDeclarations[{d}].{key}")


def parts_of(stream):
    return [json.loads(p) for p in stream]


# ---------------------------------------------------------------- requests

PROMPT = [
    {"role": "system", "content": "be brief"},
    {"role": "user", "content": [
        {"type": "text", "text": "look"},
        {"type": "image", "image": [137, 80, 78, 71], "media_type": "image/png"},
    ]},
    {"role": "assistant", "content": [
        {"type": "reasoning", "text": "thinking", "signature": "c2ln"},
        {"type": "text", "text": "calling"},
        {"type": "tool_call", "tool_call_id": "c1", "tool_name": "lookup", "input": {"q": "x"},
         "thought_signature": "c2ln"},
    ]},
    {"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": "c1", "tool_name": "lookup", "result": {"hits": 2}},
    ]},
]
OPTIONS = {
    "temperature": 0.5, "max_output_tokens": 256, "top_k": 40, "seed": 7, "stop_sequences": ["END"],
    "response_format": {"Json": {"schema": {"type": "object", "properties": {
        "n": {"type": ["integer", "null"], "title": "kept"}}}, "name": None, "description": None}},
    "tools": [
        {"type": "function", "name": "lookup", "description": "Find things", "strict": True,
         "input_schema": {"type": "object", "properties": {"q": {"type": "string"}},
                          "required": ["q"], "additionalProperties": False}},
    ],
    "tool_choice": "auto",
    "body_overrides": {"generationConfig": {"candidateCount": 1}},
    "headers": {"x-trace": "t1"},
}
EXPECTED_BODY = {
    "contents": [
        {"role": "user", "parts": [{"text": "look"},
                                   {"inlineData": {"mimeType": "image/png", "data": "iVBORw=="}}]},
        {"role": "model", "parts": [
            {"text": "thinking", "thought": True, "thoughtSignature": "c2ln"},
            {"text": "calling"},
            {"functionCall": {"id": "c1", "name": "lookup", "args": {"q": "x"}},
             "thoughtSignature": "c2ln"}]},
        {"role": "user", "parts": [{"functionResponse": {
            "id": "c1", "name": "lookup",
            "response": {"name": "lookup", "content": '{"hits":2}'}}}]},
    ],
    "systemInstruction": {"parts": [{"text": "be brief"}]},
    "generationConfig": {
        "maxOutputTokens": 256, "temperature": 0.5, "topK": 40.0, "stopSequences": ["END"],
        "seed": 7, "responseMimeType": "application/json",
        "responseSchema": {"type": "object", "properties": {
            "n": {"anyOf": [{"type": "integer"}], "nullable": True, "title": "kept"}}},
        "candidateCount": 1},
    "tools": [{"functionDeclarations": [{
        "name": "lookup",
        "parameters": {"required": ["q"], "type": "object", "properties": {"q": {"type": "string"}}},
        "description": "Find things"}]}],
    "toolConfig": {"functionCallingConfig": {"mode": "VALIDATED"}},
}


def test_gemini_request_url_headers_and_golden_body(server):
    gemini(server).generate_text(json.dumps(PROMPT), json.dumps(OPTIONS))
    (request,) = server.requests()
    assert request["path"] == GEMINI_PATH + ":generateContent" and request["query"] == ""
    assert header(request, "x-goog-api-key") == ["key-1"]
    assert header(request, "Content-Type") == ["application/json"]
    assert header(request, "x-trace") == ["t1"]
    assert header(request, "Authorization") == []
    # Byte for byte: the key order is part of the wire format.
    assert request["body"] == compact(EXPECTED_BODY)
    sdk_check_request(json.loads(request["body"]))


def test_provider_tools_warnings_and_tool_config_pass_the_sdk(server):
    opts = {"tools": [
        {"type": "function", "name": "f", "input_schema": {"type": "object", "properties": {}}},
        {"type": "provider", "id": "google.google_search", "name": "search", "args": {}},
        {"type": "provider", "id": "google.url_context", "name": "u", "args": {}},
        {"type": "provider", "id": "google.code_execution", "name": "c", "args": {}},
        {"type": "provider", "id": "google.file_search", "name": "fs",
         "args": {"fileSearchStoreNames": ["stores/a"]}},
        {"type": "provider", "id": "google.google_maps", "name": "m", "args": {}},
        {"type": "provider", "id": "google.enterprise_web_search", "name": "e", "args": {}},
    ], "tool_choice": {"type": "tool", "toolName": "f"}}
    out = json.loads(gemini(server, "gemini-3-pro-preview").generate_text('"hi"', json.dumps(opts)))
    assert out["warnings"] == []
    body = json.loads(server.requests()[0]["body"])
    assert [list(t) for t in body["tools"]] == [
        ["googleSearch"], ["urlContext"], ["codeExecution"], ["fileSearch"], ["googleMaps"],
        ["enterpriseWebSearch"], ["functionDeclarations"]]
    assert body["toolConfig"] == {"functionCallingConfig": {"mode": "ANY", "allowedFunctionNames": ["f"]},
                                  "includeServerSideToolInvocations": True}
    sdk_check_request(body)

    server.reset()
    out = json.loads(gemini(server, "gemini-1.5-pro").generate_text('"hi"', json.dumps(opts)))
    assert [w["Unsupported"]["feature"] for w in out["warnings"]] == [
        "combination of function and provider-defined tools",
        "provider-defined tool google.google_search", "provider-defined tool google.url_context",
        "provider-defined tool google.code_execution", "provider-defined tool google.file_search",
        "provider-defined tool google.google_maps",
        "provider-defined tool google.enterprise_web_search"]
    assert set(json.loads(server.requests()[0]["body"])) == {"contents"}


PETS_SCHEMA = {
    "type": "object",
    "properties": {
        "pet": {"oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}], "description": "the pet"},
        "owner": {"anyOf": [{"$ref": "#/definitions/Person"}, {"type": "null"}]},
    },
    "required": ["pet"],
    "$defs": {
        "Cat": {"type": "object", "properties": {"meows": {"type": "boolean"}}, "required": ["meows"]},
        "Dog": {"type": "object", "properties": {"barks": {"type": "integer"}}},
    },
    "definitions": {"Person": {"type": "object", "properties": {"name": {"type": "string"}}}},
}
PETS_GEMINI = {"required": ["pet"], "type": "object", "properties": {
    "pet": {"description": "the pet", "anyOf": [
        {"required": ["meows"], "type": "object", "properties": {"meows": {"type": "boolean"}}},
        {"type": "object", "properties": {"barks": {"type": "integer"}}}]},
    "owner": {"nullable": True, "type": "object", "properties": {"name": {"type": "string"}}}}}
TREE_SCHEMA = {"type": "object", "properties": {"root": {"$ref": "#/$defs/Node"}}, "$defs": {"Node": {
    "type": "object", "properties": {"children": {"type": "array", "items": {"$ref": "#/$defs/Node"}}}}}}


def doubling_schema(levels):
    """Definitions that each name the next one twice, without a cycle: a few hundred bytes a level,
    and twice as much at every level once inlined."""
    defs = {f"L{i}": {"type": "object", "required": ["a", "b"], "properties": {
        "a": {"$ref": f"#/$defs/L{i + 1}"}, "b": {"$ref": f"#/$defs/L{i + 1}"}}}
        for i in range(levels)}
    defs[f"L{levels}"] = {"type": "string"}
    return {"$ref": "#/$defs/L0", "$defs": defs}


def schema_options(schema):
    return json.dumps({
        "response_format": {"Json": {"schema": schema, "name": None, "description": None}},
        "tools": [{"type": "function", "name": "adopt", "input_schema": schema}]})


@pytest.mark.parametrize("make", [gemini, vertex])
def test_schema_references_are_inlined_and_one_of_goes_out_as_any_of(server, make):
    make(server).generate_text('"pick a pet"', schema_options(PETS_SCHEMA))
    body = json.loads(server.requests()[0]["body"])
    response_schema = body["generationConfig"]["responseSchema"]
    parameters = body["tools"][0]["functionDeclarations"][0]["parameters"]
    assert response_schema == parameters == PETS_GEMINI
    pet = types.Schema.model_validate(response_schema).properties["pet"]
    assert [list(alternative.properties) for alternative in pet.any_of] == [["meows"], ["barks"]]


# An integer enum as pydantic writes it: Gemini's schema form takes enum values as strings only.
LEVEL_SCHEMA = {"type": "object", "title": "Pick", "required": ["level"],
                "properties": {"level": {"$ref": "#/$defs/Level"}},
                "$defs": {"Level": {"enum": [1, 2, 3], "title": "Level", "type": "integer"}}}
LEVEL_GEMINI = {"required": ["level"], "type": "object", "title": "Pick",
                "properties": {"level": {"type": "string", "enum": ["1", "2", "3"], "title": "Level"}}}


@pytest.mark.parametrize("make", [gemini, vertex])
def test_integer_enums_go_out_as_strings(server, make):
    make(server).generate_text('"pick"', schema_options(LEVEL_SCHEMA))
    body = json.loads(server.requests()[0]["body"])
    assert body["generationConfig"]["responseSchema"] == LEVEL_GEMINI
    assert body["tools"][0]["functionDeclarations"][0]["parameters"] == LEVEL_GEMINI
    types.Schema.model_validate(LEVEL_GEMINI)


COMBINED_SCHEMA = {"type": "object", "properties": {"id": {
    "anyOf": [{"type": "string"}, {"type": "integer"}],
    "oneOf": [{"minimum": 0}, {"pattern": "^[a-z]+$"}]}}}
ALL_OF_SCHEMA = {"type": "object", "properties": {"name": {
    "allOf": [{"type": "string"}, {"minLength": 2}]}}}


# Schemas that Gemini's own form cannot hold: recursion, "oneOf" beside "anyOf", "allOf", and
# references that would expand past the bound (2^16 copies of the leaf here).
@pytest.mark.timeout(20)
@pytest.mark.parametrize("make", [gemini, vertex])
@pytest.mark.parametrize("schema", [TREE_SCHEMA, COMBINED_SCHEMA, ALL_OF_SCHEMA, doubling_schema(16)],
                         ids=["recursive", "one-of-and-any-of", "all-of", "doubling"])
def test_schemas_the_gemini_form_cannot_hold_go_as_json_schema(server, make, schema):
    model = make(server)
    model.generate_text('"x"', schema_options(schema))
    list(model.stream_text('"x"', schema_options(schema)))
    for request in server.requests():
        body = json.loads(request["body"])
        assert "responseSchema" not in body["generationConfig"]
        assert body["generationConfig"]["responseJsonSchema"] == schema
        (declaration,) = body["tools"][0]["functionDeclarations"]
        assert declaration == {"name": "adopt", "parametersJsonSchema": schema, "description": ""}
        types.FunctionDeclaration.model_validate(declaration)
    # Beside provider-defined tools (Gemini 3) the declaration takes the same member.
    server.reset()
    opts = {"tools": [{"type": "function", "name": "f", "input_schema": schema},
                      {"type": "provider", "id": "google.google_search", "name": "s", "args": {}}]}
    make(server, "gemini-3-pro-preview").generate_text('"x"', json.dumps(opts))
    body = json.loads(server.requests()[0]["body"])
    assert body["tools"][1] == {"functionDeclarations": [
        {"name": "f", "description": "", "parametersJsonSchema": schema}]}


# In a child whose address space ends 2 GiB above what it uses: 40 levels of doubling would
# expand to 2^40 leaves, and the call must neither wait on that nor run out of memory.
DEEP_SCHEMA_CHILD = """
import json, resource, sys, time
import qelvo

def address_space():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024

model = qelvo.google("key-1", "gemini-2.5-flash", sys.argv[1] + "/v1beta/")
model.generate_text('"warm up the runtime"')
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (2 << 30), resource.RLIM_INFINITY))
options = sys.stdin.read()
start = time.monotonic()
try:
    model.generate_text('"x"', options)
    print("sent", round(time.monotonic() - start, 1))
except BaseException as e:
    print(type(e).__name__, e)
"""


def test_a_schema_that_doubles_at_every_level_goes_out_at_its_own_size(server):
    schema = doubling_schema(40)
    env = dict(os.environ, QELVO_LOG_LEVEL="off")
    proc = subprocess.run([sys.executable, "-c", DEEP_SCHEMA_CHILD, server.url],
                          input=schema_options(schema), capture_output=True, text=True,
                          timeout=30, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    outcome, *seconds = proc.stdout.split()
    assert outcome == "sent", proc.stdout
    assert float(seconds[0]) < 5
    body = json.loads(server.requests()[-1]["body"])
    assert body["generationConfig"]["responseJsonSchema"] == schema
    (declaration,) = body["tools"][0]["functionDeclarations"]
    assert declaration["parametersJsonSchema"] == schema


@pytest.mark.parametrize("make", [gemini, vertex])
@pytest.mark.parametrize("schema, error, text", [
    ({"type": "object", "properties": {"a": {"$ref": "#/$defs/Gone"}}}, qelvo.InvalidArgumentError,
     'schema reference "#/$defs/Gone" names nothing in the schema'),
    ({"type": "object", "properties": {"a": {"$ref": "https://example.com/a.json"}}},
     qelvo.UnsupportedFunctionalityError,
     'schema reference "https://example.com/a.json": Gemini schemas take only references into the same schema'),
])
def test_broken_schemas_fail_before_sending(server, make, schema, error, text):
    model = make(server)
    for opts in (schema_options(schema),
                 json.dumps({"tools": [{"type": "function", "name": "f", "input_schema": schema}]})):
        with pytest.raises(error) as info:
            model.generate_text('"x"', opts)
        assert str(info.value).endswith(text)
        with pytest.raises(error):
            list(model.stream_text('"x"', opts))
    assert server.requests() == []


def test_model_paths_and_stream_url(server):
    qelvo.google("k", "tunedModels/my-model", server.url + "/v1beta").generate_text('"hi"')
    list(gemini(server).stream_text('"hi"'))
    paths = [(r["path"], r["query"]) for r in server.requests()]
    assert paths == [("/v1beta/tunedModels/my-model:generateContent", ""),
                     (GEMINI_PATH + ":streamGenerateContent", "alt=sse")]


def test_vertex_bearer_paths_and_warnings(server):
    opts = {"tools": [{"type": "provider", "id": "google.nope", "name": "n", "args": {}}],
            "headers": {"Authorization": "second"}}
    out = json.loads(vertex(server).generate_text('"hi"', json.dumps(opts)))
    assert out["warnings"] == [
        {"Unsupported": {"feature": "provider-defined tool google.nope", "details": None}}]
    list(vertex(server).stream_text('"hi"'))
    vertex(server, "endpoints/1234").generate_text('"hi"')
    requests = server.requests()
    assert [(r["path"], r["query"]) for r in requests] == [
        (VERTEX_BASE + "/models/gemini-2.5-flash:generateContent", ""),
        (VERTEX_BASE + "/models/gemini-2.5-flash:streamGenerateContent", "alt=sse"),
        ("/v1beta1/projects/proj/locations/us-central1/endpoints/1234:generateContent", ""),
    ]
    # The call's own Authorization comes after the bearer pair; the transport sends a field that
    # may appear only once as one line, holding the later value.
    assert header(requests[0], "Authorization") == ["second"]
    assert header(requests[2], "Authorization") == ["Bearer tok-1"]
    assert header(requests[0], "x-goog-api-key") == []


@pytest.mark.parametrize("make, features", [
    (gemini, ["provider-defined tool google.nope"]),
    (vertex, ["provider-defined tool google.nope"]),
])
def test_stream_start_carries_the_conversion_warnings(server, make, features):
    opts = json.dumps({"tools": [{"type": "provider", "id": "google.nope", "name": "n", "args": {}}]})
    start = parts_of(make(server).stream_text('"hi"', opts))[0]["StreamStart"]
    assert [w["Unsupported"]["feature"] for w in start["warnings"]] == features


@pytest.mark.parametrize("args", [
    ("t", "p", "evil.example.com/x", "m"),
    ("t", "p", "", "m"),
    ("t", "p", "us-central1?", "m"),
    ("t", "p/../../x", "us-central1", "m"),
    ("t", "p#", "us-central1", "m"),
    ("t", "p q", "us-central1", "m"),
    ("t", "p", "us-central1", "m?alt=json"),
    ("t", "p", "us-central1", "../../other"),
    ("t", "p", "us-central1", "m\n"),
])
def test_vertex_refuses_arguments_that_change_host_or_path(args):
    with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: Vertex AI "):
        qelvo.vertex(*args)


def test_vertex_with_own_base_url_takes_any_project_and_location(server):
    model = qelvo.vertex("t", "not used/", "not a label", "m", server.url + VERTEX_BASE + "/")
    model.generate_text('"hi"')
    assert server.requests()[0]["path"] == VERTEX_BASE + "/models/m:generateContent"


# ---------------------------------------------------------------- replies

FULL_REPLY = {
    "responseId": "r-1", "modelVersion": "gemini-2.5-flash-001",
    "promptFeedback": {"safetyRatings": []},
    "candidates": [{
        "index": 0,
        "content": {"role": "model", "parts": [
            {"text": "pondering", "thought": True, "thoughtSignature": "c2ln"},
            {"text": "Answer"},
            {"functionCall": {"id": "f1", "name": "lookup", "args": {"q": "x"}}, "thoughtSignature": "c2ln"},
            {"executableCode": {"language": "PYTHON", "code": "print(2)"}},
            {"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "2\n"}},
            {"inlineData": {"mimeType": "image/png", "data": "iVBORw=="}},
        ]},
        "finishReason": "STOP", "finishMessage": "done",
        "safetyRatings": [{"category": "HARM_CATEGORY_HARASSMENT", "probability": "NEGLIGIBLE"}],
        "groundingMetadata": {"groundingChunks": [
            {"web": {"uri": "https://example.com", "title": "Example"}},
            {"retrievedContext": {"uri": "gs://bucket/doc.pdf", "title": "Doc"}}]},
    }],
    "usageMetadata": {"promptTokenCount": 100, "candidatesTokenCount": 20, "totalTokenCount": 155,
                      "cachedContentTokenCount": 30, "thoughtsTokenCount": 35,
                      "promptTokensDetails": [{"modality": "TEXT", "tokenCount": 100}]},
}


def test_gemini_reply_parts_usage_sources_and_metadata(server):
    server.script(GEMINI_PATH + ":generateContent", {"json": FULL_REPLY})
    out = json.loads(gemini(server).generate_text('"hi"'))
    assert out["text"] == "Answer"
    assert out["reasoning_text"] == "pondering"
    assert out["finish_reason"] == {"unified": "tool-calls", "raw": "STOP"}
    assert out["usage"]["input_tokens"] == {"total": 100, "no_cache": 70, "cache_read": 30}
    assert out["usage"]["output_tokens"] == {"total": 55, "text": 20, "reasoning": 35}
    assert out["sources"] == [
        {"id": "0", "source_type": "url", "url": "https://example.com", "title": "Example"},
        {"id": "1", "source_type": "document", "title": "Doc"}]
    content = out["raw"]["content"]
    assert [list(p)[0] for p in content] == [
        "Reasoning", "Text", "ToolCall", "ToolCall", "ToolResult", "File", "Source", "Source"]
    assert content[2]["ToolCall"] == {
        "tool_call_id": "f1", "tool_name": "lookup", "input": {"q": "x"}, "thought_signature": "c2ln",
        "provider_metadata": {"google": {"thoughtSignature": "c2ln"}}}
    # Code without an id of its own gets one from its place among the answer's calls, and its
    # result answers it.
    assert content[3]["ToolCall"]["tool_call_id"] == "call-1"
    assert content[3]["ToolCall"]["provider_executed"] is True
    assert content[4]["ToolResult"] == {"tool_call_id": "call-1", "tool_name": "code_execution",
                                        "result": {"outcome": "OUTCOME_OK", "output": "2\n"}}
    meta = out["provider_metadata"]["google"]
    assert list(meta) == ["promptFeedback", "groundingMetadata", "urlContextMetadata",
                          "safetyRatings", "usageMetadata", "finishMessage", "avgLogprobs",
                          "logprobsResult"]
    assert meta["finishMessage"] == "done" and meta["urlContextMetadata"] is None
    assert out["response"] == {"id": "r-1", "timestamp": None, "model_id": "gemini-2.5-flash-001"}


def test_vertex_reply_reads_parts_as_its_stream_does_with_date_and_model_version(server):
    server.script(VERTEX_BASE + "/models/gemini-2.5-flash:generateContent", {"json": FULL_REPLY})
    out = json.loads(vertex(server).generate_text('"hi"'))
    # A thought is reasoning with its signature and an inline file a file, as on the Gemini API;
    # a tool part's metadata is only its signature, under Vertex AI's key.
    content = out["raw"]["content"]
    assert [list(p)[0] for p in content] == [
        "Reasoning", "Text", "ToolCall", "ToolCall", "ToolResult", "File", "Source", "Source"]
    assert (out["text"], out["reasoning_text"]) == ("Answer", "pondering")
    assert content[0]["Reasoning"] == {
        "text": "pondering", "provider_metadata": {"googleVertex": {"thoughtSignature": "c2ln"}}}
    assert out["files"] == [
        {"data": {"Data": {"data": {"Base64": "iVBORw=="}}}, "media_type": "image/png"}]
    assert content[2]["ToolCall"] == {
        "tool_call_id": "f1", "tool_name": "lookup", "input": {"q": "x"}, "thought_signature": "c2ln",
        "provider_metadata": {"googleVertex": {"thoughtSignature": "c2ln"}}}
    assert content[3]["ToolCall"] == {
        "tool_call_id": "call-1", "tool_name": "code_execution", "provider_executed": True,
        "input": {"language": "PYTHON", "code": "print(2)"}}
    assert content[4]["ToolResult"] == {"tool_call_id": "call-1", "tool_name": "",
                                        "result": {"outcome": "OUTCOME_OK", "output": "2\n"}}
    assert out["response"]["model_id"] == "gemini-2.5-flash-001"
    assert out["response"]["timestamp"].endswith(" GMT")
    assert list(out["provider_metadata"]) == ["googleVertex"]


# Google's own tools as replies carry them: code execution and two parallel searches, each part
# with its own id, the calls with thought signatures.
SERVER_TOOL_PARTS = [
    {"executableCode": {"id": "exec-1", "language": "PYTHON", "code": "print(6*7)"},
     "thoughtSignature": "c2lnMQ=="},
    {"codeExecutionResult": {"id": "exec-1", "outcome": "OUTCOME_OK", "output": "42\n"}},
    {"toolCall": {"id": "srch-1", "toolType": "GOOGLE_SEARCH_WEB", "args": {"queries": ["oslo weather"]}},
     "thoughtSignature": "c2lnMg=="},
    {"toolCall": {"id": "srch-2", "toolType": "GOOGLE_SEARCH_WEB", "args": {"queries": ["oslo time"]}}},
    {"toolResponse": {"id": "srch-1", "toolType": "GOOGLE_SEARCH_WEB", "response": {"hits": 3}}},
    {"toolResponse": {"id": "srch-2", "toolType": "GOOGLE_SEARCH_WEB", "response": {"hits": 1}}},
    {"text": "It is 42."},
]


def search_meta(call_id, signature=None):
    inner = {"serverToolCallId": call_id, "serverToolType": "GOOGLE_SEARCH_WEB"}
    return {"google": dict(inner, thoughtSignature=signature) if signature else inner}


GEMINI_SERVER_TOOL_PARTS = [
    {"ToolCall": {"tool_call_id": "exec-1", "tool_name": "code_execution",
                  "input": SERVER_TOOL_PARTS[0]["executableCode"], "provider_executed": True,
                  "thought_signature": "c2lnMQ==",
                  "provider_metadata": {"google": {"thoughtSignature": "c2lnMQ=="}}}},
    {"ToolResult": {"tool_call_id": "exec-1", "tool_name": "code_execution",
                    "result": {"outcome": "OUTCOME_OK", "output": "42\n"}}},
    {"ToolCall": {"tool_call_id": "srch-1", "tool_name": "server:GOOGLE_SEARCH_WEB",
                  "input": {"queries": ["oslo weather"]}, "provider_executed": True,
                  "thought_signature": "c2lnMg==", "provider_metadata": search_meta("srch-1", "c2lnMg==")}},
    {"ToolCall": {"tool_call_id": "srch-2", "tool_name": "server:GOOGLE_SEARCH_WEB",
                  "input": {"queries": ["oslo time"]}, "provider_executed": True,
                  "provider_metadata": search_meta("srch-2")}},
    # Each response answers the call that its own id names, not merely the latest one.
    {"ToolResult": {"tool_call_id": "srch-1", "tool_name": "server:GOOGLE_SEARCH_WEB",
                    "result": {"hits": 3}, "provider_metadata": search_meta("srch-1")}},
    {"ToolResult": {"tool_call_id": "srch-2", "tool_name": "server:GOOGLE_SEARCH_WEB",
                    "result": {"hits": 1}, "provider_metadata": search_meta("srch-2")}},
]


def tool_parts(parts):
    return [p for p in parts if list(p)[0] in ("ToolCall", "ToolResult")]


@pytest.mark.parametrize("streamed", [False, True], ids=["generate", "stream"])
def test_gemini_server_tools_are_provider_executed_with_their_own_ids(server, streamed):
    candidate = {"content": {"role": "model", "parts": SERVER_TOOL_PARTS}, "finishReason": "STOP"}
    if streamed:
        server.script(GEMINI_PATH + ":streamGenerateContent", {"sse": [
            {"responseId": "r", "modelVersion": "v", "candidates": [candidate]}]})
        parts = parts_of(gemini(server).stream_text('"hi"'))
        finish_reason = parts[-1]["Finish"]["finish_reason"]
    else:
        server.script(GEMINI_PATH + ":generateContent", {"json": {"candidates": [candidate]}})
        out = json.loads(gemini(server).generate_text('"hi"'))
        parts, finish_reason = out["raw"]["content"], out["finish_reason"]
    assert tool_parts(parts) == GEMINI_SERVER_TOOL_PARTS
    # Tools that ran at Google leave nothing for the caller to run.
    assert finish_reason == {"unified": "stop", "raw": "STOP"}


@pytest.mark.parametrize("streamed", [False, True], ids=["generate", "stream"])
def test_vertex_server_tools_are_provider_executed_with_their_own_ids(server, streamed):
    candidate = {"content": {"role": "model", "parts": SERVER_TOOL_PARTS}, "finishReason": "STOP"}
    if streamed:
        server.script(VERTEX_BASE + "/models/gemini-2.5-flash:streamGenerateContent", {"sse": [
            {"responseId": "r", "candidates": [candidate]}]})
        parts = tool_parts(parts_of(vertex(server).stream_text('"hi"')))
    else:
        server.script(VERTEX_BASE + "/models/gemini-2.5-flash:generateContent",
                      {"json": {"candidates": [candidate]}})
        parts = tool_parts(json.loads(vertex(server).generate_text('"hi"'))["raw"]["content"])
    # Gemini's parts without the ids and types in their metadata, which keeps a signature alone
    # (under Vertex AI's key), and without tool names on the results.
    expected = []
    for part in GEMINI_SERVER_TOOL_PARTS:
        (kind, fields), = part.items()
        fields = {k: v for k, v in fields.items() if k != "provider_metadata"}
        if "thought_signature" in fields:
            fields["provider_metadata"] = {
                "googleVertex": {"thoughtSignature": fields["thought_signature"]}}
        expected.append({kind: dict(fields, tool_name="") if kind == "ToolResult" else fields})
    assert parts == expected


# Code execution as Gemini 2.5 writes it: no ids, the code signed.
CODE_PARTS = [
    {"text": "Let me compute."},
    {"executableCode": {"language": "PYTHON", "code": "print(6*7)"}, "thoughtSignature": "c2lnMA=="},
    {"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "42\n"}},
    {"text": "It is 42."},
]


@pytest.mark.parametrize("make, streamed",
                         [(gemini, False), (gemini, True), (vertex, False), (vertex, True)],
                         ids=["gemini-generate", "gemini-stream", "vertex-generate", "vertex-stream"])
@pytest.mark.parametrize("turn", [CODE_PARTS, SERVER_TOOL_PARTS], ids=["code", "server-tools"])
def test_a_turn_with_google_tools_goes_back_in_googles_own_parts(server, make, streamed, turn):
    candidate = {"content": {"role": "model", "parts": turn}, "finishReason": "STOP", "index": 0}
    if streamed:
        server.script(model_path(make) + ":streamGenerateContent", {"sse": [
            {"responseId": "r", "modelVersion": "v", "candidates": [candidate]}]})
        first = json.loads(make(server).consume_stream_text('"what is 6*7?"'))
    else:
        server.script(model_path(make) + ":generateContent", {"json": {"candidates": [candidate]}})
        first = json.loads(make(server).generate_text('"what is 6*7?"'))
    # None of Google's own calls is the caller's to run.
    assert first["tool_calls"] == [] or all(c.get("provider_executed") for c in first["tool_calls"])

    prompt = [{"role": "user", "content": "what is 6*7?"}, *first["response_messages"],
              {"role": "user", "content": "thanks"}]
    again = json.loads(make(server).generate_text(json.dumps(prompt)))
    # What the answer filed in its parts' provider metadata is all read back: nothing is warned.
    assert again["warnings"] == []
    contents = json.loads(server.requests()[-1]["body"])["contents"]
    # The model turn holds the parts as Gemini sent them, in their order, and no function call
    # that would wait for a response.
    assert contents == [{"role": "user", "parts": [{"text": "what is 6*7?"}]},
                        {"role": "model", "parts": turn},
                        {"role": "user", "parts": [{"text": "thanks"}]}]


@pytest.mark.parametrize("make, streamed",
                         [(gemini, False), (gemini, True), (vertex, False), (vertex, True)],
                         ids=["gemini-generate", "gemini-stream", "vertex-generate", "vertex-stream"])
def test_a_signed_text_goes_back_with_its_signature(server, make, streamed):
    path = model_path(make)
    if streamed:
        # Gemini signs the first piece of a streamed text; the text goes back whole, signed.
        server.script(path + ":streamGenerateContent", {"sse": [
            {"responseId": "r", "candidates": [{"content": {"role": "model", "parts": [
                {"text": "Hel", "thoughtSignature": "c2ln"}]}}]},
            {"candidates": [{"content": {"role": "model", "parts": [{"text": "lo"}]},
                             "finishReason": "STOP"}]}]})
        first = json.loads(make(server).consume_stream_text('"hi"'))
    else:
        server.script(path + ":generateContent", {"json": {"candidates": [{"content": {
            "role": "model", "parts": [{"text": "Hello", "thoughtSignature": "c2ln"}]},
            "finishReason": "STOP"}]}})
        first = json.loads(make(server).generate_text('"hi"'))
    key = "google" if make is gemini else "googleVertex"
    assert first["response_messages"] == [{"role": "assistant", "content": [
        {"type": "text", "text": "Hello", "provider_options": {key: {"thoughtSignature": "c2ln"}}}]}]

    prompt = [{"role": "user", "content": "hi"}, *first["response_messages"],
              {"role": "user", "content": "and?"}]
    make(server).generate_text(json.dumps(prompt))
    contents = json.loads(server.requests()[-1]["body"])["contents"]
    assert contents[1] == {"role": "model", "parts": [{"text": "Hello", "thoughtSignature": "c2ln"}]}


@pytest.mark.parametrize("reason,unified", [
    ("STOP", "stop"), ("MAX_TOKENS", "length"), ("SAFETY", "content-filter"),
    ("RECITATION", "content-filter"), ("SPII", "content-filter"), ("BLOCKLIST", "content-filter"),
    ("IMAGE_SAFETY", "content-filter"), ("PROHIBITED_CONTENT", "content-filter"),
    ("IMAGE_PROHIBITED_CONTENT", "content-filter"), ("IMAGE_RECITATION", "content-filter"),
    ("MODEL_ARMOR", "content-filter"), ("ESCALATION", "content-filter"),
    ("PUP_LIMITED_DISABLED", "content-filter"),
    ("MALFORMED_FUNCTION_CALL", "error"), ("OTHER", "other"), ("FINISH_REASON_UNSPECIFIED", "other"),
    ("IMAGE_OTHER", "other"), ("NO_IMAGE", "other"),
])
def test_every_finish_reason(server, reason, unified):
    server.script(GEMINI_PATH + ":generateContent", {"json": {
        "candidates": [{"content": {"parts": [{"text": "x"}]}, "finishReason": reason}]}})
    out = json.loads(gemini(server).generate_text('"hi"'))
    assert out["finish_reason"] == {"unified": unified, "raw": reason}


def model_path(make):
    return GEMINI_PATH if make is gemini else VERTEX_BASE + "/models/gemini-2.5-flash"


def metadata_key(make):
    return "google" if make is gemini else "googleVertex"


def openai_shapes(model, prompt):
    """The OpenAI-shaped completion and chunks, each as OpenAI's own types take it."""
    completion = json.loads(model.generate_text_as_openai(prompt))
    ChatCompletion.model_validate(completion)
    chunks = [json.loads(c) for c in model.stream_text_as_openai(prompt)]
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    return completion, chunks


def last_finish_reason(chunks):
    return [ch["finish_reason"] for c in chunks for ch in c["choices"] if ch.get("finish_reason")][-1]


# A blocked answer as the services send it: a candidate with its reason and message, no content.
@pytest.mark.parametrize("make, reason, message", [
    (vertex, "MODEL_ARMOR", "Response blocked by Model Armor: Prompt injection and jailbreak."),
    (gemini, "PROHIBITED_CONTENT", None),
    (gemini, "SPII", None),
])
def test_blocked_answers_are_content_filter_in_every_shape(server, make, reason, message):
    candidate = {"finishReason": reason, "index": 0}
    if message:
        candidate["finishMessage"] = message
    reply = {"candidates": [candidate], "modelVersion": "gemini-2.5-flash", "responseId": "r-9",
             "usageMetadata": {"promptTokenCount": 8, "totalTokenCount": 8, "trafficType": "ON_DEMAND"}}
    server.script(model_path(make) + ":generateContent", {"json": reply})
    server.script(model_path(make) + ":streamGenerateContent", {"sse": [reply]})
    model = make(server)
    expected = {"unified": "content-filter", "raw": reason}

    out = json.loads(model.generate_text('"hi"'))
    assert (out["text"], out["finish_reason"]) == ("", expected)
    assert out["provider_metadata"][metadata_key(make)]["finishMessage"] == message
    finish = parts_of(model.stream_text('"hi"'))[-1]["Finish"]
    assert finish["finish_reason"] == expected
    assert finish["provider_metadata"][metadata_key(make)]["finishMessage"] == message

    completion, chunks = openai_shapes(model, '"hi"')
    assert completion["choices"][0]["finish_reason"] == "content_filter"
    assert last_finish_reason(chunks) == "content_filter"


@pytest.mark.parametrize("make", [gemini, vertex])
def test_thinking_models_report_reasoning_tokens_in_every_shape(server, make):
    usage = {"promptTokenCount": 12, "candidatesTokenCount": 20, "thoughtsTokenCount": 35,
             "totalTokenCount": 67}
    answer = {"content": {"role": "model", "parts": [{"text": "42"}]}, "index": 0}
    server.script(model_path(make) + ":generateContent", {"json": {
        "candidates": [dict(answer, finishReason="STOP")], "usageMetadata": usage}})
    server.script(model_path(make) + ":streamGenerateContent", {"sse": [
        {"candidates": [answer], "usageMetadata": {"promptTokenCount": 12, "thoughtsTokenCount": 35}},
        {"candidates": [{"content": {"role": "model", "parts": [{"text": ""}]}, "finishReason": "STOP"}],
         "usageMetadata": usage}]})
    model = make(server)
    expected = {"total": 55, "text": 20, "reasoning": 35}

    assert json.loads(model.generate_text('"q"'))["usage"]["output_tokens"] == expected
    finish = parts_of(model.stream_text('"q"'))[-1]["Finish"]
    assert finish["usage"]["output_tokens"] == expected
    completion, chunks = openai_shapes(model, '"q"')
    assert completion["usage"]["completion_tokens"] == 55
    assert completion["usage"]["completion_tokens_details"] == {"reasoning_tokens": 35}
    (streamed,) = [c["usage"] for c in chunks if c.get("usage")]
    assert streamed["completion_tokens_details"] == {"reasoning_tokens": 35}


def test_blocked_prompt_is_a_content_filter_finish(server):
    server.script(GEMINI_PATH + ":generateContent", {"json": {
        "promptFeedback": {"blockReason": "SAFETY", "safetyRatings": []},
        "usageMetadata": {"promptTokenCount": 9, "totalTokenCount": 9}}})
    out = json.loads(gemini(server).generate_text('"hi"'))
    assert out["text"] == ""
    assert out["finish_reason"] == {"unified": "content-filter", "raw": "SAFETY"}
    assert out["provider_metadata"]["google"]["promptFeedback"]["blockReason"] == "SAFETY"


def test_reply_errors(server):
    path = GEMINI_PATH + ":generateContent"
    server.script(path, {"status": 400, "json": {"error": {
        "code": 400, "message": "API key not valid", "status": "INVALID_ARGUMENT"}}})
    with pytest.raises(qelvo.APICallError) as info:
        gemini(server).generate_text('"hi"', NO_RETRY)
    assert info.value.status == 400 and info.value.provider_code == "INVALID_ARGUMENT"
    assert "API key not valid" in str(info.value)

    server.script(path, {"json": {"candidates": []}})
    with pytest.raises(qelvo.InvalidResponseDataError, match="no candidates in response"):
        gemini(server).generate_text('"hi"')
    server.script(path, {"body": "not json"})
    with pytest.raises(qelvo.JSONParseError):
        gemini(server).generate_text('"hi"')

    server.script(GEMINI_PATH + ":streamGenerateContent", {"status": 429, "json": {"error": {
        "message": "slow down", "status": "RESOURCE_EXHAUSTED"}}})
    with pytest.raises(qelvo.APICallError) as info:
        list(gemini(server).stream_text('"hi"', NO_RETRY))
    assert info.value.status == 429 and info.value.provider_code == "RESOURCE_EXHAUSTED"


# ---------------------------------------------------------------- streams

def test_stream_part_order_with_thoughts_function_calls_and_one_finish(server):
    server.script(GEMINI_PATH + ":streamGenerateContent", {"sse": [
        {"responseId": "r", "modelVersion": "v", "candidates": [{"content": {"role": "model", "parts": [
            {"text": "hm", "thought": True}]}}]},
        {"candidates": [{"content": {"role": "model", "parts": [
            {"text": "Let me"}, {"functionCall": {"name": "lookup", "args": {"q": "x"}}}, {"text": " look"}]}}]},
        {"candidates": [{"content": {"role": "model", "parts": [{"text": ""}]}, "finishReason": "STOP",
                         "groundingMetadata": {"groundingChunks": [{"web": {"uri": "https://a"}}]}}],
         "usageMetadata": {"promptTokenCount": 4, "candidatesTokenCount": 3, "thoughtsTokenCount": 2}},
    ]})
    parts = parts_of(gemini(server).stream_text('"hi"'))
    names = [list(p)[0] for p in parts]
    assert names == ["StreamStart", "ResponseMetadata", "ReasoningStart", "ReasoningDelta",
                     "ReasoningEnd", "TextStart", "TextDelta", "ToolInputStart", "ToolInputDelta",
                     "ToolInputEnd", "ToolCall", "TextDelta", "Source", "TextEnd", "Finish"]
    assert parts[7]["ToolInputStart"]["id"] == "call-0"
    assert parts[8]["ToolInputDelta"]["delta"] == '{"q":"x"}'
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "STOP"}
    assert finish["usage"]["output_tokens"] == {"total": 5, "text": 3, "reasoning": 2}
    assert list(finish["provider_metadata"]) == ["google"]


def test_a_cut_stream_ends_in_an_error_not_a_clean_stop(server):
    server.script(GEMINI_PATH + ":streamGenerateContent", {"sse": [
        {"candidates": [{"content": {"role": "model", "parts": [{"text": "partial"}]}}]}], "cut": True})
    parts = parts_of(gemini(server).stream_text('"hi"'))
    assert [list(p)[0] for p in parts] == ["StreamStart", "TextStart", "TextDelta", "TextEnd",
                                           "Error", "Finish"]
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}


def test_a_stream_that_ends_without_finish_reason_reports_an_error(server):
    server.script(GEMINI_PATH + ":streamGenerateContent", {"sse": [
        {"candidates": [{"content": {"role": "model", "parts": [{"text": "partial"}]}}]}]})
    parts = parts_of(gemini(server).stream_text('"hi"'))
    assert [list(p)[0] for p in parts] == ["StreamStart", "TextStart", "TextDelta", "TextEnd",
                                           "Error", "Finish"]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"


def test_vertex_stream_reads_thoughts_and_files_metadata_under_google_vertex(server):
    server.script(VERTEX_BASE + "/models/gemini-2.5-flash:streamGenerateContent", {"sse": [
        {"responseId": "r", "modelVersion": "v", "candidates": [{"content": {"role": "model", "parts": [
            {"text": "hm", "thought": True}, {"text": "ok"}]}, "finishReason": "STOP"}]}]})
    parts = parts_of(vertex(server).stream_text('"hi"'))
    assert [list(p)[0] for p in parts] == ["StreamStart", "ResponseMetadata", "ReasoningStart",
                                           "ReasoningDelta", "ReasoningEnd", "TextStart",
                                           "TextDelta", "TextEnd", "Finish"]
    assert parts[1]["ResponseMetadata"]["timestamp"].endswith(" GMT")
    assert list(parts[-1]["Finish"]["provider_metadata"]) == ["googleVertex"]


# One answer of each kind as Gemini streams it, chunk by chunk (each chunk a list of parts; the
# last one ends the answer); read whole, the same answer has its text pieces joined (see `whole`).
ONE_ANSWER = {
    "text": [[{"text": "Hel", "thoughtSignature": "c2lnVA=="}], [{"text": "lo"}]],
    # Gemini 2.5 gives a thought's signature in an empty text after it.
    "reasoning": [[{"text": "Let me ", "thought": True}], [{"text": "think", "thought": True}],
                  [{"text": "", "thoughtSignature": "c2lnUg=="}], [{"text": "Answer"}]],
    "signed-reasoning": [[{"text": "Hmm", "thought": True, "thoughtSignature": "c2lnUw=="}],
                         [{"text": "Yes"}]],
    # Two parallel calls without ids (the first signed, as Gemini 2.5 signs a turn's first call),
    # then one with an id of its own.
    "tool-calls": [[{"text": "Looking"}],
                   [{"functionCall": {"name": "lookup", "args": {"q": "a"}}, "thoughtSignature": "c2lnQw=="},
                    {"functionCall": {"name": "lookup", "args": {"q": "b"}}}],
                   [{"functionCall": {"id": "fc-7", "name": "lookup", "args": {"q": "c"}}}]],
    "code": [[part] for part in CODE_PARTS],
    "sources": [[{"text": "Oslo is "}], [{"text": "cold."}]],
    "files": [[{"text": "Here"}],
              [{"inlineData": {"mimeType": "image/png", "data": "iVBORw0KGgo="}, "thoughtSignature": "c2lnRg=="}],
              [{"inlineData": {"mimeType": "image/jpeg", "data": "/9j/4AAQ"}}]],
}
GROUNDING = {"groundingChunks": [{"web": {"uri": "https://yr.no", "title": "Yr"}},
                                 {"web": {"uri": "https://met.no", "title": "MET"}}]}


def whole(chunks):
    """The parts of the answer read whole: the pieces of a text (or of a thought) one part, an
    empty text's signature on the part before it."""
    parts = []
    for part in (dict(p) for chunk in chunks for p in chunk):
        before = parts[-1] if parts else None
        if (before is not None and "text" in part and "text" in before
                and (part["text"] == "" or part.get("thought") == before.get("thought"))):
            before["text"] += part["text"]
            if "thoughtSignature" in part:
                before["thoughtSignature"] = part["thoughtSignature"]
        else:
            parts.append(part)
    return parts


def answer_both_ways(server, make, kind):
    """The generate result and the consumed stream of the same answer."""
    chunks = ONE_ANSWER[kind]
    end = {"finishReason": "STOP", "index": 0}
    if kind == "sources":
        end["groundingMetadata"] = GROUNDING
    usage = {"promptTokenCount": 3, "candidatesTokenCount": 4, "totalTokenCount": 7}
    path = model_path(make)
    server.script(path + ":generateContent", {"json": {
        "responseId": "r", "modelVersion": "v", "usageMetadata": usage,
        "candidates": [dict(end, content={"role": "model", "parts": whole(chunks)})]}})
    events = [{"responseId": "r", "modelVersion": "v",
               "candidates": [{"content": {"role": "model", "parts": parts}, "index": 0}]}
              for parts in chunks]
    events[-1]["candidates"][0].update(end)
    events[-1]["usageMetadata"] = usage
    server.script(path + ":streamGenerateContent", {"sse": events})
    model = make(server)
    return (json.loads(model.generate_text('"hi"')), json.loads(model.consume_stream_text('"hi"')))


COMPARED = ["text", "reasoning", "reasoning_text", "tool_calls", "sources", "files",
            "finish_reason", "response_messages"]


@pytest.mark.parametrize("make", [gemini, vertex], ids=["gemini", "vertex"])
@pytest.mark.parametrize("kind", list(ONE_ANSWER))
def test_stream_and_generate_give_one_answer(server, make, kind):
    generated, streamed = answer_both_ways(server, make, kind)
    for key in COMPARED:
        assert streamed[key] == generated[key], key
    messages = generated["response_messages"]
    key = metadata_key(make)
    (message,) = messages
    signed = [p for p in message["content"] if p.get("provider_options") or p.get("thought_signature")]
    if kind in ("reasoning", "signed-reasoning"):
        # A thought is reasoning on both APIs, and goes back with its signature.
        signature = "c2lnUg==" if kind == "reasoning" else "c2lnUw=="
        assert message["content"][0] == {
            "type": "reasoning", "text": "Let me think" if kind == "reasoning" else "Hmm",
            "signature": None, "provider_options": {key: {"thoughtSignature": signature}}}
    if kind == "tool-calls":
        # Every call has an id of its own, the one Gemini gave kept.
        assert [c["tool_call_id"] for c in generated["tool_calls"]] == ["call-0", "call-1", "fc-7"]
        assert signed[0]["thought_signature"] == "c2lnQw=="
    if kind == "files":
        assert [f["media_type"] for f in generated["files"]] == ["image/png", "image/jpeg"]
        assert [p["type"] for p in message["content"]] == ["text", "file_base64", "file_base64"]
        assert signed == [message["content"][1]]
    if kind == "sources":
        assert [s["id"] for s in generated["sources"]] == ["0", "1"]

    # Either history goes back as the answer came.
    prompt = [{"role": "user", "content": "hi"}, *messages, {"role": "user", "content": "more"}]
    if generated["tool_calls"] and not all(c.get("provider_executed") for c in generated["tool_calls"]):
        prompt[-1] = {"role": "tool", "content": [
            {"type": "tool_result", "tool_call_id": c["tool_call_id"], "tool_name": c["tool_name"],
             "result": {"ok": True}} for c in generated["tool_calls"]]}
    again = json.loads(make(server).generate_text(json.dumps(prompt)))
    assert again["warnings"] == []
    contents = json.loads(server.requests(model_path(make) + ":generateContent")[-1]["body"])["contents"]
    # The function calls go with the ids they were given, which their responses answer.
    ids = iter(c["tool_call_id"] for c in generated["tool_calls"] if not c.get("provider_executed"))
    parts = [dict(p, functionCall=dict(p["functionCall"], id=next(ids))) if "functionCall" in p else p
             for p in whole(ONE_ANSWER[kind]) if p.get("text") != ""]
    assert contents[1] == {"role": "model", "parts": parts}
    if kind == "tool-calls":
        assert [p["functionResponse"]["id"] for p in contents[2]["parts"]] == ["call-0", "call-1", "fc-7"]


# ---------------------------------------------------------------- the other text methods

@pytest.mark.parametrize("make", [gemini, vertex])
def test_generate_object_and_openai_shapes(server, make):
    model = make(server)
    out = json.loads(model.generate_object('"{\\"a\\": 1}"'))
    assert out["object"] == {"a": 1}
    completion = json.loads(model.generate_text_as_openai('"hello there"'))
    assert completion["object"] == "chat.completion"
    assert completion["choices"][0]["message"]["content"] == "hello there"
    chunks = [json.loads(c) for c in model.stream_text_as_openai('"hello there"')]
    assert all(c["object"] == "chat.completion.chunk" for c in chunks)
    assert "".join(c["choices"][0]["delta"].get("content") or "" for c in chunks if c["choices"]) == "hello there"
    aggregated = json.loads(model.consume_stream_text('"hello there"'))
    assert aggregated["text"] == "hello there"


# A long image's data is made a str once and joined into the result wherever it stands: the
# result reads the same whatever the size, beside text that is no ASCII too, whole or streamed in
# one event.
LONG_IMAGE = base64.b64encode(bytes(range(256)) * 6000).decode()


# An image the model made (signed, as Gemini 3's image models sign theirs) is one of the result's
# files and a file part of its response message, on both APIs, read whole or streamed: the next
# turn of an edit sends it back as the model's inlineData with its signature.
@pytest.mark.parametrize("make, streamed, data, said", [
    (gemini, False, "iVBORw0KGgo=", "Here"), (gemini, True, "iVBORw0KGgo=", "Here"),
    (vertex, False, "iVBORw0KGgo=", "Here"), (vertex, True, "iVBORw0KGgo=", "Here"),
    (gemini, False, LONG_IMAGE, "Voil\u00e0 \u732b"), (vertex, True, LONG_IMAGE, "Voil\u00e0")],
    ids=["gemini-generate", "gemini-stream", "vertex-generate", "vertex-stream",
         "gemini-generate-long", "vertex-stream-long"])
def test_a_generated_image_goes_back_in_the_models_turn(server, make, streamed, data, said):
    image = {"inlineData": {"mimeType": "image/png", "data": data}, "thoughtSignature": "c2ln"}
    path = model_path(make)
    if streamed:
        server.script(path + ":streamGenerateContent", {"sse": [
            {"responseId": "r", "candidates": [{"content": {"role": "model", "parts": [{"text": said}]}}]},
            {"candidates": [{"content": {"role": "model", "parts": [image]}, "finishReason": "STOP"}]}]})
        first = json.loads(make(server).consume_stream_text('"draw a cat"'))
    else:
        server.script(path + ":generateContent", {"json": {"candidates": [{"content": {
            "role": "model", "parts": [{"text": said}, image]}, "finishReason": "STOP", "index": 0}]}})
        first = json.loads(make(server).generate_text('"draw a cat"'))
        assert first["raw"]["content"][1]["File"]["data"]["Data"]["data"] == {"Base64": data}
    assert first["text"] == said
    assert first["files"] == [
        {"data": {"Data": {"data": {"Base64": data}}}, "media_type": "image/png"}]
    assert first["response_messages"] == [{"role": "assistant", "content": [
        {"type": "text", "text": said},
        {"type": "file_base64", "data": data, "media_type": "image/png",
         "provider_options": {metadata_key(make): {"thoughtSignature": "c2ln"}}}]}]

    prompt = [{"role": "user", "content": "draw a cat"}, *first["response_messages"],
              {"role": "user", "content": "bluer"}]
    again = json.loads(make(server).generate_text(json.dumps(prompt)))
    assert again["warnings"] == []
    contents = json.loads(server.requests(path + ":generateContent")[-1]["body"])["contents"]
    assert contents == [{"role": "user", "parts": [{"text": "draw a cat"}]},
                        {"role": "model", "parts": [{"text": said}, image]},
                        {"role": "user", "parts": [{"text": "bluer"}]}]


# The most memory a call answering a large image takes, over what the process held before it, as
# a multiple of the image's base64 size: the result's str holds the data three times (the model's
# content, the files, the response message), and the call must not hold its text beside the str.
IMAGE_PEAK_CHILD = """
import sys
import qelvo

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024

model = qelvo.google("key-1", "gemini-2.5-flash-image", sys.argv[1] + "/v1beta/")
model.generate_text('"warm up the runtime"')
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as peak:
    peak.write("5")  # the high-water mark starts again from here
result = model.generate_text('"draw"')
print((status("VmHWM:") - before) / int(sys.argv[2]), len(result))
"""


def test_a_large_generated_image_costs_little_more_than_its_result(server):
    data = base64.b64encode(os.urandom(8 << 20)).decode()
    def answer(*parts):
        return {"json": {"candidates": [{"content": {"role": "model", "parts": list(parts)},
                                         "finishReason": "STOP", "index": 0}]}}
    # The warm-up call is answered in words, the measured one with the image.
    server.script("/v1beta/models/gemini-2.5-flash-image:generateContent", answer({"text": "Hi"}),
                  answer({"text": "Here"}, {"inlineData": {"mimeType": "image/png", "data": data}}))
    env = dict(os.environ, QELVO_LOG_LEVEL="off")
    proc = subprocess.run([sys.executable, "-c", IMAGE_PEAK_CHILD, server.url, str(len(data))],
                          capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    copies, length = proc.stdout.split()
    assert int(length) > 3 * len(data)
    # Three for the str, one for the data's own str while the str is joined, and about two that
    # the native side held (the answer's body and the data read from it), six in all; when the
    # result's whole text stood beside its str, eight.
    assert float(copies) < 7, copies


# A refused key and an unknown model are the provider's own answers: APICallError with the status
# and code, never TokenExpiredError or NoSuchModelError.
@pytest.mark.parametrize("status, code", [(401, "UNAUTHENTICATED"), (404, "NOT_FOUND")])
def test_a_refused_key_or_an_unknown_model_is_an_api_call_error(server, status, code):
    server.script(f"{GEMINI_PATH}:generateContent", {"status": status, "json": error_report(status, "no", code)})
    with pytest.raises(qelvo.APICallError) as refused:
        gemini(server).generate_text('"hi"', NO_RETRY)
    assert type(refused.value) is qelvo.APICallError
    assert (refused.value.status, refused.value.provider_code) == (status, code)
