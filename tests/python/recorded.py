"""What a mock recorded of a request, read the way the tests compare it: header values without
regard to case, and the body as parsed JSON."""

import json


def header_values(request, name):
    """Every value of header `name` (compared without case), in the order they were sent."""
    return [v for k, v in request["headers"] if k.lower() == name.lower()]


def header(request, name):
    """The value of header `name` when it came once; the list of its values otherwise."""
    values = header_values(request, name)
    return values[0] if len(values) == 1 else values


def body_of(request):
    return json.loads(request["body"])
