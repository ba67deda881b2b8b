#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::json {
namespace {

std::string parsed(std::string_view text, ParseOptions options = {}) {
  Expected<Value> v = parse(text, options);
  return v ? write(*v) : v.error().to_string();
}

TEST(JsonValue, IntegerKindsStayApart) {
  EXPECT_EQ(Value(5u).kind(), Kind::Int);
  EXPECT_EQ(Value(std::uint64_t{1} << 63).kind(), Kind::UInt);
  EXPECT_EQ(Value(-1).get_u64(), std::nullopt);
  EXPECT_EQ(Value(std::uint64_t{1} << 63).get_i64(), std::nullopt);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(7).get_double(), 7.0);
  EXPECT_THROW(Value(1).as_string(), std::logic_error);
}

TEST(JsonValue, ObjectKeepsOrderAndSwapRemoves) {
  Object o;
  for (const char* k : {"a", "b", "c", "d"})
    o.set(k, Value(k));
  o.set("b", Value(2));  // replaced in place
  ASSERT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("zz"));
  EXPECT_EQ(write(Value(o)), R"({"d":"d","b":2,"c":"c"})");
  Value v;
  v["x"]["y"] = Value(1);  // null turns into objects on the way
  v["x"]["z"];
  EXPECT_EQ(write(v), R"({"x":{"y":1,"z":null}})");
  // Objects compare as maps.
  EXPECT_EQ(*parse(R"({"a":1,"b":2})"), *parse(R"({"b":2,"a":1})"));
  EXPECT_NE(*parse(R"({"a":1,"b":2})"), *parse(R"({"a":1,"c":2})"));
}

TEST(JsonValue, BigObjectIndexSurvivesEdits) {
  // Past the linear-search size the index must follow inserts, replacements and swap-removals.
  Object o;
  for (int i = 0; i < 200; ++i)
    o.set("k" + std::to_string(i), Value(i));
  for (int i = 0; i < 200; i += 3)
    ASSERT_TRUE(o.erase("k" + std::to_string(i)));
  for (int i = 0; i < 200; ++i) {
    const Value* v = o.find("k" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(*v, Value(i));
    }
  }
  o.set("k1", Value("again"));
  EXPECT_EQ(o.size(), 133u);
  EXPECT_EQ(*o.find("k1"), Value("again"));
  Object copy = o;  // the copy builds its own index
  EXPECT_EQ(*copy.find("k199"), Value(199));
  EXPECT_EQ(copy, o);
}

TEST(JsonParse, RepeatedKeysInBothModes) {
  const char* text = R"({"a":1,"b":2,"a":3})";
  EXPECT_EQ(parsed(text), R"({"a":3,"b":2})");
  EXPECT_EQ(parsed(text, {Duplicates::Keep}), R"({"a":1,"b":2,"a":3})");
  // Collapse stays linear and exact on a big object with repeats.
  std::string big = "{";
  for (int i = 0; i < 5000; ++i)
    big += "\"k" + std::to_string(i % 2500) + "\":" + std::to_string(i) + ",";
  big.back() = '}';
  Expected<Value> v = parse(big);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().size(), 2500u);
  EXPECT_EQ(v->as_object().member(0).key, "k0");
  EXPECT_EQ(*v->find("k0"), Value(2500));
  EXPECT_EQ(*v->find("k2499"), Value(4999));
}

