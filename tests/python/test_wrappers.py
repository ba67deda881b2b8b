"""The wrapper models end to end against the OpenAI-compatible mock: router(), moa() and the
traced models of Model.trace()/trace_audited() with their queries, also from many threads."""

import json
import pathlib
import sys
import threading
import time

import pytest

import qelvo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from openai_mock import OpenAIMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402
from openai_slow_server import SlowServer  # noqa: E402

NO_RETRY = '{"max_retries": 0}'
BUILTIN_INSTRUCTIONS = (
    "You are an aggregation assistant. Synthesize the reference model responses below into a "
    "single high-quality answer. Resolve conflicts by preferring the most accurate reasoning; do "
    "not mention the reference models unless asked."
)


mock = mock_fixture(OpenAIMock)


fresh = fresh_fixture()


def child(mock, name, model_id="gpt-4.1"):
    """A model whose requests go to /<name>/v1/chat/completions of the mock."""
    return qelvo.openai("sk-test", model_id, base_url=f"{mock.url}/{name}/v1")


def path(name):
    return f"/{name}/v1/chat/completions"


def completion(text, model="m", usage=None):
    return {"json": {
        "id": "chatcmpl-" + text, "object": "chat.completion", "created": 1, "model": model,
        "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                     "finish_reason": "stop"}],
        "usage": usage or {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7},
    }}


FAIL = {"status": 500, "json": {"error": {"message": "down", "type": "server_error"}}}


def text_of(result_json):
    return json.loads(result_json)["text"]


def sent_messages(mock, name):
    return [json.loads(r["body"])["messages"] for r in mock.requests(path(name))]


# ---------------------------------------------------------------- router


def test_router_falls_back_in_list_order_and_reports_the_last_error(mock):
    mock.script(path("a"), FAIL)
    mock.script(path("b"), completion("from b"))
    a, b = child(mock, "a"), child(mock, "b")
    router = qelvo.router([a, b])
    assert text_of(router.generate_text('"hi"', NO_RETRY)) == "from b"
    assert len(mock.requests(path("a"))) == 1 and len(mock.requests(path("b"))) == 1
    assert sent_messages(mock, "a") == sent_messages(mock, "b")

    mock.script(path("b"), {"status": 503, "json": {"error": {"message": "b is down"}}})
    with pytest.raises(qelvo.APICallError, match="b is down"):
        router.generate_text('"hi"', NO_RETRY)

    off = qelvo.router([a, b], '{"fallback": "none"}')
    mock.reset()
    mock.script(path("a"), FAIL)
    with pytest.raises(qelvo.APICallError, match="down"):
        off.generate_text('"hi"', NO_RETRY)
    assert mock.requests(path("b")) == []


def test_router_weighted_policy_and_streams_without_fallback(mock):
    mock.script(path("b"), FAIL)
    a, b = child(mock, "a"), child(mock, "b")
    weighted = qelvo.router([a, b], '{"router": "weighted", "weights": [1, 2.5]}')
    assert text_of(weighted.generate_text('"pick"', NO_RETRY)) == "pick"  # b failed, a answered
    assert [r["path"] for r in mock.requests()] == [path("b"), path("a")]

    mock.reset()
    mock.script(path("b"), FAIL)
    with pytest.raises(qelvo.APICallError):
        list(weighted.stream_text('"s"', NO_RETRY))
    assert mock.requests(path("a")) == []

    # The same model twice is two children.
    assert text_of(qelvo.router([a, a]).generate_text('"x"')) == "x"


def test_router_arguments_and_configuration_errors(mock):
    a = child(mock, "a")
    with pytest.raises(qelvo.InvalidArgumentError,
                       match=r"^invalid argument: router: models must be non-empty$"):
        qelvo.router([], "{not json")
    for text in ["", " ", "{} x"]:
        with pytest.raises(qelvo.JSONParseError, match="^JSON parse error: router config_json: "):
            qelvo.router([a], text)
    for text in ["null", '{"weights": ["x"]}', '{"router": "rule", "router": "weighted"}']:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: router config_json: "):
            qelvo.router([a], text)
    for bad in ["ab", 5, [a, 1], None]:
        with pytest.raises(TypeError, match="argument 'models'"):
            qelvo.router(bad)
    with pytest.raises(TypeError, match="argument 'config_json'"):
        qelvo.router([a], 1)
    assert qelvo.router((a,), "{}") is not None


