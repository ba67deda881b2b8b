"""Tool calls: offer a tool, run the call the model asks for, send the result back."""

import json
from typing import Any

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)


def get_weather(city: str) -> dict:
    return {"city": city, "temperature_c": 21, "sky": "clear"}


tools = [{
    "type": "function",
    "name": "get_weather",
    "description": "The current weather in a city.",
    "input_schema": {
        "type": "object",
        "properties": {"city": {"type": "string"}},
        "required": ["city"],
    },
}]
options = json.dumps({"tools": tools, "tool_choice": "auto"})
messages: list[dict[str, Any]] = [{"role": "user", "content": "What is the weather in Lisbon?"}]

result = json.loads(model.generate_text(json.dumps(messages), options))
# Calls the provider ran itself (web search, code execution) are marked provider_executed and
# already have their results: only the others are ours to run.
while calls := [c for c in result["tool_calls"] if not c.get("provider_executed")]:
    # The assistant's turn, with its tool calls, goes back into the conversation...
    messages += result["response_messages"]
    for call in calls:
        output = get_weather(**call["input"])
        # ...followed by one tool message holding a tool_result part per call.
        messages.append({"role": "tool", "content": [{
            "type": "tool_result",
            "tool_call_id": call["tool_call_id"],
            "tool_name": call["tool_name"],
            "result": output,
        }]})
    result = json.loads(model.generate_text(json.dumps(messages), options))
print(result["text"])
