"""Streaming: print the answer as it arrives, and read the end of the stream."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

for part_json in model.stream_text('"Count from one to ten in words."'):
    part = json.loads(part_json)  # one key: the part's kind
    if "TextDelta" in part:
        print(part["TextDelta"]["delta"], end="", flush=True)
    elif "Finish" in part:
        print("\nfinish:", part["Finish"]["finish_reason"]["unified"])

# The same stream read to its end and aggregated into one result.
result = json.loads(model.consume_stream_text('"Count from one to ten in words."'))
print(result["text"])
