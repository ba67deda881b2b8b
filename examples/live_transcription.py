"""A live transcription session: push audio chunks as they are recorded, read text as it comes."""

import json
import threading

import qelvo
from local_server import LocalServer

server = LocalServer()
model = qelvo.openai_transcription("local-key", "gpt-realtime-whisper", server.base_url)
options = {"input_audio_format": {"format_type": "audio/pcm", "rate": 24000}}
session = qelvo.start_transcription_session(model, json.dumps(options))


def microphone():
    for _ in range(4):
        session.push_audio(b"\x00\x00" * 2400)  # 100 ms of 24 kHz 16-bit silence
    session.input_done()


threading.Thread(target=microphone).start()
while (part_json := session.next_part(10000)) is not None:  # None: the session has ended
    part = json.loads(part_json)
    if "TranscriptDelta" in part:
        print(part["TranscriptDelta"]["delta"], end="", flush=True)
    elif "Finish" in part:
        print("\nfinal:", part["Finish"]["text"])
session.close()
