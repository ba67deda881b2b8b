import json
import pathlib
import sys

import pytest

import qelvo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from openai_mock import OpenAIMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402


mock = mock_fixture(OpenAIMock)


fresh = fresh_fixture()


def test_every_builtin_row_resolves_by_its_exact_name():
    table = pathlib.Path(__file__).resolve().parents[2] / "src/providers/registry/builtin_providers.tsv"
    names = [line.split("\t")[0] for line in table.read_text().splitlines()
             if line and not line.startswith("#") and not line.startswith("name\t")]
    assert len(names) == 251
    for name in names:
        try:
            model = qelvo.provider(name, "k", "m", base_url="http://127.0.0.1:9/v1")
        except qelvo.QelvoError as error:  # pragma: no cover - shows which row failed
            pytest.fail(f"{name}: {error}")
        assert isinstance(model, qelvo.Model)
    for near_miss in ["Groq", " groq", "groq ", "openai", "anthropic"]:
        with pytest.raises(qelvo.NoSuchProviderError):
            qelvo.provider(near_miss, "k", "m")


def test_missing_key_and_templated_base_url_texts(monkeypatch):
    monkeypatch.delenv("GROQ_API_KEY", raising=False)
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        qelvo.provider("groq", None, "m")
    assert "Groq" in str(info.value) and "GROQ_API_KEY" in str(info.value)
    with pytest.raises(qelvo.JSONParseError, match="invalid config: "):
        qelvo.provider("no-such-name", "k", "m", config_json="{")


def test_groq_profile_reaches_the_request_and_one_slash_is_trimmed(mock):
    model = qelvo.provider("groq", "k", "llama", base_url=mock.base_url + "/",
                           config_json=' null ')
    json.loads(model.generate_text('"hi"', '{"max_output_tokens": 7}'))
    (request,) = mock.requests()
    assert request["path"] == "/v1/chat/completions"
    body = json.loads(request["body"])
    assert body["max_completion_tokens"] == 7 and "max_tokens" not in body


def test_groq_dialect_is_the_rows_profile_and_any_entry_may_take_it(mock):
    table = pathlib.Path(__file__).resolve().parents[2] / "src/providers/registry/builtin_providers.tsv"
    (row,) = [line for line in table.read_text().splitlines() if line.startswith("groq\t")]
    qelvo.register_providers(json.dumps({"providers": [{
        "name": "dialect-test", "base_url": mock.base_url, "api_key": "k",
        "profile": json.loads(row.split("\t")[3])}]}))
    prompt = json.dumps([
        {"role": "user", "content": "Q"},
        {"role": "assistant", "content": [{"type": "reasoning", "text": "think"},
                                          {"type": "text", "text": "A"}]},
        {"role": "user", "content": "again"}])
    options = json.dumps({
        "tools": [{"type": "provider", "id": "groq.browser_search", "name": "b", "args": {}}],
        "provider_options": {"groq": {"reasoningFormat": "parsed", "serviceTier": "flex"}}})

    bodies = {}
    for name in ("groq", "dialect-test"):
        model = qelvo.provider(name, "k", "openai/gpt-oss-20b", base_url=mock.base_url)
        model.generate_text(prompt, options)
        list(model.stream_text(prompt, options))
        bodies[name] = [json.loads(r["body"]) for r in mock.requests()]
        mock.reset()
    assert bodies["dialect-test"] == bodies["groq"]
    generate, stream = bodies["groq"]
    assert generate["messages"][1] == {"role": "assistant", "content": "A", "reasoning": "think"}
    assert generate["reasoning_format"] == "parsed" and generate["service_tier"] == "flex"
    assert generate["tools"] == [{"type": "browser_search"}]
    assert stream["stream"] is True and "stream_options" not in stream


def test_deepseek_and_provider_records_use_the_registry(mock):
    model = qelvo.deepseek("k", "deepseek-chat", mock.base_url)
    result = json.loads(model.generate_text('"ping"'))
    assert result["text"] == "ping"
    with pytest.raises(TypeError, match="argument 'api_key'"):
        qelvo.deepseek(None, "m")


def test_create_provider_lists_models_and_builds_models(mock):
    handle = qelvo.create_provider("deepseek", "k", base_url=mock.base_url)
    assert isinstance(handle, qelvo.ProviderHandle)
    models = json.loads(handle.list_models())
    assert [m["id"] for m in models] and all("id" in m for m in models)
    (request,) = mock.requests()
    assert request["method"] == "GET" and request["path"] == "/v1/models"
    assert isinstance(handle.model(""), qelvo.Model)
    with pytest.raises(qelvo.NoSuchProviderError, match="nope"):
        qelvo.create_provider("nope")


def test_register_providers_registers_until_the_first_bad_entry(mock):
    doc = {"providers": [
        {"name": "lead-test-a", "base_url": mock.base_url, "api_key": "k"},
        {"name": "lead-test-b", "base_url": mock.base_url, "protocol": "anthropic"},
        {"name": "lead-test-c", "base_url": mock.base_url, "api_key": "k"},
    ]}
    with pytest.raises(qelvo.QelvoError):
        qelvo.register_providers(json.dumps(doc))
    qelvo.provider("lead-test-a", "k", "m")
    with pytest.raises(qelvo.NoSuchProviderError):
        qelvo.provider("lead-test-c", "k", "m")
    with pytest.raises(qelvo.JSONParseError):
        qelvo.register_providers("{")


def test_get_model_specs_reads_the_catalogue_and_reports_http_errors(mock):
    mock.script("/all.json", {"json": {"providers": {"p": {"models": [{"id": "m"}]}}}})
    specs = json.loads(qelvo.get_model_specs(mock.url + "/all.json"))
    assert specs["specs"]["p"]["m"]["raw"] == {"id": "m"}
    mock.script("/missing.json", {"status": 404, "body": "gone"})
    with pytest.raises(qelvo.APICallError) as info:
        qelvo.get_model_specs(mock.url + "/missing.json")
    assert info.value.status == 404
    assert str(info.value).startswith("API call error: HTTP 404: get_model_specs: fetch ")
