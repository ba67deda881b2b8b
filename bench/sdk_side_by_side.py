#!/usr/bin/env python3
"""Each native provider through qelvo next to its official SDK, in one run, against one local server.

    PYTHONPATH=build/release/src/python .venv/bin/python bench/sdk_side_by_side.py [--seconds 1.5] [--runs 3]
    .venv/bin/python bench/sdk_side_by_side.py --module before=/work/baseline/release --module after=build/release

PATH is a module file (qelvo.abi3.so) or a CMake tree holding one; without --module, the qelvo on
PYTHONPATH is measured. With several, each is measured in turn within every run, and each gets its
own rows and its own OpenAI stream to compare with.

The call-path benchmark's epoll server (bench/call_path/server.c) answers every protocol from
canned replies written once at start-up in the shapes of the test mocks (tests/python/mocks), or of
the provider's own replies where the mocks have none (Azure's content-filter annotations, Vertex
AI's generateContent fields): a short text answer, and a stream of 2,000 text events. Each client's
reading of the answer's text is checked once, and every stream must give all 2,000 text chunks.
For each provider and client, a fresh process pinned to one core measures calls per second and CPU
per call of a plain text call, chunks per second of the stream read by a Python loop, and the time
to its first text chunk (after thirty calls, as the call-path benchmark does). The table gives each
figure and qelvo's ratio to the SDK, and each provider's qelvo stream rate as a ratio to qelvo's
OpenAI stream, measured in the same process: each of fifteen streams between two OpenAI streams,
the median of their ratios. A report, not a test: it never fails on a timing.
"""

import argparse
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench" / "call_path"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "mocks"))

import bench as call_path  # noqa: E402  (server build, cores, pinning)

sys.path.insert(0, str(ROOT / "bench"))

LONG = 2000
CALLS_BEFORE_STREAM = 30
PAIRED_STREAMS = 15
PROMPT_TEXT = "hi"
REPLY_TEXT = "Hello there"  # the text of every canned reply
SERVER_REPLY_TEXT = "Hello there, how can I help?"  # OpenAI has no route: the server's own completion
PROVIDERS = ("openai", "azure", "anthropic", "google", "vertex", "cohere", "mistral", "xai", "bedrock")
SDK_NAMES = {"openai": "openai", "azure": "AzureOpenAI", "anthropic": "anthropic", "google": "google-genai",
             "vertex": "genai Vertex", "cohere": "cohere", "mistral": "mistralai", "xai": "openai→xAI",
             "bedrock": "botocore"}
# The path google-genai's Vertex AI client builds from its project and location under a base URL.
VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"
AZURE_API_VERSION = "2024-10-21"


def module_dir(path):
    """The folder holding the module of PATH: a module file, or a CMake tree holding one."""
    path = pathlib.Path(path)
    if path.is_file():
        return str(path.parent)
    found = next(path.glob("src/python/qelvo*.so"), None) or next(path.glob("qelvo*.so"), None)
    if found is None:
        raise SystemExit(f"no qelvo module at {path}")
    return str(found.parent)


# ---------------------------------------------------------------- canned replies


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()


def http_reply(body: bytes, content_type: str) -> bytes:
    head = f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


def sse(events, named=False) -> bytes:
    out = []
    for event in events:
        name = f"event: {event['type']}\n" if named else ""
        out.append(f"{name}data: ".encode() + compact(event) + b"\n\n")
    return b"".join(out)


def words(n):
    return [f"w{i} " for i in range(n)]


def chat_completions_shapes(choice_extra=None):
    """A chat completion and the events of its stream, each choice extended by CHOICE_EXTRA."""
    base = {"id": "chatcmpl-bench", "created": 1700000000, "model": "m"}
    extra = choice_extra or (lambda delta: {})
    reply = {**base, "object": "chat.completion",
             "choices": [{"index": 0, "message": {"role": "assistant", "content": REPLY_TEXT},
                          "finish_reason": "stop", **extra(REPLY_TEXT)}],
             "usage": {"prompt_tokens": 5, "completion_tokens": 7, "total_tokens": 12}}
    chunk = lambda delta, finish=None: {**base, "object": "chat.completion.chunk",
                                        "choices": [{"index": 0, "delta": delta, "finish_reason": finish,
                                                     **extra(delta.get("content"))}]}
    events = [chunk({"role": "assistant", "content": ""})]
    events += [chunk({"content": w}) for w in words(LONG)]
    events.append(chunk({}, "stop"))
    events.append({**base, "object": "chat.completion.chunk", "choices": [],
                   "usage": {"prompt_tokens": 5, "completion_tokens": LONG, "total_tokens": LONG + 5}})
    return reply, events


