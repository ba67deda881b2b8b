"""cohere_embedding() and cohere_reranking() end to end against mocks/cohere_mock.py: the exact
requests, the result JSON, error replies, and the official cohere client driven against the same
mock (its request bodies as the reference for field names, its response types accepting every
reply the mock sends)."""

import json
import pathlib
import sys

import cohere
import pytest
from cohere import EmbedByTypeResponse, V2RerankResponse

import qelvo
from recorded import header_values as header, body_of

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from cohere_mock import CohereMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402


mock = mock_fixture(CohereMock)


server = fresh_fixture("server", autouse=False)


def sdk_client(server):
    return cohere.ClientV2(api_key="co-key", base_url=server.url)


# ---------------------------------------------------------------- embeddings

def test_embed_request_and_result(server):
    model = qelvo.cohere_embedding("co-key", "embed-v4.0", server.base_url + "/")
    out = model.embed('["hello world","hi"]')
    request = server.requests("/v2/embed")[0]
    assert request["body"] == ('{"model":"embed-v4.0","embedding_types":["float"],'
                               '"texts":["hello world","hi"],"input_type":"search_query"}')
    assert header(request, "Authorization") == ["Bearer co-key"]
    assert header(request, "Content-Type") == ["application/json"]
    result = json.loads(out)
    assert list(result) == ["embeddings", "usage", "provider_metadata", "response", "warnings"]
    assert result["embeddings"] == [[11.0, 0.5, -1.25], [2.0, 0.5, -1.25]]
    assert result["usage"] == {"tokens": 3}
    assert result["provider_metadata"] is None and result["warnings"] == []
    assert result["response"]["body"]["id"] == "embed-1"
    EmbedByTypeResponse.model_validate(result["response"]["body"])


def test_embed_options_match_the_official_client(server):
    opts = {"values": [], "headers": {"X-Client-Name": "t"}, "provider_options": {"cohere": {
        "inputType": "search_document", "truncate": "END", "outputDimension": 512}}}
    qelvo.cohere_embedding("co-key", "embed-v4.0", server.base_url).embed(
        '["a","b"]', json.dumps(opts))
    reply = sdk_client(server).embed(model="embed-v4.0", texts=["a", "b"],
                                     input_type="search_document", embedding_types=["float"],
                                     truncate="END", output_dimension=512)
    assert reply.embeddings.float_ == [[1.0, 0.5, -1.25], [1.0, 0.5, -1.25]]
    ours, theirs = server.requests("/v2/embed")
    assert body_of(ours) == body_of(theirs)
    assert list(body_of(ours)) == ["model", "embedding_types", "texts", "input_type", "truncate",
                                   "output_dimension"]
    assert header(ours, "X-Client-Name") == ["t"]


@pytest.mark.parametrize("reply,expected", [
    # A reply without the usage is no error (rows that do not pair with the texts are one:
    # test_embedding_answers.py).
    ({"embeddings": {"float": [[1, 2]]}, "meta": {}},
     {"embeddings": [[1.0, 2.0]], "usage": {"tokens": 0}}),
    ({"id": "e", "embeddings": {"float": [[0.1, 1]]}, "texts": ["a"], "response_type":
      "embeddings_by_type", "meta": {"billed_units": {"input_tokens": 4}}},
     {"embeddings": [[0.1, 1.0]], "usage": {"tokens": 4}}),
])
def test_embed_sparse_replies(server, reply, expected):
    server.script("/v2/embed", {"json": reply})
    result = json.loads(qelvo.cohere_embedding("k", "m", server.base_url).embed('["a"]'))
    assert {k: result[k] for k in expected} == expected
    assert result["response"]["body"] == reply


# ---------------------------------------------------------------- reranking

