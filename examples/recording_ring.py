"""Recording in memory: keep the last calls in a ring, read them back with recording_read(), and
replay them without a file."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

# The last 100 finished calls of the process stay in memory; older ones are pushed out.
qelvo.init_recording_ring(100)
model.generate_text('"Say hello."')
model.consume_stream_text('"Count to ten."')

held = json.loads(qelvo.recording_read())
qelvo.recording_stop()
# dropped: records pushed out by newer ones; evicted: calls forced out while still running.
print(len(held["records"]), "records held,", held["dropped"], "dropped,", held["evicted"], "evicted")
for record in held["records"]:
    request = record["exchanges"][0]["request"]
    print(record["outcome"]["status"], request["method"], request["url"])

# Each record is the object of one recordings.jsonl line, so the ring replays as a file would.
replay = qelvo.mock_replay("\n".join(json.dumps(record) for record in held["records"]))
print(json.loads(replay.generate_text('"Say hello."'))["text"])