def chat_completions_replies():
    reply, events = chat_completions_shapes()
    return compact(reply), "application/json", sse(events) + b"data: [DONE]\n\n", "text/event-stream"


def azure_replies():
    # Azure's content filter annotates the prompt (a reply field, and a first stream chunk with no
    # choices and blank ids) and every choice: the four categories where text was checked, an
    # empty object on the role and finish chunks.
    checked = {name: {"filtered": False, "severity": "safe"}
               for name in ("hate", "self_harm", "sexual", "violence")}
    prompt_filter = [{"prompt_index": 0, "content_filter_results": checked}]
    reply, events = chat_completions_shapes(
        lambda text: {"logprobs": None, "content_filter_results": checked if text else {}})
    reply["prompt_filter_results"] = prompt_filter
    events.insert(0, {"choices": [], "created": 0, "id": "", "model": "", "object": "",
                      "prompt_filter_results": prompt_filter})
    return compact(reply), "application/json", sse(events) + b"data: [DONE]\n\n", "text/event-stream"


def anthropic_replies():
    import anthropic_mock as m

    reply = m.message([{"type": "text", "text": REPLY_TEXT, "citations": None}], model="m")
    events = m.stream_events(m.text_block_events(0, words(LONG)), model="m", output_tokens=LONG)
    return compact(reply), "application/json", sse(events, named=True), "text/event-stream"


def generate_content_replies(reply_usage, chunk_usage, reply_extra, candidate_extra):
    """A generateContent reply and its SSE stream: one text part a chunk, the last one finishing."""
    content = lambda text, **finish: {"content": {"role": "model", "parts": [{"text": text}]}, **finish,
                                      **candidate_extra}
    reply = {"candidates": [content(REPLY_TEXT, finishReason="STOP")],
             "usageMetadata": reply_usage, **reply_extra}
    chunks = [{"candidates": [content(w)], "usageMetadata": chunk_usage, **reply_extra} for w in words(LONG)]
    chunks[-1]["candidates"][0]["finishReason"] = "STOP"
    chunks[-1]["usageMetadata"] = reply_usage
    stream = b"".join(b"data: " + compact(c) + b"\r\n\r\n" for c in chunks)
    return compact(reply), "application/json", stream, "text/event-stream"


def google_replies():
    usage = {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 7}
    return generate_content_replies(usage, usage, {"modelVersion": "m", "responseId": "resp-bench"},
                                    {"index": 0})


def vertex_replies():
    # Vertex AI leaves out the candidate index, stamps each reply with its creation time and
    # counts tokens only in the last chunk: the others carry just the traffic type.
    usage = {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 7,
             "trafficType": "ON_DEMAND", "promptTokensDetails": [{"modality": "TEXT", "tokenCount": 5}],
             "candidatesTokensDetails": [{"modality": "TEXT", "tokenCount": 2}]}
    extra = {"modelVersion": "m", "createTime": "2026-01-01T00:00:00.000000Z", "responseId": "resp-bench"}
    return generate_content_replies(usage, {"trafficType": "ON_DEMAND"}, extra, {})


def cohere_replies():
    import cohere_mock as m

    return (compact(m.chat_reply(REPLY_TEXT)), "application/json",
            sse(m.text_events(words(LONG)), named=True), "text/event-stream")


def bedrock_replies():
    import bedrock_mock as m

    reply = {"output": {"message": {"role": "assistant", "content": [{"text": REPLY_TEXT}]}},
             "stopReason": "end_turn", "usage": {"inputTokens": 3, "outputTokens": 2, "totalTokens": 5},
             "metrics": {"latencyMs": 12}}
    events = [["messageStart", {"role": "assistant"}]]
    events += [["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": w}}] for w in words(LONG)]
    events += [["contentBlockStop", {"contentBlockIndex": 0}], ["messageStop", {"stopReason": "end_turn"}],
               ["metadata", {"usage": {"inputTokens": 3, "outputTokens": LONG, "totalTokens": LONG + 3},
                             "metrics": {"latencyMs": 12}}]]
    stream = b"".join(m.event_frame(name, payload) for name, payload in events)
    return compact(reply), "application/json", stream, "application/vnd.amazon.eventstream"


