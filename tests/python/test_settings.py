import inspect

import pytest

import qelvo


@pytest.mark.parametrize(
    "config",
    ["{", "[1]", '{"http_url": 5}', "{} x", "null"],
)
def test_init_proxy_refuses_malformed_settings(config):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        qelvo.init_proxy(config)
    assert str(info.value).startswith("invalid argument: invalid proxy config JSON: ")


# What a proxy setting leaves undone is a QelvoWarning. The setting is process-wide, stored once:
# each sequence runs in a fresh interpreter, printing the warnings of each step.
PROXY_STEPS = {
    "late": [
        "model.generate_text('\"hi\"')",
        "error: qelvo.init_proxy('{\"http_url\": \"http://127.0.0.1:9\"}')",
        "qelvo.init_proxy('{\"http_url\": \"http://127.0.0.1:9\"}')",
        "qelvo.init_proxy('{\"http_url\": \"http://127.0.0.1:9\"}')",
        "qelvo.init_proxy('{\"http_url\": \"http://127.0.0.1:8\"}')",
        "qelvo.init_proxy('{}')",
    ],
    "first": [
        "qelvo.init_proxy('{\"htp_url\": \"http://127.0.0.1:9\", \"no_proxy\": \"internal\"}')",
    ],
    "after a stream": [
        "list(model.stream_text('\"hi\"'))",
        "qelvo.init_proxy('{\"all_url\": \"http://127.0.0.1:9\"}')",
    ],
    "after both": [
        "model.generate_text('\"hi\"')",
        "list(model.stream_text('\"hi\"'))",
        "qelvo.init_proxy('{\"https_url\": \"socks5h://127.0.0.1:9\"}')",
    ],
    "naming no proxy": [
        "model.generate_text('\"hi\"')",
        "qelvo.init_proxy('{}')",
    ],
}
REACHES_STREAMS_ONLY = (
    "QelvoWarning init_proxy: the setting reaches streams only: the client of plain requests "
    "(generate and media calls) was built at the first of them, before it, and keeps the proxies it "
    "was built with")
ALREADY_IN_PLACE = ("QelvoWarning init_proxy: a proxy setting is already in place and holds for the "
                    "life of the process: this one is ignored")
PROXY_WARNINGS = {
    "late": [[], [REACHES_STREAMS_ONLY + " (raised)"], [REACHES_STREAMS_ONLY], [], [ALREADY_IN_PLACE],
             [ALREADY_IN_PLACE]],
    "first": [[
        "QelvoWarning init_proxy: unknown option `htp_url`; did you mean `http_url`?",
        "QelvoWarning init_proxy: `no_proxy` applies to the proxies this setting names, and it names "
        "none: the proxy variables of the environment (with their own NO_PROXY) decide"]],
    "after a stream": [[], [
        "QelvoWarning init_proxy: the setting reaches plain requests only: the client of streams was "
        "built at the first stream, before it, and keeps the proxies it was built with"]],
    "after both": [[], [], [
        "QelvoWarning init_proxy: the setting reaches no request: the clients of plain requests and of "
        "streams were each built at the first request of its kind, before it, and keep the proxies "
        "they were built with"]],
    # A setting that names no proxy changes nothing for the clients built before it.
    "naming no proxy": [[], []],
}