slow = mock_fixture(SlowServer, name="slow")


def stalled(slow, directives="hang"):
    """A model whose requests the slow mock never answers (or answers as `directives` say)."""
    return qelvo.openai("sk-test", "m;" + directives, base_url=slow.base_url)


TOTAL = '{"max_retries": 0, "timeout": {"total_ms": 1000}}'


def three_stalled(slow):
    return qelvo.router([stalled(slow) for _ in range(3)])


@pytest.mark.parametrize("shape", ["router", "nested routers", "moa"])
@pytest.mark.parametrize("call", ["generate", "stream"])
def test_a_total_timeout_bounds_the_whole_wrapper_call(slow, shape, call):
    # Each child gets what remains of the caller's total, not the whole total again: without that
    # three stalled children take three totals, nested routers nine, and the aggregator of a
    # mixture starts its total after the references are done.
    if shape == "router":
        model = three_stalled(slow)
    elif shape == "nested routers":
        model = qelvo.router([three_stalled(slow) for _ in range(3)])
    else:
        model = qelvo.moa([stalled(slow, "delay=400") for _ in range(2)], three_stalled(slow))
    started = time.monotonic()
    with pytest.raises(qelvo.APITimeoutError):
        if call == "generate":
            model.generate_text('"hi"', TOTAL)
        else:
            list(model.stream_text('"hi"', TOTAL))
    elapsed = time.monotonic() - started
    assert 0.9 < elapsed < 2.5, elapsed


# ---------------------------------------------------------------- mixture of agents


def test_moa_asks_references_concurrently_and_builds_the_aggregator_prompt(mock):
    for name, text in [("r0", "zero"), ("r1", "one"), ("r2", "two")]:
        mock.script(path(name), {**completion(text, model=f"model-{name}"), "delay_ms": 1000})
    mock.script(path("agg"), completion("final", usage={"prompt_tokens": 5, "completion_tokens": 1}))
    refs = [child(mock, n) for n in ("r0", "r1", "r2")]
    moa = qelvo.moa(refs, child(mock, "agg"))
    started = time.monotonic()
    result = json.loads(moa.generate_text('[{"role": "user", "content": "question"}]'))
    elapsed = time.monotonic() - started
    assert result["text"] == "final"
    assert elapsed < 2.5, elapsed  # one after the other: over 3 s
    messages = sent_messages(mock, "agg")[0]
    assert messages[0] == {"role": "user", "content": "question"}
    extra = messages[1]
    assert extra["role"] == "user"
    content = extra["content"] if isinstance(extra["content"], str) else extra["content"][0]["text"]
    assert content == (BUILTIN_INSTRUCTIONS + "\n\n# Reference model responses\n"
                       "\n## model-r0\nzero\n\n## model-r1\none\n\n## model-r2\ntwo\n")
    assert result["usage"]["input_tokens"]["total"] == 20  # 5 from each of the four calls


def test_moa_reference_failures(mock):
    mock.script(path("r0"), FAIL)
    mock.script(path("r1"), completion("one", model="model-r1"))
    agg = child(mock, "agg")
    refs = [child(mock, "r0"), child(mock, "r1")]
    result = json.loads(qelvo.moa(refs, agg).generate_text('"q"', NO_RETRY))
    warnings = [w for w in result["warnings"] if "Other" in w]
    assert len(warnings) == 1
    assert warnings[0]["Other"]["message"].startswith("moa reference 0 failed: API call error")
    assert "## model-r0" not in json.dumps(sent_messages(mock, "agg"))

    with pytest.raises(qelvo.APICallError):
        qelvo.moa(refs, agg, '{"fail_mode": "fail_fast"}').generate_text('"q"', NO_RETRY)
    mock.script(path("r1"), FAIL)
    with pytest.raises(qelvo.OtherError, match="^moa: all reference models failed$"):
        qelvo.moa(refs, agg).generate_text('"q"', NO_RETRY)
    with pytest.raises(qelvo.JSONParseError, match="^JSON parse error: moa config_json: "):
        qelvo.moa(refs, agg, "")
    for text in ["null", '{"fail_mode": "Fail_Fast"}']:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: moa config_json: "):
            qelvo.moa(refs, agg, text)
    with pytest.raises(TypeError, match="argument 'aggregator'"):
        qelvo.moa(refs, "agg")


