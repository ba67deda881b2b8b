"""Errors: every failure is a subclass of qelvo.QelvoError, with what the provider said."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-overloaded", server.base_url)

try:
    model.generate_text('"Hello?"', json.dumps({"max_retries": 0}))
except qelvo.APICallError as e:
    print(e)                  # API call error: HTTP 429: ...
    print(e.status)           # 429
    print(e.retryable)        # True
    print(e.retry_ms)         # 1000, from the Retry-After header
    print(e.provider_code)    # rate_limit_error
    print(e.request_id)       # req_local_429
    if e.error_value is not None:  # None only on an error made in Python code
        print(json.loads(e.error_value)["ApiCall"]["message"])

# Bad input is refused before anything is sent.
try:
    model.generate_text('"Hello?"', '{"timeout": 1000}')
except qelvo.InvalidArgumentError as e:
    print(e)  # invalid options: invalid type for `timeout`: integer `1000`, expected an object ...

try:
    qelvo.provider("no_such_name", "key", "model")
except qelvo.NoSuchProviderError as e:
    print(e)
