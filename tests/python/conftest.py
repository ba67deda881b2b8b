
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The test kit is importable from every test: recorded.py (what a mock recorded of a request),
# surface.py (the module's exported names, the C++ test tools), chat_script_server.py and
# openai_slow_server.py (launchers), and mocks/ (the mock servers, each launched through
# scripted_server.MockProcess, whose mock_fixture and fresh_fixture are a test file's fixtures).
sys.path.insert(0, str(ROOT / "tests" / "python"))
