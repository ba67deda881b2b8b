#!/usr/bin/env python3
"""Generates the built-in provider registry document and its compiled-in copy.

Inputs (checked in):
  src/providers/registry/builtin_providers.tsv   name, display, env_var, profile per row, and
                                                 the source of a row's assistant_reasoning_key
  src/providers/registry/provider_base_urls.tsv  name, base_url, confidence, source
Outputs:
  src/providers/registry/builtin_registry.json      the document, as the library embeds it
  src/providers/registry/builtin_registry_data.cpp  builtin_registry_document() returning it
  docs/providers.md                                 the provider-names page of the documentation

Every fixed property of the table is checked before anything is written, so a bad edit of the
rows fails here instead of at the first lookup in a user's process.

  tools/gen_registry.py           regenerate both outputs
  tools/gen_registry.py --check   exit 1 when an output differs from what would be generated
"""

from __future__ import annotations

import argparse
import collections
import json
import pathlib
import re
import shutil
import subprocess
import sys
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[1]
REG_DIR = ROOT / "src" / "providers" / "registry"
ROWS = REG_DIR / "builtin_providers.tsv"
BASE_URLS = REG_DIR / "provider_base_urls.tsv"
DOC_OUT = REG_DIR / "builtin_registry.json"
CPP_OUT = REG_DIR / "builtin_registry_data.cpp"
PAGE_OUT = ROOT / "docs" / "providers.md"

ROW_COUNT = 251
DISTINCT_ENV_VARS = 227
ENV_VAR_EXCEPTIONS = 70
NAME_RE = re.compile(r"[a-z0-9_]{2,35}")
PROFILE_FLAGS = (
    "supports_top_k",
    "supports_tools",
    "supports_response_format",
    "supports_stream_options",
    "reasoning_format_option",
    "service_tier_as_given",
    "structured_output_options",
    "text_assistant_messages",
)
PROFILE_KEYS = (
    "stream_usage_key",
    "max_tokens_key",
    "provider_options_key",
    "assistant_reasoning_key",
    "browser_search_tool",
)
# The members an assistant message's reasoning may go back in (null: none, left out with a
# warning); a row without the key takes the first, the one most services take.
REASONING_KEYS = ("reasoning_content", "reasoning", None)
PROFILE_LISTS = ("browser_search_models",)
# The evidence a row's reasoning member rests on: the service's own code, docs or staff (V) or a
# report quoting the service (R); a peer client's setting alone is no evidence.
EVIDENCE_RE = re.compile(r"(V|V \(quoted\)|R): \S")

# Local servers: plain HTTP on the loopback interface, path /v1.
LOOPBACK_ROWS = {"atomic_chat": 1337, "lemonade": 13305, "lynkr": 8081, "privatemode_ai": 8080}
LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "[::1]"}
TRAILING_SLASH_ROWS = {"cortecs", "llama"}
# Rows whose base URL the caller must complete: name -> (placeholder, path).
TEMPLATE_ROWS = {
    "cloudflare": ("{CLOUDFLARE_ACCOUNT_ID}", "/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1"),
    "cloudflare_workers_ai": (
        "{CLOUDFLARE_ACCOUNT_ID}",
        "/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1",
    ),
    "neon": ("<branch-host>", "/v1"),
    "oci": ("${region}", "/openai/v1"),
    "snowflake": ("<account-identifier>", "/api/v2/cortex/v1"),
    "snowflake_cortex": ("<account-identifier>", "/api/v2/cortex/v1"),
}
# The only rows with a profile of their own; every other row has the default profile "{}".
# Member order matters: it is the order written in the document.
PROFILES = {
    "groq": {
        "supports_top_k": False,
        "stream_usage_key": "x_groq",
        "max_tokens_key": "max_completion_tokens",
        # Groq's dialect of the request body.
        "provider_options_key": "groq",
        "supports_stream_options": False,
        "reasoning_format_option": True,
        "service_tier_as_given": True,
        "structured_output_options": True,
        "text_assistant_messages": True,
        # Groq's assistant message names its own member for reasoning (the row's
        # reasoning_source); a model that does not reason refuses it, and an empty reasoning is
        # never sent.
        "assistant_reasoning_key": "reasoning",
        "browser_search_tool": "groq.browser_search",
        "browser_search_models": ["openai/gpt-oss-20b", "openai/gpt-oss-120b"],
    },
    # DeepSeek's chat request has no top_k.
    "deepseek": {"supports_top_k": False, "assistant_reasoning_key": "reasoning_content"},
    # The member each service reads an assistant message's reasoning back from, on the evidence
    # of the row's reasoning_source: `reasoning` where the service names it (and, on Cerebras,
    # refuses `reasoning_content`; on Ollama and vLLM drops it), the default where the evidence
    # shows the service reads that one. ZenMux reads `reasoning_details`, a list of signed
    # objects that only its answers give, so it keeps the default.
    "alibaba": {"assistant_reasoning_key": "reasoning_content"},
    "cerebras": {"assistant_reasoning_key": "reasoning"},
    "hosted_vllm": {"assistant_reasoning_key": "reasoning"},
    "mimo": {"assistant_reasoning_key": "reasoning_content"},
    "moonshotai": {"assistant_reasoning_key": "reasoning_content"},
    "ollama_cloud": {"assistant_reasoning_key": "reasoning"},
    "togetherai": {"assistant_reasoning_key": "reasoning"},
    "xiaomimimo": {"assistant_reasoning_key": "reasoning_content"},
    "zai": {"assistant_reasoning_key": "reasoning_content"},
    "heroku": {"max_tokens_key": "max_completion_tokens"},
    "perplexity": {"max_tokens_key": "max_tokens"},
    "publicai": {"max_tokens_key": "max_tokens"},
    "reka_ai": {"max_tokens_key": "max_tokens"},
    "sarvam": {"max_tokens_key": "max_tokens"},
    "siliconflow": {"max_tokens_key": "max_tokens"},
    "stepfun": {"max_tokens_key": "max_tokens"},
}