TEST(JsonParse, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(parsed(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(parsed(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonParse, Texts) {
  struct Case {
    const char* text;
    const char* result;
  };
  const std::string many_digits(400, '9');
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n 1 \n", "1"},
      {"\f1", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\uDCFF\uD800")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83d\ude00\u00e9\/")", "\"😀é/\""},
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 at line 1 column 2"},          // overlong
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // above U+10FFFF
      {"\"\xe2\x82\"", "invalid UTF-8 at line 1 column 2"},          // cut short
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {many_digits.c_str(), "number out of range at line 1 column 400"},
      {"1e-400", "0.0"},
      {"-0.0000e999999999999", "-0.0"},
      {"-0", "-0.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1E2", "100.0"},
      {"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed(c.text), c.result) << c.text;
}

// Arrays of numbers are read by a loop of their own, and an array as long as the one before it
// at its depth straight into its final place: what they read, each element's offset, and where
// and how they fail must be what any array gives.
TEST(JsonParse, NumberArrays) {
  struct Case {
    std::string text;
    const char* result;
  };
  std::string row;  // 64 numbers: long enough for the next array of its length to be foretold
  for (int i = 0; i < 64; ++i)
    row += (i ? "," : "") + std::to_string(i - 32);
  const Case cases[] = {
      {"[1,-2,3.5,4e1,-0]", "[1,-2,3.5,40.0,-0.0]"},
      {"[ 1 ,\n\t2 ,3 ]", "[1,2,3]"},
      {R"([1,"a",2,[3],4,{"b":5},6])", R"([1,"a",2,[3],4,{"b":5},6])"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1, 2 , ]", "trailing comma at line 1 column 9"},
      {"[1,2 3]", "expected `,` or `]` at line 1 column 6"},
      {"[1,2,", "EOF while parsing a value at line 1 column 5"},
      {"[1,2 ,\n", "EOF while parsing a value at line 2 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,2 ", "EOF while parsing a list at line 1 column 5"},
      {"[1,-]", "invalid number at line 1 column 5"},
      {"[1,01]", "invalid number at line 1 column 5"},
      {"[1,2.]", "invalid number at line 1 column 6"},
      {"[1,1e400]", "number out of range at line 1 column 8"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1,2,x]", "expected value at line 1 column 6"},
      {"[[" + row + "],[" + row + "],[" + row + ",64],[1],[" + row + "]]",
       nullptr},  // read back as written
      {"[[" + row + "],[" + row + "],[]]", nullptr},
      {"[[" + row + "],[[1]," + row + R"(,"x",{"y":[2]}]])", nullptr},
      {"[[" + row + "],[" + row + ",]]", "trailing comma at line 1 column 415"},
      {"[[" + row + "],[" + row.substr(0, 20) + "x", "expected value at line 1 column 230"},
      {"[[" + row + "],[" + row, "EOF while parsing a list at line 1 column 413"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed(c.text), c.result ? c.result : c.text) << c.text;

  // Each element's offset is where its text starts, along either way.
  const std::string text = "[[" + row + "], [" + row + " ,\n 1.5e3], [" + row + "]]";
  Expected<Value> value = parse(text);
  ASSERT_TRUE(value);
  std::size_t elements = 0;
  for (const Value& array : value->as_array()) {
    EXPECT_EQ(text[array.offset()], '[');
    for (const Value& element : array.as_array()) {
      const std::string written = write(element);
      const std::string_view at = std::string_view(text).substr(element.offset());
      EXPECT_TRUE(at.starts_with(written) || (written == "1500.0" && at.starts_with("1.5e3")))
          << element.offset() << ": " << written;
      ++elements;
    }
  }
  EXPECT_EQ(elements, 3 * 64 + 1u);
}

TEST(JsonWrite, Doubles) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.7, "0.7"},
      {1.0, "1.0"},
      {40.0, "40.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {9.9e-6, "9.9e-6"},
      {0.00001, "0.00001"},
      {1e16, "1e16"},
      {1000000000000000.0, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_double(out, c.value);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse(out)->get_double(), c.value) << out;  // reads back exactly
    }
  }
  std::string f;
  write_float(f, 0.1f);
  f += ' ';
  write_float(f, 16777216.0f);
  f += ' ';
  write_float(f, 1e-7f);
  EXPECT_EQ(f, "0.1 16777216.0 1e-7");
}

// Around the magnitudes where whole numbers stop being exact, the text is still the shortest
// digits padded with zeros, never the exact binary integer.
TEST(JsonWrite, ShortestDigitsWhereWholeNumbersAreInexact) {
  const std::pair<float, const char*> floats[] = {
      {16777215.0f, "16777215.0"},         {550931584.0f, "550931600.0"},
      {-22531205120.0f, "-22531205000.0"}, {0.0059843604f, "0.0059843604"},
      {9.999999e-6f, "9.999999e-6"},       {1e-5f, "0.00001"}};
  for (const auto& [value, text] : floats) {
    std::string out;
    write_float(out, value);
    EXPECT_EQ(out, text);
  }
  const std::pair<double, const char*> doubles[] = {{9007199254740991.0, "9007199254740991.0"},
                                                    {9007199254740994.0, "9007199254740994.0"},
                                                    {3344829567856633.5, "3344829567856633.5"},
                                                    {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& [value, text] : doubles) {
    std::string out;
    write_double(out, value);
    EXPECT_EQ(out, text);
  }
}

// Short decimals take an exact arithmetic path; long or extreme ones the general converter. Both
// must give the correctly rounded double.
TEST(JsonParse, DecimalsReadAsTheNearestDouble) {
  for (const char* text : {"0.1", "-0.015311067", "123.456e-3", "1e22", "4e-22", "9007199254740993",
                           "9007199254740993.0", "0.30000000000000004", "1.7976931348623157e308",
                           "-0.0", "2.2250738585072014e-308", "123456789012345678901.5e-3"}) {
    double expected = 0;
    std::from_chars(text, text + std::strlen(text), expected);
    auto value = parse(text);
    ASSERT_TRUE(value) << text;
    const double got = *value->get_double();
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
  }
}

// Each step of the scanner takes a scalar exactly when the parser reads the same text as that
// scalar: the plain strings and integers it reads by itself as well as those it hands on.
TEST(JsonTextScanner, ScalarsReadAsTheParserReadsThem) {
  const std::string_view texts[] = {
      R"("")",
      R"("plain key")",
      R"(  "spaced")",
      R"("a\"b")",
      R"("tab\tin")",
      R"("\u00e9")",
      "\"caf\xc3\xa9\"",
      "\"bad \xff byte\"",
      "\"raw\ncontrol\"",
      R"("open)",
      R"("a\)",
      // Short strings are read by a loop of their own, longer ones by a wider scan.
      R"("twenty-three characters")",
      R"("twenty-four characters..")",
      R"("twenty-five characters...")",
      R"("an escape at the edge \n")",
      "\"non-ASCII at the edge \xc3\xa9\"",
      R"("open for twenty-four byt)",
      // Text in other scripts, whole or damaged, short and past the wider scan's blocks.
      "\"\xe4\xb8\xad\xe6\x96\x87 text\"",
      "\"\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6"
      "\x96\x87 "
      "and \xf0\x9f\x98\x80 after the second block\"",
      "\"emoji \xf0\x9f\x98\x80\"",
      "\"overlong \xc0\x80\"",
      "\"surrogate \xed\xa0\x80\"",
      "\"beyond U+10FFFF \xf4\x90\x80\x80\"",
      "\"cut \xe4\xb8\"",
      "\"lone \x80 continuation\"",
      "\"\xc3\xa9 then \\n escape\"",
      "\"\xc3\xa9 then raw \x01 control\"",
      "\"\xc3\xa9 open",
      "\"open \xc3",
      "0",
      "7",
      "01",
      "00",
      "-1",
      "1.5",
      "2e3",
      "12E1",
      "9999999999999999999",
      "10000000000000000000",
      "18446744073709551615",
      "18446744073709551616",
      " 42",
      "null",
      "nul",
      " null",
      "true",
      "false",
      "nothing",
      "",
      " ",
  };
  for (std::string_view text : texts) {
    const Expected<Value> value = parse(text);
    {
      TextScanner in(text);
      std::string out;
      const bool read = in.string(out) && in.at_end();
      EXPECT_EQ(read, value && value->is_string()) << text;
      if (read) {
        EXPECT_EQ(out, value->as_string()) << text;
      }
    }
    {
      TextScanner in(text);
      std::uint64_t out = 0;
      const bool read = in.unsigned_integer(out) && in.at_end();
      const bool is_unsigned =
          value && ((value->kind() == Kind::Int && value->int_unchecked() >= 0) ||
                    value->kind() == Kind::UInt);
      EXPECT_EQ(read, is_unsigned) << text;
      if (read) {
        EXPECT_EQ(out, value->kind() == Kind::UInt
                           ? value->uint_unchecked()
                           : static_cast<std::uint64_t>(value->int_unchecked()))
            << text;
      }
    }
    {
      TextScanner in(text);
      EXPECT_EQ(in.null() && in.at_end(), value && value->is_null()) << text;
    }
    {
      TextScanner in(text);
      EXPECT_EQ(in.skip_scalar() && in.at_end(), value.has_value()) << text;
    }
  }
}

