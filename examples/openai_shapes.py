"""OpenAI-shaped output: any model's answer as an OpenAI chat completion or chunk stream, for
code that already reads that format."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

completion = json.loads(model.generate_text_as_openai('"Hello?"'))
print(completion["object"], completion["choices"][0]["message"]["content"])

text = ""
for chunk_json in model.stream_text_as_openai('"Count to ten."'):
    chunk = json.loads(chunk_json)
    for choice in chunk["choices"]:
        text += choice["delta"].get("content") or ""
print(text)