# (request-line substring for the JSON reply, for the stream, canned replies)
ROUTES = {
    "anthropic": ("/v1/messages", "/v1/messages", anthropic_replies),
    # Before google's: the server takes the first route that matches, and Vertex paths end as Gemini's do.
    "vertex": (VERTEX_BASE + "/models/m:generateContent", VERTEX_BASE + "/models/m:streamGenerateContent",
               vertex_replies),
    "google": (":generateContent", ":streamGenerateContent", google_replies),
    "azure": ("/openai/deployments/m/chat/completions", "/openai/deployments/m/chat/completions", azure_replies),
    "cohere": ("/v2/chat", "/v2/chat", cohere_replies),
    "mistral": ("/mis/v1/chat/completions", "/mis/v1/chat/completions", chat_completions_replies),
    "xai": ("/xai/v1/chat/completions", "/xai/v1/chat/completions", chat_completions_replies),
    "bedrock": ("/converse", "/converse-stream", bedrock_replies),
}


def write_routes(folder: pathlib.Path) -> pathlib.Path:
    lines = []
    for name, (json_path, stream_path, make) in ROUTES.items():
        reply, reply_type, stream, stream_type = make()
        (folder / f"{name}.json").write_bytes(http_reply(reply, reply_type))
        (folder / f"{name}.stream").write_bytes(http_reply(stream, stream_type))
        lines.append(f"{stream_path} stream {folder / (name + '.stream')}")
        lines.append(f"{json_path} json {folder / (name + '.json')}")
    routes = folder / "routes"
    routes.write_text("\n".join(lines) + "\n")
    return routes


# ---------------------------------------------------------------- clients


def qelvo_model(provider, url):
    """The provider's qelvo model, addressed to the server's route for it."""
    import qelvo

    return {
        "openai": lambda: qelvo.openai("sk-bench", "m", url + "/v1"),
        "anthropic": lambda: qelvo.anthropic("k", "m", url),
        "google": lambda: qelvo.google("k", "m", url + "/v1beta"),
        "vertex": lambda: qelvo.vertex("tok", "proj", "us-central1", "m", url + VERTEX_BASE),
        "azure": lambda: qelvo.azure("k", "bench", "m", AZURE_API_VERSION, url + "/openai"),
        "cohere": lambda: qelvo.cohere("k", "m", url + "/v2"),
        "mistral": lambda: qelvo.mistral("k", "m", url + "/mis/v1"),
        "xai": lambda: qelvo.xai("k", "m", url + "/xai/v1"),
        "bedrock": lambda: qelvo.bedrock("AKIDBENCH", "secret", "us-east-1", "m", url),
    }[provider]()


def qelvo_client(provider, url):
    prompt = json.dumps([{"role": "user", "content": PROMPT_TEXT}])
    made = qelvo_model(provider, url)

    def call():
        return made.generate_text(prompt)

    def stream(on_first):
        n = 0
        for part in made.stream_text(prompt):
            if part.startswith('{"TextDelta"') and not part.endswith('"delta":""}}'):
                if n == 0:
                    on_first()
                n += 1
        return n

    return call, lambda out: json.loads(out)["text"], stream