// An object of scalars is taken member by member exactly when the parser reads it, with its keys
// in order (a repeated one included: what it means is the reader's to decide); a member the
// callback refuses, or a value it cannot read, refuses the whole object.
TEST(JsonTextScanner, ObjectMembersReadAsTheParserReadsThem) {
  const std::string_view texts[] = {
      "{}",
      " { } ",
      R"({"a":1,"b":"x","c":null})",
      R"( { "a" : true , "b" : -2.5 } )",
      R"({"a":1,"a":2})",
      R"({"k\u00e9y":0,"k\"":1})",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1)",
      R"({"a":1}})",
      R"({1:2})",
      R"({"a":[1]})",
      R"({"a":{}})",
      "[]",
      "\"text\"",
      "",
  };
  for (std::string_view text : texts) {
    const Expected<Value> value = parse(text, ParseOptions{Duplicates::Keep});
    std::vector<std::string> expected;
    bool scalars = value && value->is_object();
    if (scalars) {
      for (const Member& m : value->as_object()) {
        scalars = scalars && !m.value.is_array() && !m.value.is_object();
        expected.push_back(m.key);
      }
    }
    TextScanner in(text);
    std::vector<std::string> keys;
    const bool read = in.members([&](std::string_view key) {
      keys.emplace_back(key);
      return in.skip_scalar();
    }) && in.at_end();
    EXPECT_EQ(read, scalars) << text;
    if (read) {
      EXPECT_EQ(keys, expected) << text;
    }
  }
  TextScanner in(R"({"a":1,"b":2})");
  EXPECT_FALSE(in.members([&](std::string_view key) { return key == "a" && in.skip_scalar(); }));
}

