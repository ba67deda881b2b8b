"""tavily_search() end to end against mocks/tavily_mock.py: the exact request (URL, headers, body
for every option), the result JSON, error replies, and the field names checked against the official
tavily-python client, which is driven against the same mock with the same options."""

import json
import pathlib
import sys

import pytest
from tavily import TavilyClient

import qelvo
from recorded import header_values as header

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from tavily_mock import TavilyMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402


mock = mock_fixture(TavilyMock)


server = fresh_fixture("server", autouse=False)


# Our options, the same search as keyword arguments of the official client, and the body we send.
OPTION_CASES = [
    ({"query": "q"}, {}, {"query": "q", "include_answer": False}),
    ({"query": "q", "max_results": 5, "exclude_domains": ["b.com"]},
     {"max_results": 5, "exclude_domains": ["b.com"]},
     {"query": "q", "include_answer": False, "max_results": 5, "exclude_domains": ["b.com"]}),
    # The time range, and the search depth of the provider options, in the service's form.
    ({"query": "q", "max_results": 2, "include_domains": ["a.com"], "exclude_domains": [],
      "include_raw_content": True, "time_range": "week",
      "provider_options": {"tavily": {"search_depth": "advanced"}}},
     {"max_results": 2, "include_domains": ["a.com"], "exclude_domains": [],
      "include_raw_content": True, "time_range": "week", "search_depth": "advanced"},
     {"query": "q", "include_answer": False, "max_results": 2, "include_domains": ["a.com"],
      "exclude_domains": [], "include_raw_content": True, "time_range": "week",
      "search_depth": "advanced"}),
    ({"query": "q", "include_raw_content": False}, {"include_raw_content": False},
     {"query": "q", "include_answer": False, "include_raw_content": False}),
]


@pytest.mark.parametrize("opts,client_kwargs,expected", OPTION_CASES)
def test_request_matches_the_official_client(server, opts, client_kwargs, expected):
    qelvo.tavily_search("tvly-key", server.url + "/").search("ignored", json.dumps(opts))
    TavilyClient("tvly-key", api_base_url=server.url).search(
        opts["query"], include_answer=False, **client_kwargs)
    ours, theirs = server.requests("/search")
    assert ours["method"] == "POST" and ours["path"] == "/search"
    assert ours["body"] == json.dumps(expected, separators=(",", ":"))
    assert header(ours, "Authorization") == ["Bearer tvly-key"]
    assert header(ours, "Content-Type") == ["application/json"]
    # Every key we send is the client's own parameter, with the same value.
    client_body = json.loads(theirs["body"])
    for key, value in expected.items():
        assert client_body[key] == value, key


def test_result_json(server):
    out = qelvo.tavily_search("k", server.url).search(
        "cats", '{"query":"dogs","max_results":2,"include_raw_content":true}')
    result = json.loads(out)
    assert json.loads(server.requests("/search")[0]["body"])["query"] == "dogs"
    assert result["results"] == [
        {"title": "dogs 0", "url": "https://example.com/0", "content": "about dogs",
         "raw_content": "raw dogs 0", "score": 0.9, "provider_metadata": None},
        {"title": "dogs 1", "url": "https://example.com/1", "content": "about dogs",
         "raw_content": "raw dogs 1", "score": 0.8, "provider_metadata": None},
    ]
    assert result["answer"] is None and result["provider_metadata"] is None
    assert result["warnings"] == []
    assert result["response"]["body"]["response_time"] == 0.12
    assert result["response"]["headers"]["content-type"].startswith("application/json")
    assert list(result) == ["results", "answer", "provider_metadata", "warnings", "response"]


def test_sparse_replies(server):
    server.script("/search", {"json": {}})
    result = json.loads(qelvo.tavily_search("k", server.url).search("q"))
    assert result["results"] == [] and result["answer"] is None and result["warnings"] == []
    assert result["response"]["body"] == {}

    server.script("/search", {"json": {"answer": "A", "results": [{"url": "u", "score": 1}]}})
    result = json.loads(qelvo.tavily_search("k", server.url).search("q", "null"))
    assert result["answer"] == "A"
    assert result["results"] == [{"title": None, "url": "u", "content": None, "raw_content": None,
                                  "score": 1.0, "provider_metadata": None}]


def test_call_headers_follow_the_key(server):
    qelvo.tavily_search("k", server.url).search(
        "q", '{"query":"q","headers":{"X-Trace":"t1","Authorization":"Bearer other"}}')
    request = server.requests("/search")[0]
    assert header(request, "X-Trace") == ["t1"]
    # The transport sends one credential line: the call's, which came later.
    assert header(request, "Authorization") == ["Bearer other"]


@pytest.mark.parametrize("reply,error,text", [
    ({"status": 401, "json": {"detail": {"error": "Unauthorized: bad key"}}}, qelvo.APICallError,
     "Unauthorized: bad key"),
    ({"status": 400, "body": "plain failure"}, qelvo.APICallError, "plain failure"),
    ({"body": "not json"}, qelvo.JSONParseError, None),
    ({"json": {"results": None}}, qelvo.InvalidResponseDataError, None),
    ({"json": {"results": [{"score": "high"}]}}, qelvo.InvalidResponseDataError, None),
])
def test_error_replies(server, reply, error, text):
    server.script("/search", reply)
    with pytest.raises(error) as caught:
        qelvo.tavily_search("k", server.url).search("q")
    if text is not None:
        assert text in str(caught.value)
        assert caught.value.status == reply["status"]
        assert caught.value.provider_code is None


def test_argument_errors(server):
    model = qelvo.tavily_search("k", server.url)
    with pytest.raises(qelvo.InvalidArgumentError, match="invalid opts: "):
        model.search("q", '{"max_results":3}')
    with pytest.raises(TypeError):
        qelvo.tavily_search("k", "model-id", server.url)
    assert server.requests() == []
    # A key the service refuses shows only on the first call.
    with pytest.raises(qelvo.APICallError):
        qelvo.tavily_search("", server.url).search("q")