class RegistryError(Exception):
    pass


def fail(message: str) -> None:
    raise RegistryError(message)


def read_tsv(
    path: pathlib.Path, columns: tuple[str, ...], optional: tuple[str, ...] = ()
) -> list[dict[str, str]]:
    """The rows of `path` by column name; an `optional` column left out of a row reads as ""."""
    lines = [
        line
        for line in path.read_text(encoding="utf-8").splitlines()
        if line and not line.startswith("#")
    ]
    header = tuple(lines[0].split("\t")) if lines else ()
    if header[: len(columns)] != columns or (optional and header[len(columns):] != optional):
        fail(f"{path.name}: the header must start with {', '.join(columns + optional)}")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        cells = line.split("\t")
        if len(cells) < len(columns):
            fail(f"{path.name}: row {number} has {len(cells)} columns, needs {len(columns)}")
        if optional and len(cells) > len(columns) + len(optional):
            fail(f"{path.name}: row {number} has {len(cells)} columns, at most "
                 f"{len(columns) + len(optional)}")
        cells += [""] * (len(columns) + len(optional) - len(cells))
        rows.append(dict(zip(columns + optional, cells)))
    return rows


def has_unexpanded_placeholder(base_url: str) -> bool:
    return "{" in base_url or "<" in base_url


def default_display(name: str) -> str:
    return " ".join("AI" if w == "ai" else w[:1].upper() + w[1:] for w in name.split("_"))


def check_base_url(name: str, url: str) -> None:
    template = TEMPLATE_ROWS.get(name)
    if template:
        placeholder, path = template
        if placeholder not in url or not url.startswith("https://") or not url.endswith(path):
            fail(f"{name}: base URL {url!r} must be https with {placeholder} and path {path}")
    elif has_unexpanded_placeholder(url):
        fail(f"{name}: base URL {url!r} holds a placeholder but is no template row")
    if name == "neon" and not url.startswith("https://<branch-host>/"):
        fail("neon: the whole host must be the placeholder <branch-host>")
    if name.startswith("snowflake") and not url.startswith("https://<account-identifier>"):
        fail(f"{name}: the host must begin with <account-identifier>")

    # Templates are not URLs yet; everything else must parse as an absolute one.
    parsed = urllib.parse.urlsplit(url.replace("{", "").replace("}", "").replace("$", ""))
    if name not in TEMPLATE_ROWS and (not parsed.scheme or not parsed.netloc):
        fail(f"{name}: base URL {url!r} is not absolute")
    if name in LOOPBACK_ROWS:
        if parsed.scheme != "http" or parsed.path != "/v1":
            fail(f"{name}: a local server row needs http:// and the path /v1, not {url!r}")
        if parsed.port != LOOPBACK_ROWS[name] or parsed.hostname not in {
            h.strip("[]") for h in LOOPBACK_HOSTS
        }:
            fail(f"{name}: must address the loopback interface on port {LOOPBACK_ROWS[name]}")
    elif parsed.scheme != "https":
        fail(f"{name}: base URL {url!r} must use https://")
    if url.endswith("/") != (name in TRAILING_SLASH_ROWS):
        fail(f"{name}: only {sorted(TRAILING_SLASH_ROWS)} end in '/'")


