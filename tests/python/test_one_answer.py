"""The same answer read whole (generate_text) and streamed (consume_stream_text, stream_text) is one
answer: one table over providers and the kinds of reply (text, reasoning, tool calls, sources),
each answer sent once as the provider's whole reply and once in its real stream form, and the two
results compared field by field (content as the returned history holds it, sources, files, provider
metadata, finish, usage). Reading the same answer twice gives the same ids. Every reply and event
the mocks send is checked against the provider SDK's own types first."""

import base64
import json

import pydantic
import pytest
from anthropic.types import Message, RawMessageStreamEvent
from cohere.types.assistant_message import AssistantMessage
from cohere.v2.types.v2chat_response import V2ChatResponse
from cohere.v2.types.v2chat_stream_response import V2ChatStreamResponse
from google.genai import types as genai_types
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock, content_block_events, message, stream_events
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")

KINDS = ("text", "reasoning", "tool calls", "sources")
# An image the model made, as Gemini returns it (base64 of a PNG's first bytes).
IMAGE = {"mimeType": "image/png", "data": "iVBORw0KGgo="}
TEXT = ["Acme", " grew", " 12%."]
THINKING = "Check the report first."
PLAN = "I will look up Acme."
AFTER_CALL = "Then I sum it up."
CALL_INPUT = {"q": "acme"}
URLS = [("https://news.example/acme", "Acme news"), ("https://markets.example/q3", "Q3")]


# ---------------------------------------------------------------- chat completions

CHAT_USAGE = {"prompt_tokens": 12, "completion_tokens": 6, "total_tokens": 18}


def chat_head(kind):
    return {"id": "c-1", "object": kind, "created": 1714564800, "model": "m"}


def chat_chunk(delta, finish=None, **top):
    return dict(chat_head("chat.completion.chunk"), **top,
                choices=[{"index": 0, "delta": delta, "finish_reason": finish}])


def chat_answer(kind, reasoning_key="reasoning_content", top_citations=False, whole_calls=False,
                usage_key="usage"):
    """One answer as a chat-completions reply and chunks: the reasoning comes first (its end in
    the chunk of the text's start, or each piece beside an empty text as Together, OpenRouter,
    DashScope and Hugging Face send it), then the text, then a call (its arguments in two pieces,
    or whole in one chunk as Mistral sends it);
    sources as url-citation annotations, or as xAI's top-level citations with the last chunk; the
    stream's usage in the last chunk (under Groq's own member there)."""
    text = "".join(TEXT)
    message_doc = {"role": "assistant", "content": text}
    deltas = [{"role": "assistant", "content": ""}]
    deltas += [{"content": piece} for piece in TEXT]
    if kind == "reasoning":
        # The reasoning's last piece shares a chunk with the text's first.
        message_doc[reasoning_key] = THINKING
        deltas.insert(1, {reasoning_key: THINKING[:5]})
        deltas[2] = dict(deltas[2], **{reasoning_key: THINKING[5:]})
    if kind == "reasoning beside empty text":
        message_doc[reasoning_key] = THINKING
        deltas[0][reasoning_key] = THINKING[:5]
        deltas.insert(1, {"content": "", reasoning_key: THINKING[5:]})
    finish, top, last = "stop", {}, {}
    if kind == "tool calls":
        arguments = json.dumps(CALL_INPUT)
        message_doc["tool_calls"] = [{"id": "call_1", "type": "function",
                                      "function": {"name": "lookup", "arguments": arguments}}]
        cut = len(arguments) if whole_calls else 4
        deltas.append({"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                       "function": {"name": "lookup",
                                                    "arguments": arguments[:cut]}}]})
        if not whole_calls:
            deltas.append({"tool_calls": [{"index": 0, "function": {"arguments": arguments[4:]}}]})
        finish = "tool_calls"
    if kind == "sources" and top_citations:
        top = last = {"citations": [url for url, _ in URLS]}
    elif kind == "sources":
        notes = [{"type": "url_citation", "url_citation": {
            "url": url, "title": title, "start_index": 0, "end_index": 4}} for url, title in URLS]
        message_doc["annotations"] = notes
        deltas[-1] = dict(deltas[-1], annotations=notes)
    reply = dict(chat_head("chat.completion"), **top, usage=CHAT_USAGE,
                 choices=[{"index": 0, "message": message_doc, "finish_reason": finish,
                           "logprobs": None}])
    chunks = [chat_chunk(delta) for delta in deltas]
    usage = {"usage": CHAT_USAGE} if usage_key == "usage" else {usage_key: {"usage": CHAT_USAGE}}
    chunks.append(dict(chat_chunk({}, finish), **usage, **last))
    ChatCompletion.model_validate(reply)
    for doc in chunks:
        ChatCompletionChunk.model_validate(doc)
    return reply, chunks


