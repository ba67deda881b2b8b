"""Quick start: one model, three ways to ask it.

With OPENAI_API_KEY set this talks to the OpenAI API (model from QELVO_MODEL, default
gpt-4o-mini). Without it, it starts the small canned-answer server of local_server.py on
127.0.0.1 and talks to that instead, so it runs anywhere.
"""

import json
import os
import sys

import qelvo

if not hasattr(qelvo, "openai"):
    sys.exit("this build of qelvo has no OpenAI provider (qelvo.openai is missing)")

api_key = os.environ.get("OPENAI_API_KEY")
server = None
if api_key:
    model = qelvo.openai(api_key, os.environ.get("QELVO_MODEL", "gpt-4o-mini"))
    print("Talking to the OpenAI API.")
else:
    from local_server import LocalServer

    server = LocalServer()
    model = qelvo.openai("local-key", "local-model", server.base_url)
    print(f"No OPENAI_API_KEY: talking to the bundled local server at {server.base_url}.")

try:
    # 1. A plain answer: prompt and options go in as JSON text, the result comes back as JSON text.
    result = json.loads(model.generate_text('"Say hello in one short sentence."', '{"max_output_tokens": 60}'))
    print("\n1. generate_text:")
    print("  ", result["text"])
    print("   finish reason:", result["finish_reason"]["unified"])

    # 2. A streamed answer, printed as the parts arrive.
    print("\n2. stream_text:\n   ", end="", flush=True)
    prompt = json.dumps([{"role": "user", "content": "Count from one to ten in words."}])
    for part_json in model.stream_text(prompt):
        part = json.loads(part_json)
        if "TextDelta" in part:
            print(part["TextDelta"]["delta"], end="", flush=True)
        elif "Error" in part:  # a failure once the answer has begun: the loop ends normally
            print("\n   stream failed:", json.dumps(part["Error"]["error"]), end="")
    print()

    # 3. A structured object: ask for JSON, get the parsed (and, if cut off, repaired) value.
    schema = {
        "type": "object",
        "properties": {
            "city": {"type": "string"},
            "country": {"type": "string"},
            "population_millions": {"type": "number"},
        },
        "required": ["city", "country", "population_millions"],
        "additionalProperties": False,
    }
    opts = {"response_format": {"Json": {"name": "city", "schema": schema}}}
    obj = json.loads(
        model.generate_object('"Name the capital of Portugal as a JSON object."', json.dumps(opts))
    )
    print("\n3. generate_object:")
    print("  ", json.dumps(obj["object"]))

    # Failures are exceptions of one hierarchy.
    try:
        model.generate_text("{ not json")
    except qelvo.JSONParseError as e:
        print("\nBad input is caught before anything is sent:", e)
finally:
    if server:
        server.close()