@pytest.mark.parametrize("sequence", list(PROXY_STEPS))
def test_what_a_proxy_setting_leaves_undone_is_warned(tmp_path, sequence):
    import json
    import os
    import subprocess
    import sys

    script = tmp_path / "proxy_steps.py"
    script.write_text(
        "import json, sys, warnings\n"
        f"sys.path.insert(0, {str(__import__('pathlib').Path(__file__).parent / 'mocks')!r})\n"
        "from openai_mock import OpenAIMock\n"
        "import qelvo\n"
        "steps = json.loads(sys.argv[1])\n"
        "with OpenAIMock() as m:\n"
        "    model = qelvo.openai('sk', 'gpt-4o', m.base_url)\n"
        "    for step in steps:\n"
        "        raised = step.startswith('error: ')\n"
        "        with warnings.catch_warnings(record=True) as caught:\n"
        "            warnings.simplefilter('error' if raised else 'always')\n"
        "            try:\n"
        "                exec(step.removeprefix('error: '))\n"
        "                seen = [f'{w.category.__name__} {w.message}' for w in caught]\n"
        "            except qelvo.QelvoWarning as e:\n"
        "                seen = [f'QelvoWarning {e} (raised)']\n"
        "        print(json.dumps(seen))\n")
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    done = subprocess.run([sys.executable, str(script), json.dumps(PROXY_STEPS[sequence])], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [json.loads(line) for line in done.stdout.splitlines()] == PROXY_WARNINGS[sequence]


def test_init_proxy_and_init_logging_accept_their_arguments():
    # An empty proxy setting leaves the choice to the environment, so it is harmless for the
    # other tests of this process.
    assert qelvo.init_proxy(config="{}") is None
    assert qelvo.init_logging("") is None
    assert qelvo.init_logging("debug") is None  # later calls are ignored


def test_settings_signatures_and_argument_errors():
    assert str(inspect.signature(qelvo.init_proxy)) == "(config)"
    assert str(inspect.signature(qelvo.init_logging)) == "(level)"
    with pytest.raises(TypeError, match="argument 'level'"):
        qelvo.init_logging(3)
    with pytest.raises(TypeError, match=r"init_proxy\(\) missing 1 required positional argument: 'config'"):
        qelvo.init_proxy()
    with pytest.raises(TypeError, match="unexpected keyword argument 'cfg'"):
        qelvo.init_proxy(cfg="{}")


def run_logged(tmp_path, level, call, env_log=None, colour_env=None, terminal=False):
    """Runs `call` (lines of Python using `model`) in a fresh interpreter with logging at
    `level` (or, when `env_log` is given, set up by itself from QELVO_LOG) against an OpenAI
    mock; gives the finished process. Its standard error is a pipe, or with `terminal` a
    pseudo-terminal; `colour_env` replaces NO_COLOR and FORCE_COLOR (else NO_COLOR is 1)."""
    import os
    import subprocess
    import sys

    script = tmp_path / "logged_call.py"
    script.write_text(
        "import sys\n"
        f"sys.path.insert(0, {str(__import__('pathlib').Path(__file__).parent / 'mocks')!r})\n"
        "from openai_mock import OpenAIMock\n"
        "import qelvo\n"
        "with OpenAIMock() as m:\n"
        + (f"    qelvo.init_logging({level!r})\n" if env_log is None else "")
        + "    model = qelvo.openai('sk-secret', 'gpt-4o', m.base_url)\n"
        + "".join(f"    {line}\n" for line in call.splitlines())
    )
    env = dict(os.environ, NO_COLOR="1")
    env.pop("QELVO_LOG", None)
    env.pop("QELVO_LOG_LEVEL", None)
    if env_log is not None:
        env["QELVO_LOG"] = env_log
    if colour_env is not None:
        env.pop("NO_COLOR", None)
        env.pop("FORCE_COLOR", None)
        env.update(colour_env)
    if terminal:
        done = run_with_terminal_stderr([sys.executable, str(script)], env)
    else:
        done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True,
                              text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done


def run_with_terminal_stderr(args, env, limit_s=60):
    """Runs `args` with a pseudo-terminal as its standard error; gives the finished process,
    with what the terminal showed as its stderr."""
    import os
    import pty
    import select
    import subprocess
    import time

    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=slave)
    finally:
        os.close(slave)
    shown = bytearray()
    deadline = time.monotonic() + limit_s
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], deadline - time.monotonic())
            try:
                data = os.read(master, 65536) if ready else b""
            except OSError:  # every writer closed its end
                break
            if not data:
                break
            shown += data
        returncode = proc.wait(timeout=max(deadline - time.monotonic(), 1))
        stdout = proc.stdout.read().decode()
    finally:
        proc.kill()
        proc.stdout.close()
        os.close(master)
    return subprocess.CompletedProcess(args, returncode, stdout, shown.decode())


def test_a_logged_call_writes_readable_lines_to_standard_error(tmp_path):
    done = run_logged(tmp_path, "info", "model.generate_text('\"hi\"')")
    assert done.stdout == ""
    assert "INFO qelvo_core::generate: generate_end ok=true" in done.stderr
    assert "\x1b" not in done.stderr and "sk-secret" not in done.stderr


@pytest.mark.parametrize("colour_env, terminal, coloured", [
    ({}, False, False),                                   # a pipe, as a log file: plain text
    ({"FORCE_COLOR": "1"}, False, True),
    ({"NO_COLOR": "", "FORCE_COLOR": ""}, False, False),  # empty values ask for nothing
    ({}, True, True),                                     # a terminal
    ({"NO_COLOR": "1"}, True, False),
    ({"NO_COLOR": "1", "FORCE_COLOR": "1"}, False, False),
], ids=["pipe", "pipe-forced", "pipe-empty-values", "terminal", "terminal-no-color",
        "both-no-color-wins"])
def test_log_lines_are_coloured_only_on_a_terminal(tmp_path, colour_env, terminal, coloured):
    stderr = run_logged(tmp_path, "info", "model.generate_text('\"hi\"')", colour_env=colour_env,
                        terminal=terminal).stderr
    assert "generate_end" in stderr
    assert ("\x1b[" in stderr) == coloured, stderr


def test_a_stream_read_to_its_end_logs_stream_end(tmp_path):
    done = run_logged(tmp_path, "debug", "assert len(list(model.stream_text('\"hi\"'))) > 2")
    assert "stream_first_byte" in done.stderr
    assert "stream_end chunks=" in done.stderr, done.stderr


GENERATE_SPAN = r"generate\{provider=\S+ model=gpt-4o modality=text\}"