def test_moa_stream_begins_with_one_start_carrying_reference_warnings(mock):
    mock.script(path("r0"), FAIL)
    mock.script(path("r1"), completion("one"))
    moa = qelvo.moa([child(mock, "r0"), child(mock, "r1")], child(mock, "agg"),
                    '{"aggregator_instructions": ""}')
    parts = [json.loads(p) for p in moa.stream_text('"q"', NO_RETRY)]
    starts = [p for p in parts if "StreamStart" in p]
    assert parts[0] is starts[0] and len(starts) == 1
    assert starts[0]["StreamStart"]["warnings"][0]["Other"]["message"].startswith(
        "moa reference 0 failed: ")
    assert "Finish" in parts[-1]
    last = sent_messages(mock, "agg")[0][-1]
    content = last["content"] if isinstance(last["content"], str) else last["content"][0]["text"]
    assert content.startswith("\n\n# Reference model responses\n")


# ---------------------------------------------------------------- traced models

RECORD_KEYS = ["provider", "model", "request_id", "session_id", "call_id", "sent_at_unix_ms",
               "ttft_ms", "fingerprint", "usage"]


def test_trace_records_each_call_and_exports_jsonl(mock):
    base = child(mock, "t")
    traced = base.trace()
    with pytest.raises(qelvo.InvalidArgumentError,
                       match=r"^invalid argument: model is not traced; call trace\(\) first$"):
        base.trace_aggregate("not json at all")
    assert base.trace_clear() is None
    assert traced.trace_export_jsonl() == ""
    assert traced.trace_aggregate() == "[]"

    long_prompt = json.dumps("x" * 9000)
    traced.generate_text(long_prompt)
    traced.generate_text(long_prompt)
    text = traced.trace_export_jsonl()
    lines = text.split("\n")
    assert lines[-1] == "" and len(lines) == 3
    first, second = (json.loads(line) for line in lines[:2])
    assert list(first) == RECORD_KEYS + ["response_cache_headers"]
    assert first["provider"] == "openai" and first["model"] == "gpt-4.1"
    assert first["request_id"] == "chatcmpl-mock" and first["ttft_ms"] is None
    assert first["call_id"].startswith("trace-")
    assert first["fingerprint"]["block_size"] == 4096
    assert len(first["fingerprint"]["block_hashes"]) == 3
    assert first["usage"]["input_total"] == 5
    # Identical bodies: every block shared, bounded by the reported total.
    assert second["lcp_token_upper"] == 5
    assert second["fingerprint"] == first["fingerprint"]

    rows = json.loads(traced.trace_aggregate())
    assert len(rows) == 1 and rows[0]["requests"] == 2
    # Only the second call had an earlier request to share a prefix with: 5 of 10 input tokens.
    assert rows[0]["reported_hit_rate"] == 0.0 and rows[0]["client_upper_bound_hit_rate"] == 0.5
    assert traced.trace_aggregate('{"model": "other"}') == "[]"
    assert json.loads(traced.trace_aggregate(None)) == rows
    for bad in ["", "null", "{", '{"provider": 1}']:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: invalid filter: "):
            traced.trace_aggregate(bad)
    # A key the filter does not know would place no condition: refused, by its path, as is a
    # value of the wrong type.
    for bad, text in [('{"modle": "other"}', "unknown option `modle`; did you mean `model`?"),
                      ('{"model": "other", "sesion_id": "s"}', "unknown option `sesion_id`; did you mean `session_id`?"),
                      ('{"since_unix_ms": "1"}', 'invalid type for `since_unix_ms`: string "1", expected an integer')]:
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            traced.trace_aggregate(bad)
        assert str(info.value).startswith("invalid argument: invalid filter: " + text), str(info.value)

    retraced = traced.trace()
    assert retraced.trace_export_jsonl() == ""
    assert traced.trace_clear() is None and traced.trace_export_jsonl() == ""