def check_profile(name: str, text: str) -> dict:
    try:
        profile = json.loads(text, object_pairs_hook=collections.OrderedDict)
    except json.JSONDecodeError as err:
        fail(f"{name}: profile is not JSON: {err}")
    if not isinstance(profile, dict):
        fail(f"{name}: profile must be an object")
    for key, value in profile.items():
        if key in PROFILE_FLAGS and not isinstance(value, bool):
            fail(f"{name}: profile flag {key} must be true or false")
        elif key in PROFILE_KEYS and value is not None and not isinstance(value, str):
            fail(f"{name}: profile key {key} must be a string or null")
        elif key in PROFILE_LISTS and not (
            isinstance(value, list) and all(isinstance(v, str) for v in value)
        ):
            fail(f"{name}: profile list {key} must be an array of strings")
        elif key not in PROFILE_FLAGS + PROFILE_KEYS + PROFILE_LISTS:
            fail(f"{name}: unknown profile member {key}")
        if key == "assistant_reasoning_key" and value not in REASONING_KEYS:
            fail(f"{name}: assistant_reasoning_key is one of {REASONING_KEYS}, not {value!r}")
    expected = PROFILES.get(name, {})
    if list(profile.items()) != list(expected.items()):
        fail(f"{name}: profile {text} differs from {json.dumps(expected)}")
    return dict(profile)


def check_reasoning_source(name: str, profile: dict, source: str) -> None:
    """A row names the member its reasoning goes back in only on evidence, and cites it."""
    if "assistant_reasoning_key" not in profile:
        if source:
            fail(f"{name}: a reasoning_source without an assistant_reasoning_key")
        return
    if not EVIDENCE_RE.match(source):
        fail(f"{name}: assistant_reasoning_key needs a reasoning_source of grade V or R, "
             f"not {source!r}")


def build_rows() -> list[dict]:
    rows = read_tsv(ROWS, ("name", "display", "env_var", "profile"), ("reasoning_source",))
    urls = read_tsv(BASE_URLS, ("name", "base_url"))
    url_by_name = {}
    for entry in urls:
        if entry["name"] in url_by_name:
            fail(f"{BASE_URLS.name}: {entry['name']} is listed twice")
        url_by_name[entry["name"]] = entry["base_url"]

    names = [row["name"] for row in rows]
    if len(rows) != ROW_COUNT:
        fail(f"{ROWS.name}: {len(rows)} rows, expected {ROW_COUNT}")
    if len(set(names)) != len(names):
        dupes = sorted({n for n in names if names.count(n) > 1})
        fail(f"{ROWS.name}: names given twice: {dupes}")
    encoded = [n.encode("utf-8") for n in names]
    if encoded != sorted(encoded):
        fail(f"{ROWS.name}: rows must be sorted by name in byte order")
    if set(url_by_name) != set(names):
        fail(
            "base URLs and rows disagree: missing "
            f"{sorted(set(names) - set(url_by_name))}, extra {sorted(set(url_by_name) - set(names))}"
        )

    out = []
    for row in rows:
        name = row["name"]
        if not NAME_RE.fullmatch(name):
            fail(f"{name!r}: names are 2 to 35 of a-z, 0-9 and _")
        for field in ("display", "env_var"):
            if not row[field]:
                fail(f"{name}: empty {field}")
        url = url_by_name[name]
        check_base_url(name, url)
        profile = check_profile(name, row["profile"])
        check_reasoning_source(name, profile, row["reasoning_source"])
        out.append(
            {
                "name": name,
                "display": row["display"],
                "base_url": url,
                "env_var": row["env_var"],
                "profile": profile,
            }
        )

    env_vars = [r["env_var"] for r in out]
    if len(set(env_vars)) != DISTINCT_ENV_VARS:
        fail(f"{len(set(env_vars))} distinct API-key variables, expected {DISTINCT_ENV_VARS}")
    exceptions = [r for r in out if r["env_var"] != r["name"].upper() + "_API_KEY"]
    if len(exceptions) != ENV_VAR_EXCEPTIONS:
        fail(f"{len(exceptions)} rows break the NAME_API_KEY rule, expected {ENV_VAR_EXCEPTIONS}")
    if sum(has_unexpanded_placeholder(r["base_url"]) for r in out) != len(TEMPLATE_ROWS):
        fail("placeholder rows differ from the template rows")
    return out


