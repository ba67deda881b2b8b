"""os.fork() from a busy process that logs at debug level into a pipe one of its own threads reads
(tests/python/fork_log_pipe.py, which also measures)."""

import os
import subprocess
import sys

import qelvo  # noqa: F401  (the module the script imports is this build's)

SCRIPT = os.path.join(os.path.dirname(__file__), "fork_log_pipe.py")


def test_forks_from_threads_logging_into_a_pipe_they_drain_never_get_stuck():
    env = {k: v for k, v in os.environ.items() if k not in ("QELVO_LOG", "QELVO_LOG_LEVEL")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["NO_COLOR"] = "1"
    proc = subprocess.Popen([sys.executable, SCRIPT, "--forks", "600", "--min-seconds", "10",
                             "--threads", "16"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        out, _ = proc.communicate(timeout=45)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        raise AssertionError(f"a fork got stuck after: {out.split()[-2:]}") from None
    assert proc.returncode == 0, out
    last = out.splitlines()[-1].split()
    assert last[0] == "forks" and int(last[1]) >= 600, out
    assert int(last[3]) > 600  # the threads did log into the pipe all along
