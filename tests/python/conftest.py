
import pathlib
import signal
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The test kit is importable from every test: recorded.py (what a mock recorded of a request),
# surface.py (the module's exported names, the C++ test tools), chat_script_server.py and
# openai_slow_server.py (launchers), and mocks/ (the mock servers, each launched through
# scripted_server.MockProcess, whose mock_fixture and fresh_fixture are a test file's fixtures).
sys.path.insert(0, str(ROOT / "tests" / "python"))


@pytest.fixture(scope="session", autouse=True)
def interrupts_reach_python():
    """A run started in the background by a shell without job control inherits SIGINT ignored,
    and Python then leaves it ignored: the tests that interrupt a call with SIGINT would wait for
    a KeyboardInterrupt that never comes. Such a run gets Python's own handler for its length."""
    previous = signal.getsignal(signal.SIGINT)
    if previous == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)
