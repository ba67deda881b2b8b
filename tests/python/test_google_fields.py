"""What google() and vertex() and the Google media models make of every field a caller gives:
sent in the form the google-genai SDK's types take, warned by name, or refused before anything is
sent. Against mocks/google_mock.py; the bodies are checked with the SDK's types and, for the media
calls, against what the SDK's own converters build from the same settings."""

import json
import pathlib
import sys

from typing import Literal, Optional

import pydantic
import pytest
from google.genai import models as genai_models
from google.genai import types

import qelvo
from recorded import body_of, header_values as header
from test_google import check_gemini_api_schemas, sdk_check_request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from google_mock import GoogleMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402

VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"
BASE = "/v1beta"

mock = mock_fixture(GoogleMock)
server = fresh_fixture("server")


def gemini(server, model_id="gemini-2.5-flash"):
    return qelvo.google("key-1", model_id, server.url + "/v1beta/")


def vertex(server, model_id="gemini-2.5-flash"):
    return qelvo.vertex("tok-1", "proj", "us-central1", model_id, server.url + VERTEX_BASE)


MODELS = pytest.mark.parametrize("make, provider", [(gemini, "Gemini"), (vertex, "Vertex AI")],
                                 ids=["gemini", "vertex"])


def warned(result):
    return {w["Unsupported"]["feature"]: w["Unsupported"]["details"]
            for w in result["warnings"] if "Unsupported" in w}


def sent_body(server):
    (request,) = server.requests()
    body = json.loads(request["body"])
    sdk_check_request(body)
    if not request["path"].startswith(VERTEX_BASE):
        check_gemini_api_schemas(body)
    return body


# ---------------------------------------------------------------- schemas

