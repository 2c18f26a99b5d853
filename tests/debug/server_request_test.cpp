// Request lines: what is a command, what the I/O thread answers itself, and
// how ids, addresses and other arguments read.
#include <gtest/gtest.h>

#include <string>

#include "debug/server_request.h"
#include "debug/sio_card_commands.h"

namespace {

DebugRequest parsed(const std::string &line) {
  DebugRequest req;
  EXPECT_EQ(debug_request_parse(line, req), DebugRequestKind::Command) << line;
  return req;
}

TEST(DebugRequest, KindsOfLines) {
  const struct {
    std::string line;
    DebugRequestKind kind;
  } rows[] = {
      {"", DebugRequestKind::Empty},
      {"\r", DebugRequestKind::Empty},
      {"ping", DebugRequestKind::Command},
      {"quit\r", DebugRequestKind::Command},
      {"frame  ", DebugRequestKind::Command},
      {"{\"cmd\":\"ping\",\"id\":7}", DebugRequestKind::Ping},
      {"{\"id\":7, \"cmd\" : \"ping\"}", DebugRequestKind::Ping},
      // Only a "cmd" of ping is the I/O thread's: ping elsewhere is not.
      {"{\"cmd\":\"frame\",\"note\":\"ping\"}", DebugRequestKind::Command},
      {"{\"cmd\":\"PING\"}", DebugRequestKind::Command},
      {"hello world", DebugRequestKind::NotObject},
      {"[1,2,3]", DebugRequestKind::NotObject},
      {"\"ping\"", DebugRequestKind::NotObject},
      {"{\"cmd\":\"frame\"", DebugRequestKind::NotObject},
      {std::string("\xff\xfe{}", 4), DebugRequestKind::NotObject},
      {"{\"cmd\":\"\xff\"}", DebugRequestKind::NotObject},
      {std::string(8191, 'a'), DebugRequestKind::Command},
      {std::string(8191, 'a') + "\r", DebugRequestKind::Command},
      {std::string(8192, 'a'), DebugRequestKind::TooLong},
  };
  for (const auto &row : rows) {
    DebugRequest req;
    EXPECT_EQ(debug_request_parse(row.line, req), row.kind) << row.line.substr(0, 40);
  }
}

TEST(DebugRequest, NamesOfPlainAndJsonLines) {
  const struct {
    const char *line;
    const char *name;
    int32_t id;
  } rows[] = {
      {"ping", "ping", 0},
      {"quit\r", "quit", 0},
      {"frame  \r", "frame", 0},
      {"{\"cmd\":\"read_ram\",\"id\":7}", "read_ram", 7},
      {"{\"cmd\":\"Frame\"}", "Frame", 0},
      {"{\"id\":3}", "", 3},
      {"{\"cmd\":17,\"id\":1}", "0x11", 1},
  };
  for (const auto &row : rows) {
    const DebugRequest req = parsed(row.line);
    EXPECT_EQ(req.name, row.name) << row.line;
    EXPECT_EQ(req.id, row.id) << row.line;
  }
  // A name longer than 63 characters is cut.
  EXPECT_EQ(parsed(std::string(80, 'x')).name, std::string(63, 'x'));
  EXPECT_EQ(parsed("{\"cmd\":\"" + std::string(80, 'y') + "\"}").name, std::string(63, 'y'));
}

TEST(DebugRequest, IdsReadByThePartsNumberRules) {
  const struct {
    const char *id;
    int32_t want;
  } rows[] = {
      {"\"12\"", 12}, {"12", 12},  {" 12", 12}, {"\"0xC\"", 12}, {"\"010\"", 8},     {"\"x1\"", 0},     {"\"\"", 0},
      {"null", 0},    {"true", 0}, {"-3", -3},  {"12.9", 12},    {"\"-0x10\"", -16}, {"4294967297", 1}, {"[1]", 0},
  };
  for (const auto &row : rows) {
    const std::string line = std::string("{\"cmd\":\"frame\",\"id\":") + row.id + "}";
    EXPECT_EQ(parsed(line).id, row.want) << line;
  }
  EXPECT_EQ(parsed("{\"cmd\":\"frame\"}").id, 0);
}

TEST(DebugRequest, HexadecimalArguments) {
  const struct {
    const char *value;
    bool present;
    uint32_t want;
  } rows[] = {
      {"4096", true, 0x1000u},      // a bare number counts by its value
      {"\"4096\"", true, 0x4096u},  // quoted text is hexadecimal
      {"\"0x80010000\"", true, 0x80010000u},
      {"\"80010000\"", true, 0x80010000u},
      {"\"0X1f\"", true, 0x1Fu},
      {"\"zz\"", true, 0u},
      {nullptr, false, 0u},
  };
  for (const auto &row : rows) {
    const std::string line =
        row.value ? std::string("{\"cmd\":\"read_ram\",\"addr\":") + row.value + "}" : "{\"cmd\":\"read_ram\"}";
    uint32_t got = 0xDEADBEEFu;
    EXPECT_EQ(json_arg_hex(parsed(line), "addr", got), row.present) << line;
    if (row.present) EXPECT_EQ(got, row.want) << line;
    else EXPECT_EQ(got, 0xDEADBEEFu) << line;
  }
  // A key inside another member's text is not the key.
  uint32_t addr = 0;
  EXPECT_TRUE(json_arg_hex(parsed("{\"cmd\":\"write_ram\",\"note\":\"\\\"addr\\\":\\\"2000\\\"\",\"addr\":\"1000\"}"),
                           "addr", addr));
  EXPECT_EQ(addr, 0x1000u);
  EXPECT_FALSE(json_arg_hex(parsed("{\"cmd\":\"write_ram\",\"note\":\"\\\"addr\\\":\\\"2000\\\"\"}"), "addr", addr));
  // A plain line has no arguments.
  EXPECT_FALSE(json_arg_hex(parsed("read_ram"), "addr", addr));
}

TEST(DebugRequest, TextIntegerAndNumberArguments) {
  const DebugRequest req = parsed(
      "{\"cmd\":\"x\",\"s\":\"abcdef\",\"n\":255,\"neg\":-5,\"f\":1.5,\"q\":\"0x20\",\"oct\":\"010\",\"word\":\"x7\","
      "\"big\":18446744073709551615}");
  std::string out;
  EXPECT_TRUE(json_get_str(req, "s", out, 4));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(json_get_str(req, "n", out, 32));
  EXPECT_EQ(out, "0xFF");
  EXPECT_TRUE(json_get_str(req, "neg", out, 32));
  EXPECT_EQ(out, "-5");
  EXPECT_FALSE(json_get_str(req, "missing", out, 32));
  const struct {
    const char *key;
    int64_t want;
  } ints[] = {{"n", 255}, {"neg", -5},  {"f", 1},        {"q", 32},
              {"oct", 8}, {"word", 99}, {"missing", 99}, {"big", INT64_MAX}};
  for (const auto &row : ints) EXPECT_EQ(json_arg_int(req, row.key, 99), row.want) << row.key;
  uint64_t num = 0;
  EXPECT_TRUE(json_arg_num(req, "n", num));
  EXPECT_EQ(num, 255u);
  EXPECT_TRUE(json_arg_num(req, "q", num));
  EXPECT_EQ(num, 32u);
  EXPECT_TRUE(json_arg_num(req, "big", num));
  EXPECT_EQ(num, UINT64_MAX);
  EXPECT_FALSE(json_arg_num(req, "missing", num));
}

TEST(DebugRequest, EscapedTexts) {
  EXPECT_EQ(json_escape("a\"b\\c\n\x01"), "a\\\"b\\\\c\\u000a\\u0001");
  EXPECT_EQ(json_escape("plain"), "plain");
}

// Texts held to a field of `size` bytes with its NUL: at most size - 1 bytes
// of escaped text, never an escape cut in two; control bytes in lower-case
// hex for the request helper, upper-case for the card paths.
TEST(DebugRequest, EscapedFieldsStopShortOfTheirSize) {
  const struct {
    const char *text;
    size_t size;
    const char *field, *path;
  } rows[] = {
      {"ab\"c", 0, "", ""},
      {"ab\"c", 1, "", ""},
      {"ab\"c", 3, "ab", "ab"},
      {"ab\"c", 4, "ab", "ab"},
      {"ab\"c", 5, "ab\\\"", "ab\\\""},
      {"ab\"c", 6, "ab\\\"c", "ab\\\"c"},
      {"/t\x1b", 8, "/t", "/t"},
      {"/t\x1b", 9, "/t\\u001b", "/t\\u001B"},
      {"caf\xc3\xa9", 64, "caf\xc3\xa9", "caf\xc3\xa9"},
      {nullptr, 16, "", ""},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(json_escaped_field(r.text, r.size), r.field) << r.size;
    EXPECT_EQ(debug_escape_path(r.text, r.size), r.path) << r.size;
  }
}

}  // namespace
