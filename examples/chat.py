"""Chat: ask a model a question and read the answer, then carry a conversation on.

Runs against the bundled local server (local_server.py); with a real key, build the model with
qelvo.openai(os.environ["OPENAI_API_KEY"], "gpt-4o-mini") instead.
"""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

# A prompt is JSON text: a bare string is one user message.
result = json.loads(model.generate_text('"Say hello in one short sentence."'))
print(result["text"])
print(result["finish_reason"]["unified"], result["usage"]["output_tokens"]["total"])

# A conversation is a list of messages; options are JSON text too.
messages = [
    {"role": "user", "content": "My name is Ada."},
    {"role": "assistant", "content": "Nice to meet you, Ada."},
    {"role": "user", "content": "What is my name?"},
]
options = {"instructions": "Answer in one sentence.", "max_output_tokens": 100, "temperature": 0.2}
result = json.loads(model.generate_text(json.dumps(messages), json.dumps(options)))
print(result["text"])

# Keep the conversation going with the messages the model answered.
messages += result["response_messages"]
print(len(messages), "messages")