def test_trace_records_failures_streams_and_redacts_credentials(mock):
    mock.script(path("t"), {**completion("ok"), "headers": [["X-Api-Key", "secret-value"],
                                                           ["cf-cache-status", "HIT"]]})
    audited = child(mock, "t").trace_audited(True)
    audited.generate_text('"hi"')
    mock.script(path("t"), FAIL)
    with pytest.raises(qelvo.APICallError):
        audited.generate_text('"hi"', NO_RETRY)
    mock.reset()
    assert [json.loads(p) for p in audited.stream_text('"hi"')][-1].get("Finish")
    records = [json.loads(line) for line in audited.trace_export_jsonl().splitlines()]
    assert len(records) == 3
    ok, failed, streamed = records
    headers = {k.lower(): v for k, v in ok["response_cache_headers"].items()}
    assert headers["x-api-key"] == "[REDACTED]" and headers["cf-cache-status"] == "HIT"
    assert "secret-value" not in audited.trace_export_jsonl()
    assert ok["verdict"]["violated"] == ["R-4.1"]
    assert failed["error"].startswith("API call error") and failed["request_id"] is None
    assert failed["fingerprint"]["block_size"] == 0
    assert set(failed["usage"].values()) == {None}
    assert isinstance(streamed["ttft_ms"], int) and streamed["request_id"] is None
    rows = json.loads(audited.trace_aggregate())
    assert rows[0]["errors"] == 1 and rows[0]["ttft_p50_ms"] == streamed["ttft_ms"]
    assert sum(rows[0]["verdict_counts"].values()) == 3


def test_a_traced_stream_the_caller_drops_is_recorded_as_dropped(mock):
    chunk = lambda delta, finish=None: {
        "id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-4.1",
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    traced = child(mock, "t").trace()
    # Let go of before the stream opens, once it has, and while its body is being read.
    for drop_after in (None, "StreamStart", "TextDelta"):
        mock.script(path("t"), {"sse": [chunk({"content": "a"}), chunk({"content": "b"}),
                                        chunk({}, "stop")], "event_delay_ms": 300})
        before = len(traced.trace_export_jsonl().splitlines())
        it = traced.stream_text('"hi"', NO_RETRY)
        while drop_after is not None and drop_after not in json.loads(next(it)):
            pass
        del it
        deadline = time.monotonic() + 10
        while len(lines := traced.trace_export_jsonl().splitlines()) == before:
            assert time.monotonic() < deadline
            time.sleep(0.02)
        assert json.loads(lines[-1])["error"] == "stream dropped before completion", drop_after


def test_trace_session_chain(mock):
    traced = child(mock, "t").trace()
    with pytest.raises(qelvo.OtherError, match="^unknown session$"):
        traced.trace_session_chain("s1")
    for prompt in ["a", "b"]:
        traced.generate_text(json.dumps(prompt), '{"session_id": "s1"}')
    view = json.loads(traced.trace_session_chain("s1"))
    assert list(view) == ["session_id", "record_ids", "prefix_stability", "breaks"]
    assert view["session_id"] == "s1" and len(view["record_ids"]) == 2
    assert view["breaks"][0]["prev_record_id"] == view["record_ids"][0]
    assert view["breaks"][0]["kind"] == "Unknown" and view["breaks"][0]["lcp_bytes"] == 0
    with pytest.raises(TypeError, match="argument 'session_id'"):
        traced.trace_session_chain(1)
    with pytest.raises(qelvo.InvalidArgumentError):
        child(mock, "t").trace_session_chain("s1")


@pytest.mark.parametrize("strict", [None, 1, "yes"])
def test_trace_audited_wants_a_bool(mock, strict):
    with pytest.raises(TypeError, match="argument 'strict'"):
        child(mock, "t").trace_audited(strict)


def test_wrappers_from_many_threads(mock):
    answer = '{"a": 1}'
    mock.script(path("slow"), {**completion(answer), "delay_ms": 50})
    mock.script(path("p"), completion(answer))
    plain = child(mock, "p")
    models = {
        "router": qelvo.router([child(mock, "slow"), plain]),
        "moa": qelvo.moa([plain, child(mock, "slow")], plain),
        "trace": plain.trace(),
        "audited": qelvo.router([plain]).trace_audited(),
    }
    errors = []

    def work(model):
        try:
            for _ in range(3):
                json.loads(model.generate_text('"t"'))
                assert [json.loads(p) for p in model.stream_text('"t"')][-1].get("Finish")
                assert json.loads(model.generate_object('"t"'))["object"] == {"a": 1}
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=work, args=(m,)) for m in models.values() for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert errors == []
    for name in ("trace", "audited"):
        lines = models[name].trace_export_jsonl().splitlines()
        assert len(lines) == 3 * 3 * 3, name
    assert json.loads(models["audited"].trace_aggregate())[0]["provider"] == "router"
