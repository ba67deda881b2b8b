"""Embeddings: one vector per input text."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
embedder = qelvo.openai_embedding("local-key", "text-embedding-3-small", server.base_url)

result = json.loads(embedder.embed(json.dumps(["The cat sat.", "A dog ran."])))
for vector in result["embeddings"]:
    print(len(vector), vector[:3])
print("tokens:", result["usage"]["tokens"])

# Options must name "values" too; the texts of the first argument are the ones embedded.
options = {"values": [], "provider_options": {"openai": {"dimensions": 2}}}
result = json.loads(embedder.embed(json.dumps(["Short vectors."]), json.dumps(options)))
print(result["embeddings"])
