/*
 * Reads Gemini replies and stream events into records, and writes token usage back out as JSON.
 * Whole replies and already parsed events go through the json record reader. The text of an event
 * can instead go through read_plain_chunk, which fills a reusable PlainChunk by way of a
 * TextCursor, and to_stream_chunk then builds the ordinary chunk from that. The nested readers
 * share the cursor and one convention: false gives up the whole plain read and travels up to the
 * caller. Storage from an earlier event is reused, so whatever that event left must be cleared or
 * overwritten before it counts as read.
 */
#include "providers/google/wire.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/json/parse.hpp"
#include "providers/google/detail/text_cursor.hpp"

namespace qelvo::providers::google {

namespace {

using detail::named;
using detail::TextCursor;

// What the records' readers would refuse or treat otherwise is given up on here, never judged:
// a repeated key, a number out of range, a container where none is read.

// A null, or a whole number from 0 to T's largest (a negative one goes the full way).
template <class T>
bool read_plain_number(TextCursor& in, std::optional<T>& out) {
  // A null succeeds without touching `out`, so a reused record needs its number reset before the
  // members are read.
  if (in.at_null()) return in.null();
  std::uint64_t number = 0;
  // The comparison is made in 64 bits, before the cast can narrow the number: for a uint32_t
  // 4294967295 passes and 4294967296 is refused, for an int32_t the last to pass is 2147483647.
  if (!in.unsigned_integer(number) ||
      number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(number);
  return true;
}

// A null (`out` left absent) or a string, into the room of an earlier one.
bool read_plain_string(TextCursor& in, std::optional<std::string>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  // Reading into the string already there keeps its capacity. After a failed read `out` may hold a
  // string all the same, so it means nothing once false is returned.
  return in.string(out ? *out : out.emplace());
}

// An array whose every element `element` reads into storage that outlives the read: elements
// past `count` are kept for later reads, and `reset` readies a kept one before `element` reads
// it.
template <class T, class Reset, class Element>
bool read_plain_array(TextCursor& in, std::vector<T>& storage, std::size_t& count, Reset reset,
                      Element element) {
  count = 0;
  if (!in.take('[')) return false;
  // The empty array is settled here because the loop reads an element before it looks for a comma
  // or the closing bracket.
  if (in.take(']')) return true;
  do {
    // Storage grows only once the kept elements are used up: with three kept and five in the
    // array, three are refilled and two appended.
    if (count == storage.size()) storage.emplace_back();
    // The reference is taken after any growth, which may move the elements. The element is counted
    // before it is read, so after a failure `count` includes one that is only partly filled.
    T& item = storage[count++];
    reset(item);
    if (!element(item)) return false;
  } while (in.take(','));
  return in.take(']');
}

// Clears both fields itself, since the element may come from an earlier read and a key may be
// missing this time. The numbers given to `seen` are slots local to this call, one for each known
// key; a second use of a slot ends the read.
bool read_plain_detail(TextCursor& in, TokenDetail& detail) {
  detail.modality.reset();
  detail.tokenCount.reset();
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (named(key, "modality")) return seen.first(0) && read_plain_string(in, detail.modality);
    if (named(key, "tokenCount")) return seen.first(1) && read_plain_number(in, detail.tokenCount);
    return in.skip_scalar();
  });
}

// A null (`out` left absent) or a list of details, into the elements of an earlier read.
bool read_plain_details(TextCursor& in, std::optional<std::vector<TokenDetail>>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  std::vector<TokenDetail>& details = out ? *out : out.emplace();
  std::size_t count = 0;
  // The reset does nothing because read_plain_detail clears the element on its own.
  const bool read = read_plain_array(
      in, details, count, [](TokenDetail&) {},
      [&in](TokenDetail& detail) { return read_plain_detail(in, detail); });
  // This list has no separate count beside it, so its size has to be exact: after an event with
  // three details, one with a single detail cuts it to one.
  details.resize(count);
  return read;
}

// Into the usage of an earlier read, if any, so that its strings and detail lists keep their
// storage.
bool read_plain_usage(TextCursor& in, std::optional<GoogleUsageMetadata>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  GoogleUsageMetadata& usage = out ? *out : out.emplace();
  // Numbers are cleared up front, as a null would leave the old one standing. The strings and
  // detail lists are left alone until the end, so that a key that does occur can refill their
  // storage.
  usage.promptTokenCount.reset();
  usage.candidatesTokenCount.reset();
  usage.totalTokenCount.reset();
  usage.cachedContentTokenCount.reset();
  usage.thoughtsTokenCount.reset();
  usage.toolUsePromptTokenCount.reset();
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    // The key's length picks the few names worth comparing. A case label must equal the length of
    // its names, or the key drops to skip_scalar and its value is lost. The slots follow the
    // record's field order, and slots 5 to 8 are asked for again after the loop.
    switch (key.size()) {
      case 11:
        if (named(key, "trafficType"))
          return seen.first(5) && read_plain_string(in, usage.trafficType);
        if (named(key, "serviceTier"))
          return seen.first(6) && read_plain_string(in, usage.serviceTier);
        break;
      case 15:
        if (named(key, "totalTokenCount"))
          return seen.first(2) && read_plain_number(in, usage.totalTokenCount);
        break;
      case 16:
        if (named(key, "promptTokenCount"))
          return seen.first(0) && read_plain_number(in, usage.promptTokenCount);
        break;
      case 18:
        if (named(key, "thoughtsTokenCount"))
          return seen.first(4) && read_plain_number(in, usage.thoughtsTokenCount);
        break;
      case 19:
        if (named(key, "promptTokensDetails"))
          return seen.first(7) && read_plain_details(in, usage.promptTokensDetails);
        break;
      case 20:
        if (named(key, "candidatesTokenCount"))
          return seen.first(1) && read_plain_number(in, usage.candidatesTokenCount);
        break;
      case 23:
        if (named(key, "cachedContentTokenCount"))
          return seen.first(3) && read_plain_number(in, usage.cachedContentTokenCount);
        if (named(key, "candidatesTokensDetails"))
          return seen.first(8) && read_plain_details(in, usage.candidatesTokensDetails);
        if (named(key, "toolUsePromptTokenCount"))
          return seen.first(9) && read_plain_number(in, usage.toolUsePromptTokenCount);
        break;
      default:
        break;
    }
    return in.skip_scalar();
  });
  // A string or list whose key did not occur still holds the earlier event's value and is dropped
  // here. If the key did occur, its reader has already replaced or reset the value.
  if (!seen.has(5)) usage.trafficType.reset();
  if (!seen.has(6)) usage.serviceTier.reset();
  if (!seen.has(7)) usage.promptTokensDetails.reset();
  if (!seen.has(8)) usage.candidatesTokensDetails.reset();
  return read;
}

