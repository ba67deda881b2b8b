"""The module across the life of the process: Ctrl-C in every blocking function, an interpreter
that exits while threads are inside calls, forked children, and a second interpreter."""

import fcntl
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import qelvo
from openai_slow_server import SlowServer
from mocks.scripted_server import mock_fixture


server = mock_fixture(SlowServer, name="server")


def run_script(code: str, *args, timeout=60):
    env = dict(os.environ, QELVO_LOG_LEVEL="off")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True, text=True, timeout=timeout, env=env,
    )


# ---------------------------------------------------------------- Ctrl-C in every blocking call

BLOCKING_CALLS = {
    "generate_text": lambda url: qelvo.openai("k", "m;hang", url).generate_text('"hi"'),
    "stream_next": lambda url: next(qelvo.openai("k", "m;hang", url).stream_text('"hi"')),
    "list_models": lambda url: qelvo.create_provider("deepseek", "k", base_url=url.replace(
        "/v1", "/hang/v1")).list_models(),
    "get_model_specs": lambda url: qelvo.get_model_specs(url.replace("/v1", "/hang/all.json")),
}


@pytest.mark.parametrize("name", sorted(BLOCKING_CALLS))
def test_ctrl_c_interrupts_every_blocking_function(server, name):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            BLOCKING_CALLS[name](server.base_url)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5


# ---------------------------------------------------------------- interpreter exit

def test_interpreter_exits_cleanly_while_daemon_threads_are_inside_calls(server):
    code = """
        import sys, threading, time, qelvo
        url = sys.argv[1]
        hang = qelvo.openai("k", "m;hang", url)
        calls = [
            lambda: hang.generate_text('"hi"'),
            lambda: next(hang.stream_text('"hi"')),
            lambda: list(qelvo.openai("k", "m;hang_after=1", url).stream_text('"hi"')),
            lambda: hang.consume_stream_text('"hi"'),
            lambda: qelvo.create_provider("deepseek", "k",
                                          base_url=url.replace("/v1", "/hang/v1")).list_models(),
        ]
        for call in calls * 2:
            threading.Thread(target=call, daemon=True).start()
        time.sleep(0.5)
        print("EXITING", flush=True)
    """
    for _ in range(3):
        proc = run_script(code, server.base_url)
        assert proc.returncode == 0, proc.stderr[-2000:]
        assert proc.stdout.strip() == "EXITING"


EXIT_WHILE_RECORDING = """
    import json, sys, threading, time, urllib.request, qelvo
    url, directory = sys.argv[1], sys.argv[2]
    qelvo.init_recording(directory)
    for _ in range(5):  # lines the writer has to get through at exit
        qelvo.openai("k", "m", url).generate_text('"' + "x" * 2000 + '"')

    def model(directives):
        return qelvo.openai("k", "m;" + directives, url)

    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def received():
        with direct.open(url.replace("/v1", "/__requests"), timeout=10) as answer:
            return json.load(answer)["count"]

    # Calls that would end while the exit waits for the writer, and calls that never end.
    calls = [lambda d=d: model(f"delay={d}").generate_text('"hi"') for d in (700, 1200, 1700)]
    calls += [lambda d=d: list(model(f"chunks=20;chunk_delay={d}").stream_text('"hi"'))
              for d in (40, 80)]
    calls += [lambda d=d: model(f"chunks=20;chunk_delay={d}").consume_stream_text('"hi"')
              for d in (40, 80)]
    calls += [lambda: model("hang").generate_text('"hi"'),
              lambda: next(model("hang").stream_text('"hi"'))]
    sent = received() + len(calls)
    for call in calls:
        threading.Thread(target=call, daemon=True).start()
    while received() < sent:
        time.sleep(0.01)
    print("EXITING", flush=True)
"""


