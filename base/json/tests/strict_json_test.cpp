/*
 * Checks the strict reader at its limits, the typed member readers, the truncating number helpers
 * and both output modes. Documents are mostly given as text and go through parseStrict first, so
 * the member and number tests also depend on how the parser stores a number: signed, unsigned or
 * float. Values that text cannot express, such as infinity, are built directly.
 */
#include "base/json/strict_json.h"

#include <limits>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/json_numbers.h"
namespace tarnwick::base {
namespace {

TEST(StrictJson, RefusesWhatALenientParserTakes) {
  struct Case { std::string text; std::optional<JsonCode> refused; };
  for (const auto& c : std::vector<Case>{
           {R"({"a":1})", std::nullopt},
           {R"({"a":1,"a":2})", JsonCode::duplicateKey},
           {R"({"o":{"k":1,"k":2}})", JsonCode::duplicateKey},
           {R"([{"k":1},{"k":2}])", JsonCode::notObject},  // not an object at the top
           {R"({"a":1} {"b":2})", JsonCode::syntax},       // trailing data
           {"\xEF\xBB\xBF{}", JsonCode::byteOrderMark},
           {"", JsonCode::syntax},
       }) {
    auto parsed = parseStrict(c.text);
    EXPECT_EQ(parsed.has_value(), !c.refused) << c.text;
    // error() may only be read when parsing failed; a wrong outcome has already been reported by
    // the line above.
    if (!parsed && c.refused) {
      EXPECT_EQ(parsed.error().code, *c.refused) << c.text;
    }
  }
}

// The document is 18 bytes long: a limit of 18 takes it and 17 refuses it, so the limit itself is
// allowed.
TEST(StrictJson, SizeLimitAndBom) {
  std::string doc = R"({"k":")" + std::string(10, 'x') + R"("})";
  EXPECT_TRUE(parseStrict(doc, {.maxBytes = doc.size()}).has_value());
  EXPECT_EQ(parseStrict(doc, {.maxBytes = doc.size() - 1}).error().code, JsonCode::tooLarge);
  EXPECT_TRUE(parseStrict("\xEF\xBB\xBF{}", {.allowBom = true}).has_value());
}

TEST(StrictJson, RefusesNestingDeeperThanSixtyFourLevels) {
  // Alternates objects and arrays inside an outer object, so both kinds count toward the depth:
  // nested(3) gives {"k":[{"k":0}]}. The closing loop runs backwards to match the brackets.
  auto nested = [](std::size_t levels) {
    std::string text = "{\"k\":";
    for (std::size_t i = 1; i < levels; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += "0";
    for (std::size_t i = levels - 1; i >= 1; --i) text += i % 2 ? "]" : "}";
    return text + "}";
  };
  auto deepest = parseStrict(nested(64));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message;
  Json copy = *deepest;  // copying and writing recurse per level
  EXPECT_EQ(parseStrict(dumpCompact(copy)).value(), *deepest);
  EXPECT_EQ(parseStrict(nested(65)).error().code, JsonCode::tooDeep);
  EXPECT_EQ(parseStrict(nested(65)).error().message, "JSON document nests deeper than 64 levels");
  // Far past the limit: refused while parsing, before anything recurses over it.
  const std::string flood = std::string(500000, '[') + std::string(500000, ']');
  EXPECT_EQ(parseStrict(flood, {.requireObject = false}).error().message, "JSON document nests deeper than 64 levels");
}

TEST(StrictJson, KnownKeysAndMembers) {
  auto j = parseStrict(R"({"name":"x","n":3,"b":true})").value();
  EXPECT_TRUE(checkKnownKeys(j, {"name", "n", "b"}).has_value());
  auto unknown = checkKnownKeys(j, {"name", "n"});
  EXPECT_EQ(unknown.error().code, JsonCode::unknownKey);
  EXPECT_EQ(unknown.error().message, "unknown JSON key \"b\"");
  EXPECT_EQ(stringMember(j, "name").value(), "x");
  EXPECT_EQ(intMember(j, "n").value(), 3);
  EXPECT_EQ(intMember(j, "name").error().code, JsonCode::badMember);
  EXPECT_TRUE(boolMember(j, "b").value());
}

// The range is tested at both ends and one step above. 18446744073709551615 is 2^64 - 1, which
// would come out as -1 if its bits were read as signed.
TEST(StrictJson, IntMemberRefusesValuesOutsideTheSignedRange) {
  auto j = parseStrict(R"({"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,"wrap":18446744073709551615})").value();
  EXPECT_EQ(intMember(j, "max").value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(intMember(j, "min").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(intMember(j, "over").error().message, "JSON key \"over\" is missing or not an integer");
  EXPECT_FALSE(intMember(j, "wrap").has_value());
}

// Near 2^63 doubles below it are 1024 apart, so "edge" is the largest that fits,
// 9223372036854774784. "over" is 2^63 as a float and "wrap" the same number as an unsigned
// integer, so each takes a different branch to its refusal.
TEST(StrictJson, TruncatedIntegerTakesOnlyNumbersThatFit) {
  auto j = parseStrict(R"({"i":-7,"u":9223372036854775807,"wrap":9223372036854775808,"f":-2.9,"edge":9.2233720368547748e18,)"
                       R"("over":9223372036854775808.0,"huge":1e300,"text":"5","null":null})")
               .value();
  EXPECT_EQ(truncatedInteger(j["i"]), -7);
  EXPECT_EQ(truncatedInteger(j["u"]), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(truncatedInteger(j["f"]), -2);
  EXPECT_EQ(truncatedInteger(j["edge"]), 9223372036854774784);
  for (const char* refused : {"wrap", "over", "huge", "text", "null"})
    EXPECT_EQ(truncatedInteger(j[refused]), std::nullopt) << refused;
  EXPECT_EQ(truncatedInteger(nlohmann::json(-1e19)), std::nullopt);
  EXPECT_EQ(truncatedInteger(Json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(truncatedInt(Json(2147483648.0)), std::nullopt);
  // Truncation comes before the int check: -2147483648.9 becomes -2147483648, which just fits.
  EXPECT_EQ(truncatedInt(Json(-2147483648.9)), -2147483648);
}

TEST(StrictJson, DumpKeepsOrderAndEscapesHtml) {
  Json j;
  // "z" goes in before "a", so a writer that sorted keys would fail here.
  j["z"] = "a&b<c>";
  j["a"] = 1;
  EXPECT_EQ(dumpCompact(j), R"({"z":"a&b<c>","a":1})");
  EXPECT_EQ(dumpCompact(j, true), R"({"z":"a\u0026b\u003cc\u003e","a":1})");
  Json nested;
  nested["s"] = "line\u2028\x01\"";
  // The lone byte 0xff is not UTF-8; the escaping writer must replace it, where the plain mode
  // would throw.
  nested["l"] = Json::array({true, nullptr, 2.5, "\xff"});
  EXPECT_EQ(dumpCompact(nested, true), "{\"s\":\"line\\u2028\\u0001\\\"\",\"l\":[true,null,2.5,\"\xEF\xBF\xBD\"]}");
}

}  // namespace
}  // namespace tarnwick::base