// A null, a string or a boolean: the values a plain part holds.
bool read_plain_scalar(TextCursor& in, PlainScalar& out) {
  using Kind = PlainScalar::Kind;
  // The kinds are tried in turn: a true passes over the null and string tries and ends as
  // Kind::True, while a number matches none of them and gives up the event.
  if (in.null()) {
    out.kind = Kind::Null;
    return true;
  }
  if (in.string(out.text)) {
    // `text` has meaning only under this kind; under the others it may still hold an earlier
    // event's string.
    out.kind = Kind::String;
    return true;
  }
  bool flag = false;
  if (!in.boolean(flag)) return false;
  out.kind = flag ? Kind::True : Kind::False;
  return true;
}

json::Value scalar_value(const PlainScalar& scalar) {
  switch (scalar.kind) {
    case PlainScalar::Kind::String:
      return scalar.text;
    case PlainScalar::Kind::False:
      return false;
    case PlainScalar::Kind::True:
      return true;
    // Stands for Null. An Absent scalar does not get here, because to_value tests for it first and
    // read_plain_part converts only what it has just read.
    default:
      return nullptr;
  }
}

void reset_part(PlainPart& part) {
  // Setting the kinds is enough to empty the three scalars. Their strings stay, so that the next
  // text can use the same storage.
  part.text.kind = part.thought.kind = part.signature.kind = PlainScalar::Kind::Absent;
  part.others.clear();
}

// Parts whose members are strings, booleans and nulls: text and thoughts with their signatures.
bool read_plain_part(TextCursor& in, PlainPart& part) {
  // Expects a part that reset_part has readied: a member whose key does not occur is not touched
  // here.
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    if (named(key, "text")) return seen.first(0) && read_plain_scalar(in, part.text);
    if (named(key, "thought")) return seen.first(1) && read_plain_scalar(in, part.thought);
    if (named(key, "thoughtSignature"))
      return seen.first(2) && read_plain_scalar(in, part.signature);
    // Names outside the three known ones have no slot, so a repeat is found by looking among the
    // members kept so far.
    if (part.others.contains(key)) return false;
    // The name is copied before the value is read, which may reuse the name's buffer.
    std::string name(key);
    PlainScalar value;
    // An object, array or number as the value ends the plain read, so a part such as
    // {"functionCall": {...}} sends the event the full way.
    if (!read_plain_scalar(in, value)) return false;
    part.others.push_back(std::move(name), scalar_value(value));
    return true;
  });
}

// A null (leaving `out` alone) or a string, as a view of the text or of `buffer`.
bool read_plain_view(TextCursor& in, std::string& buffer, std::optional<std::string_view>& out) {
  if (in.null()) return true;
  std::string_view view;
  if (!in.string_view(buffer, view)) return false;
  out = view;
  return true;
}