TEST(JsonWrite, StringsAndStructure) {
  std::string out;
  write_string(out, std::string_view("a\"\\/\b\f\n\r\t\x01\x1f\x7f é😀", 19));
  EXPECT_EQ(out, R"("a\"\\/\b\f\n\r\t\u0001\u001f)"
                 "\x7f é😀\"");
  std::string w;
  Writer writer(w);
  writer.begin_object().key("a").begin_array().value(1).value(-2).value(2.5).null().end_array();
  writer.key("b").begin_object().end_object().key("c").value("x").key("d").value(true);
  writer.key("e").value(*parse(R"({"z":[]})")).key("f").raw("[0]").end_object();
  EXPECT_EQ(w, R"({"a":[1,-2,2.5,null],"b":{},"c":"x","d":true,"e":{"z":[]},"f":[0]})");
  // The builder makes the same value.
  ValueBuilder b;
  b.begin_object().key("a").begin_array().value(1).value(-2).value(2.5).null().end_array();
  b.key("b").begin_object().end_object().key("c").value("x").key("d").value(true);
  b.key("e").value(*parse(R"({"z":[]})")).key("f").raw("[0]").end_object();
  EXPECT_EQ(write(b.take()), w);
}

// Strings long enough for the block paths of the writer and the parser, each character at
// every offset of a sixteen-byte block, against the escaping rules written out byte by byte.
std::string escaped_by_rule(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Every non-ASCII character as \u escapes, the way Python's json.dumps writes a prompt.
std::string ascii_escaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += escaped_by_rule(text.substr(i, 1)).substr(1, std::string::npos);
      out.pop_back();
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    std::uint32_t cp = c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += n;
    auto unit = [&](std::uint32_t u) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(u >> shift) & 15];
    };
    if (cp >= 0x10000) {
      unit(0xd800 + ((cp - 0x10000) >> 10));
      unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return "\"" + out + "\"";
}

