"""Recording and offline replay: record real calls once, then answer them from the recording in
a test, with no network and no key."""

import json
import pathlib
import tempfile

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai("local-key", "local-model", server.base_url)
folder = pathlib.Path(tempfile.mkdtemp())

# 1. Record: every call of the process goes to <folder>/recordings.jsonl, one line per call.
qelvo.init_recording(str(folder))
model.generate_text('"Say hello."')
list(model.stream_text('"Count to ten."'))
qelvo.recording_flush()  # wait until the lines are written
qelvo.recording_stop()
server.close()           # from here on there is nothing to talk to


# 2. Replay in a test: the replay model answers each call with the recorded response whose
#    input matches, and sends nothing.
def test_greeting():
    replay = qelvo.mock_replay((folder / "recordings.jsonl").read_text())
    result = json.loads(replay.generate_text('"Say hello."'))
    assert result["text"].startswith("Hello!")
    streamed = "".join(json.loads(p)["TextDelta"]["delta"]
                       for p in replay.stream_text('"Count to ten."') if "TextDelta" in p)
    assert streamed.startswith("One, two, three")


test_greeting()
print("replayed", len((folder / "recordings.jsonl").read_text().splitlines()), "recorded calls")