# Every keyword of Gemini's Schema, in a tool's schema and the response schema alike; an enum
# without a type; and keywords it has not, each once in each schema.
SCHEMA = {
    "type": "object", "title": "Order", "required": ["qty"], "minProperties": 1,
    "maxProperties": 4, "propertyOrdering": ["qty", "code", "tags", "size"],
    "properties": {
        "qty": {"type": "integer", "minimum": 1, "maximum": 9, "default": 1,
                "exclusiveMinimum": 0},
        "code": {"type": "string", "minLength": 2, "maxLength": 8, "pattern": "^[A-Z]+$",
                 "example": "AB", "format": "date-time", "nullable": True},
        "tags": {"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 3,
                 "uniqueItems": True},
        "size": {"enum": ["s", "m"]},
        "kind": {"const": "box"},
    },
    "additionalProperties": False,
}
VERTEX_FORM = {
    "required": ["qty"], "type": "object", "title": "Order", "minProperties": 1,
    "maxProperties": 4, "propertyOrdering": ["qty", "code", "tags", "size"],
    "additionalProperties": False,
    "properties": {
        "qty": {"type": "integer", "title": None, "minimum": 1, "maximum": 9, "default": 1},
        "code": {"type": "string", "minLength": 2, "maxLength": 8, "pattern": "^[A-Z]+$",
                 "example": "AB", "format": "date-time", "nullable": True},
        "tags": {"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 3},
        "size": {"type": "string", "enum": ["s", "m"]},
        "kind": {"type": "string", "enum": ["box"]},
    },
}
del VERTEX_FORM["properties"]["qty"]["title"]
# The Gemini API's form has no additionalProperties: an object admits only what it lists.
GEMINI_FORM = {key: value for key, value in VERTEX_FORM.items() if key != "additionalProperties"}


def schema_options(schema, **format_fields):
    return json.dumps({
        "response_format": {"Json": {"schema": schema, "name": format_fields.get("name"),
                                     "description": format_fields.get("description")}},
        "tools": [{"type": "function", "name": "order", "input_schema": schema}]})


@MODELS
def test_schemas_keep_the_keywords_their_schema_takes_and_warn_each_dropped_one_once(
        server, make, provider):
    result = json.loads(make(server).generate_text('"x"', schema_options(SCHEMA)))
    body = sent_body(server)
    response_schema = body["generationConfig"]["responseSchema"]
    parameters = body["tools"][0]["functionDeclarations"][0]["parameters"]
    assert response_schema == parameters == (GEMINI_FORM if provider == "Gemini" else VERTEX_FORM)
    types.Schema.model_validate(response_schema)
    notes = warned(result)
    assert set(notes) == {"exclusiveMinimum", "uniqueItems"}
    assert notes["exclusiveMinimum"] == (
        f"{provider} schemas have no `exclusiveMinimum` keyword: it is left out of "
        "response_format.schema.properties.qty.exclusiveMinimum and 1 other place")
    assert "tools[0].input_schema" not in notes["exclusiveMinimum"]
    assert "response_format.schema.properties.tags.uniqueItems" in notes["uniqueItems"]


@MODELS
def test_additional_properties_as_each_api_takes_them(server, make, provider):
    schema = {"type": "object", "properties": {"a": {"type": "string"}},
              "additionalProperties": {"type": "integer"}}
    make(server).generate_text('"x"', schema_options(schema))
    body = sent_body(server)
    config = body["generationConfig"]
    declaration = body["tools"][0]["functionDeclarations"][0]
    if provider == "Gemini":
        # The Gemini API's schema form has no additionalProperties: one that allows more
        # properties makes the schema go as JSON Schema.
        assert config["responseJsonSchema"] == schema and "responseSchema" not in config
        assert declaration["parametersJsonSchema"] == schema
    else:
        assert config["responseSchema"] == declaration["parameters"] == {
            "type": "object", "properties": {"a": {"type": "string"}},
            "additionalProperties": {"type": "integer"}}
        types.Schema.model_validate(config["responseSchema"])


class Address(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(extra="forbid")
    street: str
    zip: Optional[str] = None


class Person(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(extra="forbid")
    name: str
    home: Address
    past: list[Address]
    work: Optional[Address] = None
    kind: Literal["friend", "colleague"]


class NoArguments(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(extra="forbid")


def closed_objects(schema):
    """How many object schemas say `additionalProperties: false`, at every depth."""
    if isinstance(schema, list):
        return sum(closed_objects(s) for s in schema)
    if not isinstance(schema, dict):
        return 0
    return (schema.get("additionalProperties") is False) + sum(
        closed_objects(v) for k, v in schema.items() if k != "additionalProperties")


# What pydantic makes of models that forbid extra fields: `false` on every object, nested in
# properties, array items, a nullable reference and the definitions those name; and a model
# without fields, as the parameters of a tool that takes none and as a response schema.
@MODELS
def test_models_that_forbid_extra_fields_go_in_the_form_each_api_takes(server, make, provider):
    person, empty = Person.model_json_schema(), NoArguments.model_json_schema()
    opts = json.loads(schema_options(person))
    opts["tools"].append({"type": "function", "name": "ping", "input_schema": empty})
    model = make(server)
    result = json.loads(model.generate_text('"x"', json.dumps(opts)))
    body = sent_body(server)  # checked against the Gemini API's rule there
    assert warned(result) == {}
    config = body["generationConfig"]
    order, ping = body["tools"][0]["functionDeclarations"]
    assert "responseJsonSchema" not in config and "parametersJsonSchema" not in order
    for schema in (config["responseSchema"], order["parameters"]):
        types.Schema.model_validate(schema)
        assert set(schema["properties"]) == {"name", "home", "past", "work", "kind"}
        assert schema["properties"]["work"]["nullable"] is True
        # Vertex AI keeps `false` on each of the four objects (the root, home, past's items, work).
        assert closed_objects(schema) == (0 if provider == "Gemini" else 4)
    if provider == "Gemini":
        assert ping.get("parameters") is None and "parametersJsonSchema" not in ping
    else:
        assert ping["parameters"] == {"type": "object", "properties": {},
                                      "additionalProperties": False, "title": "NoArguments"}
    # As a response schema, an object closed to every property says what no schema would.
    server.reset()
    model.generate_text('"x"', schema_options(empty))
    config = sent_body(server)["generationConfig"]
    if provider == "Gemini":
        assert config["responseJsonSchema"] == empty and "responseSchema" not in config
    else:
        assert config["responseSchema"]["additionalProperties"] is False


@MODELS
def test_the_format_name_and_description_go_into_the_schema_root(server, make, provider):
    plain = {"type": "object", "properties": {"a": {"type": "string"}}}
    model = make(server)
    result = json.loads(model.generate_text('"x"', schema_options(plain, name="pick",
                                                                  description="one pick")))
    schema = sent_body(server)["generationConfig"]["responseSchema"]
    assert (schema["title"], schema["description"]) == ("pick", "one pick")
    assert warned(result) == {}
    server.reset()
    own = {**plain, "description": "the schema's own"}
    result = json.loads(model.generate_text('"x"', schema_options(own, description="one pick")))
    assert sent_body(server)["generationConfig"]["responseSchema"]["description"] == \
        "the schema's own"
    assert warned(result)["responseFormat.description"].startswith(
        f"{provider} takes a response format's description only as its schema's `description`")


@MODELS
def test_schemas_that_inline_too_much_together_are_refused_before_sending(server, make, provider):
    levels = 12  # each schema inlines some 700 KB: under the bound alone
    defs = {f"L{i}": {"type": "object", "properties": {
        "a": {"$ref": f"#/$defs/L{i + 1}"}, "b": {"$ref": f"#/$defs/L{i + 1}"}}}
        for i in range(levels)}
    defs[f"L{levels}"] = {"type": "string", "description": "leaf"}
    schema = {"$ref": "#/$defs/L0", "$defs": defs}
    opts = json.dumps({"response_format": {"Json": {"schema": schema, "name": None,
                                                     "description": None}},
                       "tools": [{"type": "function", "name": "f", "input_schema": schema}]})
    model = make(server)
    for call in (model.generate_text, lambda *a: list(model.stream_text(*a))):
        with pytest.raises(qelvo.InvalidArgumentError) as caught:
            call('"x"', opts)
        assert ("the schemas of this request expand past 1048576 bytes once their references "
                "are inlined") in str(caught.value)
        assert "tools[0].input_schema reached it" in str(caught.value)
        assert f"{provider}'s schema form has no references" in str(caught.value)
    assert server.requests() == []


# ---------------------------------------------------------------- tools and results

@MODELS
@pytest.mark.parametrize("choice, mode", [("auto", "VALIDATED"), ("required", "ANY")])
def test_strict_tools_are_validated_and_examples_are_warned(server, make, provider, choice, mode):
    opts = {"tools": [{"type": "function", "name": "f", "strict": True,
                       "input_examples": [{"q": "x"}],
                       "input_schema": {"type": "object", "properties": {"q": {"type": "string"}}}}],
            "tool_choice": choice}
    result = json.loads(make(server).generate_text('"x"', json.dumps(opts)))
    body = sent_body(server)
    assert body["toolConfig"] == {"functionCallingConfig": {"mode": mode}}
    assert "input_examples" not in json.dumps(body)
    assert warned(result) == {"input_examples": (
        f"{provider} function declarations have no input examples: those of tool `f` are not "
        "sent")}


# A turn a model gave goes back with the metadata its parts carried, under the member its answers
# file it under ("google" for the Gemini API, "googleVertex" for Vertex AI). A signature is the
# API's that made it: the other API's goes without it, warned about.
@MODELS
@pytest.mark.parametrize("member", ["google", "googleVertex"])
def test_a_thought_signature_goes_back_only_to_the_api_that_made_it(server, make, provider, member):
    back = {member: {"thoughtSignature": "c2ln"}}
    prompt = [
        {"role": "user", "content": "go"},
        {"role": "assistant", "content": [
            {"type": "text", "text": "calling", "provider_options": back},
            {"type": "tool_call", "tool_call_id": "c1", "tool_name": "f", "input": {},
             "provider_options": back}]},
        {"role": "tool", "content": [
            {"type": "tool_result", "tool_call_id": "c1", "tool_name": "f", "result": "ok"}]}]
    result = json.loads(make(server).generate_text(json.dumps(prompt)))
    model_parts = sent_body(server)["contents"][1]["parts"]
    own = member == ("google" if make is gemini else "googleVertex")
    if own:
        assert [p.get("thoughtSignature") for p in model_parts] == ["c2ln", "c2ln"]
        assert result["warnings"] == []
    else:
        # Gemini 2.5 validates no signature: the call goes bare.
        assert [p.get("thoughtSignature") for p in model_parts] == [None, None]
        assert warned(result) == {"signature": (
            f"{provider} takes back only the signatures its own answers gave: the signatures "
            f"{member} made in the assistant message at prompt index 1 are not sent; the parts go "
            "without them")}


@MODELS
def test_a_failed_tool_result_goes_as_the_response_error(server, make, provider):
    prompt = [
        {"role": "user", "content": "go"},
        {"role": "assistant", "content": [
            {"type": "tool_call", "tool_call_id": "c1", "tool_name": "f", "input": {}},
            {"type": "tool_call", "tool_call_id": "c2", "tool_name": "f", "input": {}}]},
        {"role": "tool", "content": [
            {"type": "tool_result", "tool_call_id": "c1", "tool_name": "f",
             "result": {"reason": "timeout"}, "is_error": True},
            {"type": "tool_result", "tool_call_id": "c2", "tool_name": "f", "result": "fine"}]},
    ]
    result = json.loads(make(server).generate_text(json.dumps(prompt)))
    responses = [p["functionResponse"] for p in sent_body(server)["contents"][2]["parts"]]
    assert [r["response"] for r in responses] == [
        {"name": "f", "error": '{"reason":"timeout"}'}, {"name": "f", "content": "fine"}]
    for response in responses:
        types.FunctionResponse.model_validate(response)
    assert warned(result) == {}


# ---------------------------------------------------------------- media

def embedding(server):
    return qelvo.google_embedding("g-key", "gemini-embedding-001", server.url + BASE)


@pytest.mark.parametrize("google, sent, warning, refused", [
    ({"taskType": "RETRIEVAL_DOCUMENT", "title": "Report"},
     {"taskType": "RETRIEVAL_DOCUMENT", "title": "Report"}, None, None),
    ({"outputDimensionalty": 8}, {}, ("outputDimensionalty", "outputDimensionality"), None),
    ({"outputDimensionality": "8"}, None, None, "provider_options.google.outputDimensionality"),
    ({"title": 3}, None, None, "provider_options.google.title"),
], ids=["title", "misspelt", "wrong-type", "wrong-type-title"])
def test_embedding_keys(server, google, sent, warning, refused):
    path = f"{BASE}/models/gemini-embedding-001:embedContent"
    server.script(path, {"json": {"embedding": {"values": [1, 2]}}})
    opts = json.dumps({"values": [], "provider_options": {"google": google}})
    if refused:
        with pytest.raises(qelvo.InvalidArgumentError, match=f"`{refused}`"):
            embedding(server).embed('["a"]', opts)
        assert server.requests() == []
        return
    result = json.loads(embedding(server).embed('["a"]', opts))
    body = body_of(server.requests(path)[0])
    assert {k: v for k, v in body.items() if k not in ("model", "content")} == sent
    types.EmbedContentConfig.model_validate(sent)  # the SDK's names for the same settings
    notes = warned(result)
    if warning:
        (details,) = notes.values()
        assert f"`provider_options.google.{warning[0]}`" in details and f"{warning[1]}`?" in details
    else:
        assert notes == {}


def test_imagen_keys(server):
    path = f"{BASE}/models/imagen-4.0-generate-001:predict"
    server.script(path, {"json": {"predictions": []}})
    model = qelvo.google_image("g-key", "imagen-4.0-generate-001", server.url + BASE)
    result = json.loads(model.generate(json.dumps({"prompt": "p", "n": 1, "provider_options": {
        "google": {"sampleImageSize": "2K", "personGeneration": "allow_adult",
                   "negativePrompt": "fog"}}})))
    parameters = body_of(server.requests(path)[0])["parameters"]
    assert parameters == {"sampleCount": 1, "personGeneration": "allow_adult",
                          "sampleImageSize": "2K"}
    sdk = {}
    genai_models._GenerateImagesConfig_to_vertex(types.GenerateImagesConfig(
        number_of_images=1, person_generation="allow_adult", image_size="2K"), sdk)
    assert {k: str(getattr(v, "value", v)).lower() for k, v in sdk["parameters"].items()} == \
        {k: str(v).lower() for k, v in parameters.items()}
    # The Gemini API's Imagen takes no negative prompt: a key the adapter does not read.
    assert "`provider_options.google.negativePrompt`" in \
        warned(result)["provider_options.google.negativePrompt"]
    with pytest.raises(qelvo.InvalidArgumentError, match="`provider_options.google.sampleImageSize`"):
        model.generate('{"n":1,"provider_options":{"google":{"sampleImageSize":2048}}}')
    assert len(server.requests()) == 1


def test_gemini_image_keys(server):
    path = f"{BASE}/models/gemini-2.5-flash-image:generateContent"
    server.script(path, {"json": {"candidates": []}})
    model = qelvo.google_image("g-key", "gemini-2.5-flash-image", server.url + BASE)
    result = json.loads(model.generate(json.dumps({"prompt": "p", "n": 1, "provider_options": {
        "google": {"aspectRatio": "3:4", "personGeneration": "allow_adult"}}})))
    config = body_of(server.requests(path)[0])["generationConfig"]
    assert config == {"responseModalities": ["IMAGE"], "imageConfig": {"aspectRatio": "3:4"}}
    assert genai_models._ImageConfig_to_mldev(types.ImageConfig(aspect_ratio="3:4")) == \
        config["imageConfig"]
    # The SDK itself refuses a person generation setting on the Gemini API's image config.
    with pytest.raises(ValueError, match="person_generation"):
        genai_models._ImageConfig_to_mldev(types.ImageConfig(person_generation="ALLOW_ADULT"))
    assert "provider_options.google.personGeneration" in warned(result)


def as_wire(value):
    """What the SDK's converters return, with its records written in the API's own names."""
    if isinstance(value, types._common.BaseModel):
        return value.model_dump(mode="json", by_alias=True, exclude_none=True)
    if isinstance(value, dict):
        return {k: as_wire(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_wire(v) for v in value]
    return value


def test_gemini_image_config_is_what_the_gemini_api_takes(server):
    path = f"{BASE}/models/gemini-2.5-flash-image:generateContent"
    server.script(path, {"json": {"candidates": []}})
    model = qelvo.google_image("g-key", "gemini-2.5-flash-image", server.url + BASE)
    search = {"searchTypes": {"webSearch": {}}, "timeRangeFilter": {
        "startTime": "2024-01-01T00:00:00Z", "endTime": "2024-06-01T00:00:00Z"}}
    result = json.loads(model.generate(json.dumps({"prompt": "p", "n": 1, "provider_options": {
        "google": {"temperature": 0.2, "topK": 40, "maxOutputTokens": 512,
                   "stopSequences": ["END"], "responseModalities": ["TEXT", "IMAGE"], "seed": 9,
                   "thinkingConfig": {"includeThoughts": True, "thinkingBudget": 128,
                                      "thinking_level": "LOW"},
                   "imageConfig": {"aspectRatio": "16:9", "imageSize": "2K",
                                   "personGeneration": "ALLOW_ALL"},
                   "aspectRatio": "1:1", "googleSearch": search,
                   # A text answer's schema, and a field of Vertex AI's alone.
                   "responseSchema": {"type": "OBJECT"}, "routingConfig": {"autoMode": {}}}}})))
    body = body_of(server.requests(path)[0])
    # What the SDK builds for the Gemini API from the same settings.
    tools = {}
    config = genai_models._GenerateContentConfig_to_mldev(None, types.GenerateContentConfig(
        temperature=0.2, top_k=40, max_output_tokens=512, stop_sequences=["END"],
        response_modalities=["TEXT", "IMAGE"], seed=9,
        thinking_config=types.ThinkingConfig(include_thoughts=True, thinking_budget=128),
        image_config=types.ImageConfig(aspect_ratio="16:9", image_size="2K"),
        tools=[types.Tool(google_search=types.GoogleSearch.model_validate(search))]), tools)
    assert body["generationConfig"] == as_wire(config)
    assert body["tools"] == as_wire(tools["tools"])
    assert warned(result).keys() == {
        "provider_options.google.thinkingConfig.thinking_level",
        "provider_options.google.imageConfig.personGeneration",
        "provider_options.google.aspectRatio",
        "provider_options.google.responseSchema", "provider_options.google.routingConfig"}
    assert "imageConfig.aspectRatio` is sent in its place" in \
        warned(result)["provider_options.google.aspectRatio"]


VEO = "veo-3.0-generate-001"
OPERATION = f"models/{VEO}/operations/op-1"
DONE = {"name": OPERATION, "done": True, "response": {"generateVideoResponse": {
    "generatedSamples": [{"video": {"uri": "https://v/1.mp4"}}]}}}


def video_result(server, opts):
    server.script(f"{BASE}/models/{VEO}:predictLongRunning", {"json": {"name": OPERATION}})
    server.script(f"{BASE}/{OPERATION}", {"json": DONE})
    model = qelvo.google_video("g-key", VEO, server.url + BASE)
    return json.loads(model.generate(json.dumps(opts)))


def test_video_fields_go_where_the_sdk_puts_them(server):
    first = {"Url": {"url": "gs://b/first.png", "media_type": "image/png"}}
    last = {"File": {"media_type": "image/png", "data": {"Base64": "iVBORw0KGgoA"}}}
    reference = {"Url": {"url": "gs://b/ref.png", "media_type": "image/png"}}
    result = video_result(server, {
        "prompt": "a wave", "n": 2, "resolution": {"width": 1920, "height": 1080},
        "aspect_ratio": {"width": 16, "height": 9}, "duration": 8, "seed": 3,
        "frame_images": [{"image": first, "frame_type": "FirstFrame"},
                         {"image": last, "frame_type": "LastFrame"}],
        "input_references": [reference],
        "provider_options": {"google": {"negativePrompt": "rain", "personGeneration": "dont_allow"}}})
    body = body_of(server.requests(f"{BASE}/models/{VEO}:predictLongRunning")[0])
    # What the SDK's converters make of the same settings.
    sdk = {}
    genai_models._GenerateVideosSource_to_vertex(types.GenerateVideosSource(
        prompt="a wave", image=types.Image(gcs_uri="gs://b/first.png", mime_type="image/png")), sdk)
    genai_models._GenerateVideosConfig_to_vertex(types.GenerateVideosConfig(
        number_of_videos=2, resolution="1080p", aspect_ratio="16:9", duration_seconds=8, seed=3,
        last_frame=types.Image(image_bytes=bytes([137, 80, 78, 71, 13, 10, 26, 10, 0]),
                               mime_type="image/png"),
        reference_images=[types.VideoGenerationReferenceImage(
            image=types.Image(gcs_uri="gs://b/ref.png", mime_type="image/png"),
            reference_type="asset")],
        negative_prompt="rain", person_generation="dont_allow"), sdk)
    for reference in sdk["instances"][0]["referenceImages"]:
        reference["referenceType"] = reference["referenceType"].value
    assert body["instances"] == sdk["instances"]
    assert body["parameters"] == sdk["parameters"]
    assert result["warnings"] == []


@pytest.mark.parametrize("opts, feature", [
    ({"resolution": {"width": 640, "height": 480}}, "resolution"),
    ({"provider_options": {"google": {"negativePromt": "rain"}}},
     "provider_options.google.negativePromt"),
], ids=["resolution", "misspelt"])
def test_video_fields_veo_cannot_take_are_warned(server, opts, feature):
    result = video_result(server, {"n": 1, "provider_options": {}, **opts})
    notes = warned(result)
    assert list(notes) == [feature]
    if feature.startswith("provider_options"):
        assert "negativePrompt`?" in notes[feature]


def false_warnings(result):
    """Warnings that call a key or a provider member unknown."""
    return [w for w in result["warnings"] if "Unsupported" in w and
            w["Unsupported"]["details"].startswith(("unknown option", "unknown provider"))]


# Every key each Google media call's table documents, each one given: none is called unknown,
# and the headers reach the request.
MEDIA_CALLS = {
    "video": (f"{BASE}/models/{VEO}:predictLongRunning", lambda server: video_result(server, {
        "prompt": "a wave", "n": 1, "aspect_ratio": {"width": 16, "height": 9}, "duration": 8,
        "seed": 3, "generate_audio": True, "provider_options": {"google": {"negativePrompt": "rain"}},
        "headers": {"x-call": "1"}, "timeout": {"total_ms": 60000}})),
    "gemini-image": (f"{BASE}/models/gemini-2.5-flash-image:generateContent", lambda server: (
        server.script(f"{BASE}/models/gemini-2.5-flash-image:generateContent",
                      {"json": {"candidates": []}}),
        json.loads(qelvo.google_image("k", "gemini-2.5-flash-image", server.url + BASE).generate(
            json.dumps({"prompt": "p", "n": 1, "seed": 2, "aspect_ratio": {"width": 1, "height": 1},
                        "files": [], "provider_options": {"google": {"googleSearch": {}}},
                        "headers": {"x-call": "1"}}))))[1]),
    "imagen": (f"{BASE}/models/imagen-4.0-generate-001:predict", lambda server: (
        server.script(f"{BASE}/models/imagen-4.0-generate-001:predict", {"json": {"predictions": []}}),
        json.loads(qelvo.google_image("k", "imagen-4.0-generate-001", server.url + BASE).generate(
            json.dumps({"prompt": "p", "n": 1, "provider_options": {"google": {
                "personGeneration": "allow_adult", "sampleImageSize": "2K"}},
                "headers": {"x-call": "1"}}))))[1]),
    "embedding": (f"{BASE}/models/gemini-embedding-001:embedContent", lambda server: (
        server.script(f"{BASE}/models/gemini-embedding-001:embedContent",
                      {"json": {"embedding": {"values": [1, 2]}}}),
        json.loads(embedding(server).embed('["a"]', json.dumps({
            "values": [], "provider_options": {"google": {"taskType": "RETRIEVAL_DOCUMENT",
                                                          "title": "t"}},
            "headers": {"x-call": "1"}}))))[1]),
}


@pytest.mark.parametrize("kind", MEDIA_CALLS)
def test_the_documented_keys_of_each_media_call_are_known(server, kind):
    path, run = MEDIA_CALLS[kind]
    result = run(server)
    assert false_warnings(result) == []
    assert header(server.requests(path)[0], "x-call") == ["1"]


def test_video_key_of_the_wrong_type_is_refused(server):
    model = qelvo.google_video("g-key", VEO, server.url + BASE)
    with pytest.raises(qelvo.InvalidArgumentError,
                       match="`provider_options.google.personGeneration`"):
        model.generate('{"n":1,"provider_options":{"google":{"personGeneration":true}}}')
    assert server.requests() == []