def mistral_answer(kind):
    """Mistral's own form: the thinking as a content chunk of the message and of the first delta."""
    reply, chunks = chat_answer("text" if kind == "reasoning" else kind, whole_calls=True)
    if kind == "reasoning":
        thinking = {"type": "thinking", "thinking": [{"type": "text", "text": THINKING}]}
        message_doc = reply["choices"][0]["message"]
        message_doc["content"] = [thinking, {"type": "text", "text": message_doc["content"]}]
        chunks.insert(1, chat_chunk({"content": [thinking]}))
    mistral_models.ChatCompletionResponse.model_validate(reply)
    for doc in chunks:
        mistral_models.CompletionChunk.model_validate(doc)
    return reply, chunks


CHAT_KINDS = (*KINDS, "reasoning beside empty text")
EMPTY_TEXT_KINDS = ("reasoning", "reasoning beside empty text")


def chat_provider(make, answer=chat_answer, kinds=CHAT_KINDS):
    def run(mocks, kind):
        reply, chunks = answer(kind)
        events = [json.dumps(doc) for doc in chunks] + ["[DONE]"]
        mock = mocks["chat"]
        mock.script({"json": reply}, {"events": events}, {"json": reply}, {"events": events})
        return make(mock)
    return run, kinds


# ---------------------------------------------------------------- Anthropic, direct and on AWS

ANTHROPIC_EVENT = pydantic.TypeAdapter(RawMessageStreamEvent)


def anthropic_blocks(kind):
    if kind == "text around calls":
        return [{"type": "text", "text": "".join(TEXT), "citations": None},
                {"type": "tool_use", "id": "toolu_1", "name": "lookup", "input": CALL_INPUT},
                {"type": "text", "text": AFTER_CALL, "citations": None}]
    blocks = []
    if kind == "reasoning":
        blocks.append({"type": "thinking", "thinking": THINKING, "signature": "sig-1"})
    text = {"type": "text", "text": "".join(TEXT), "citations": None}
    if kind == "sources":
        text["citations"] = [{"type": "web_search_result_location", "url": url, "title": title,
                              "cited_text": "Acme", "encrypted_index": "e"} for url, title in URLS]
    blocks.append(text)
    if kind == "tool calls":
        blocks.append({"type": "tool_use", "id": "toolu_1", "name": "lookup", "input": CALL_INPUT})
    return blocks


def anthropic_stream_block(index, block):
    if block["type"] != "thinking":
        return content_block_events(index, block)
    return [{"type": "content_block_start", "index": index,
             "content_block": {"type": "thinking", "thinking": "", "signature": ""}},
            {"type": "content_block_delta", "index": index,
             "delta": {"type": "thinking_delta", "thinking": block["thinking"]}},
            {"type": "content_block_delta", "index": index,
             "delta": {"type": "signature_delta", "signature": block["signature"]}},
            {"type": "content_block_stop", "index": index}]


def anthropic_provider(make):
    def run(mocks, kind):
        blocks = anthropic_blocks(kind)
        stop = "tool_use" if kind in ("tool calls", "text around calls") else "end_turn"
        reply = message(blocks, stop_reason=stop)
        events = stream_events([e for i, b in enumerate(blocks)
                                for e in anthropic_stream_block(i, b)], stop_reason=stop)
        Message.model_validate(reply)
        for event in events:
            if event["type"] != "ping":  # a keep-alive the SDK's event union leaves out
                ANTHROPIC_EVENT.validate_python(event)
        mock = mocks["anthropic"]
        mock.reset()
        mock.script("/v1/messages", {"json": reply}, {"events": events}, {"json": reply},
                    {"events": events})
        return make(mock)
    return run, (*KINDS, "text around calls")