def sdk_client(provider, url):
    messages = [{"role": "user", "content": PROMPT_TEXT}]
    if provider in ("openai", "xai", "azure"):
        import openai

        if provider == "azure":
            client = openai.AzureOpenAI(api_key="k", api_version=AZURE_API_VERSION, azure_endpoint=url,
                                        max_retries=0)
        else:
            # xAI's own SDK speaks gRPC; its REST API is the one it documents for the openai SDK.
            base_url = url + ("/v1" if provider == "openai" else "/xai/v1")
            client = openai.OpenAI(api_key="sk-bench", base_url=base_url, max_retries=0)
        call = lambda: client.chat.completions.create(model="m", messages=messages)
        chunks = lambda: client.chat.completions.create(model="m", messages=messages, stream=True)
        text = lambda c: c.choices and c.choices[0].delta.content
        said = lambda r: r.choices[0].message.content
    elif provider == "anthropic":
        import anthropic

        client = anthropic.Anthropic(api_key="k", base_url=url, max_retries=0)
        call = lambda: client.messages.create(model="m", max_tokens=100, messages=messages)
        chunks = lambda: client.messages.create(model="m", max_tokens=100, messages=messages, stream=True)
        text = lambda e: e.type == "content_block_delta" and e.delta.text
        said = lambda r: r.content[0].text
    elif provider in ("google", "vertex"):
        from google import genai
        from google.genai import types

        options = types.HttpOptions(base_url=url + "/")
        if provider == "google":
            client = genai.Client(api_key="k", http_options=options)
        else:
            import google.oauth2.credentials

            # A fixed access token, the bearer form qelvo.vertex takes: never refreshed, never checked.
            client = genai.Client(vertexai=True, project="proj", location="us-central1", http_options=options,
                                  credentials=google.oauth2.credentials.Credentials(token="tok"))
        call = lambda: client.models.generate_content(model="m", contents=PROMPT_TEXT)
        chunks = lambda: client.models.generate_content_stream(model="m", contents=PROMPT_TEXT)
        text = lambda c: c.text
        said = lambda r: r.text
    elif provider == "cohere":
        import cohere

        client = cohere.ClientV2(api_key="k", base_url=url)
        call = lambda: client.chat(model="m", messages=messages)
        chunks = lambda: client.chat_stream(model="m", messages=messages)
        text = lambda e: e.type == "content-delta" and e.delta.message.content.text
        said = lambda r: r.message.content[0].text
    elif provider == "mistral":
        from mistralai.client import Mistral

        client = Mistral(api_key="k", server_url=url + "/mis")
        call = lambda: client.chat.complete(model="m", messages=messages)
        chunks = lambda: client.chat.stream(model="m", messages=messages)
        text = lambda e: e.data.choices and e.data.choices[0].delta.content
        said = lambda r: r.choices[0].message.content
    else:
        import botocore.config
        import botocore.session

        client = botocore.session.get_session().create_client(
            "bedrock-runtime", region_name="us-east-1", endpoint_url=url,
            aws_access_key_id="AKIDBENCH", aws_secret_access_key="secret",
            config=botocore.config.Config(retries={"total_max_attempts": 1}))
        converse_messages = [{"role": "user", "content": [{"text": PROMPT_TEXT}]}]
        call = lambda: client.converse(modelId="m", messages=converse_messages)
        chunks = lambda: client.converse_stream(modelId="m", messages=converse_messages)["stream"]
        text = lambda e: "contentBlockDelta" in e and e["contentBlockDelta"]["delta"].get("text")
        said = lambda r: r["output"]["message"]["content"][0]["text"]

    def stream(on_first):
        n = 0
        for item in chunks():
            if text(item):
                if n == 0:
                    on_first()
                n += 1
        return n

    return call, said, stream


def measure(client, provider, port, seconds):
    url = f"http://127.0.0.1:{port}"
    call, said, stream = (qelvo_client if client == "qelvo" else sdk_client)(provider, url)
    # A client that mistook the reply's shape would be timed on a failure, not on a read.
    text, expected = said(call()), REPLY_TEXT if provider in ROUTES else SERVER_REPLY_TEXT
    if text != expected:
        raise SystemExit(f"{client}/{provider}: the call read {text!r}, expected {expected!r}")
    for _ in range(300):
        call()
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    start, n = time.perf_counter(), 0
    while time.perf_counter() - start < seconds:
        call()
        n += 1
    elapsed = time.perf_counter() - start
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
    rates, firsts = [], []
    for i in range(7):
        for _ in range(CALLS_BEFORE_STREAM):
            call()
        first = []
        t = time.perf_counter()
        got = stream(lambda: first.append(time.perf_counter()))
        took = time.perf_counter() - t
        if got != LONG:
            raise SystemExit(f"{client}/{provider}: the stream gave {got} text chunks, expected {LONG}")
        if i >= 2:
            rates.append(got / took)
            firsts.append((first[0] - t) * 1e6)
    figures = {"rate": n / elapsed, "cpu_us": cpu / n * 1e6, "chunks_per_s": max(rates),
               "first_chunk_us": statistics.median(firsts)}
    if client == "qelvo":
        figures["stream_vs_openai"] = paired_stream_ratio(stream, provider, url)
    return figures