@pytest.mark.parametrize("first_call", [
    "model.generate_text('\"hi\"')",
    "assert len(list(model.stream_text('\"hi\"'))) > 2",
])
def test_logging_set_up_from_the_environment_covers_the_first_call(tmp_path, first_call):
    import re

    stderr = run_logged(tmp_path, None, first_call, env_log="debug").stderr
    request = next(line for line in stderr.splitlines()
                   if "qelvo_provider_utils::http: request " in line)
    assert re.search(" " + GENERATE_SPAN + ":http_request", request), stderr


def test_transport_events_of_a_call_sit_inside_its_generate_span(tmp_path):
    import re

    lines = run_logged(
        tmp_path,
        "debug",
        "\n".join(
        # Threads make the calls hop between runtime workers; each call's events keep their span.
        ["import threading",
         "ts = [threading.Thread(target=model.generate_text, args=('\"hi\"',)) for _ in range(4)]",
         "[t.start() for t in ts]",
         "[t.join() for t in ts]",
         "print('--- stream', file=sys.stderr, flush=True)",
         "assert sum(1 for _ in model.stream_text('\"hi\"')) > 0"]),
    ).stderr.splitlines()
    cut = lines.index("--- stream")
    calls, stream = lines[:cut], lines[cut + 1:]
    inside = re.compile(r" " + GENERATE_SPAN + r":http_request\{method=post host=\S+ attempt=0\}: "
                        r"qelvo_provider_utils::http: ")
    for name in ("request", "response"):
        found = [line for line in calls if f"qelvo_provider_utils::http: {name} " in line]
        assert len(found) == 4, calls
        assert all(inside.search(line) for line in found), found
    # The call's own end event follows the span's close: outside it.
    ends = [line for line in calls if "generate_end" in line]
    assert len(ends) == 4 and not any("generate{" in line for line in ends), ends

    # A stream's set-up (up to its first bytes) sits inside the span.
    def event(name):
        return next(line for line in stream if f"qelvo_provider_utils::http: {name}" in line)

    assert inside.search(event("request ")), stream
    assert re.search(" " + GENERATE_SPAN + r": qelvo_provider_utils::http: stream_connected", event("stream_connected"))
    # Reading the stream's rest happens after the set-up, outside the span.
    ends = [line for line in stream if "qelvo_provider_utils::http: stream_end" in line]
    assert not any("generate{" in line for line in ends), ends


@pytest.fixture(scope="module")
def forward_proxy(tmp_path_factory):
    """A real forward proxy (tinyproxy) on an ephemeral port; gives (url, reader of its log)."""
    import socket
    import subprocess
    import time

    folder = tmp_path_factory.mktemp("proxy")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = folder / "tinyproxy.log"
    (folder / "tinyproxy.conf").write_text(
        f"Port {port}\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\nLogFile \"{log}\"\n"
        f"PidFile \"{folder / 'tinyproxy.pid'}\"\nMaxClients 50\nAllow 127.0.0.1\n"
        "DisableViaHeader Yes\n")
    proc = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", str(folder / "tinyproxy.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("tinyproxy did not start")
                time.sleep(0.02)
        yield f"http://127.0.0.1:{port}", lambda: log.read_text() if log.exists() else ""
    finally:
        proc.terminate()
        proc.wait(timeout=10)


# Each line runs one call on its own path of the mock; "proxy" stores the setting.
@pytest.mark.parametrize(
    "steps, proxied",
    [
        # The stream client is built by the first stream: a setting stored before it applies.
        (["generate early", "proxy", "stream late", "generate early_again"], {"late"}),
        (["stream early", "proxy", "generate late", "stream early_again"], {"late"}),
        (["proxy", "generate first", "stream second"], {"first", "second"}),
        (["generate first", "stream second", "proxy", "stream third", "generate fourth"], set()),
    ],
    ids=["generate-proxy-stream", "stream-proxy-generate", "proxy-first", "proxy-last"],
)
def test_a_proxy_reaches_the_client_of_each_kind_built_after_it(
        tmp_path, forward_proxy, steps, proxied):
    import json
    import os
    import subprocess
    import sys

    proxy_url, proxy_log = forward_proxy
    sys.path.insert(0, str(__import__("pathlib").Path(__file__).parent / "mocks"))
    from openai_mock import OpenAIMock

    lines = []
    for step in steps:
        if step == "proxy":
            lines.append(f"qelvo.init_proxy({json.dumps(json.dumps({'http_url': proxy_url}))})")
            continue
        kind, name = step.split()
        model = f"qelvo.openai('sk', 'gpt-4o', base + '/{name}/v1')"
        call = ("{m}.generate_text('\"hi\"')" if kind == "generate"
                else "assert len(list({m}.stream_text('\"hi\"'))) > 2")
        lines.append(call.format(m=model))
    with OpenAIMock() as mock:
        script = tmp_path / "proxied_calls.py"
        script.write_text(f"import qelvo\nbase = {mock.url!r}\n" + "\n".join(lines) + "\n")
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        called = {step.split()[1] for step in steps if step != "proxy"}
        assert {r["path"].split("/")[1] for r in mock.requests()} >= called
        log = proxy_log()
        went_through = {name for name in called if f"{mock.url}/{name}/v1/" in log}
        assert went_through == proxied, log
