"""Call options: time limits, retries, extra headers, provider settings and body overrides.

The local server's "local-echo" model answers with the settings and X-* headers it received, and
"local-slow" takes two seconds to answer.
"""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
echo = qelvo.openai("local-key", "local-echo", server.base_url)
slow = qelvo.openai("local-key", "local-slow", server.base_url)

options = {
    "max_output_tokens": 200,
    "temperature": 0.3,
    "stop_sequences": ["\n\n"],
    "seed": 7,
    "max_retries": 0,                      # retries after a retryable failure (default 2)
    "timeout": {"total_ms": 30000},        # milliseconds; also first_chunk_ms and chunk_ms
    "headers": {"X-Trace-Id": "trace-42"},
    "provider_options": {"openai": {"user": "user-1234"}},
    "body_overrides": {"temperature": 0.9},  # merged into the request body last
}
print(json.loads(echo.generate_text('"Hi"', json.dumps(options)))["text"])

try:
    slow.generate_text('"Hi"', json.dumps({"timeout": {"total_ms": 300}}))
except qelvo.APITimeoutError as e:
    print("timed out:", e)