bool read_plain_content(TextCursor& in, PlainCandidate& candidate) {
  // A null content leaves the flag false, and to_candidate then makes no content at all; an empty
  // object sets it and gives a content with neither parts nor role.
  if (in.null()) return true;
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    if (named(key, "parts")) {
      if (!seen.first(0)) return false;
      if (in.null()) return true;
      // Set only for an array, so that a null list stays absent while [] becomes a present list of
      // no parts.
      candidate.parts = true;
      return read_plain_array(in, candidate.part_storage, candidate.part_count, reset_part,
                              [&](PlainPart& part) { return read_plain_part(in, part); });
    }
    if (named(key, "role"))
      return seen.first(1) && read_plain_view(in, candidate.role_buffer, candidate.role);
    return in.skip_scalar();
  });
  candidate.content = true;
  return read;
}

// Needed before each read, since read_plain_candidate clears nothing itself: a finishReason from
// the last event would otherwise show up in one that has none. The parts stay in storage and are
// hidden by the zero count.
void reset_candidate(PlainCandidate& candidate) {
  candidate.content = candidate.parts = false;
  candidate.part_count = 0;
  candidate.role.reset();
  candidate.finishReason.reset();
  candidate.finishMessage.reset();
  candidate.index.reset();
}

bool read_plain_candidate(TextCursor& in, PlainCandidate& candidate) {
  // The members accepted only as null have no field in PlainCandidate. They succeed without
  // storing anything, and any other value for them ends the read of the whole event.
  json::SeenMembers seen;
  return in.members([&](std::string_view key) {
    switch (key.size()) {
      case 5:
        if (named(key, "index")) return seen.first(3) && read_plain_number(in, candidate.index);
        break;
      case 11:
        // A number read as the full reader reads it: only its absence is read here.
        if (named(key, "avgLogprobs")) return seen.first(7) && in.null();
        break;
      case 7:
        if (named(key, "content")) return seen.first(0) && read_plain_content(in, candidate);
        break;
      case 12:
        if (named(key, "finishReason"))
          return seen.first(1) && read_plain_string(in, candidate.finishReason);
        break;
      case 13:
        if (named(key, "finishMessage"))
          return seen.first(2) && read_plain_string(in, candidate.finishMessage);
        // Present, these are free values of any shape: only their absence is read here.
        if (named(key, "safetyRatings")) return seen.first(4) && in.null();
        break;
      case 17:
        if (named(key, "groundingMetadata")) return seen.first(5) && in.null();
        break;
      case 14:
        if (named(key, "logprobsResult")) return seen.first(8) && in.null();
        break;
      case 18:
        if (named(key, "urlContextMetadata")) return seen.first(6) && in.null();
        break;
      default:
        break;
    }
    return in.skip_scalar();
  });
}

// Copies, so the candidate does not depend on the event's text or on the reused storage. The five
// fields not set here stay absent, which is right because the plain read lets them through only as
// null.
Candidate to_candidate(const PlainCandidate& plain) {
  Candidate candidate;
  if (plain.content) {
    CandidateContent& content = candidate.content.emplace();
    if (plain.role) content.role.emplace(*plain.role);
    if (plain.parts) {
      std::vector<json::Value>& parts = content.parts.emplace();
      parts.reserve(plain.part_count);
      // Bounded by the count and not by the storage's size, as elements past it are left from
      // earlier events.
      for (std::size_t i = 0; i < plain.part_count; ++i)
        parts.push_back(plain.part_storage[i].to_value());
    }
  }
  candidate.finishReason = plain.finishReason;
  candidate.finishMessage = plain.finishMessage;
  candidate.index = plain.index;
  return candidate;
}

template <class T>
json::Value optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Value(*value);
}

