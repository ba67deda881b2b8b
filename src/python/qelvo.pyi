"""One interface to the language models and AI services of many providers.

Arguments named *_json are JSON text (str); results are JSON text (str) to be read with
json.loads. The shapes are described in docs/reference.md.
"""

from typing import Iterator, Optional, Sequence, final

__version__: str
"""The version of the installed distribution, as importlib.metadata.version("qelvo") gives it."""

__all__ = [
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
    "QelvoWarning",
    "Model",
    "StreamIterator",
    "init_logging",
    "init_session_store",
    "init_session_infer",
    "session_calls",
    "list_sessions",
    "init_recording",
    "init_recording_ring",
    "recording_stop",
    "recording_flush",
    "recording_read",
    "mock_replay",
    "router",
    "start_transcription_session",
    "moa",
    "register_providers",
    "init_proxy",
    "openai",
    "anthropic",
    "deepseek",
    "google",
    "cohere",
    "mistral",
    "xai",
    "bedrock",
    "vertex",
    "anthropic_aws",
    "azure",
    "provider",
    "create_provider",
    "get_model_specs",
    "ProviderHandle",
    "EmbeddingModel",
    "SpeechModel",
    "ImageModel",
    "TranscriptionModel",
    "TranscriptionSession",
    "RerankingModel",
    "VideoModel",
    "SearchModel",
    "Files",
    "openai_embedding",
    "openai_speech",
    "openai_image",
    "openai_transcription",
    "openai_files",
    "cohere_embedding",
    "cohere_reranking",
    "google_embedding",
    "google_image",
    "google_video",
    "tavily_search",
]

# ---------------------------------------------------------------- exceptions

class QelvoError(Exception):
    """The base of every error the module raises.

    The module sets the attributes on every error it raises; on one made in Python code they are
    None (retryable False) until set.
    """

    status: Optional[int]
    """The HTTP status of the failed response (401 for an expired token), else None."""
    retry_ms: Optional[int]
    """The provider's retry hint in milliseconds (Retry-After and the like), else None."""
    retryable: bool
    """Whether trying again may succeed (statuses 408, 409, 429 and 5xx, broken transfers)."""
    provider_code: Optional[str]
    """The provider's own error code or type, else None."""
    response_body: Optional[str]
    """The error response's body (at most 64 KiB of it), else None."""
    request_id: Optional[str]
    """The provider's request id of the failed response, else None."""
    error_value: Optional[str]
    """The error as JSON text: {"<Kind>": <details>} (None on an error made in Python code)."""

class APICallError(QelvoError):
    """A provider answered with an error, or the request failed in transport."""

class JSONParseError(QelvoError):
    """A JSON argument (prompt, options, configuration) or a reply could not be read."""

class InvalidResponseDataError(QelvoError):
    """A provider's reply did not have the expected shape."""

class ToolError(QelvoError):
    """A tool definition or tool call could not be used."""

class InvalidArgumentError(QelvoError):
    """An argument or option value is not acceptable."""

class InvalidPromptError(QelvoError):
    """The prompt cannot be sent to this provider as it is."""

class TokenExpiredError(QelvoError):
    """The access token was refused as expired (status is 401)."""

class UnsupportedFunctionalityError(QelvoError):
    """The model or provider does not offer what the call asks for."""

class NoSuchModelError(QelvoError):
    """The provider does not know the model id."""

class NoSuchProviderError(QelvoError):
    """The registry has no provider of that name."""

class APITimeoutError(QelvoError):
    """A time limit of the call ran out."""

class RequestAbortedError(QelvoError):
    """The call was cancelled before it finished."""

class OtherError(QelvoError):
    """Any other failure (files that cannot be written, an unknown session, ...)."""

class QelvoWarning(UserWarning):
    """What the module read and will not act on, where no result can carry it.

    Issued (with warnings.warn) by the functions that read a configuration or a setting:
    router(), moa(), provider(), create_provider(), register_providers(), init_proxy() and
    mock_replay(); a warnings filter set to "error" makes the call raise it, having built or
    stored nothing. Also issued by the calls whose result has no place for the call's warnings:
    generate_text_as_openai() as it returns, stream_text_as_openai() at the first next() that
    hands out a chunk.
    """

# ---------------------------------------------------------------- language models

