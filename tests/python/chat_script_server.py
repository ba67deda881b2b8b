"""Starts mocks/chat_script_mock.py as a subprocess and talks to its control endpoints."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from scripted_server import MockProcess  # noqa: E402

MOCK = pathlib.Path(__file__).resolve().parent / "mocks" / "chat_script_mock.py"


class ChatScriptServer(MockProcess):
    """One queue of answers for every chat path: ``script`` replaces it and forgets what was
    received."""

    script_path = MOCK
    base_path = "/v1"

    def script(self, *responses):
        self._control("/__reset", {})
        self._control("/__script", {"responses": list(responses)})