def render_document(rows: list[dict]) -> bytes:
    text = json.dumps(rows, indent=2, ensure_ascii=False)
    return (text.replace("\n", "\r\n") + "\r\n").encode("utf-8")


def c_literal(line: str) -> str:
    return '"' + line.replace("\\", "\\\\").replace('"', '\\"') + '\\r\\n"'


def render_cpp(document: bytes) -> str:
    lines = document.decode("utf-8").split("\r\n")
    assert lines[-1] == ""
    body = "\n".join("    " + c_literal(line) for line in lines[:-1])
    source = f"""\
// Generated by tools/gen_registry.py from builtin_providers.tsv and provider_base_urls.tsv.
// Do not edit: change the rows and run the generator.
#include "providers/registry/builtin_registry_data.hpp"

namespace qelvo::providers::registry {{
namespace {{

// The document exactly as builtin_registry.json holds it, CR LF line ends included.
constexpr char kDocument[] =
{body};

}}  // namespace

std::string_view builtin_registry_document() {{ return {{kDocument, sizeof(kDocument) - 1}}; }}

}}  // namespace qelvo::providers::registry
"""
    return clang_format(source)


def clang_format(source: str) -> str:
    tool = shutil.which("clang-format")
    if tool is None:
        fail("clang-format is needed to write the C++ file in the house style")
    done = subprocess.run(
        [tool, "--style=file", f"--assume-filename={CPP_OUT}"],
        input=source,
        capture_output=True,
        text=True,
        cwd=ROOT,
        check=True,
    )
    return done.stdout


# The providers with constructors of their own, beside the registry on the page:
# (provider, constructor, default base URL, what the key is).
NATIVE_PROVIDERS = (
    ("OpenAI", "openai(api_key, model_id, base_url=None)", "https://api.openai.com/v1",
     "API key"),
    ("Azure OpenAI", "azure(api_key, resource_name, deployment, api_version=None, base_url=None)",
     "https://{resource_name}.openai.azure.com/openai (API version 2024-10-21)", "API key"),
    ("Anthropic", "anthropic(api_key, model_id, base_url=None)", "https://api.anthropic.com",
     "API key"),
    ("Anthropic on AWS", "anthropic_aws(api_key, region, model_id, base_url=None)",
     "https://aws-external-anthropic.{region}.api.aws/v1", "API key"),
    ("Google Gemini", "google(api_key, model_id, base_url=None)",
     "https://generativelanguage.googleapis.com/v1beta", "API key"),
    ("Google Vertex AI", "vertex(access_token, project, location, model_id, base_url=None)",
     "https://{location}-aiplatform.googleapis.com/v1beta1/projects/{project}/... "
     "(aiplatform.googleapis.com for global, aiplatform.{us,eu}.rep.googleapis.com for us and eu)",
     "OAuth access token"),
    ("Amazon Bedrock",
     "bedrock(access_key_id, secret_access_key, region, model_id, base_url=None)",
     "https://bedrock-runtime.{region}.amazonaws.com", "AWS access key pair (SigV4)"),
    ("Cohere", "cohere(api_key, model_id, base_url=None)", "https://api.cohere.com/v2",
     "API key"),
    ("Mistral", "mistral(api_key, model_id, base_url=None)", "https://api.mistral.ai/v1",
     "API key"),
    ("xAI", "xai(api_key, model_id, base_url=None)", "https://api.x.ai/v1", "API key"),
    ("DeepSeek", "deepseek(api_key, model_id, base_url=None)",
     "https://api.deepseek.com (the registry row `deepseek`)", "API key"),
)
# The constructors of the other model kinds: (constructor, class, provider).
MEDIA_CONSTRUCTORS = (
    ("openai_embedding(api_key, model_id, base_url=None)", "EmbeddingModel", "OpenAI"),
    ("openai_speech(api_key, model_id, base_url=None)", "SpeechModel", "OpenAI"),
    ("openai_image(api_key, model_id, base_url=None)", "ImageModel", "OpenAI"),
    ("openai_transcription(api_key, model_id, base_url=None)", "TranscriptionModel", "OpenAI"),
    ("openai_files(api_key, base_url=None)", "Files", "OpenAI"),
    ("cohere_embedding(api_key, model_id, base_url=None)", "EmbeddingModel", "Cohere"),
    ("cohere_reranking(api_key, model_id, base_url=None)", "RerankingModel", "Cohere"),
    ("google_embedding(api_key, model_id, base_url=None)", "EmbeddingModel", "Google Gemini"),
    ("google_image(api_key, model_id, base_url=None)", "ImageModel", "Google Gemini"),
    ("google_video(api_key, model_id, base_url=None)", "VideoModel", "Google Gemini"),
    ("tavily_search(api_key, base_url=None)", "SearchModel", "Tavily (https://api.tavily.com)"),
)