@final
class Model:
    """A language model; made by the provider constructors, router(), moa() and mock_replay()."""

    def trace(self) -> Model:
        """A traced copy of this model: every finished call leaves a trace record."""
    def trace_audited(self, strict: bool = False) -> Model:
        """A traced copy with the built-in cache-rules auditor (strict: a single self-hosted instance)."""
    def trace_aggregate(self, filter_json: Optional[str] = None) -> str:
        """Trace statistics per provider and model as a JSON array, optionally filtered."""
    def trace_session_chain(self, session_id: str) -> str:
        """The prompt-prefix chain of one session's traced calls as a JSON object."""
    def trace_export_jsonl(self) -> str:
        """Every trace record as JSON lines."""
    def trace_clear(self) -> None:
        """Drop the trace records of this traced model."""
    def generate_text(self, prompt_json: str, opts_json: Optional[str] = None) -> str:
        """Generate text; returns a GenerateTextResult as JSON text."""
    def generate_object(self, prompt_json: str, opts_json: Optional[str] = None) -> str:
        """Generate a JSON object (response_format Json in the options); returns a GenerateObjectResult."""
    def consume_stream_text(self, prompt_json: str, opts_json: Optional[str] = None) -> str:
        """Stream to the end and return the aggregated result as JSON text; a failure of the stream is raised."""
    def stream_text(self, prompt_json: str, opts_json: Optional[str] = None) -> StreamIterator:
        """Stream text; the iterator yields StreamPart JSON texts.

        A failure before the response head is raised by the first next(); after it, it is an
        Error part followed by a Finish "error", and the iteration ends normally.
        """
    def generate_text_as_openai(self, prompt_json: str, opts_json: Optional[str] = None) -> str:
        """Generate text as an OpenAI "chat.completion" object in JSON text.

        The completion has no place for the call's warnings: each is issued as a QelvoWarning.
        """
    def stream_text_as_openai(
        self, prompt_json: str, opts_json: Optional[str] = None
    ) -> StreamIterator:
        """Stream text as OpenAI "chat.completion.chunk" JSON texts; a failure is raised by next().

        provider_options.openai.stream_options {"include_usage", "include_reasoning"} (both true
        by default) switch the usage chunk and the reasoning deltas. No chunk has a place for the
        call's warnings: the first next() that hands out a chunk issues each as a QelvoWarning.
        """

@final
class StreamIterator(Iterator[str]):
    """The parts of one stream as JSON texts; dropping it cancels the stream.

    One thread reads it at a time: a read while another thread's read waits raises ValueError.
    """

    def __iter__(self) -> StreamIterator: ...
    def __next__(self) -> str: ...

@final
class ProviderHandle:
    """A registry provider not yet bound to a model id; made by create_provider()."""

    def model(self, model_id: str) -> Model:
        """A language model of this provider."""
    def list_models(self) -> str:
        """The provider's models (GET /models) as a JSON array of {"id", "owned_by", "created"}."""

# ---------------------------------------------------------------- other kinds of model

@final
class EmbeddingModel:
    """A text-embedding model."""

    def embed(self, values_json: str, opts_json: Optional[str] = None) -> str:
        """Embed a JSON array of texts; returns an EmbeddingResult as JSON text."""

@final
class SpeechModel:
    """A text-to-speech model."""

    def generate(self, opts_json: str) -> str:
        """Synthesise speech from SpeechCallOptions; returns a SpeechResult as JSON text."""

@final
class ImageModel:
    """An image-generation model."""

    def generate(self, opts_json: str) -> str:
        """Generate images from ImageCallOptions; returns an ImageResult as JSON text."""

@final
class TranscriptionModel:
    """A speech-to-text model (also the model of a live transcription session)."""

    def generate(self, audio_base64: str, media_type: str, opts_json: Optional[str] = None) -> str:
        """Transcribe base64 audio; returns a TranscriptionResult as JSON text."""

@final
class TranscriptionSession:
    """A live transcription: push audio chunks, read transcript parts as they come."""

    def push_audio(self, data: bytes) -> None:
        """Send one chunk of audio (blocks while the queue is full); OtherError once input or session ended."""
    def next_part(self, timeout_ms: int = -1) -> Optional[str]:
        """The next TranscriptionStreamPart as JSON text, or None at the end.

        timeout_ms > 0 waits at most that long, 0 only looks, < 0 (the default) waits without
        limit; no part in time raises APITimeoutError and the session goes on.
        """
    def close(self) -> None:
        """End the session; parts already received can still be read."""
    def input_done(self) -> None:
        """Mark the end of the audio (may be called more than once)."""

@final
class RerankingModel:
    """A reranking model."""

    def rerank(self, query: str, docs_json: str, opts_json: Optional[str] = None) -> str:
        """Order documents by relevance to the query; returns a RerankingResult as JSON text."""

@final
class VideoModel:
    """A video-generation model."""

    def generate(self, opts_json: str) -> str:
        """Generate videos from VideoCallOptions; returns a VideoResult as JSON text."""

@final
class SearchModel:
    """A web-search model."""

    def search(self, query: str, opts_json: Optional[str] = None) -> str:
        """Search the web; returns a SearchResult as JSON text."""

@final
class Files:
    """A provider's file store."""

    def upload_file(self, data_base64: str, media_type: str, opts_json: Optional[str] = None) -> str:
        """Upload base64 content; returns an UploadFileResult (with the provider's file id)."""

# ---------------------------------------------------------------- process settings

def init_logging(level: str) -> None:
    """Log to standard error at off/error/warn/info/debug/trace (else InvalidArgumentError); only the first call counts."""

def init_proxy(config: str) -> None:
    """Set the proxy ({"http_url", "https_url", "all_url", "no_proxy"}) before the first request of each kind."""

def init_session_store() -> None:
    """Install a fresh process-wide session store."""

def init_session_infer(enabled: bool) -> None:
    """Switch inference of session ids from the conversation on or off."""

