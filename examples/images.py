"""Images: generate a picture and save it."""

import base64
import json
import pathlib
import tempfile

import qelvo
from local_server import LocalServer

server = LocalServer()
painter = qelvo.openai_image("local-key", "dall-e-3", server.base_url)

options = {
    "prompt": "A lighthouse at dawn, watercolour",
    "n": 1,
    "size": {"width": 1024, "height": 1024},
    "provider_options": {"openai": {"quality": "standard"}},  # required, may be {}
}
result = json.loads(painter.generate(json.dumps(options)))
images = result["images"]["Base64"]  # {"Base64": [...]} or {"Binary": [[byte, ...], ...]}
path = pathlib.Path(tempfile.mkdtemp()) / "lighthouse.png"
path.write_bytes(base64.b64decode(images[0]))
print(len(images), "image(s), saved", path.stat().st_size, "bytes")
