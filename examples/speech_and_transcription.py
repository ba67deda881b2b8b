"""Speech and transcription: text to audio, and an audio file back to text."""

import base64
import json

import qelvo
from local_server import LocalServer

server = LocalServer()
voice = qelvo.openai_speech("local-key", "tts-1", server.base_url)
ears = qelvo.openai_transcription("local-key", "whisper-1", server.base_url)

speech = json.loads(voice.generate(json.dumps({"text": "Hello there!", "voice": "alloy",
                                               "output_format": "mp3"})))
audio = bytes(speech["audio"]["Binary"])  # the audio's bytes as a list of numbers
print(len(audio), "bytes of audio")

# Transcription takes the audio as base64 text and its media type.
audio_b64 = base64.b64encode(audio).decode()
result = json.loads(ears.generate(audio_b64, "audio/mpeg"))
print(result["text"], result["language"], result["duration_in_seconds"])

# Options name "audio" and "media_type" too; the arguments replace them.
options = {"audio": {"Base64": ""}, "media_type": "",
           "provider_options": {"openai": {"language": "en", "prompt": "A pangram."}}}
print(json.loads(ears.generate(audio_b64, "audio/mpeg", json.dumps(options)))["text"])