def session_calls(session_id: str) -> str:
    """The calls of one session as a JSON array, in step order."""

def list_sessions() -> str:
    """Every known session as a JSON array."""

# ---------------------------------------------------------------- recording and replay

def init_recording(dir: str) -> None:
    """Record every call as a JSON line in <dir>/recordings.jsonl (a path with NUL: InvalidArgumentError)."""

def init_recording_ring(cap: Optional[int] = None) -> None:
    """Record every call into an in-memory ring of cap records (2048 by default)."""

def recording_stop() -> None:
    """Stop recording. A file recorder no call holds any more finishes its file first (up to 30 s; Ctrl-C: KeyboardInterrupt)."""

def recording_flush() -> None:
    """Wait (up to 30 s; Ctrl-C: KeyboardInterrupt) until the finished calls are written."""

def recording_read() -> str:
    """The recorder's held records and counts: {"records": [...], "dropped": N, "evicted": N}."""

def mock_replay(recordings_jsonl: str) -> Model:
    """A model that answers from recorded JSON lines (unreadable lines skipped) and sends nothing."""

# ---------------------------------------------------------------- models made of models

def router(models: Sequence[Model], config_json: Optional[str] = None) -> Model:
    """A model that sends each call to one child and falls back to the others on failure."""

def moa(references: Sequence[Model], aggregator: Model, config_json: Optional[str] = None) -> Model:
    """A mixture of agents: references answer in parallel, the aggregator writes the answer."""

def start_transcription_session(
    model: TranscriptionModel, opts_json: Optional[str] = None
) -> TranscriptionSession:
    """Open a live transcription session on a realtime transcription model."""

# ---------------------------------------------------------------- providers

def register_providers(config_json: str) -> None:
    """Add or replace OpenAI-compatible providers: {"providers": [{"name", "base_url", ...}]}."""

def openai(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """An OpenAI chat model."""

def anthropic(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """An Anthropic Messages model."""

def deepseek(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """A DeepSeek model (the registry's deepseek entry)."""

def google(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """A Google Gemini model."""

def cohere(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """A Cohere chat model."""

def mistral(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """A Mistral chat model."""

def xai(api_key: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """An xAI (Grok) chat model."""

def bedrock(
    access_key_id: str,
    secret_access_key: str,
    region: str,
    model_id: str,
    base_url: Optional[str] = None,
) -> Model:
    """An Amazon Bedrock Converse model, signed with the AWS key pair."""

def vertex(
    access_token: str, project: str, location: str, model_id: str, base_url: Optional[str] = None
) -> Model:
    """A Gemini model on Google Vertex AI, with an OAuth access token."""

def anthropic_aws(api_key: str, region: str, model_id: str, base_url: Optional[str] = None) -> Model:
    """An Anthropic model served on AWS."""

def azure(
    api_key: str,
    resource_name: str,
    deployment: str,
    api_version: Optional[str] = None,
    base_url: Optional[str] = None,
) -> Model:
    """An Azure OpenAI deployment."""

def provider(
    name: str,
    api_key: Optional[str],
    model_id: str,
    base_url: Optional[str] = None,
    config_json: Optional[str] = None,
) -> Model:
    """A model of a registry provider by name; api_key None reads the provider's key variable."""

def create_provider(
    name: str,
    api_key: Optional[str] = None,
    base_url: Optional[str] = None,
    config_json: Optional[str] = None,
) -> ProviderHandle:
    """A handle on a registry provider, for list_models() and model()."""

def get_model_specs(source_url: Optional[str] = None) -> str:
    """Download the community model catalogue and return it as JSON text."""

def openai_embedding(api_key: str, model_id: str, base_url: Optional[str] = None) -> EmbeddingModel:
    """An OpenAI embedding model."""

def openai_speech(api_key: str, model_id: str, base_url: Optional[str] = None) -> SpeechModel:
    """An OpenAI text-to-speech model."""

def openai_image(api_key: str, model_id: str, base_url: Optional[str] = None) -> ImageModel:
    """An OpenAI image model."""

def openai_transcription(
    api_key: str, model_id: str, base_url: Optional[str] = None
) -> TranscriptionModel:
    """An OpenAI transcription model (gpt-realtime-whisper* for live sessions)."""

def openai_files(api_key: str, base_url: Optional[str] = None) -> Files:
    """The OpenAI file store."""

def cohere_embedding(api_key: str, model_id: str, base_url: Optional[str] = None) -> EmbeddingModel:
    """A Cohere embedding model."""

def cohere_reranking(api_key: str, model_id: str, base_url: Optional[str] = None) -> RerankingModel:
    """A Cohere reranking model."""

def google_embedding(api_key: str, model_id: str, base_url: Optional[str] = None) -> EmbeddingModel:
    """A Google Gemini embedding model."""

def google_image(api_key: str, model_id: str, base_url: Optional[str] = None) -> ImageModel:
    """A Google image model."""

def google_video(api_key: str, model_id: str, base_url: Optional[str] = None) -> VideoModel:
    """A Google video model."""

def tavily_search(api_key: str, base_url: Optional[str] = None) -> SearchModel:
    """The Tavily web search."""