@pytest.mark.parametrize("writer", ["keeps up", "slow", "stuck"])
def test_the_interpreter_exits_cleanly_while_the_recording_writer_is_behind(server, tmp_path,
                                                                           writer):
    """The exit waits for the writer (a bounded wait) while daemon threads that the interpreter
    ends are inside calls: none of their calls may be resumed meanwhile. The recordings file is a
    pipe that the test reads at the writer's pace, slowly, or not at all."""
    fifo = tmp_path / "recordings.jsonl"
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)  # a few lines fill it
    pace = {"keeps up": (1 << 16, 0.001), "slow": (512, 0.02)}.get(writer)
    done = threading.Event()

    def read():
        while not done.wait(pace[1]):
            try:
                os.read(fd, pace[0])
            except BlockingIOError:
                pass

    reader = threading.Thread(target=read) if pace else None
    if reader:
        reader.start()
    try:
        proc = run_script(EXIT_WHILE_RECORDING, server.base_url, str(tmp_path), timeout=50)
    finally:
        done.set()
        if reader:
            reader.join()
        os.close(fd)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "EXITING"


# ---------------------------------------------------------------- threads that end

def test_threads_that_drop_their_streams_leave_no_descriptors_or_connections(server):
    """A thread-per-request server whose clients go away mid-answer: each thread starts a stream,
    stops reading while the server still holds the answer open, and ends. What its loop held
    is released, so that descriptors never run out for the threads that come after, nor for the
    main thread."""
    code = """
        import json, os, resource, sys, threading, time, qelvo
        url, port = sys.argv[1], int(sys.argv[2])

        LIMIT = 256

        def descriptors():
            try:
                return len(os.listdir("/proc/self/fd"))
            except OSError:  # not even one left to list them with
                return LIMIT

        def connections():
            inodes = set()
            try:
                fds = os.listdir("/proc/self/fd")
            except OSError:
                return -1
            for fd in fds:
                try:
                    inodes.add(os.readlink(f"/proc/self/fd/{fd}"))
                except OSError:
                    pass
            with open("/proc/net/tcp") as table:
                rows = [line.split() for line in table.readlines()[1:]]
            return sum(int(row[2].split(":")[1], 16) == port and f"socket:[{row[9]}]" in inodes
                       for row in rows)

        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (LIMIT, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        model = qelvo.openai("k", "m;hang_after=3", url)
        errors = []

        def go_away_mid_answer():
            try:
                for part in model.stream_text('"hi"'):
                    if '"w1 "' in part:
                        return
            except BaseException as e:
                errors.append(repr(e))

        before = descriptors()
        for _ in range(10):
            threads = [threading.Thread(target=go_away_mid_answer) for _ in range(10)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        deadline = time.monotonic() + 10
        while (descriptors() > before + 10 or connections() != 0) and time.monotonic() < deadline:
            time.sleep(0.02)
        left = {"descriptors": descriptors() - before, "connections": connections()}
        try:
            answer = json.loads(qelvo.openai("k", "m", url).generate_text('"hi"'))["text"]
        except BaseException as e:
            answer = repr(e)
        print(json.dumps({"errors": errors[:3], "left": left, "answer": answer}))
    """
    proc = run_script(code, server.base_url, str(server.port), timeout=40)
    assert proc.returncode == 0, proc.stderr[-2000:]
    got = json.loads(proc.stdout)
    assert got["errors"] == []
    assert got["left"]["descriptors"] <= 10 and got["left"]["connections"] == 0, got["left"]
    assert got["answer"] == "Hello from the mock."


# ---------------------------------------------------------------- streams across threads

def _texts(parts):
    deltas = (json.loads(p)["TextDelta"]["delta"] for p in parts if p.startswith('{"TextDelta"'))
    return [d for d in deltas if d]


