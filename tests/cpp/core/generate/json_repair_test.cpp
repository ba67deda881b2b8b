/*
 * Checks what repair_json makes of JSON that was cut short or has prose around it. Tables of input
 * and exact output go through expect_cases, which calls repair_json once for each row and compares
 * the strings. Two more tests work on whole documents: one expects them back as written, the other
 * cuts them at each character boundary and passes the repaired text to json::parse. The tables
 * thus settle which text is kept, while the cutting test settles only that the result parses.
 */
#include "core/generate/json_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"

namespace qelvo::core {
namespace {

struct Case {
  const char* what;
  std::string input;
  std::string output;
};

// EXPECT_EQ does not stop the loop, so one bad row does not hide the rows after it. The trace
// names the row, because a mismatch is reported from the same source line whichever row caused it.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " | input: " + c.input);
    EXPECT_EQ(repair_json(c.input), c.output);
  }
}

// The first root value ends the output, and what follows it is dropped. A letter that can start
// true, false or null counts as the start of a value even within prose: "fall" matches false for
// three letters, so "fal" stays and the second l ends the output. In the fence row the n of "json"
// does the same, and the newline ends it.
TEST(RepairJson, KeepsUsableTextAndDropsTheRest) {
  expect_cases({
      {"empty", "", ""},
      {"whitespace only", " \n\t ", ""},
      {"letters that start no value", "abc xyz", ""},
      {"prose after a document", "{\"a\":1}\nHope this helps!", "{\"a\":1}"},
      {"second document dropped", "[1] [2]", "[1]"},
      {"leading whitespace kept", "  \n{\"a\":1}", "  \n{\"a\":1}"},
      {"text before the value kept", "Here: {\"a\":1}", "Here: {\"a\":1}"},
      {"prose word starting a literal", "the answer is {\"a\":1}", "t"},
      {"prose word with a longer literal start", "fall {\"a\":1}", "fal"},
      {"code fence with info word", "```json\n{\"a\":1}\n```", "```json"},
      {"lone minus at root", "-", ""},
      {"root number with trailing space", "42 ", "42"},
  });
}

// A key without a usable value goes together with the comma before it, so {"a":1,"b becomes
// {"a":1}. A literal that the input's end cuts is completed, [tr to [true], but one that a closer
// interrupts stays as written. A number falls back to its last complete form, 2e- to 2.
TEST(RepairJson, ClosesCutDocuments) {
  expect_cases({
      {"cut inside a string value", "{\"a\":\"hel", "{\"a\":\"hel\"}"},
      {"cut inside the first key", "{\"ke", "{}"},
      {"cut right after the first key", "{\"key\"", "{}"},
      {"cut after the first colon", "{\"key\": ", "{}"},
      {"cut inside a later key", "{\"a\":1,\"b", "{\"a\":1}"},
      {"cut after a later colon", "{\"a\":\"x\",\"b\":", "{\"a\":\"x\"}"},
      {"cut after a comma following a number", "{\"a\":12,", "{\"a\":12}"},
      {"array of numbers cut after comma and space", "[1, 2, ", "[1, 2]"},
      {"array cut inside a literal", "[tr", "[true]"},
      {"object cut inside false", "{\"ok\":fa", "{\"ok\":false}"},
      {"bare n at the root", "n", "null"},
      {"whole literal gets nothing", "[null", "[null]"},
      {"number cut after its point", "[1.", "[1]"},
      {"number cut after its exponent letter", "{\"x\":2e", "{\"x\":2}"},
      {"number cut after a signed exponent", "{\"x\":2e-", "{\"x\":2}"},
      {"minus as the first array element", "[-", "[-]"},
      {"minus after an array comma", "[1,-", "[1]"},
      {"minus as an object value", "{\"a\":-", "{}"},
      {"string cut after a backslash", "[\"ab\\", "[\"ab\"]"},
      {"string cut inside a unicode escape", "\"ab\\u00", "\"ab\""},
      {"complete unicode escape then cut", "\"a\\u00e9bc", "\"a\\u00e9bc\""},
      {"non-hex in an escape skips the closing quote", "\"ab\\u12xy\"", "\"ab\""},
      {"cut after an array comma", "[\"a\",", "[\"a\"]"},
      {"whitespace after an element kept", "[\"a\" ", "[\"a\" ]"},
      {"empty containers", "[{}, [], {\"a\":[]}", "[{}, [], {\"a\":[]}]"},
      {"closer right after a number", "{\"a\":[1]", "{\"a\":[1]}"},
      {"closer right after a literal", "[[true],{\"b\":null}", "[[true],{\"b\":null}]"},
      {"unfinished literal closed by a brace", "{\"a\":tr}", "{\"a\":tr}"},
      {"deep nesting, innermost closer first", "{\"a\":[{\"b\":[\"c", "{\"a\":[{\"b\":[\"c\"]}]}"},
      {"mismatched closer after a number is dropped", "[1}", "[1]"},
  });
}

