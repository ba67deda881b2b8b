"""What the tests know of the module's surface and of the build, written once for every test that
checks it: the exception classes in the order the module exports them, the text methods a model
offers, and where the C++ test tools of a build are."""

import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

EXCEPTIONS = [
    "QelvoError",
    "APICallError",
    "JSONParseError",
    "InvalidResponseDataError",
    "ToolError",
    "InvalidArgumentError",
    "InvalidPromptError",
    "TokenExpiredError",
    "UnsupportedFunctionalityError",
    "NoSuchModelError",
    "NoSuchProviderError",
    "APITimeoutError",
    "RequestAbortedError",
    "OtherError",
]

TEXT_METHODS = [
    "generate_text",
    "generate_object",
    "consume_stream_text",
    "stream_text",
    "generate_text_as_openai",
    "stream_text_as_openai",
]


def cpp_tool(name: str) -> pathlib.Path:
    """A tool of tests/cpp/tools in the build under test (QELVO_BUILD_DIR, else the release
    build); the test (or the module, when called at import) is skipped when that build has not
    made it."""
    build = pathlib.Path(os.environ.get("QELVO_BUILD_DIR", ROOT / "build" / "release"))
    path = build / "tests" / "cpp" / name
    if not path.exists():
        pytest.skip(f"{name} not built in {build}", allow_module_level=True)
    return path
