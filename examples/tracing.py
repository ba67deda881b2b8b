"""Tracing: a traced copy of a model keeps a record of every call it makes, with statistics."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

traced = model.trace()  # a new Model; `model` itself stays untraced
traced.generate_text('"Hello?"', json.dumps({"session_id": "chat-1"}))
traced.generate_text('"And again?"', json.dumps({"session_id": "chat-1"}))

for stats in json.loads(traced.trace_aggregate()):
    print(stats["provider"], stats["model"], stats["requests"], "requests,",
          stats["input_tokens_total"], "input tokens")
for line in traced.trace_export_jsonl().splitlines():
    record = json.loads(line)
    print(record["call_id"], record["session_id"], record["usage"]["input_total"])
chain = json.loads(traced.trace_session_chain("chat-1"))
print(chain["record_ids"])

# Group calls into sessions process-wide (any model, traced or not).
qelvo.init_session_store()
model.generate_text('"Hi"', json.dumps({"session_id": "support-7"}))
print(json.loads(qelvo.list_sessions())[0]["session_id"])