def md_cell(text: str) -> str:
    return text.replace("|", "\\|")


def render_page(rows: list[dict]) -> bytes:
    lines = [
        "<!-- Generated by tools/gen_registry.py from src/providers/registry/*.tsv."
        " Do not edit: change the rows and run the generator. -->",
        "# Providers",
        "",
        "Two ways lead to a language model: a provider's own constructor, and the registry of"
        " OpenAI-compatible providers, reached by name with `qelvo.provider(name, api_key,"
        " model_id)` or `qelvo.create_provider(name)`. Every constructor returns at once and sends"
        " nothing; a wrong key, model id or URL shows at the first call. `base_url` replaces the"
        " default shown (one trailing `/` is dropped).",
        "",
        "## Native providers",
        "",
        "| Provider | Constructor | Default base URL | Credential |",
        "| --- | --- | --- | --- |",
    ]
    for name, constructor, url, credential in NATIVE_PROVIDERS:
        lines.append(f"| {name} | `qelvo.{constructor}` | {md_cell(url)} | {credential} |")
    lines += [
        "",
        "The native constructors take the credential as an argument and read no environment"
        " variable. The other kinds of model have constructors of their own:",
        "",
        "| Constructor | Returns | Provider |",
        "| --- | --- | --- |",
    ]
    for constructor, cls, name in MEDIA_CONSTRUCTORS:
        lines.append(f"| `qelvo.{constructor}` | `{cls}` | {name} |")
    lines += [
        "",
        "## Registry names",
        "",
        f"The {len(rows)} names below are what `provider()` and `create_provider()` take (names of"
        " entries added with `register_providers()` too). With `api_key=None` the key is read"
        " from the variable in the last column; a base URL in braces or angle brackets holds a"
        " part you must fill in, so pass the whole URL as `base_url`. Every one of them speaks"
        " the OpenAI chat-completions protocol. The notes name what differs from the default"
        " request shape: `top_k` not sent (with a warning), another key for the output-token"
        " limit, another place for the streamed usage, or another member than `reasoning_content`"
        " for an assistant message's reasoning sent back.",
        "",
        "| Name | Provider | Base URL | Key variable | Notes |",
        "| --- | --- | --- | --- | --- |",
    ]
    for row in rows:
        profile = row["profile"]
        notes = []
        if profile.get("supports_top_k") is False:
            notes.append("no top_k")
        if profile.get("max_tokens_key"):
            notes.append(f"limit sent as `{profile['max_tokens_key']}`")
        if profile.get("stream_usage_key"):
            notes.append(f"stream usage in `{profile['stream_usage_key']}`")
        reasoning_key = profile.get("assistant_reasoning_key", REASONING_KEYS[0])
        if reasoning_key is None:
            notes.append("reasoning not sent back (with a warning)")
        elif reasoning_key != REASONING_KEYS[0]:
            notes.append(f"reasoning sent back as `{reasoning_key}`")
        lines.append(
            f"| `{row['name']}` | {md_cell(row['display'])} | {md_cell(row['base_url'])} |"
            f" `{row['env_var']}` | {'; '.join(notes)} |"
        )
    return ("\n".join(lines) + "\n").encode("utf-8")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    try:
        rows = build_rows()
        document = render_document(rows)
        cpp = render_cpp(document).encode("utf-8")
        page = render_page(rows)
    except RegistryError as err:
        print(f"gen_registry: {err}", file=sys.stderr)
        return 2

    outputs = {DOC_OUT: document, CPP_OUT: cpp, PAGE_OUT: page}
    if args.check:
        stale = [p for p, data in outputs.items() if not p.exists() or p.read_bytes() != data]
        for path in stale:
            print(f"gen_registry: {path.relative_to(ROOT)} is out of date", file=sys.stderr)
        return 1 if stale else 0
    for path, data in outputs.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    print(f"gen_registry: {len(rows)} rows, document of {len(document)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
