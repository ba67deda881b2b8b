"""Proxies: send every request through an HTTP proxy.

The bundled local server doubles as a forward proxy, so the model's host below need not exist:
the proxy answers for it.
"""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()

# Once per process, before the first call; without it HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
# NO_PROXY (or their lower-case forms) apply.
qelvo.init_proxy(json.dumps({"http_url": server.url, "https_url": server.url,
                             "no_proxy": "localhost"}))

model = qelvo.openai("local-key", "local-model", "http://api.example.test/v1")
print(json.loads(model.generate_text('"Hello through the proxy?"'))["text"])
