"""One vector per input: every embedding model (OpenAI, Cohere, Gemini) against its mock, with
replies that hold fewer vectors than inputs, more, an index twice or out of range, and right
answers in another order. A caller zips its inputs with the result's vectors, so an answer that
cannot be paired one to one is InvalidResponseDataError naming the counts, never a success."""

import json
import pathlib
import sys

import pytest
from cohere import EmbedByTypeResponse
from google.genai import models as genai_models
from google.genai import types
from openai.types import CreateEmbeddingResponse

import qelvo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from cohere_mock import CohereMock  # noqa: E402
from google_mock import GoogleMock  # noqa: E402
from openai_media_mock import OpenAIMediaMock  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402

openai_mock = mock_fixture(OpenAIMediaMock, name="openai_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")

GEMINI = "/v1beta/models/gemini-embedding-001"


def row(n):
    return [float(n), 0.5]


# ---------------------------------------------------------------- the providers

def openai_data(*indices, sdk=True):
    """A list reply of one embedding per index (None: the element has no index member)."""
    data = []
    for i in indices:
        element = {"object": "embedding", "embedding": row(i if i is not None else 9)}
        if i is not None:
            element["index"] = i
        data.append(element)
    reply = {"object": "list", "data": data, "model": "text-embedding-3-small",
             "usage": {"prompt_tokens": 3, "total_tokens": 3}}
    if sdk:
        CreateEmbeddingResponse.model_validate(reply)
    return reply


def cohere_rows(count, **other_types):
    reply = {"id": "embed-1", "embeddings": {"float": [row(i) for i in range(count)],
                                             **other_types},
             "texts": [], "meta": {"billed_units": {"input_tokens": 3}},
             "response_type": "embeddings_by_type"}
    EmbedByTypeResponse.model_validate(reply)
    return reply


def gemini_batch(count):
    reply = {"embeddings": [{"values": row(i)} for i in range(count)]}
    genai_models._EmbedContentResponse_from_mldev(reply, None, None)
    return reply


def call(provider, request, inputs, reply):
    """Scripts the provider's mock with `reply` and embeds `inputs` through the module."""
    mock = request.getfixturevalue(f"{provider}_mock")
    mock.reset()
    if provider == "openai":
        mock.script("/v1/embeddings", {"json": reply})
        model = qelvo.openai_embedding("k", "text-embedding-3-small", mock.base_url)
    elif provider == "cohere":
        mock.script("/v2/embed", {"json": reply})
        model = qelvo.cohere_embedding("k", "embed-v4.0", mock.base_url)
    else:
        method = "embedContent" if len(inputs) == 1 else "batchEmbedContents"
        mock.script(f"{GEMINI}:{method}", {"json": reply})
        model = qelvo.google_embedding("k", "gemini-embedding-001", mock.url + "/v1beta")
    out = model.embed(json.dumps(inputs))
    assert len(mock.requests()) == 1
    return json.loads(out)


THREE = ["a", "b", "c"]

# (provider, inputs, reply, the vectors' first numbers in input order, or the error's text)
CASES = {
    # OpenAI reads each element's index: the vectors come back in the order of the inputs.
    "openai in order": ("openai", THREE, openai_data(0, 1, 2), [0, 1, 2]),
    "openai shuffled": ("openai", THREE, openai_data(2, 0, 1), [0, 1, 2]),
    "openai no inputs": ("openai", [], openai_data(), []),
    # A compatible endpoint that numbers none of its vectors answers in the inputs' order.
    "openai no indices": ("openai", ["a", "b"], openai_data(None, None, sdk=False), [9, 9]),
    "openai fewer": ("openai", THREE, openai_data(0, 1),
                     "openai returned 2 embeddings for 3 inputs"),
    "openai more": ("openai", THREE, openai_data(0, 1, 2, 3),
                    "openai returned 4 embeddings for 3 inputs"),
    "openai none": ("openai", ["a"], {"object": "list", "data": []},
                    "openai returned 0 embeddings for 1 input"),
    "openai index twice": ("openai", THREE, openai_data(0, 1, 1),
                           "openai returned 3 embeddings for 3 inputs, index 1 twice"),
    "openai index out of range": ("openai", THREE, openai_data(0, 3, 1),
                                  "openai returned 3 embeddings for 3 inputs, index 3 out of range"),
    "openai negative index": ("openai", THREE, openai_data(0, -1, 1),
                              "openai returned 3 embeddings for 3 inputs, index -1 out of range"),
    "openai missing index": ("openai", THREE, openai_data(0, None, 1, sdk=False),
                             "openai returned 3 embeddings for 3 inputs, no index on embedding 1"),
    "openai index not an integer": (
        "openai", ["a", "b"],
        {"object": "list", "data": [{"index": 0, "embedding": [1]}, {"index": "1", "embedding": [2]}]},
        'openai returned 2 embeddings for 2 inputs, index "1" not an integer'),
    "openai element without a vector": (
        "openai", ["a", "b"],
        {"object": "list", "data": [{"index": 0, "embedding": [1]}, {"index": 1}]},
        "openai returned 1 embedding for 2 inputs"),
    # Cohere answers by embedding type; every type the request asks for is checked.
    "cohere right": ("cohere", THREE, cohere_rows(3), [0, 1, 2]),
    "cohere fewer": ("cohere", THREE, cohere_rows(2),
                     "cohere returned 2 float embeddings for 3 inputs"),
    "cohere more": ("cohere", THREE, cohere_rows(4),
                    "cohere returned 4 float embeddings for 3 inputs"),
    # The shape of a request that names no embedding types: no "float" rows.
    "cohere no float rows": ("cohere", ["a"], {"embeddings": [[1, 2]], "meta": {}},
                             "cohere returned 0 float embeddings for 1 input"),
    "cohere row not a vector": (
        "cohere", ["a", "b"], {"embeddings": {"float": ["x", [1]]}},
        "cohere returned 2 float embeddings for 2 inputs, no vector in embedding 0"),
    # A type the request did not ask for is not read, whatever it holds.
    "cohere other type ignored": ("cohere", ["a", "b"], cohere_rows(2, int8=[[1, 2]]), [0, 1]),
    # Gemini: embedContent for one text, batchEmbedContents with one answer per sub-request.
    "gemini single": ("google", ["a"], {"embedding": {"values": [4, 0.5]}}, [4]),
    "gemini single without a vector": ("google", ["a"], {},
                                       "google.generative-ai returned 0 embeddings for 1 input"),
    "gemini batch right": ("google", THREE, gemini_batch(3), [0, 1, 2]),
    "gemini batch no inputs": ("google", [], {}, []),
    "gemini batch fewer": ("google", THREE, gemini_batch(2),
                           "google.generative-ai returned 2 embeddings for 3 inputs"),
    "gemini batch more": ("google", THREE, gemini_batch(4),
                          "google.generative-ai returned 4 embeddings for 3 inputs"),
    "gemini batch element without values": (
        "google", ["a", "b"], {"embeddings": [{}, {"values": [1]}]},
        "google.generative-ai returned 2 embeddings for 2 inputs, no vector in embedding 0"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_one_vector_per_input(request, case):
    provider, inputs, reply, expected = CASES[case]
    if isinstance(expected, str):
        with pytest.raises(qelvo.InvalidResponseDataError) as caught:
            call(provider, request, inputs, reply)
        assert str(caught.value) == "invalid response data: " + expected
    else:
        result = call(provider, request, inputs, reply)
        assert [v[0] for v in result["embeddings"]] == expected
        assert result["response"]["body"] == reply