def paired_stream_ratio(stream, provider, url):
    """This provider's stream rate over qelvo's OpenAI stream, each of its streams timed between two
    OpenAI ones in this process: a shared machine's speed drifts too much between processes for
    their ratio to hold a few per cent."""
    if provider == "openai":
        return 1.0
    _, _, openai_stream = qelvo_client("openai", url)

    def rate(read):
        start = time.perf_counter()
        got = read(lambda: None)
        return got / (time.perf_counter() - start)

    rate(openai_stream)
    ratios = []
    for _ in range(PAIRED_STREAMS):
        before, own, after = rate(openai_stream), rate(stream), rate(openai_stream)
        ratios.append(2 * own / (before + after))
    return statistics.median(ratios)


# ---------------------------------------------------------------- the table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--providers", default=",".join(PROVIDERS))
    parser.add_argument("--module", action="append", metavar="NAME=PATH",
                        help="a qelvo module file or CMake tree to measure (repeatable)")
    parser.add_argument("--client", help=argparse.SUPPRESS)  # CLIENT:PROVIDER:PORT, one measurement
    args = parser.parse_args()
    if args.client:
        client, provider, port = args.client.split(":")
        print(json.dumps(measure(client, provider, int(port), args.seconds)))
        return

    # Each qelvo client by its label, with the environment its processes run in.
    modules = dict(m.split("=", 1) for m in args.module or [])
    qelvos = {(f"qelvo {name}" if modules else "qelvo"):
              dict(os.environ, PYTHONPATH=module_dir(path)) if modules else os.environ
              for name, path in (modules or {"": None}).items()}
    call_path.compile_tools()
    avail = sorted(os.sched_getaffinity(0))
    server_cores, client_core = avail[-2:], avail[0]
    with tempfile.TemporaryDirectory() as tmp:
        routes = write_routes(pathlib.Path(tmp))
        server = subprocess.Popen(
            call_path.pinned(server_cores, [str(call_path.WORK / "server"), "2", str(routes)]),
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            figures = {}
            providers = args.providers.split(",")
            for _ in range(args.runs):
                for provider in providers:
                    for label, env in [*qelvos.items(), ("sdk", os.environ)]:
                        client = "sdk" if label == "sdk" else "qelvo"
                        out = subprocess.run(
                            call_path.pinned([client_core], [sys.executable, __file__, "--seconds",
                                                             str(args.seconds), "--client",
                                                             f"{client}:{provider}:{port}"]),
                            capture_output=True, text=True, env=env)
                        if out.returncode != 0:
                            raise SystemExit(f"{label}/{provider} failed:\n{out.stderr[-3000:]}")
                        figures.setdefault((provider, label), []).append(json.loads(out.stdout))
        finally:
            server.kill()

    med = {key: {k: statistics.median(r[k] for r in runs) for k in runs[0]} for key, runs in figures.items()}
    width = max(12, *(len(label) for label in qelvos))
    print(f"{'provider':10} {'client':{width}} {'calls/s':>9} {'CPU µs/call':>12} {'chunks/s':>10} {'first µs':>9}"
          f"   qelvo/SDK: calls  CPU   chunks first   stream/OpenAI")
    for provider in providers:
        s = med[(provider, "sdk")]
        for label in qelvos:
            q = med[(provider, label)]
            line = (f"{provider:10} {label:{width}} {q['rate']:9.0f} {q['cpu_us']:12.0f} "
                    f"{q['chunks_per_s']:10.0f} {q['first_chunk_us']:9.0f}"
                    f"   {q['rate'] / s['rate']:15.2f} {q['cpu_us'] / s['cpu_us']:5.2f} "
                    f"{q['chunks_per_s'] / s['chunks_per_s']:6.2f} {q['first_chunk_us'] / s['first_chunk_us']:5.2f}")
            line += f"   {q['stream_vs_openai']:13.2f}"
            print(line)
        print(f"{provider:10} {SDK_NAMES[provider]:{width}} {s['rate']:9.0f} {s['cpu_us']:12.0f} "
              f"{s['chunks_per_s']:10.0f} {s['first_chunk_us']:9.0f}")
    print(f"(median of {args.runs} runs; client pinned to core {client_core}, server to {server_cores})")


if __name__ == "__main__":
    main()
