"""Every chat provider's own members of `provider_options`, at every level (the call's, a
message's, a part's, a tool's, and each nested record of them), are checked as the provider
declares them. The cases are generated from the declared tables (tests/cpp/tools/member_tables.cpp)
and run through the module against the providers' mocks:

- an unknown key is warned about by its whole path and not sent;
- a member that is no object is refused, naming its path;
- each declared key given a value of another type (and a closed set's key a string outside its
  set) is refused, naming the key's path;
- each key a record requires (always, or for the kind its `type` names), left out, is refused
  naming the record's path (every other case gives each record on its way the keys it requires);

each refusal before anything is sent. `LEVELS` lists the levels that must be declared, so a
provider or level without a table fails here."""

import json
import subprocess

import pytest

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock, message
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock, chat_reply
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from surface import cpp_tool
from test_bedrock import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from test_call_options import CHAT_REPLY

anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

# Every level each protocol must declare, nested records included ("[]" marks an array of them).
LEVELS = {
    "anthropic": {"call", "message", "part", "tool", "call.thinking", "call.container",
                  "call.container.skills[]", "call.mcpServers[]",
                  "call.mcpServers[].toolConfiguration"},
    "chat_completions": {"call", "message", "part", "tool", "call.stream_options"},
    "xai": {"call", "message", "part", "tool", "call.searchParameters",
            "call.searchParameters.sources[]"},
    "mistral": {"call", "message", "part", "tool"},
    "bedrock": {"call", "message", "part", "tool", "call.reasoningConfig", "part.citations"},
    "cohere": {"call", "message", "part", "tool", "call.thinking"},
    "gemini": {"call", "message", "part", "tool"},
    "vertex": {"call", "message", "part", "tool"},
}


class Provider:
    """A model against its mock: its protocol's tables, the endpoint's own member (chat
    completions), how it is made and how the mock is readied."""

    def __init__(self, protocol, mock, make, prepare=None, own=None):
        self.protocol, self.mock, self.make, self.prepare, self.own = protocol, mock, make, prepare, own


def _anthropic_prepare(mock):
    mock.reset()
    mock.script("/v1/messages", {"json": message([{"type": "text", "text": "ok", "citations": None}])})


def _cohere_prepare(mock):
    mock.reset()
    mock.script("/v2/chat", {"json": chat_reply("ok")})


def _chat_prepare(mock):
    mock.script({"json": CHAT_REPLY})


CLAUDE = "claude-sonnet-4-5"
PROVIDERS = {
    "anthropic": Provider("anthropic", "anthropic_mock",
                          lambda m: qelvo.anthropic("k", CLAUDE, m.url), _anthropic_prepare),
    "anthropic_aws": Provider("anthropic", "anthropic_mock",
                              lambda m: qelvo.anthropic_aws("k", "us-east-1", CLAUDE, m.url + "/v1/"),
                              _anthropic_prepare),
    "openai": Provider("chat_completions", "chat_mock",
                       lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), _chat_prepare),
    "azure": Provider("chat_completions", "chat_mock",
                      lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai"),
                      _chat_prepare, own="azure"),
    "deepseek": Provider("chat_completions", "chat_mock",
                         lambda m: qelvo.deepseek("k", "deepseek-chat", m.base_url), _chat_prepare,
                         own="deepseek"),
    "xai": Provider("xai", "chat_mock", lambda m: qelvo.xai("k", "grok-4", m.base_url + "/"),
                    _chat_prepare),
    "mistral": Provider("mistral", "chat_mock",
                        lambda m: qelvo.mistral("k", "mistral-large-latest", m.base_url + "/"),
                        _chat_prepare),
    "bedrock": Provider("bedrock", "bedrock_mock",
                        lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                                "anthropic.claude-3-haiku-20240307-v1:0",
                                                m.base_url + "/"),
                        lambda m: m.reset()),
    "cohere": Provider("cohere", "cohere_mock",
                       lambda m: qelvo.cohere("k", "command-a", m.base_url + "/"), _cohere_prepare),
    "google": Provider("gemini", "google_mock",
                       lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/"),
                       lambda m: m.reset()),
    "vertex": Provider("vertex", "google_mock",
                       lambda m: qelvo.vertex("t", "proj", "us-central1", "gemini-2.5-flash",
                                              m.url + "/v1beta1/projects/proj/locations/"
                                              "us-central1/publishers/google"),
                       lambda m: m.reset()),
}


def declared_rows():
    out = subprocess.run([str(cpp_tool("member_tables"))], capture_output=True, text=True,
                         check=True, timeout=30)
    return json.loads(out.stdout)


ROWS = None


def rows():
    global ROWS
    if ROWS is None:
        ROWS = declared_rows()
    return ROWS


def rows_or_none():
    """The rows, or none when the build under test has not made the tool (the cases are then
    skipped with the test that reads the rows)."""
    try:
        return rows()
    except pytest.skip.Exception:
        return []