# ---------------------------------------------------------------- Cohere v2

COHERE_EVENT = pydantic.TypeAdapter(V2ChatStreamResponse)
COHERE_USAGE = {"billed_units": {"input_tokens": 10, "output_tokens": 6},
                "tokens": {"input_tokens": 12, "output_tokens": 6}}


def cohere_answer(kind):
    """Cohere's answer: thinking and text as content items, a call with its tool plan (the plan
    streamed after the text when the answer has both), citations of the caller's documents."""
    content, events = [], [{"type": "message-start", "id": "resp-1",
                            "delta": {"message": {"role": "assistant"}}}]

    def item(index, type_, key, pieces):
        content.append({"type": type_, key: "".join(pieces)})
        events.append({"type": "content-start", "index": index,
                       "delta": {"message": {"content": {"type": type_, key: ""}}}})
        events.extend({"type": "content-delta", "index": index,
                       "delta": {"message": {"content": {type_ if type_ == "thinking" else "text":
                                                         piece}}}} for piece in pieces)
        events.append({"type": "content-end", "index": index})

    message_doc = {"role": "assistant"}
    finish = "COMPLETE"
    if kind == "reasoning":
        item(0, "thinking", "thinking", [THINKING[:5], THINKING[5:]])
    if kind == "plan after text":
        item(0, "text", "text", TEXT)
    if kind in ("tool calls", "plan after text"):
        message_doc["tool_plan"] = PLAN
        events += [{"type": "tool-plan-delta", "delta": {"message": {"tool_plan": piece}}}
                   for piece in (PLAN[:6], PLAN[6:])]
        arguments = json.dumps(CALL_INPUT)
        message_doc["tool_calls"] = [{"id": "call_1", "type": "function",
                                      "function": {"name": "lookup", "arguments": arguments}}]
        events += [{"type": "tool-call-start", "index": 0, "delta": {"message": {"tool_calls": {
                       "id": "call_1", "type": "function",
                       "function": {"name": "lookup", "arguments": ""}}}}},
                   {"type": "tool-call-delta", "index": 0, "delta": {"message": {"tool_calls": {
                       "function": {"arguments": arguments}}}}},
                   {"type": "tool-call-end", "index": 0}]
        finish = "TOOL_CALL"
    else:
        item(len(content), "text", "text", TEXT)
    if kind == "sources":
        citations = [{"start": 0, "end": 4, "text": "Acme", "type": "TEXT_CONTENT",
                      "sources": [{"type": "document", "id": f"doc-{i}",
                                   "document": {"id": f"doc-{i}", "title": title}}]}
                     for i, (_, title) in enumerate(URLS)]
        message_doc["citations"] = citations
        for i, citation in enumerate(citations):
            events += [{"type": "citation-start", "index": i,
                        "delta": {"message": {"citations": citation}}},
                       {"type": "citation-end", "index": i}]
    if content:
        message_doc["content"] = content
    events.append({"type": "message-end",
                   "delta": {"finish_reason": finish, "usage": COHERE_USAGE}})
    reply = {"id": "resp-1", "finish_reason": finish, "usage": COHERE_USAGE,
             "message": message_doc}
    V2ChatResponse.model_validate(reply)
    for event in events:
        COHERE_EVENT.validate_python(event)
    return reply, events


def cohere_provider(mocks, kind):
    reply, events = cohere_answer(kind)
    mock = mocks["cohere"]
    mock.reset()
    mock.script("/v2/chat", {"json": reply}, {"sse": events}, {"json": reply}, {"sse": events})
    return qelvo.cohere("co-key", "command-a", mock.base_url)


# ---------------------------------------------------------------- Bedrock Converse

BEDROCK_MODEL = "anthropic.claude-3-haiku-20240307-v1:0"
BEDROCK_USAGE = {"inputTokens": 12, "outputTokens": 6, "totalTokens": 18}


