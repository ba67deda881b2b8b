"""Choosing a provider: the native constructors, the registry of OpenAI-compatible providers by
name, discovery of a provider's models, and providers of your own.

Building a model sends nothing: a wrong key or model id shows only when the first call fails. So
the real providers below are only built; the calls go to the bundled local server.
"""

import json
import os

import qelvo
from local_server import LocalServer

server = LocalServer()

# Native providers: one constructor each (see docs/providers.md for all of them).
gpt = qelvo.openai(os.environ.get("OPENAI_API_KEY", "sk-..."), "gpt-4o-mini")
claude = qelvo.anthropic(os.environ.get("ANTHROPIC_API_KEY", "sk-ant-..."), "claude-sonnet-4-5")
gemini = qelvo.google(os.environ.get("GEMINI_API_KEY", "..."), "gemini-2.5-flash")
nova = qelvo.bedrock("AKIA...", "secret", "us-east-1", "amazon.nova-lite-v1:0")

# OpenAI-compatible providers by registry name; api_key=None reads the provider's key variable
# (GROQ_API_KEY here), and base_url replaces the registered one.
groq = qelvo.provider("groq", "local-key", "llama-3.1-8b-instant", base_url=server.base_url)
print(json.loads(groq.generate_text('"Hello?"'))["text"])

# A provider handle lists the models the provider serves and builds any of them.
handle = qelvo.create_provider("togetherai", "local-key", server.base_url)
print([m["id"] for m in json.loads(handle.list_models())])
model = handle.model("local-model")

# Your own OpenAI-compatible endpoint, under a name of your choice.
os.environ["MY_LOCAL_KEY"] = "local-key"
qelvo.register_providers(json.dumps({"providers": [
    {"name": "my_local", "base_url": server.base_url, "api_key": "env:MY_LOCAL_KEY"},
]}))
mine = qelvo.provider("my_local", None, "local-model")
print(json.loads(mine.generate_text('"Hello?"'))["text"])
