"""Streaming: print the answer as it arrives, and read the end of the stream."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)
stalling = qelvo.openai("local-key", "local-stall", server.base_url)  # pauses after three words

for part_json in model.stream_text('"Count from one to ten in words."'):
    part = json.loads(part_json)  # one key: the part's kind
    if "TextDelta" in part:
        print(part["TextDelta"]["delta"], end="", flush=True)
    elif "Error" in part:
        # A failure once the answer has begun (a time limit, a cut connection, an error the
        # provider reports) is a part, followed by a Finish "error": the loop still ends normally.
        print("\nstream failed:", json.dumps(part["Error"]["error"]))
    elif "Finish" in part:
        print("\nfinish:", part["Finish"]["finish_reason"]["unified"])

# A failure before the answer begins (no connection, an error status, total_ms running out) is
# raised by the loop's first step instead.
options = json.dumps({"timeout": {"chunk_ms": 500}})  # at most 500 ms between two chunks
for part_json in stalling.stream_text('"Count from one to ten in words."', options):
    part = json.loads(part_json)
    if "Error" in part:
        print("stream failed:", json.dumps(part["Error"]["error"]))

# The same stream read to its end and aggregated into one result; here a failure is raised.
result = json.loads(model.consume_stream_text('"Count from one to ten in words."'))
print(result["text"])
try:
    stalling.consume_stream_text('"Count from one to ten in words."', options)
except qelvo.APITimeoutError as e:
    print("timed out:", e)