def bedrock_answer(kind):
    blocks, events = [], [["messageStart", {"role": "assistant"}]]

    def delta(index, value):
        events.append(["contentBlockDelta", {"contentBlockIndex": index, "delta": value}])

    if kind == "reasoning":
        blocks.append({"reasoningContent": {"reasoningText": {"text": THINKING,
                                                              "signature": "sig-1"}}})
        delta(0, {"reasoningContent": {"text": THINKING}})
        delta(0, {"reasoningContent": {"signature": "sig-1"}})
        events.append(["contentBlockStop", {"contentBlockIndex": 0}])
    index = len(blocks)
    if kind == "sources":
        # The answer's text is the cited one: a citations block, its text streamed in text
        # deltas and each citation in a citation delta of the block.
        citations = [{"location": {"web": {"url": url}}, "title": title,
                      "sourceContent": [{"text": "Acme"}]} for url, title in URLS]
        blocks.append({"citationsContent": {"content": [{"text": "".join(TEXT)}],
                                            "citations": citations}})
    else:
        citations = []
        blocks.append({"text": "".join(TEXT)})
    for piece in TEXT:
        delta(index, {"text": piece})
    for citation in citations:
        delta(index, {"citation": citation})
    events.append(["contentBlockStop", {"contentBlockIndex": index}])
    stop = "end_turn"
    if kind == "tool calls":
        index = len(blocks)
        blocks.append({"toolUse": {"toolUseId": "tooluse_1", "name": "lookup",
                                   "input": CALL_INPUT}})
        events.append(["contentBlockStart", {"contentBlockIndex": index, "start": {
            "toolUse": {"toolUseId": "tooluse_1", "name": "lookup"}}}])
        delta(index, {"toolUse": {"input": json.dumps(CALL_INPUT)}})
        events.append(["contentBlockStop", {"contentBlockIndex": index}])
        stop = "tool_use"
    events += [["messageStop", {"stopReason": stop}],
               ["metadata", {"usage": BEDROCK_USAGE, "metrics": {"latencyMs": 12}}]]
    reply = {"output": {"message": {"role": "assistant", "content": blocks}},
             "stopReason": stop, "usage": BEDROCK_USAGE, "metrics": {"latencyMs": 12}}
    return reply, events


def bedrock_provider(mocks, kind):
    reply, events = bedrock_answer(kind)
    mock = mocks["bedrock"]
    mock.reset()
    mock.script(f"/model/{BEDROCK_MODEL}/converse", {"json": reply})
    mock.script(f"/model/{BEDROCK_MODEL}/converse-stream", {"events": events})
    return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", BEDROCK_MODEL,
                         mock.base_url + "/")


# ---------------------------------------------------------------- Gemini API and Vertex AI

GOOGLE_USAGE = {"promptTokenCount": 12, "candidatesTokenCount": 6, "totalTokenCount": 18}
GOOGLE_PATHS = {
    "gemini": "/v1beta/models/gemini-2.5-flash",
    "vertex": "/v1beta1/projects/p/locations/us-central1/publishers/google/models/"
              "gemini-2.5-flash",
}


def google_answer(kind, image=IMAGE):
    """Gemini's answer, one chunk per piece of text (the last with the finish and the usage):
    grounding chunks with the last one for sources, an image after the text for files (the whole
    image in one chunk, as Gemini sends it), a call between two texts."""
    pieces = [{"text": piece} for piece in TEXT]
    if kind == "files":
        pieces.append({"inlineData": image})
    if kind == "text around calls":
        pieces += [{"functionCall": {"name": "lookup", "args": CALL_INPUT}}, {"text": AFTER_CALL}]
    last = {"finishReason": "STOP"}
    if kind == "sources":
        last["groundingMetadata"] = {"groundingChunks": [
            {"web": {"uri": url, "title": title}} for url, title in URLS]}

    def response(parts, candidate, usage):
        return {"candidates": [dict({"content": {"role": "model", "parts": parts}, "index": 0},
                                    **candidate)],
                "usageMetadata": usage, "modelVersion": "gemini-2.5-flash", "responseId": "r-1"}

    whole = [{"text": "".join(TEXT)}] + pieces[len(TEXT):]
    reply = response(whole, last, GOOGLE_USAGE)
    chunks = [response([part], {}, dict(GOOGLE_USAGE, candidatesTokenCount=i + 1))
              for i, part in enumerate(pieces)]
    chunks[-1] = response([pieces[-1]], last, GOOGLE_USAGE)
    for doc in [reply, *chunks]:
        genai_types.GenerateContentResponse.model_validate(doc)
    return reply, chunks


