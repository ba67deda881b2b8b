"""Structured output: ask for a JSON object that follows a schema and get it parsed."""

import json

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)

schema = {
    "type": "object",
    "properties": {
        "city": {"type": "string"},
        "country": {"type": "string"},
        "population_millions": {"type": "number"},
    },
    "required": ["city", "country", "population_millions"],
    "additionalProperties": False,
}
options = {"response_format": {"Json": {"name": "city", "schema": schema}}}
result = json.loads(model.generate_object('"Describe the capital of Portugal."', json.dumps(options)))
city = result["object"]  # already parsed (and repaired if the model's JSON was cut off)
print(city["city"], city["country"], city["population_millions"])
