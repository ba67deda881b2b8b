"""Logging: the module's own log lines, on standard error."""

import json
import os

import qelvo
from local_server import LocalServer

os.environ.setdefault("NO_COLOR", "1")  # plain text instead of terminal colours
server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

# Once per process: off, error, warn, info, debug or trace. QELVO_LOG (a filter such as
# "qelvo=debug") and QELVO_LOG_LEVEL win over the argument.
qelvo.init_logging("info")
print(json.loads(model.generate_text('"Hello?"'))["text"])