// The bytes are written as hex escapes because the split matters: the two bytes c3 a9 are one
// character, and keeping only c3 would leave broken UTF-8 in the output.
TEST(RepairJson, MultiByteCharactersStayWhole) {
  expect_cases({
      {"cut after a multi-byte character", "{\"a\":\"caf\xc3\xa9", "{\"a\":\"caf\xc3\xa9\"}"},
      {"four-byte character in a key and value", "{\"\xf0\x9f\x98\x80\":\"\xf0\x9f\x98\x80",
       "{\"\xf0\x9f\x98\x80\":\"\xf0\x9f\x98\x80\"}"},
      // One character, dropped whole after the literal it ends.
      {"multi-byte character ends a literal", "[tr\xc3\xa9", "[tr]"},
      {"invalid bytes count one by one", "[\"\xff\xc3", "[\"\xff\xc3\"]"},
  });
}

// Valid documents must come back unchanged, also where the character rules are subtle.
TEST(RepairJson, ValidDocumentsAreUnchanged) {
  const std::vector<std::string> documents = {
      "{}",
      "[]",
      "\"text\"",
      "true",
      "null",
      "-0.5e-3",
      "{\"a\": [1, -2.5, 3E4, true, false, null], \"b\": {\"c\": \"d\\\"e\\\\\"}}",
      " [ { } , [ ] , \"\\u00E9\\n\" ] ",
      "{\"unicode\":\"\xe6\x97\xa5\xe6\x9c\xac\",\"n\":[0,1e+2]}",
      // An escaped quotation mark inside a key does not end it.
      "{\"say \\\"a\\\": [x\": 1, \"k\": {\"z\\\"\": [true]}}",
      // The exponent sign of a root number continues the number.
      "1e+5",
  };
  for (const auto& doc : documents) {
    // White space before the root value is kept but spaces after it are dropped, so a document
    // ending in a space is expected back without it.
    std::string expected = doc;
    while (!expected.empty() && expected.back() == ' ')
      expected.pop_back();
    EXPECT_EQ(repair_json(doc), expected) << doc;
  }
}

TEST(RepairJson, MendsThatKeepCutsParseable) {
  expect_cases({
      {"cut between the halves of a surrogate pair", "[\"a\\ud83d\\ude", "[\"a\"]"},
      {"cut right after the first half", "[\"a\\uD83D", "[\"a\"]"},
      {"complete pair kept", "[\"a\\ud83d\\ude00b", "[\"a\\ud83d\\ude00b\"]"},
      {"low surrogate alone is kept as written", "[\"\\udc00", "[\"\\udc00\"]"},
      {"cut in a key after an escaped quote", "{\"a\":1,\"b\\\":{", "{\"a\":1}"},
      {"cut right after an escape in a key", "{\"b\\", "{}"},
  });
}

// Whatever the point where a model's output was cut, the repaired text is one JSON document,
// except where nothing usable was written yet or the cut leaves a lone minus as an array's first
// element (kept by rule, so the caller's parse reports it).
bool opens_array_with_minus(std::string_view cut) {
  // Spaces and newlines are the only white space between tokens in the documents cut below; a
  // document that uses tabs there would need them trimmed here too.
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
      s.remove_suffix(1);
    return s;
  };
  cut = trim(cut);
  if (!cut.ends_with('-')) return false;
  cut.remove_suffix(1);
  return trim(cut).ends_with('[');
}

TEST(RepairJson, EveryCutOfAValidDocumentParses) {
  const std::vector<std::string> documents = {
      R"({"name": "Ada", "age": 36, "tags": ["x", "y\"z"], "ok": true, "none": null,)"
      R"( "score": -12.5e-3, "nested": {"a": [1, [2, {"b": false}]],)"
      R"( "c": "caf\u00e9 \ud83d\ude00 )"
      "\xe6\x97\xa5\xe6\x9c\xac\"}}",
      R"([{"id": 1, "v": [-1, 0.5, 1E+10]}, {}, [], "s\\n\t", 0])",
      "  {\"a\" : [ true , false , null ] ,\n \"b\" : { } }",
      R"({"say \"hi\": [x": {"k\\": [1e+5, "v"], "\u0041\"{": {}}})",
      "-1.5e+10",
  };
  for (const auto& doc : documents) {
    // The range takes in both ends: n = 0 gives the empty text and n = doc.size() the whole
    // document.
    for (std::size_t n = 0; n <= doc.size(); ++n) {
      // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split
      // that character; 0x97 & 0xC0 is 0x80 and is skipped.
      if (n < doc.size() && (static_cast<unsigned char>(doc[n]) & 0xC0) == 0x80) continue;
      const std::string cut = doc.substr(0, n);
      const std::string repaired = repair_json(cut);
      if (repaired.empty() || opens_array_with_minus(cut)) continue;
      auto parsed = json::parse(repaired);
      EXPECT_TRUE(parsed.has_value()) << "cut: " << cut << "\nrepaired: " << repaired;
    }
  }
}

}  // namespace
}  // namespace qelvo::core