json::Value details_value(const std::optional<std::vector<TokenDetail>>& details) {
  // An absent list becomes null and an empty one an empty array, so the two can be told apart in
  // the output.
  if (!details) return nullptr;
  json::Array out;
  out.reserve(details->size());
  for (const TokenDetail& detail : *details) {
    json::Object object;
    object.set("modality", optional_value(detail.modality));
    object.set("tokenCount", optional_value(detail.tokenCount));
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace

json::Expected<GenerateContentResponse> read_generate_content_response(std::string_view body) {
  // Driven by the json::Record table in the header, where the candidate list is the one field
  // marked as defaulted.
  return json::from_text<GenerateContentResponse>(body);
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

json::Value PlainPart::to_value() const {
  json::Object part;
  // Room for the three known names besides the others. Members can be appended without a check for
  // repeats, because read_plain_part refuses a repeated key and keeps known names out of `others`.
  // A part received as {"thought": true, "text": "Hi"} comes out with text first.
  part.reserve(others.size() + 3);
  if (text.kind != PlainScalar::Kind::Absent) part.push_back("text", scalar_value(text));
  if (thought.kind != PlainScalar::Kind::Absent) part.push_back("thought", scalar_value(thought));
  if (signature.kind != PlainScalar::Kind::Absent)
    part.push_back("thoughtSignature", scalar_value(signature));
  for (const json::Member& member : others)
    part.push_back(member);
  return part;
}

bool read_plain_chunk(std::string_view text, PlainChunk& out) {
  TextCursor in(text);
  // The usage is not cleared with the rest: read_plain_usage may refill it in place, and the last
  // step drops it if the event had none.
  out.candidates = false;
  out.candidate_count = 0;
  out.responseId.reset();
  out.modelVersion.reset();
  json::SeenMembers seen;
  const bool read = in.members([&](std::string_view key) {
    switch (key.size()) {
      case 5:
        // An error report, of any value, is read the full way.
        if (named(key, "error")) return false;
        break;
      case 10:
        if (named(key, "candidates")) {
          if (!seen.first(0)) return false;
          if (in.null()) return true;
          // A null list has returned by now with the flag still false, which to_stream_chunk turns
          // into an absent list; [] gives a present, empty one.
          out.candidates = true;
          return read_plain_array(
              in, out.candidate_storage, out.candidate_count, reset_candidate,
              [&](PlainCandidate& candidate) { return read_plain_candidate(in, candidate); });
        }
        if (named(key, "responseId"))
          return seen.first(2) && read_plain_view(in, out.id_buffer, out.responseId);
        break;
      case 12:
        if (named(key, "modelVersion"))
          return seen.first(3) && read_plain_view(in, out.model_buffer, out.modelVersion);
        break;
      case 13:
        if (named(key, "usageMetadata"))
          return seen.first(1) && read_plain_usage(in, out.usageMetadata);
        break;
      case 14:
        // A chunk that carries prompt feedback keeps it for the Finish: it is read the full way.
        if (named(key, "promptFeedback")) return seen.first(4) && in.null();
        break;
      default:
        break;
    }
    return in.skip_scalar();
  });
  // Anything left after the closing brace makes the text more than one value, and the read is
  // refused.
  if (!read || !in.at_end()) return false;
  if (!seen.has(1)) out.usageMetadata.reset();
  return true;
}

std::optional<StreamChunk> read_plain_stream_chunk(std::string_view text) {
  // A fresh PlainChunk each time, so no storage carries over here. The result owns its strings and
  // may outlive `text`.
  PlainChunk plain;
  if (!read_plain_chunk(text, plain)) return std::nullopt;
  return to_stream_chunk(plain);
}

// Call it once for each read, while the event's text is alive: the ids are copied out of views,
// and the usage is moved away.
StreamChunk to_stream_chunk(PlainChunk& plain) {
  StreamChunk chunk;
  if (plain.responseId) chunk.responseId.emplace(*plain.responseId);
  if (plain.modelVersion) chunk.modelVersion.emplace(*plain.modelVersion);
  // The optional in `plain` stays engaged with moved-from members; the next read_plain_chunk that
  // succeeds has either refilled or reset it.
  chunk.usageMetadata = std::move(plain.usageMetadata);
  if (plain.candidates) {
    std::vector<Candidate>& candidates = chunk.candidates.emplace();
    candidates.reserve(plain.candidate_count);
    for (std::size_t i = 0; i < plain.candidate_count; ++i)
      candidates.push_back(to_candidate(plain.candidate_storage[i]));
  }
  return chunk;
}

json::Value serialize_google_usage_metadata(const GoogleUsageMetadata& usage) {
  json::Object out;
  // The order of the calls below is the order of the keys. A new usage field needs a line here,
  // one in the Record table, one in swap and a slot in read_plain_usage.
  out.reserve(10);
  out.set("promptTokenCount", optional_value(usage.promptTokenCount));
  out.set("candidatesTokenCount", optional_value(usage.candidatesTokenCount));
  out.set("totalTokenCount", optional_value(usage.totalTokenCount));
  out.set("cachedContentTokenCount", optional_value(usage.cachedContentTokenCount));
  out.set("thoughtsTokenCount", optional_value(usage.thoughtsTokenCount));
  out.set("trafficType", optional_value(usage.trafficType));
  out.set("serviceTier", optional_value(usage.serviceTier));
  out.set("promptTokensDetails", details_value(usage.promptTokensDetails));
  out.set("candidatesTokensDetails", details_value(usage.candidatesTokensDetails));
  out.set("toolUsePromptTokenCount", optional_value(usage.toolUsePromptTokenCount));
  return out;
}

}  // namespace qelvo::providers::google