TEST(JsonString, LongTextsWriteAndReadBackAtEveryBlockOffset) {
  const std::vector<std::string> specials = {
      "\"",   "\\",   "/",    "\b",   "\f",       "\n",           "\r",
      "\t",   "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
      "\\\"", "\"\\"};
  // Runs of every length up to a block and more (escapes dense), and the same runs longer by
  // three blocks (sparse: the writer takes blocks without an escape another way).
  for (const std::size_t stretch : {0, 48})
    for (const std::string& special : specials) {
      for (std::size_t offset = 0; offset < 40; ++offset) {
        // The special at `offset`, then again after each run, and a tail shorter than a block.
        std::string text(offset, 'a');
        for (std::size_t run = 0; run < 20; ++run)
          text += special + std::string(run + stretch, static_cast<char>('b' + run % 20));
        text += "tail";
        SCOPED_TRACE(::testing::Message() << "special " << ::testing::PrintToString(special)
                                          << " at " << offset << ", runs longer by " << stretch);
        std::string written;
        write_string(written, text);
        ASSERT_EQ(written, escaped_by_rule(text));
        for (const std::string& form : {written, ascii_escaped(text)}) {
          Expected<Value> back = parse(form);
          ASSERT_TRUE(back) << back.error().to_string();
          ASSERT_EQ(back->as_string(), text);
        }
      }
    }
}

TEST(JsonString, LongEscapedTextsWriteAfterWhatIsThere) {
  // A string written after other output, then more output: the same text as alone.
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "line \"" + std::to_string(i) + "\"\t\xc3\xa9\n";
  std::string out = "{\"k\":";
  write_string(out, text);
  out += "}";
  EXPECT_EQ(out, "{\"k\":" + escaped_by_rule(text) + "}");
  Expected<Value> back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("k")->as_string(), text);
}

TEST(JsonString, FailuresDeepInALongEscapedTextKeepTheirPlace) {
  // A long string with escapes before the fault, so that it is met by the decoder's block path.
  const std::string lead = "\"" + std::string(37, 'x') + "\\n" + std::string(50, 'y') + "\\\"";
  const std::size_t column = lead.size();  // bytes before the fault
  struct Case {
    std::string fault;
    std::string message;
    std::size_t at;  // column of the failure, from the fault's first byte
  };
  const std::vector<Case> cases = {
      {"\\x", "invalid escape", 2},
      {"\\u12g4\"", "invalid escape", 6},
      {"\\uDC00\"", "lone trailing surrogate in hex escape", 6},
      {"\\uD800\\n\"", "unexpected end of hex escape", 8},
      {"\xff\"", "invalid UTF-8", 1},
      {"\xe2\x82\"", "invalid UTF-8", 1},
      {"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {std::string(30, 'z'), "EOF while parsing a string", 30},
      {"\\", "EOF while parsing a string", 1},
  };
  // With a long text after the fault as well, the fault is met inside a whole block of the
  // decoder's widest path (the EOF faults have nothing after them).
  const std::string tail = std::string(100, 't') + "\"";
  for (const Case& c : cases) {
    const bool at_eof = c.message.starts_with("EOF");
    for (const std::string& after : {std::string(), at_eof ? std::string() : tail}) {
      Expected<Value> v = parse(lead + c.fault + after);
      ASSERT_FALSE(v) << ::testing::PrintToString(c.fault);
      EXPECT_EQ(v.error().to_string(),
                c.message + " at line 1 column " + std::to_string(column + c.at))
          << ::testing::PrintToString(c.fault);
    }
  }
}

// Long runs of text in other scripts are checked a block at a time, in strings with and without
// escapes (the decoder's buffer grows under such a run, so it is cut where a character starts):
// sound text reads back whole, and a fault anywhere in it is reported where it starts.
TEST(JsonString, LongRunsOfOtherScriptsReadWholeAndFaultsKeepTheirPlace) {
  const std::string_view letters = "\xe4\xb8\xad\xd0\x96 \xf0\x9f\x98\x80\xc3\xa9z";
  const std::string_view faults[] = {"\xff",         "\x80",     "\xe4\xb8",
                                     "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90"};
  for (std::size_t length : {20u, 100u, 1000u, 5000u}) {
    std::string run;
    while (run.size() < length)
      run += letters;
    for (std::string_view lead : {std::string_view(""), std::string_view("a\\n")}) {
      const std::string head = "\"" + std::string(lead);
      const std::string decoded_lead = lead.empty() ? "" : "a\n";
      Expected<Value> whole = parse(head + run + "\"");
      ASSERT_TRUE(whole) << whole.error().to_string();
      EXPECT_EQ(whole->as_string(), decoded_lead + run);
      for (std::size_t at = 0; at < run.size(); at += 1 + at / 7) {
        // Where a character starts, so that the fault is the first one.
        if ((static_cast<unsigned char>(run[at]) & 0xc0) == 0x80) continue;
        for (std::string_view fault : faults) {
          const std::string text =
              head + run.substr(0, at) + std::string(fault) + "x" + run.substr(at) + "\"";
          Expected<Value> v = parse(text);
          ASSERT_FALSE(v) << ::testing::PrintToString(text);
          EXPECT_EQ(v.error().to_string(),
                    "invalid UTF-8 at line 1 column " + std::to_string(head.size() + at + 1))
              << length << " " << at << " " << ::testing::PrintToString(std::string(fault));
        }
      }
    }
  }
}

// A fault at the end of a long text of words in another script is found in one pass over it, not
// by checking the rest again from each word on.
TEST(JsonString, AFaultAtTheEndOfALongTextInAnotherScriptIsFoundInOnePass) {
  std::string words;
  while (words.size() < (2u << 20))
    words += "\xe4\xb8\xad\xe6\x96\x87 ";
  for (std::string_view lead : {std::string_view(""), std::string_view("a\\n")}) {
    const std::string head = "\"" + std::string(lead);
    const auto start = std::chrono::steady_clock::now();
    Expected<Value> v = parse(head + words + "\xff\"");
    // Milliseconds in one pass, a minute checked again from every word.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(),
              "invalid UTF-8 at line 1 column " + std::to_string(head.size() + words.size() + 1));
  }
}