def nested_levels(level, keys, steps=(), tables=()):
    """The level and each nested record below it ("call.mcpServers[]"), with the steps (keys and
    array indices) from the member to it, and the tables of the records on the way (the member's
    first, the level's own last)."""
    tables = tables + (keys,)
    yield level, list(steps), list(tables)
    for key in keys:
        if key["type"] == "record":
            yield from nested_levels(f"{level}.{key['key']}", key["keys"], steps + (key["key"],),
                                     tables)
        elif key["type"] == "records":
            yield from nested_levels(f"{level}.{key['key']}[]", key["keys"],
                                     steps + (key["key"], 0), tables)


def test_every_provider_declares_every_level():
    declared = {}
    for row in rows():
        for level, _, _ in nested_levels(row["level"], row["keys"]):
            declared.setdefault(row["protocol"], set()).add(level)
    assert declared == LEVELS


# ---- the generated cases --------------------------------------------------------------------

WRONG = {"integer": "7", "count": -1, "number": "1.5", "string": 7, "boolean": "yes",
         "object": [1], "array": {"a": 1}, "one_of": 7, "record": 5, "records": {"a": 1}}

TOOL = {"type": "function", "name": "lookup", "description": "Looks up.",
        "input_schema": {"type": "object", "properties": {"q": {"type": "string"}}}}
PLACES = {"call": "provider_options", "message": "prompt[0].provider_options",
          "part": "prompt[0].content[0].provider_options", "tool": "tools[0].provider_options"}


VALID = {"integer": 1, "count": 1, "number": 1.5, "string": "x", "boolean": True, "object": {},
         "array": ["https://feeds.example.com/rss"], "string_list": [], "any": 1}


def valid_value(key):
    if key["type"] == "one_of":
        return key["values"][0]
    if key["type"] == "record":
        return minimal(key["keys"])
    if key["type"] == "records":
        return [minimal(key["keys"])]
    return VALID[key["type"]]


def minimal(keys, given=None):
    """The smallest record of the table `keys` that it takes beside `given`: each key it always
    requires (a closed set's first value), then each key that the record's values call for."""
    out = {key["key"]: valid_value(key) for key in keys if key.get("required") is True}
    out.update(given or {})
    for key in keys:
        condition = key.get("required")
        if isinstance(condition, dict):
            ((on, values),) = condition.items()
            if out.get(on) in values and key["key"] not in out:
                out[key["key"]] = valid_value(key)
    return out


def required_cases(keys):
    """(record without the key, key, the record's kind) for each key the table requires: a key
    needed by one kind of the record, in a record of that kind."""
    for key in keys:
        condition = key.get("required")
        if condition is True:
            record = minimal(keys)
        elif isinstance(condition, dict):
            ((on, values),) = condition.items()
            record = minimal(keys, {on: values[0]})
        else:
            continue
        del record[key["key"]]
        yield record, key, condition


def place_value(steps, tables, value):
    """The member holding the record `value` at `steps` (keys and array indices) below it, each
    record on the way (`tables`, the member's first) with the keys it requires."""
    tables = list(tables)
    value = {**minimal(tables.pop()), **value}
    for step in reversed(steps):
        value = [value] if isinstance(step, int) else {**minimal(tables.pop()), step: value}
    return value


def path_of(level, member, steps):
    path = f"{PLACES[level]}.{member}"
    for step in steps:
        path += f"[{step}]" if isinstance(step, int) else f".{step}"
    return path


def call_with(level, member, value):
    """The prompt and options of a call that gives `value` as `member` at `level`."""
    part = {"type": "text", "text": "hi"}
    msg = {"role": "user", "content": [part]}
    opts = {}
    given = {member: value}
    if level == "call":
        opts["provider_options"] = given
    elif level == "message":
        msg["provider_options"] = given
    elif level == "part":
        part["provider_options"] = given
    else:
        opts["tools"] = [dict(TOOL, provider_options=given)]
    return [msg], opts


def cells():
    out = []
    for name, provider in PROVIDERS.items():
        for row in rows_or_none():
            if row["protocol"] != provider.protocol:
                continue
            member = row["member"]
            if member == "<own>":
                if provider.own is None:
                    continue
                member = provider.own
            level = row["level"]
            for nested, steps, tables in nested_levels(level, row["keys"]):
                at = f"{name}:{member}:{nested}"

                def add(kind, key, label):
                    out.append(pytest.param((name, level, member, steps, tables, kind, key),
                                            id=f"{at}{label}"))
                add("unknown", None, ":unknown")
                if not steps:
                    add("not_object", None, ":not-object")
                for key in tables[-1]:
                    if key["type"] == "any":
                        continue
                    add("wrong_type", key, f"/{key['key']}:wrong-type")
                    if key["type"] == "one_of":
                        add("outside_set", key, f"/{key['key']}:outside-set")
                    if key["type"] == "records":
                        add("element", key, f"/{key['key']}:element-not-object")
                for _, key, _ in required_cases(tables[-1]):
                    add("missing", key, f"/{key['key']}:missing")
    return out