def test_a_stream_is_read_whole_on_another_thread_than_its_own(server):
    """A stream's producer runs where the stream was started; another thread reading it gets
    every part whether that thread is idle, waiting in a call of its own, or gone."""
    words = [f"w{i} " for i in range(200)]
    model = qelvo.openai("k", "m;chunks=200;chunk_delay=1", server.base_url)
    started = {}
    busy = threading.Event()

    def start(name, then=None):
        started[name] = model.stream_text('"hi"')
        if then:
            then()

    def call_while_read():
        busy.set()
        qelvo.openai("k", "m;delay=300", server.base_url).generate_text('"hi"')

    threads = [threading.Thread(target=start, args=("gone",)),
               threading.Thread(target=start, args=("waiting", call_while_read))]
    for t in threads:
        t.start()
    threads[0].join()  # the first starter has ended before its stream is read
    busy.wait(5)
    got = {}
    readers = [threading.Thread(target=lambda n=n: got.setdefault(n, _texts(started[n])))
               for n in ("gone", "waiting")]
    for t in readers:
        t.start()
    for t in readers + threads:
        t.join(20)
    assert got == {"gone": words, "waiting": words}


# ---------------------------------------------------------------- fork

def _child_call(url):
    return json.loads(qelvo.openai("k", "m", url).generate_text('"hi"'))["text"]


def _child_timeout(url):
    start = time.monotonic()
    try:
        qelvo.openai("k", "m;hang", url).generate_text('"hi"', '{"max_retries": 0, "timeout": {"total_ms": 300}}')
    except qelvo.APITimeoutError:
        return time.monotonic() - start
    return None


def test_calls_work_in_a_forked_child_and_a_fork_pool(server):
    # The parent's runtime and clients exist before the fork.
    assert _child_call(server.base_url) == "Hello from the mock."
    pid = os.fork()
    if pid == 0:
        try:
            ok = _child_call(server.base_url) == "Hello from the mock."
            took = _child_timeout(server.base_url)
            os._exit(0 if ok and took is not None and took < 2 else 3)
        except BaseException:
            os._exit(4)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the forked child hung")
    assert os.waitstatus_to_exitcode(status) == 0

    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map(_child_call, [server.base_url] * 4, chunksize=1) == [
            "Hello from the mock."] * 4
        took = pool.map(_child_timeout, [server.base_url] * 2, chunksize=1)
    assert all(t is not None and t < 2 for t in took), took
    # The parent is unaffected.
    assert _child_call(server.base_url) == "Hello from the mock."


# Forks while eight threads keep one process-wide lock busy (tests/python/fork_hangs.py, which
# also measures); each child calls at once and must not hang. The counts are sized to catch a
# window of a few per cent within the time limit; the C++ fork tests hold each lock at the fork.
FORK_SCENARIOS = {"trace": 150, "router": 150, "log": 60, "session": 200, "replay": 200,
                  "recording": 120, "proxy": 100, "registry": 150, "pool": 40, "tls": 150}


@pytest.mark.parametrize("scenario", sorted(FORK_SCENARIOS))
def test_forked_children_never_wait_for_a_lock_a_parent_thread_held(scenario):
    # The proxy variables too: the mock is the proxy of the proxy scenario, and the host it
    # reaches the mock through.
    env = {k: v for k, v in os.environ.items()
           if k not in ("QELVO_LOG", "QELVO_LOG_LEVEL") and not k.lower().endswith("_proxy")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    script = os.path.join(os.path.dirname(__file__), "fork_hangs.py")
    done = subprocess.run([sys.executable, script, "--forks", str(FORK_SCENARIOS[scenario]),
                           "--stop-at-first", scenario],
                          capture_output=True, text=True, timeout=55, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split()[:5] == [scenario, "forks", str(FORK_SCENARIOS[scenario]), "hung",
                                       "0"], done.stdout


# ---------------------------------------------------------------- a second interpreter

def test_a_second_interpreter_cannot_import_the_module():
    sub = "try:\n    import qelvo\n    print('IMPORTED')\nexcept ImportError as e:\n    print('REFUSED', e)\n"
    code = f"""
        import _testcapi, qelvo
        _testcapi.run_in_subinterp({sub!r})
        print("MAIN", qelvo.QelvoError.__name__)
    """
    proc = run_script(code, timeout=30)
    assert proc.returncode == 0, proc.stderr[-2000:]
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("REFUSED ") and "once per interpreter process" in lines[0]
    assert lines[1] == "MAIN QelvoError"
