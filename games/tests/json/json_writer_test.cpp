/*
 * Checks the text written for records and for free JSON values, both pretty and compact. Records
 * keep the member order of their json_record_spec, while free values come out with sorted keys, so
 * one output can hold both orders. The last test sends a record through the writer and the reader
 * and compares the text written before and after.
 */
#include "quorin/games/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_record.h"

namespace quorin::games {
namespace {

struct Change {
  std::uint64_t at = 0;
  std::optional<std::uint64_t> version;
  std::string outcome;
};
auto json_record_spec(JsonTag<Change>) {
  return json_record<Change>("Change", UnknownFields::kSkip, json_field("at", &Change::at),
                             json_field("version", &Change::version),
                             json_field("outcome", &Change::outcome));
}

struct Book {
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> previous;
  std::vector<Change> history;
  // A free value inside a record. Its default is null, which is why an empty Book is written with
  // "extra": null.
  nlohmann::json extra;
};
auto json_record_spec(JsonTag<Book>) {
  return json_record<Book>("Book", UnknownFields::kSkip, json_field("current", &Book::current),
                           json_field("previous", &Book::previous),
                           json_field("history", &Book::history),
                           json_field("extra", &Book::extra));
}

TEST(JsonWriterTest, RecordsKeepDeclaredOrderPrettyWithoutFinalLineBreak) {
  // The free value is given as z before a but written as a before z, while the record's own
  // members stay in declared order. Absent optionals are written as null, not left out, and an
  // empty list stays on one line.
  const Book book{7,
                  std::nullopt,
                  {{1, 7, "installed"}, {2, std::nullopt, "rejected"}},
                  nlohmann::json{{"z", 1}, {"a", nlohmann::json::array()}}};
  EXPECT_EQ(write_record_pretty(book),
            "{\n"
            "  \"current\": 7,\n"
            "  \"previous\": null,\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"at\": 1,\n"
            "      \"version\": 7,\n"
            "      \"outcome\": \"installed\"\n"
            "    },\n"
            "    {\n"
            "      \"at\": 2,\n"
            "      \"version\": null,\n"
            "      \"outcome\": \"rejected\"\n"
            "    }\n"
            "  ],\n"
            "  \"extra\": {\n"
            "    \"a\": [],\n"
            "    \"z\": 1\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_record_pretty(Book{}),
            "{\n  \"current\": null,\n  \"previous\": null,\n  \"history\": [],\n"
            "  \"extra\": null\n}");
}

TEST(JsonWriterTest, CompactHasNoBlanks) {
  const Change change{5, std::nullopt, "switched"};
  EXPECT_EQ(write_record_compact(change), R"({"at":5,"version":null,"outcome":"switched"})");
  // nlohmann makes an object of a braced list whose elements are all pairs that begin with a
  // string. {1, 2} does not fit that and becomes an array.
  EXPECT_EQ(write_json_compact(nlohmann::json{{"b", {1, 2}}, {"a", "x y"}}),
            R"({"a":"x y","b":[1,2]})");
}

// Bytes are compared, not letters without regard to case: "Z" (0x5A) sorts before "s" (0x73), and
// "saveError" before "saved" because "E" (0x45) is below "d" (0x64).
TEST(JsonWriterTest, FreeValuesSortKeysInByteOrder) {
  nlohmann::json value = nlohmann::json::object();
  value["saved"] = true;
  value["saveError"] = nullptr;
  value["\xC3\xA9"] = 1;  // above every ASCII byte
  value["Z"] = 2;
  EXPECT_EQ(write_json_compact(value),
            "{\"Z\":2,\"saveError\":null,\"saved\":true,\"\xC3\xA9\":1}");
  // A record given back as a free value is sorted too.
  EXPECT_EQ(write_json_compact(record_to_json(Change{1, 2, "x"})),
            R"({"at":1,"outcome":"x","version":2})");
}

// By default, nlohmann's dump throws on invalid UTF-8. Here 0xFF and 0xFE each become one U+FFFD,
// which is EF BF BD in UTF-8, and the text around them is kept.
TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
  const std::string bad = "No such file \xFF\xFE (os error 2)";
  EXPECT_EQ(write_json_compact(nlohmann::json{{"message", bad}}),
            "{\"message\":\"No such file \xEF\xBF\xBD\xEF\xBF\xBD (os error 2)\"}");
  // ordered_json is a type of its own, so it needs its own check. The lone 0xC3 starts a two-byte
  // character that the end of the string cuts off, and it too becomes one U+FFFD.
  nlohmann::ordered_json ordered;
  ordered["path"] = std::string("C:\\\xC3");
  EXPECT_EQ(write_json_pretty(ordered), "{\n  \"path\": \"C:\\\\\xEF\xBF\xBD\"\n}");
}

TEST(JsonWriterTest, WrittenRecordsReadBack) {
  // The values are chosen to need care on the way: a null version, quotes and a line feed that
  // must be escaped, and a negative fraction in the free value.
  const Book book{3, 2, {{9, std::nullopt, "a \"quoted\"\n line"}}, nlohmann::json{{"k", -1.5}}};
  auto read = read_json_record<Book>(write_record_pretty(book));
  ASSERT_TRUE(read) << read.error();
  // Book has no equality operator, so the two records are compared through their compact text.
  EXPECT_EQ(write_record_compact(*read), write_record_compact(book));
}

}  // namespace
}  // namespace quorin::games
