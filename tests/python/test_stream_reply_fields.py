"""A streamed answer keeps what the same answer read whole keeps. One table over providers and
answers: each answer is sent once as the provider's whole reply (generate_text) and once in the
provider's real stream form (stream_text, consume_stream_text), and the results must agree on the
sources (with each one's provider metadata), the provider metadata, the raw usage, the finish
reason and the response id; what each whole reply carries (logprobs, billed server-tool counts, its
id) must be there, so that no case passes by losing it both ways; a call asks for what it reads;
and the OpenAI-shaped answer keeps the logprobs as OpenAI's token list. Every reply and event the
mocks send, and every body a call sends, is checked against the provider SDK's own types first."""

import json

import pydantic
import pytest
from cohere.v2.types.v2chat_response import V2ChatResponse
from cohere.v2.types.v2chat_stream_response import V2ChatStreamResponse
from google.genai import types as genai_types
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from chat_script_server import ChatScriptServer
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture

cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

COHERE_EVENT = pydantic.TypeAdapter(V2ChatStreamResponse)
PROMPT = '"How did Acme do?"'


# ---------------------------------------------------------------- Cohere v2

def cohere_citation(start, end, text, doc_id, title):
    return {"start": start, "end": end, "text": text, "type": "TEXT_CONTENT",
            "sources": [{"type": "document", "id": doc_id,
                         "document": {"id": doc_id, "title": title, "snippet": text}}]}


COHERE_CITATIONS = [cohere_citation(0, 4, "Acme", "doc-0", "Annual report"),
                    cohere_citation(9, 12, "12%", "doc-1", "Q3 note")]
COHERE_USAGE = {"billed_units": {"input_tokens": 40, "output_tokens": 6},
                "tokens": {"input_tokens": 52, "output_tokens": 6}, "cached_tokens": 32}
