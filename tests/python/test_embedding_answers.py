"""One vector per input: every embedding model (OpenAI, Cohere, Gemini) against its mock, with
replies that hold fewer vectors than inputs, more, an index twice or out of range, and right
answers in another order. A caller zips its inputs with the result's vectors, so an answer that
cannot be paired one to one is InvalidResponseDataError naming the counts, never a success; and
a vector is a list of numbers or no vector at all: one that holds a string, a list, null, a
boolean or an object is InvalidResponseDataError naming the input it answers, where skipping the
element would shift every later dimension."""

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


# ---------------------------------------------------------------- the vectors' elements

BAD_VECTORS = {
    "strings": ["0.1", "0.2"],
    "nested": [[0.1, 0.2]],
    "mixed": [0.1, "0.2", 0.3],
    "null": [0.1, None],
    "bool": [True, 0.5],
    "object": [0.1, {"value": 0.2}],
}


def with_vector(provider, vector):
    """A reply whose vector for input 1 (of two; of one for Gemini's embedContent) is `vector`,
    and the input it answers. OpenAI's answers come in reverse order: the refusal must name the
    input by its index, not by the element's place."""
    if provider == "openai":
        return ["a", "b"], {"object": "list", "data": [
            {"object": "embedding", "index": 1, "embedding": vector},
            {"object": "embedding", "index": 0, "embedding": [0.5]}]}, 1
    if provider == "cohere":
        return ["a", "b"], {"id": "e", "embeddings": {"float": [[0.5], vector]},
                            "texts": [], "response_type": "embeddings_by_type"}, 1
    if provider == "gemini single":
        return ["a"], {"embedding": {"values": vector}}, 0
    return ["a", "b"], {"embeddings": [{"values": [0.5]}, {"values": vector}]}, 1


# The table's rows: the mock each is called on, and how its refusal names the vector.
VECTOR_PROVIDERS = {"openai": ("openai", "openai returned a vector"),
                    "cohere": ("cohere", "cohere returned a float vector"),
                    "gemini single": ("google", "google.generative-ai returned a vector"),
                    "gemini batch": ("google", "google.generative-ai returned a vector")}
VECTOR_CASES = [(p, form) for p in VECTOR_PROVIDERS for form in BAD_VECTORS]


@pytest.mark.parametrize("provider, form", VECTOR_CASES,
                         ids=[f"{p}-{f}" for p, f in VECTOR_CASES])
def test_a_vector_that_is_not_a_list_of_numbers_is_refused_naming_its_input(request, provider,
                                                                            form):
    mock, returned = VECTOR_PROVIDERS[provider]
    inputs, reply, answered = with_vector(provider, BAD_VECTORS[form])
    with pytest.raises(qelvo.InvalidResponseDataError) as caught:
        call(mock, request, inputs, reply)
    assert str(caught.value) == (
        f"invalid response data: {returned} that is not a list of numbers for input {answered}")


@pytest.mark.parametrize("provider", list(VECTOR_PROVIDERS))
def test_whole_numbers_and_fractions_are_the_vector_as_sent(request, provider):
    # A whole number is a number: an element written 1 or -2 keeps its dimension.
    vector = [1, -2, 0, 0.25, 3e-3]
    inputs, reply, answered = with_vector(provider, vector)
    if provider == "openai":
        CreateEmbeddingResponse.model_validate(dict(reply, model="m",
                                                    usage={"prompt_tokens": 1, "total_tokens": 1}))
    elif provider == "cohere":
        EmbedByTypeResponse.model_validate(reply)
    else:
        genai_models._EmbedContentResponse_from_mldev(reply, None, None)
    result = call(VECTOR_PROVIDERS[provider][0], request, inputs, reply)
    assert result["embeddings"][answered] == pytest.approx(vector, rel=1e-6)