// Every kind of escape and of text beyond ASCII, sound or not, at every place of a 64-byte block
// and across its end, in escape-dense text long enough for the widest decoder: sound text reads
// back as decoded by hand, and a fault fails as it does in a string too short for any block path.
// The suite also runs with QELVO_NO_AVX512 set, so both the widest path and the narrower one meet
// this table.
TEST(JsonString, EveryEscapeDecodesAtEveryPlaceOfABlock) {
  struct Escape {
    std::string text;
    std::string decoded;  // empty for a fault
  };
  const std::vector<Escape> escapes = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\b", "\b"},
      {"\\f", "\f"},
      {"\\n", "\n"},
      {"\\r", "\r"},
      {"\\t", "\t"},
      {"\\u0000", std::string(1, '\0')},
      {"\\u001f", "\x1f"},
      {"\\u0041", "A"},
      {"\\u007F", "\x7f"},
      {"\\u0080", "\xc2\x80"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u00FF", "\xc3\xbf"},
      {"\\u0100", "\xc4\x80"},
      {"\\u07ff", "\xdf\xbf"},
      {"\\u0800", "\xe0\xa0\x80"},
      {"\\u4E2d", "\xe4\xb8\xad"},
      {"\\ud7ff", "\xed\x9f\xbf"},
      {"\\ue000", "\xee\x80\x80"},
      {"\\uFFFF", "\xef\xbf\xbf"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\\\\\\\\\\"", "\\\\\""},
      {"\\\\u0041", "\\u0041"},
      {"\\x", ""},
      {"\\u12g4", ""},
      {"\\u00\"", ""},
      {"\\U0041", ""},
      {"\\udc00", ""},
      {"\\ud800\\n", ""},
      {"\\\xc3\xa9", ""},
      {"\\\x01", ""},
      // Text beyond ASCII as it is, sound and not.
      {"\xc2\x80", "\xc2\x80"},
      {"\xdf\xbf", "\xdf\xbf"},
      {"\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"\xe2\x80\x9c", "\xe2\x80\x9c"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\x80", ""},
      {"\xbf", ""},
      {"\xc0\xaf", ""},
      {"\xc1\xbf", ""},
      {"\xc3", ""},
      {"\xc3\xa9\xa9", ""},
      {"\xe0\x9f\xbf", ""},
      {"\xe2\x80", ""},
      {"\xed\xa0\x80", ""},
      {"\xf4\x90\x80\x80", ""},
      {"\xf8\x88\x80\x80\x80", ""},
      {"\xff", ""},
  };
  // Dense text around it: escapes of the common kinds, plain runs, letters of two and three bytes.
  const std::string dense = "a\\\"b\\u00e9c\\nd\\u4e2d\\\\e\xc3\xa9\xe4\xb8\xad ";
  const std::string dense_decoded =
      std::string("a\"b\xc3\xa9") + "c\nd\xe4\xb8\xad\\e\xc3\xa9\xe4\xb8\xad ";
  for (const Escape& e : escapes) {
    // The fault's message and column in a string too short for a block path.
    std::string fault_message;
    std::size_t fault_column = 0;
    if (e.decoded.empty()) {
      Expected<Value> alone = parse("\"" + e.text + "\"");
      ASSERT_FALSE(alone) << e.text;
      const std::string error = alone.error().to_string();
      const std::size_t at = error.rfind(" column ");
      ASSERT_NE(at, std::string::npos) << error;
      fault_message = error.substr(0, error.find(" at line 1 column "));
      fault_column = std::stoul(error.substr(at + 8)) - 1;  // past the opening quote
    }
    for (std::size_t offset = 0; offset < 140; ++offset) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(e.text) << " at " << offset);
      // A lead first: the decoder's room grows with what it has written, and the widest path
      // takes only a buffer with room for its blocks.
      std::string head;
      std::string head_decoded;
      for (int i = 0; i < 8; ++i) {
        head += dense;
        head_decoded += dense_decoded;
      }
      while (head.size() + dense.size() <= 8 * dense.size() + offset) {
        head += dense;
        head_decoded += dense_decoded;
      }
      const std::size_t pad = 8 * dense.size() + offset - head.size();
      head += std::string(pad, 'x');
      head_decoded += std::string(pad, 'x');
      std::string tail;
      std::string tail_decoded;
      for (int i = 0; i < 8; ++i) {
        tail += e.decoded.empty() ? dense : e.text + dense;
        tail_decoded += e.decoded.empty() ? dense_decoded : e.decoded + dense_decoded;
      }
      const std::string doc = "[\"" + head + e.text + tail + "\",1]";
      Expected<Value> v = parse(doc);
      if (e.decoded.empty()) {
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().to_string(), fault_message + " at line 1 column " +
                                             std::to_string(2 + head.size() + fault_column));
      } else {
        ASSERT_TRUE(v) << v.error().to_string();
        ASSERT_EQ(v->as_array()[0].as_string(), head_decoded + e.decoded + tail_decoded);
      }
    }
  }
}