def test_rerank_request_and_result(server):
    model = qelvo.cohere_reranking("co-key", "rerank-v3.5", server.base_url)
    out = model.rerank("q", '{"Text":{"values":["a","bbb","cc"]}}')
    request = server.requests("/v2/rerank")[0]
    assert request["body"] == ('{"model":"rerank-v3.5","query":"q","documents":["a","bbb","cc"],'
                               '"top_n":null}')
    assert header(request, "Authorization") == ["Bearer co-key"]
    result = json.loads(out)
    assert result == {
        "ranking": [{"index": 1, "relevance_score": 1.0}, {"index": 2, "relevance_score": 0.9},
                    {"index": 0, "relevance_score": 0.8}],
        "provider_metadata": None,
        "warnings": [],
        "response": {"id": "rerank-1", "timestamp": None, "model_id": None,
                     "headers": result["response"]["headers"],
                     "body": result["response"]["body"]},
    }
    V2RerankResponse.model_validate(result["response"]["body"])


def test_rerank_options_match_the_official_client(server):
    opts = {"documents": {"Text": {"values": ["ignored"]}}, "query": "ignored", "top_n": 2,
            "headers": {"X-Call": "1"},
            "provider_options": {"cohere": {"maxTokensPerDoc": 512, "priority": 1}}}
    qelvo.cohere_reranking("co-key", "rerank-v3.5", server.base_url).rerank(
        "q", '{"Text":{"values":["a","bb","ccc"]}}', json.dumps(opts))
    reply = sdk_client(server).rerank(model="rerank-v3.5", query="q", documents=["a", "bb", "ccc"],
                                      top_n=2, max_tokens_per_doc=512, priority=1)
    assert [r.index for r in reply.results] == [2, 1]
    ours, theirs = server.requests("/v2/rerank")
    assert body_of(ours) == body_of(theirs)
    # The call's headers go out with it.
    assert header(ours, "X-Call") == ["1"]


def test_rerank_object_documents_are_sent_as_json_text(server):
    out = qelvo.cohere_reranking("k", "m", server.base_url).rerank(
        "q", '{"Object":{"values":[{"n": 1, "s": "x"},"str",7]}}')
    assert body_of(server.requests("/v2/rerank")[0])["documents"] == [
        '{"n":1,"s":"x"}', '"str"', "7"]
    assert json.loads(out)["warnings"] == [{"Compatibility": {
        "feature": "object documents", "details": "Object documents are converted to strings."}}]


@pytest.mark.parametrize("reply,error,text", [
    ({"json": {}}, qelvo.InvalidResponseDataError, "missing field `results`"),
    ({"json": {"results": [{"index": -1, "relevance_score": 0.5}]}},
     qelvo.InvalidResponseDataError, None),
    ({"body": "<html>"}, qelvo.JSONParseError, None),
    ({"status": 400, "json": {"error": {"message": "bad query", "type": "invalid_request"}}},
     qelvo.APICallError, "bad query"),
])
def test_rerank_error_replies(server, reply, error, text):
    server.script("/v2/rerank", reply)
    with pytest.raises(error) as caught:
        qelvo.cohere_reranking("k", "m", server.base_url).rerank("q", '{"Text":{"values":["a"]}}')
    if text:
        assert text in str(caught.value)
    if error is qelvo.APICallError:
        assert caught.value.status == 400 and caught.value.provider_code == "invalid_request"


def test_embed_error_reply_and_call_credential(server):
    server.script("/v2/embed", {"status": 401, "json": {"error": {"message": "bad key",
                                                                  "type": "unauthorized"}}})
    with pytest.raises(qelvo.APICallError) as caught:
        qelvo.cohere_embedding("k", "m", server.base_url).embed(
            '["a"]', '{"values":[],"headers":{"authorization":"Bearer call"}}')
    assert caught.value.status == 401 and caught.value.provider_code == "unauthorized"
    assert "bad key" in str(caught.value)
    # The call's credential replaces the configured one, whatever its spelling.
    (request,) = server.requests("/v2/embed")
    assert header(request, "Authorization") == ["Bearer call"]


def test_argument_errors(server):
    model = qelvo.cohere_embedding("k", "m", server.base_url)
    with pytest.raises(qelvo.InvalidArgumentError, match="invalid values_json: "):
        model.embed("[1,2]")
    with pytest.raises(qelvo.InvalidArgumentError, match="invalid docs_json: "):
        qelvo.cohere_reranking("k", "m", server.base_url).rerank("q", '["a"]')
    assert server.requests() == []
