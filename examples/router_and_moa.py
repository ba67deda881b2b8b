"""Router fallback and mixture of agents: models built from other models."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
broken = qelvo.openai("local-key", "local-broken", server.base_url)  # always fails with 500
healthy = qelvo.openai("local-key", "local-model", server.base_url)
no_retries = json.dumps({"max_retries": 0})

# Router: each call goes to the first model; a failed generate call falls back to the others.
router = qelvo.router([broken, healthy], json.dumps({"router": "rule", "fallback": "on_error"}))
print(json.loads(router.generate_text('"Hello?"', no_retries))["text"])

# Mixture of agents: the references answer in parallel, the aggregator writes the final answer.
# With best_effort a failed reference becomes a warning instead of failing the call.
mixture = qelvo.moa([broken, healthy], healthy, json.dumps({"fail_mode": "best_effort"}))
result = json.loads(mixture.generate_text('"What is 2 + 2?"', no_retries))
print(result["text"])
print(result["warnings"])