// A long escaped string takes the room of all the input left at once: read whole where it ends
// the text and where a long text follows it (which it must not keep the room of), and a fault far
// into it keeps its place.
TEST(JsonString, LongEscapedStringsReadWholeWhateverFollowsThem) {
  std::string text;
  while (text.size() < (300u << 10))
    text += "The \"quick\" fox\t\xc3\xa9 " + std::to_string(text.size()) + "\n";
  const std::string escaped = ascii_escaped(text);
  const std::string filler = "\"" + std::string(2u << 20, 'f') + "\"";
  for (const std::string& doc : {"[" + escaped + "]", "[" + escaped + "," + filler + "]",
                                 "[" + escaped + "," + escaped + "," + filler + "]"}) {
    Expected<Value> v = parse(doc);
    ASSERT_TRUE(v) << v.error().to_string();
    ASSERT_EQ(v->as_array()[0].as_string(), text);
    EXPECT_LT(v->as_array()[0].as_string().capacity(), 2 * text.size());
  }
  // A shorter string gives back the room it took and did not use.
  Expected<Value> shorter = parse("[\"a\\n" + std::string(40000, 'b') + "\"," + filler + "]");
  ASSERT_TRUE(shorter);
  EXPECT_LT(shorter->as_array()[0].as_string().capacity(), 200000u);
  Expected<Value> bad = parse("[" + escaped.substr(0, escaped.size() - 1) + "\x01\"]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                std::to_string(escaped.size() + 1));
}

TEST(JsonParse, RoundTripKeepsEverything) {
  const char* text =
      R"({"id":"chatcmpl-1","n":[0,-1,18446744073709551615,-9223372036854775808,1.5,1e-7],)"
      R"("s":"tab\tquote\"nl\nctl\u0002 ü 中文 😀","e":{},"a":[],"t":true,"f":false,"z":null})";
  Expected<Value> v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), text);
  Expected<Value> again = parse(write(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace qelvo::json