COHERE_TEXT = ["Acme", " grew", " 12%", "."]
# Asked for, a text chunk's tokens with their log-probabilities: each delta's own, the reply's all.
COHERE_LOGPROBS = [{"text": piece, "token_ids": list(range(10 * i, 10 * i + len(piece) // 2 + 1)),
                    "logprobs": [-0.25 * (i + 1)] * (len(piece) // 2 + 1)}
                   for i, piece in enumerate(COHERE_TEXT)]
COHERE_REPLY = {
    "id": "resp-1", "finish_reason": "COMPLETE", "usage": COHERE_USAGE, "logprobs": COHERE_LOGPROBS,
    "message": {"role": "assistant", "content": [{"type": "text", "text": "".join(COHERE_TEXT)}],
                "citations": COHERE_CITATIONS}}


def cohere_events(citations_after_text):
    """The answer as Cohere v2 streams it: its text in deltas, each citation as a citation-start
    (the one citation under delta.message.citations) and its citation-end, then message-end."""
    text = [{"type": "content-delta", "index": 0,
             "delta": {"message": {"content": {"type": "text", "text": piece}}},
             "logprobs": COHERE_LOGPROBS[i]}
            for i, piece in enumerate(COHERE_TEXT)]
    cited = []
    for i, citation in enumerate(COHERE_CITATIONS):
        cited += [{"type": "citation-start", "index": i,
                   "delta": {"message": {"citations": citation}}},
                  {"type": "citation-end", "index": i}]
    # Either all at the end, or each right after the text it cites.
    body = (text + cited if citations_after_text
            else text[:1] + cited[:2] + text[1:3] + cited[2:] + text[3:])
    return ([{"type": "message-start", "id": "resp-1", "delta": {"message": {"role": "assistant"}}},
             {"type": "content-start", "index": 0,
              "delta": {"message": {"content": {"type": "text", "text": ""}}}}]
            + body
            + [{"type": "content-end", "index": 0},
               {"type": "message-end",
                "delta": {"finish_reason": "COMPLETE", "usage": COHERE_USAGE}}])


def cohere_case(events):
    V2ChatResponse.model_validate(COHERE_REPLY)
    for event in events:
        COHERE_EVENT.validate_python(event)

    def run(mocks):
        mock = mocks["cohere"]
        mock.reset()
        mock.script("/v2/chat", {"json": COHERE_REPLY}, {"sse": events}, {"sse": events},
                    {"json": COHERE_REPLY})
        return qelvo.cohere("co-key", "command-a", mock.base_url), mock

    return run


# ---------------------------------------------------------------- Gemini API and Vertex AI

GROUNDING_CHUNKS = [
    {"web": {"uri": "https://news.example/acme", "title": "news.example"}},
    {"web": {"uri": "https://markets.example/q3", "title": "markets.example"}},
    # A document of the caller's store: a source without a URL.
    {"retrievedContext": {"uri": "gs://reports/acme-q3.pdf", "title": "Acme Q3 report",
                          "text": "Revenue grew 12%."}},
    # The same page cited again for another passage.
    {"web": {"uri": "https://news.example/acme", "title": "news.example"}},
]


def grounding(chunks):
    return {"webSearchQueries": ["acme q3"], "groundingChunks": chunks,
            "groundingSupports": [{"segment": {"startIndex": 0, "endIndex": 4, "text": "Acme"},
                                   "groundingChunkIndices": list(range(len(chunks)))}]}


GEMINI_USAGE = {"promptTokenCount": 9, "candidatesTokenCount": 5, "toolUsePromptTokenCount": 120,
                "totalTokenCount": 134}
SAFETY = [{"category": "HARM_CATEGORY_HARASSMENT", "probability": "NEGLIGIBLE"}]
URL_CONTEXT = {"urlMetadata": [{"retrievedUrl": "https://news.example/acme",
                                "urlRetrievalStatus": "URL_RETRIEVAL_STATUS_SUCCESS"}]}
GEMINI_TEXT = ["Acme", " grew", " 12%."]
# One decoding step per piece of text: the chosen token and the top candidates.
STEPS = [({"token": t, "logProbability": p}, {"candidates": [{"token": t, "logProbability": p}]})
         for t, p in zip(GEMINI_TEXT, (-0.1, -0.3, -0.02))]
AVG_LOGPROBS = -0.14


def gemini_reply():
    return {"candidates": [{
        "content": {"role": "model", "parts": [{"text": "".join(GEMINI_TEXT)}]},
        "finishReason": "STOP", "index": 0, "safetyRatings": SAFETY,
        "groundingMetadata": grounding(GROUNDING_CHUNKS), "urlContextMetadata": URL_CONTEXT,
        "avgLogprobs": AVG_LOGPROBS,
        "logprobsResult": {"topCandidates": [top for _, top in STEPS],
                           "chosenCandidates": [chosen for chosen, _ in STEPS]}}],
        "usageMetadata": GEMINI_USAGE, "modelVersion": "gemini-2.5-flash", "responseId": "r-1"}


def gemini_chunks(grounded):
    """One chunk per piece of text; `grounded(i)` is the grounding chunks the i-th carries (None:
    no groundingMetadata). The last one carries the finish, the ratings and the whole usage."""
    out = []
    for i, text in enumerate(GEMINI_TEXT):
        chosen, top = STEPS[i]
        candidate = {"content": {"role": "model", "parts": [{"text": text}]}, "index": 0,
                     "logprobsResult": {"topCandidates": [top], "chosenCandidates": [chosen]}}
        if grounded(i) is not None:
            candidate["groundingMetadata"] = grounding(grounded(i))
        usage = {"promptTokenCount": 9, "candidatesTokenCount": i + 1, "totalTokenCount": 10 + i}
        if i == len(GEMINI_TEXT) - 1:
            candidate.update(finishReason="STOP", safetyRatings=SAFETY,
                             urlContextMetadata=URL_CONTEXT, avgLogprobs=AVG_LOGPROBS)
            usage = GEMINI_USAGE
        out.append({"candidates": [candidate], "usageMetadata": usage,
                    "modelVersion": "gemini-2.5-flash", "responseId": "r-1"})
    return out


GOOGLE_APIS = {
    "gemini": ("/v1beta/models/gemini-2.5-flash",
               lambda m: qelvo.google("key-1", "gemini-2.5-flash", m.url + "/v1beta")),
    "vertex": ("/v1beta1/projects/p/locations/us-central1/publishers/google/models/"
               "gemini-2.5-flash",
               lambda m: qelvo.vertex("tok-1", "p", "us-central1", "gemini-2.5-flash",
                                      m.url + "/v1beta1/projects/p/locations/us-central1/"
                                              "publishers/google")),
}


# A prompt the service refused: no candidate, its reason and ratings, whole or as the one chunk.
BLOCKED = {"promptFeedback": {"blockReason": "SAFETY", "safetyRatings": [
    {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "probability": "HIGH", "blocked": True}]},
    "usageMetadata": {"promptTokenCount": 12, "totalTokenCount": 12},
    "modelVersion": "gemini-2.5-flash", "responseId": "r-2"}


def google_case(api, chunks, reply=None):
    reply = reply or gemini_reply()
    for doc in [reply, *chunks]:
        genai_types.GenerateContentResponse.model_validate(doc)
    path, make = GOOGLE_APIS[api]

    def run(mocks):
        mock = mocks["google"]
        mock.reset()
        mock.script(path + ":generateContent", {"json": reply}, {"json": reply})
        mock.script(path + ":streamGenerateContent", {"sse": chunks})
        return make(mock), mock

    return run


# ---------------------------------------------------------------- chat completions

def token(text, logprob):
    return {"token": text, "logprob": logprob, "bytes": list(text.encode()),
            "top_logprobs": [{"token": text, "logprob": logprob, "bytes": list(text.encode())}]}


CHAT_TEXT = ["Acme", " grew", " 12%."]
TOKENS = [token("Acme", -0.1), token(" grew", -0.3), token(" 12%.", -0.02)]


def annotation(url, title, start, end):
    return {"type": "url_citation",
            "url_citation": {"url": url, "title": title, "start_index": start, "end_index": end}}


ANNOTATIONS = [annotation("https://news.example/acme", "Acme news", 0, 4),
               annotation("https://markets.example/q3", "Q3 markets", 10, 14)]
OPENAI_USAGE = {"prompt_tokens": 30, "completion_tokens": 9, "total_tokens": 39,
                "prompt_tokens_details": {"cached_tokens": 16, "audio_tokens": 0},
                "completion_tokens_details": {"reasoning_tokens": 4, "audio_tokens": 0,
                                              "accepted_prediction_tokens": 0,
                                              "rejected_prediction_tokens": 0}}
SERVED = {"system_fingerprint": "fp_1", "service_tier": "default"}


def chat_reply(message, usage, finish="stop", logprobs=None, **top):
    return dict({"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
                 "choices": [{"index": 0, "message": dict(role="assistant", **message),
                              "logprobs": logprobs, "finish_reason": finish}],
                 "usage": usage}, **top)


def chunk(delta=None, finish=None, logprobs=None, usage=None, choices=True, **top):
    """A chunk in OpenAI's member order: what names the answer and its system before the
    choices."""
    doc = dict({"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800,
                "model": "m"}, **top, choices=[])
    if choices:
        doc["choices"] = [{"index": 0, "delta": delta or {}, "finish_reason": finish,
                           "logprobs": logprobs}]
    if usage is not None:
        doc["usage"] = usage
    return doc


def openai_answer():
    """Text with its logprobs chunk by chunk, each url citation in the delta of the text it
    cites, and the usage in a last chunk without choices (stream_options.include_usage)."""
    reply = chat_reply({"content": "".join(CHAT_TEXT), "refusal": None,
                        "annotations": ANNOTATIONS}, OPENAI_USAGE,
                       logprobs={"content": TOKENS, "refusal": None}, **SERVED)
    chunks = [chunk({"role": "assistant", "content": ""}, **SERVED)]
    for i, text in enumerate(CHAT_TEXT):
        delta = {"content": text}
        if i:
            delta["annotations"] = [ANNOTATIONS[i - 1]]
        chunks.append(chunk(delta, logprobs={"content": [TOKENS[i]], "refusal": None}, **SERVED))
    chunks += [chunk({}, finish="stop", **SERVED),
               chunk(usage=OPENAI_USAGE, choices=False, **SERVED)]
    return reply, chunks


def refusal_answer():
    refusal = "I can't help with that."
    reply = chat_reply({"content": None, "refusal": refusal}, OPENAI_USAGE, **SERVED)
    chunks = [chunk({"role": "assistant", "content": None, "refusal": ""}, **SERVED)]
    chunks += [chunk({"refusal": piece}, **SERVED) for piece in ("I can't", " help with that.")]
    chunks += [chunk({}, finish="stop", **SERVED),
               chunk(usage=OPENAI_USAGE, choices=False, **SERVED)]
    return reply, chunks


def unmetered_answer():
    """A compatible server that reports no usage, whole or streamed: every chunk is of the common
    shape, and each names the system that answered."""
    reply = chat_reply({"content": "".join(CHAT_TEXT)}, None, **SERVED)
    del reply["usage"]
    chunks = [chunk({"role": "assistant", "content": text}, **SERVED) for text in CHAT_TEXT]
    chunks.append(chunk({}, finish="stop", **SERVED))
    return reply, chunks


def deepseek_answer():
    usage = {"prompt_tokens": 20, "completion_tokens": 7, "total_tokens": 27,
             "prompt_cache_hit_tokens": 12, "prompt_cache_miss_tokens": 8,
             "completion_tokens_details": {"reasoning_tokens": 3}}
    reply = chat_reply({"content": "".join(CHAT_TEXT), "reasoning_content": "Look it up."}, usage,
                       system_fingerprint="fp_ds")
    chunks = [chunk({"role": "assistant", "reasoning_content": "Look it up."},
                    system_fingerprint="fp_ds")]
    chunks += [chunk({"content": text}, system_fingerprint="fp_ds") for text in CHAT_TEXT]
    chunks.append(chunk({}, finish="stop", usage=usage, system_fingerprint="fp_ds"))
    return reply, chunks


def groq_answer():
    usage = {"prompt_tokens": 11, "completion_tokens": 3, "total_tokens": 14,
             "queue_time": 0.02, "prompt_time": 0.001, "completion_time": 0.01, "total_time": 0.03}
    reply = chat_reply({"content": "".join(CHAT_TEXT)}, usage, system_fingerprint="fp_g")
    chunks = [chunk({"role": "assistant", "content": text}, system_fingerprint="fp_g")
              for text in CHAT_TEXT]
    # Groq reports a stream's usage under its own member of the last chunk.
    chunks.append(chunk({}, finish="stop", system_fingerprint="fp_g",
                        x_groq={"id": "req_1", "usage": usage}))
    return reply, chunks


XAI_CITATIONS = ["https://x.com/acme/status/1", "https://news.example/acme"]
# What xAI bills beside the tokens: the live-search sources and its server-side tools' calls.
XAI_SERVER_TOOLS = {"num_sources_used": 2,
                    "server_side_tool_usage": {"SERVER_SIDE_TOOL_WEB_SEARCH": 1,
                                               "SERVER_SIDE_TOOL_X_SEARCH": 1}}


def xai_answer():
    usage = {"prompt_tokens": 25, "completion_tokens": 6, "total_tokens": 31,
             "prompt_tokens_details": {"text_tokens": 25, "audio_tokens": 0, "image_tokens": 0,
                                       "cached_tokens": 5},
             "completion_tokens_details": {"reasoning_tokens": 10, "audio_tokens": 0,
                                           "accepted_prediction_tokens": 0,
                                           "rejected_prediction_tokens": 0},
             **XAI_SERVER_TOOLS}
    reply = chat_reply({"content": "".join(CHAT_TEXT), "reasoning_content": "Searching."}, usage,
                       logprobs={"content": TOKENS}, citations=XAI_CITATIONS,
                       system_fingerprint="fp_x")
    chunks = [chunk({"role": "assistant", "reasoning_content": "Searching."})]
    chunks += [chunk({"content": text}, logprobs={"content": [TOKENS[i]]})
               for i, text in enumerate(CHAT_TEXT)]
    # xAI sends the citations and the usage with the last chunk.
    chunks.append(chunk({}, finish="stop", usage=usage, citations=XAI_CITATIONS,
                        system_fingerprint="fp_x"))
    return reply, chunks


# Mistral's tokens carry their id, and their alternatives only where they were asked for.
MISTRAL_TOKENS = [dict(token(text, p), token_id=i) for i, (text, p) in
                  enumerate(zip(CHAT_TEXT, (-0.1, -0.3, -0.02)))]
del MISTRAL_TOKENS[1]["top_logprobs"]


def mistral_answer():
    usage = {"prompt_tokens": 14, "completion_tokens": 8, "total_tokens": 22,
             "prompt_tokens_details": {"cached_tokens": 6}}
    thinking = {"type": "thinking", "thinking": [{"type": "text", "text": "Check the report."}]}
    reply = {"id": "m-1", "object": "chat.completion", "created": 1714564800,
             "model": "magistral-medium-latest", "usage": usage,
             "choices": [{"index": 0, "finish_reason": "length",
                          "logprobs": {"content": MISTRAL_TOKENS},
                          "message": {"role": "assistant", "tool_calls": None, "content": [
                              thinking, {"type": "text", "text": "".join(CHAT_TEXT)}]}}]}
    head = {"id": "m-1", "object": "chat.completion.chunk", "created": 1714564800,
            "model": "magistral-medium-latest"}
    chunks = [dict(head, choices=[{"index": 0, "finish_reason": None,
                                   "delta": {"role": "assistant", "content": [thinking]}}])]
    chunks += [dict(head, choices=[{"index": 0, "finish_reason": None, "delta": {"content": text},
                                    "logprobs": {"content": [MISTRAL_TOKENS[i]]}}])
               for i, text in enumerate(CHAT_TEXT)]
    chunks.append(dict(head, usage=usage,
                       choices=[{"index": 0, "finish_reason": "length", "delta": {"content": ""}}]))
    mistral_models.ChatCompletionResponse.model_validate(reply)
    for doc in chunks:
        mistral_models.CompletionChunk.model_validate(doc)
    return reply, chunks


CHAT_PROVIDERS = {
    "openai": (openai_answer, lambda m: qelvo.openai("sk", "gpt-4o-search-preview", m.base_url)),
    "azure": (openai_answer, lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai")),
    "openai refusal": (refusal_answer, lambda m: qelvo.openai("sk", "gpt-4o", m.base_url)),
    "togetherai": (unmetered_answer,
                   lambda m: qelvo.provider("togetherai", "k", "meta-llama/Llama-3.3-70B",
                                            m.base_url)),
    "deepseek": (deepseek_answer, lambda m: qelvo.deepseek("k", "deepseek-reasoner", m.base_url)),
    "groq": (groq_answer, lambda m: qelvo.provider("groq", "k", "llama-3.3-70b", m.base_url)),
    "xai": (xai_answer, lambda m: qelvo.xai("k", "grok-3", m.base_url)),
    "mistral": (mistral_answer,
                lambda m: qelvo.mistral("k", "magistral-medium-latest", m.base_url)),
}


def chat_case(name):
    answer, make = CHAT_PROVIDERS[name]
    reply, chunks = answer()
    if name != "mistral":
        ChatCompletion.model_validate(reply)
        for doc in chunks:
            ChatCompletionChunk.model_validate(doc)
    events = [json.dumps(doc) for doc in chunks] + ["[DONE]"]

    def run(mocks):
        mock = mocks["chat"]
        mock.script({"json": reply}, {"events": events}, {"events": events}, {"json": reply})
        return make(mock), mock

    return run


# ---------------------------------------------------------------- the table

CASES = {
    "cohere citations between the text": cohere_case(cohere_events(citations_after_text=False)),
    "cohere citations after the text": cohere_case(cohere_events(citations_after_text=True)),
    **{f"{api} grounding in the last chunk": google_case(
        api, gemini_chunks(lambda i: GROUNDING_CHUNKS if i == 2 else None))
       for api in GOOGLE_APIS},
    # Each chunk repeats the grounding so far and adds to it.
    **{f"{api} grounding growing over the chunks": google_case(
        api, gemini_chunks(lambda i: GROUNDING_CHUNKS[:i + 2]))
       for api in GOOGLE_APIS},
    **{f"{api} prompt blocked": google_case(api, [BLOCKED], BLOCKED) for api in GOOGLE_APIS},
    **{f"{name} answer": chat_case(name) for name in CHAT_PROVIDERS},
}

# The sources each whole reply gives (none where not named), so that no case passes by losing
# them both ways.
WHOLE_SOURCES = {"cohere": 2, "gemini grounding": 4, "vertex grounding": 4, "openai answer": 2,
                 "azure answer": 2, "xai answer": 2}

# What each whole reply carries beside its text, by dotted path (the same path of the streamed
# answer read whole is checked equal by FIELDS).
CARRIED = {
    "cohere": {"provider_metadata.cohere.logprobs": COHERE_LOGPROBS, "response.id": "resp-1"},
    "xai answer": {"provider_metadata.xai.numSourcesUsed": 2,
                   "provider_metadata.xai.serverSideToolUsage":
                       XAI_SERVER_TOOLS["server_side_tool_usage"],
                   **{f"usage.raw.{key}": value for key, value in XAI_SERVER_TOOLS.items()}},
    "mistral answer": {"provider_metadata.mistral.logprobs": MISTRAL_TOKENS},
}

# The options of a case's calls, and what each body it sends must hold for them.
ASKED = {
    "cohere": ({"provider_options": {"cohere": {"logprobs": True}}}, {"logprobs": True}),
    "mistral answer": ({"provider_options": {"mistral": {"topLogprobs": 2}}},
                       {"logprobs": True, "top_logprobs": 2}),
}

# The answers whose OpenAI-shaped form holds the logprobs, one token per piece of the text.
TOKENS_OF = ("cohere", "gemini grounding", "vertex grounding", "openai answer", "azure answer",
             "xai answer", "mistral answer")


def of_case(table, case, default=None):
    return next((value for name, value in table.items() if case.startswith(name)), default)


def at_path(result, path):
    for key in path.split("."):
        result = (result or {}).get(key)
    return result


FIELDS = {
    "sources": lambda r: r["sources"],
    "provider_metadata": lambda r: r["provider_metadata"],
    "usage.raw": lambda r: r["usage"].get("raw"),
    "finish_reason": lambda r: r["finish_reason"],
    "response.id": lambda r: r["response"]["id"],
}


@pytest.fixture(scope="module")
def mocks(cohere_mock, google_mock, chat_mock):
    return {"cohere": cohere_mock, "google": google_mock, "chat": chat_mock}


def sent_body(request):
    body = request["body"]
    return json.loads(body) if isinstance(body, str) else body


@pytest.fixture(scope="module")
def results(mocks):
    """Each case's answer read whole, streamed as parts, consumed and read whole in OpenAI's
    shape, with the bodies its calls sent."""
    done = {}
    for case, run in CASES.items():
        model, mock = run(mocks)
        options = of_case(ASKED, case, (None,))[0]
        opts = json.dumps(options) if options else None
        done[case] = (json.loads(model.generate_text(PROMPT, opts)),
                      [json.loads(p) for p in model.stream_text(PROMPT, opts)],
                      json.loads(model.consume_stream_text(PROMPT, opts)),
                      json.loads(model.generate_text_as_openai(PROMPT, opts)),
                      [sent_body(r) for r in mock.requests()])
    return done


def wrong_fields(generated, parts, consumed):
    wrong = [name for name, read in FIELDS.items() if read(generated) != read(consumed)]
    streamed = [p["Source"] for p in parts if "Source" in p]
    whole = [p["Source"] for p in generated["raw"]["content"] if "Source" in p]
    if streamed != whole:
        wrong.append("Source parts")
    (finish,) = [p["Finish"] for p in parts if "Finish" in p]
    if (finish["provider_metadata"] != consumed["provider_metadata"]
            or finish["usage"] != consumed["usage"]):
        wrong.append("Finish part")
    return wrong


@pytest.mark.parametrize("case", CASES)
def test_a_streamed_answer_keeps_what_the_whole_reply_keeps(results, case):
    generated, parts, consumed, _, _ = results[case]
    assert len(generated["sources"]) == of_case(WHOLE_SOURCES, case, 0)
    assert consumed["text"] == generated["text"]
    carried = of_case(CARRIED, case, {})
    assert {path: at_path(generated, path) for path in carried} == carried
    assert wrong_fields(generated, parts, consumed) == []


@pytest.mark.parametrize("case", [case for case in CASES if of_case(ASKED, case)])
def test_a_call_asks_for_what_it_reads(results, case):
    generated, _, _, _, bodies = results[case]
    wanted = of_case(ASKED, case)[1]
    assert generated["warnings"] == []
    assert len(bodies) == 4
    for body in bodies:
        assert {key: body.get(key) for key in wanted} == wanted
        if case.startswith("mistral"):
            request = (mistral_models.ChatCompletionStreamRequest if body.get("stream")
                       else mistral_models.ChatCompletionRequest)
            request.model_validate(body)


@pytest.mark.parametrize("case", CASES)
def test_the_openai_shaped_answer_keeps_the_logprobs_as_openais_tokens(results, case):
    generated, _, _, as_openai, _ = results[case]
    (choice,) = ChatCompletion.model_validate(as_openai).choices
    if not case.startswith(TOKENS_OF):
        assert choice.logprobs is None
        return
    tokens = choice.logprobs.content
    assert "".join(t.token for t in tokens) == generated["text"]
    assert all(t.bytes == list(t.token.encode()) for t in tokens)
    if case.startswith("cohere"):
        # A text chunk's log-probability is its tokens' joint one.
        assert [t.logprob for t in tokens] == [sum(c["logprobs"]) for c in COHERE_LOGPROBS]