def google_provider(api, make, kinds):
    def run(mocks, kind):
        reply, chunks = google_answer(kind)
        mock = mocks["google"]
        mock.reset()
        mock.script(GOOGLE_PATHS[api] + ":generateContent", {"json": reply}, {"json": reply})
        mock.script(GOOGLE_PATHS[api] + ":streamGenerateContent", {"sse": chunks},
                    {"sse": chunks})
        return make(mock)
    return run, kinds


GOOGLE_MODELS = {
    "gemini": lambda m: qelvo.google("key-1", "gemini-2.5-flash", m.url + "/v1beta"),
    "vertex": lambda m: qelvo.vertex("tok-1", "p", "us-central1", "gemini-2.5-flash",
                                     m.url + GOOGLE_PATHS["vertex"].rsplit("/models/")[0]),
}


# ---------------------------------------------------------------- the table

PROVIDERS = {
    "openai": chat_provider(lambda m: qelvo.openai("sk", "gpt-4o", m.base_url)),
    "azure": chat_provider(lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai")),
    "deepseek": chat_provider(lambda m: qelvo.deepseek("k", "deepseek-reasoner", m.base_url)),
    "groq": chat_provider(lambda m: qelvo.provider("groq", "k", "openai/gpt-oss-20b", m.base_url),
                          lambda kind: chat_answer(kind, reasoning_key="reasoning",
                                                      usage_key="x_groq"), CHAT_KINDS),
    "mimo": chat_provider(lambda m: qelvo.provider("xiaomimimo", "k", "mimo-v2-flash",
                                                   m.base_url)),
    "together": chat_provider(
        lambda m: qelvo.provider("togetherai", "k", "deepseek-ai/DeepSeek-R1", m.base_url),
        lambda kind: chat_answer(kind, reasoning_key="reasoning"), EMPTY_TEXT_KINDS),
    "dashscope": chat_provider(lambda m: qelvo.provider("alibaba", "k", "qwen3-max", m.base_url),
                               kinds=EMPTY_TEXT_KINDS),
    "xai": chat_provider(lambda m: qelvo.xai("k", "grok-4", m.base_url),
                         lambda kind: chat_answer(kind, top_citations=True)),
    "mistral": chat_provider(lambda m: qelvo.mistral("k", "magistral-medium-latest", m.base_url),
                             mistral_answer, ("text", "reasoning", "tool calls")),
    "anthropic": anthropic_provider(
        lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/")),
    "anthropic on aws": anthropic_provider(
        lambda m: qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", m.url + "/v1/")),
    "cohere": (cohere_provider, (*KINDS, "plan after text")),
    "bedrock": (bedrock_provider, KINDS),
    # Google's reasoning is another change's.
    "gemini": google_provider("gemini", GOOGLE_MODELS["gemini"],
                              ("text", "sources", "files", "text around calls")),
    "vertex": google_provider("vertex", GOOGLE_MODELS["vertex"],
                              ("text", "sources", "files", "text around calls")),
}
CELLS = [(name, kind) for name, (_, kinds) in PROVIDERS.items() for kind in kinds]


def content(result):
    (turn,) = result["response_messages"]
    return turn["content"]


FIELDS = {
    "content": content,
    "text": lambda r: r["text"],
    "reasoning": lambda r: r["reasoning_text"],
    "tool_calls": lambda r: r["tool_calls"],
    "sources": lambda r: r["sources"],
    "files": lambda r: r["files"],
    "provider_metadata": lambda r: r["provider_metadata"],
    "finish_reason": lambda r: r["finish_reason"],
    "usage": lambda r: r["usage"],
}


@pytest.fixture(scope="module")
def mocks(chat_mock, anthropic_mock, cohere_mock, bedrock_mock, google_mock):
    return {"chat": chat_mock, "anthropic": anthropic_mock, "cohere": cohere_mock,
            "bedrock": bedrock_mock, "google": google_mock}


@pytest.fixture(scope="module")
def answers(mocks):
    """Each cell's answer read whole and streamed, twice each, and the stream's parts."""
    done = {}
    for name, kind in CELLS:
        run, _ = PROVIDERS[name]
        model = run(mocks, kind)
        first = json.loads(model.generate_text('"How did Acme do?"'))
        consumed = json.loads(model.consume_stream_text('"How did Acme do?"'))
        again = json.loads(model.generate_text('"How did Acme do?"'))
        parts = [json.loads(p) for p in model.stream_text('"How did Acme do?"')]
        done[name, kind] = first, consumed, again, parts
    return done


def differing(whole, streamed):
    return [field for field, read in FIELDS.items() if read(whole) != read(streamed)]


@pytest.mark.parametrize("name, kind", CELLS)
def test_stream_and_generate_give_one_answer(answers, name, kind):
    whole, consumed, again, parts = answers[name, kind]
    assert whole["warnings"] == []
    # What the cell is about is there, so that it passes by losing nothing both ways.
    types = [part["type"] for part in content(whole)]
    made = {"text": whole["text"] == "".join(TEXT) or bool(whole["tool_calls"]),
            "reasoning": whole["reasoning_text"] == THINKING,
            "reasoning beside empty text": types == ["reasoning", "text"],
            "tool calls": [c["input"] for c in whole["tool_calls"]] == [CALL_INPUT],
            "plan after text": types == ["text", "text", "tool_call"],
            "text around calls": types == ["text", "tool_call", "text"],
            "sources": len(whole["sources"]) == 2,
            "files": [f["media_type"] for f in whole["files"]] == ["image/png"]}
    assert made[kind]
    assert differing(whole, consumed) == []
    # The same answer read again is the same answer, ids included.
    assert differing(whole, again) == []
    (finish,) = [p["Finish"] for p in parts if "Finish" in p]
    assert finish["provider_metadata"] == whole["provider_metadata"]
    assert finish["usage"] == whole["usage"]


def test_an_empty_text_beside_the_reasoning_opens_no_block_read_fast_or_parsed_whole(chat_mock):
    """The common chunk is read straight from its text, and parsed whole when raw chunks are asked
    for: both readers give one reasoning block, then one text block."""
    _, chunks = chat_answer("reasoning beside empty text")
    chat_mock.script({"events": [json.dumps(doc) for doc in chunks] + ["[DONE]"]})
    model = qelvo.openai("sk", "gpt-4o", chat_mock.base_url)
    for options in ("{}", '{"include_raw_chunks": true}'):
        kinds = [next(iter(json.loads(p))) for p in model.stream_text('"How did Acme do?"', options)]
        assert [k for k in kinds if k.endswith(("Start", "End")) and k != "StreamStart"] == [
            "ReasoningStart", "ReasoningEnd", "TextStart", "TextEnd"], options


@pytest.mark.parametrize("api", ["gemini", "vertex"])
@pytest.mark.parametrize("megabytes", [0.5, 1, 4, 16])
def test_an_image_in_one_event_is_one_answer_at_the_sizes_image_models_make(google_mock, api,
                                                                             megabytes):
    """Gemini sends the image it made whole in one event: the stream takes it as generate does,
    past the 1 MiB a stream's event was once held to."""
    data = base64.b64encode(bytes(range(256)) * int(megabytes * 4096)).decode()
    reply, chunks = google_answer("files", dict(IMAGE, data=data))
    google_mock.reset()
    google_mock.script(GOOGLE_PATHS[api] + ":generateContent", {"json": reply})
    google_mock.script(GOOGLE_PATHS[api] + ":streamGenerateContent", {"sse": chunks})
    model = GOOGLE_MODELS[api](google_mock)
    whole = json.loads(model.generate_text('"Draw the Acme logo."'))
    streamed = json.loads(model.consume_stream_text('"Draw the Acme logo."'))
    assert [f["data"]["Data"]["data"]["Base64"] for f in whole["files"]] == [data]
    assert differing(whole, streamed) == []


@pytest.mark.parametrize("name", [n for n, (_, kinds) in PROVIDERS.items() if "reasoning" in kinds])
def test_the_reasoning_comes_before_the_text_as_the_model_wrote_it(answers, name):
    for result in answers[name, "reasoning"][:2]:
        assert [part["type"] for part in content(result)][:2] == ["reasoning", "text"]


def test_a_provider_names_its_member_whole_and_streamed_even_with_nothing_in_it(answers):
    for name, kind in CELLS:
        if name not in ("openai", "mistral", "cohere") or kind != "text":
            continue
        whole, consumed, _, parts = answers[name, kind]
        (finish,) = [p["Finish"] for p in parts if "Finish" in p]
        assert whole["provider_metadata"] == consumed["provider_metadata"] == \
            finish["provider_metadata"] == {name: {}}, name


# ---------------------------------------------------------------- Cohere's tool plan

def cohere_body(mock):
    (request,) = mock.requests("/v2/chat")
    body = request["body"]
    return body if isinstance(body, dict) else json.loads(body)


def test_cohere_keeps_its_tool_plan_and_sends_it_back_as_its_own(answers, cohere_mock, chat_mock):
    """The plan is a text part marked as Cohere's, by generate and stream alike; a history holding
    it goes back with the plan as the message's tool_plan, and a text not marked so as content;
    another provider takes the plan as the turn's text, without a word."""
    plan = {"type": "text", "text": PLAN, "provider_options": {"cohere": {"toolPlan": True}}}
    for result in answers["cohere", "tool calls"][:2]:
        assert content(result)[0] == plan
        assert result["text"] == PLAN
    # Beside a text, right before the calls it plans, where the stream sends it.
    for result in answers["cohere", "plan after text"][:2]:
        assert content(result)[:2] == [{"type": "text", "text": "".join(TEXT)}, plan]
    history = answers["cohere", "tool calls"][0]["response_messages"]
    # The same turn as another provider gave it: its text is no plan.
    foreign = [{"role": "assistant", "content": [
        {"type": "text", "text": "Let me look."},
        {"type": "tool_call", "tool_call_id": "call_1", "tool_name": "lookup",
         "input": CALL_INPUT}]}]
    result_turn = {"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "call_1",
                                                "tool_name": "lookup",
                                                "output": {"type": "text", "value": "12%"}}]}
    model = qelvo.cohere("co-key", "command-a", cohere_mock.base_url)
    sent = []
    for turns in (history, foreign):
        cohere_mock.reset()
        cohere_mock.script("/v2/chat", {"json": cohere_answer("text")[0]})
        prompt = [{"role": "user", "content": "How did Acme do?"}, *turns, result_turn]
        json.loads(model.generate_text(json.dumps(prompt)))
        sent.append(cohere_body(cohere_mock)["messages"][1])
    for message_doc in sent:
        AssistantMessage.model_validate(message_doc)
    assert sent[0]["tool_plan"] == PLAN and "content" not in sent[0]
    assert "tool_plan" not in sent[1]
    assert sent[1]["content"] == [{"type": "text", "text": "Let me look."}]

    chat_mock.script({"json": chat_answer("text")[0]})
    prompt = [{"role": "user", "content": "How did Acme do?"}, *history, result_turn]
    moved = json.loads(qelvo.openai("sk", "gpt-4o", chat_mock.base_url).generate_text(
        json.dumps(prompt)))
    assert moved["warnings"] == []
    assert moved["raw"]["request_body"]["messages"][1]["content"] == PLAN


def test_a_tool_plan_mark_where_cohere_takes_no_plan_is_warned_by_path(cohere_mock):
    marked = {"provider_options": {"cohere": {"toolPlan": True}}}
    prompt = [{"role": "user", "content": [dict({"type": "text", "text": "Hi."}, **marked)]},
              {"role": "assistant",
               "content": [dict({"type": "text", "text": "Hello."}, **marked)]},
              {"role": "user", "content": "How did Acme do?"}]
    cohere_mock.reset()
    cohere_mock.script("/v2/chat", {"json": cohere_answer("text")[0]})
    model = qelvo.cohere("co-key", "command-a", cohere_mock.base_url)
    result = json.loads(model.generate_text(json.dumps(prompt)))
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == [
        f"prompt[{i}].content[0].provider_options.cohere.toolPlan" for i in (0, 1)]
    assert cohere_body(cohere_mock)["messages"][:2] == [{"role": "user", "content": "Hi."},
                                    {"role": "assistant", "content": "Hello."}]