def pytest_generate_tests(metafunc):
    if "cell" in metafunc.fixturenames:
        metafunc.parametrize("cell", cells())


def run(request, name, prompt, opts):
    provider = PROVIDERS[name]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    model = provider.make(mock)
    return mock, lambda: json.loads(model.generate_text(json.dumps(prompt), json.dumps(opts)))


def test_each_declared_member_is_checked(request, cell):
    name, level, member, steps, tables, kind, key = cell
    path = path_of(level, member, steps)
    if kind == "unknown":
        value = place_value(steps, tables, {"zzUnknownKey": 1})
    elif kind == "not_object":
        value = 5
    elif kind == "wrong_type":
        value = place_value(steps, tables, {key["key"]: WRONG[key["type"]]})
    elif kind == "outside_set":
        value = place_value(steps, tables, {key["key"]: "zz-outside-the-set"})
    elif kind == "missing":
        record = next(r for r, k, _ in required_cases(tables[-1]) if k["key"] == key["key"])
        value = place_value(steps, tables[:-1] + [[]], record)
    else:
        value = place_value(steps, tables, {key["key"]: [5]})
    prompt, opts = call_with(level, member, value)
    mock, call = run(request, name, prompt, opts)

    if kind == "unknown":
        result = call()
        assert any(f"`{path}.zzUnknownKey`" in json.dumps(w) for w in result["warnings"]), \
            result["warnings"]
        (sent,) = mock.requests()
        assert "zzUnknownKey" not in json.dumps(sent["body"])
        return
    with pytest.raises(qelvo.InvalidArgumentError) as refused:
        call()
    text = str(refused.value)
    if kind == "not_object":
        assert f"invalid type for `{path}`: integer `5`, expected an object" in text
    elif kind == "wrong_type":
        assert f"invalid type for `{path}.{key['key']}`: " in text
    elif kind == "outside_set":
        assert f"invalid value for `{path}.{key['key']}`: string \"zz-outside-the-set\"" in text
    elif kind == "missing":
        assert f"missing field `{key['key']}` in `{path}`" in text
    else:
        assert f"invalid type for `{path}.{key['key']}[0]`: integer `5`, expected an object" in text
    assert mock.requests() == []


# ---- a setting is read from the first member that gives it; null counts as absent -----------

IMAGE = {"type": "file_url", "url": "https://x/i.png", "media_type": "image/png"}
EPHEMERAL = {"type": "ephemeral"}


def sent_body(mock):
    (request,) = mock.requests()
    body = request["body"]
    return body if isinstance(body, dict) else json.loads(body)


# (provider, prompt, what the body's first message's first content part holds)
NULLS = [
    ("openai", [{"role": "user", "content": [dict(IMAGE, provider_options={
        "openai": {"imageDetail": None}})]}],
     {"type": "image_url", "image_url": {"url": "https://x/i.png"}}),
    ("deepseek", [{"role": "user", "content": [dict(IMAGE, provider_options={
        "deepseek": {"imageDetail": None}, "openai": {"imageDetail": "low"}})]}],
     {"type": "image_url", "image_url": {"url": "https://x/i.png", "detail": "low"}}),
    ("deepseek", [{"role": "user", "content": [dict(IMAGE, provider_options={
        "deepseek": {"imageDetail": "high"}, "openai": {"imageDetail": "low"}})]}],
     {"type": "image_url", "image_url": {"url": "https://x/i.png", "detail": "high"}}),
    ("xai", [{"role": "user", "content": [dict(IMAGE, provider_options={
        "xai": {"imageDetail": None}})]}],
     {"type": "image_url", "image_url": {"url": "https://x/i.png"}}),
    ("anthropic", [{"role": "user", "content": [{"type": "text", "text": "hi", "provider_options": {
        "anthropic": {"cacheControl": None, "cache_control": EPHEMERAL}}}]}],
     {"type": "text", "text": "hi", "cache_control": EPHEMERAL}),
    ("anthropic", [{"role": "user", "content": [{"type": "text", "text": "hi"}],
                    "provider_options": {"anthropic": {"cacheControl": None,
                                                       "cache_control": EPHEMERAL}}}],
     {"type": "text", "text": "hi", "cache_control": EPHEMERAL}),
]


@pytest.mark.parametrize("name, prompt, first", NULLS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(NULLS)])
def test_a_setting_comes_from_the_first_member_or_key_that_gives_it(request, name, prompt, first):
    mock, call = run(request, name, prompt, {})
    result = call()
    assert result["warnings"] == []
    assert sent_body(mock)["messages"][0]["content"][0] == first
