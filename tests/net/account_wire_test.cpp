// The account sign-in's readers of outside text: lobby URLs, HTTP answers,
// JSON members, the secret file's line, and the request-body escaping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/account_internal.h"

namespace {

TEST(AccountEndpoint, TakesHostAndPortFromTheLobbyUrl) {
  struct Row {
    const char *url;
    const char *host;
    int port, tls;
  } rows[] = {
      {"wss://lobby.example", "lobby.example", 8765, 1},
      {"ws://lobby.example:9000/lobby", "lobby.example", 9000, 0},
      {"lobby.example:7000", "lobby.example", 7000, 0},
      {"ws://[::1]/lobby", "[::1]", 8765, 0},
      {"ws://[::1]:9100/lobby", "[::1]", 9100, 0},
      {"ws://lobby.example:99999/", "lobby.example", 0, 0},
      {"ws://lobby.example:/", "lobby.example", 0, 0},
      {"ws://lobby.example:80a/", "lobby.example", 0, 0},
      {"ws://lobby.example:0/", "lobby.example", 0, 0},
      {"", "", 8765, 0},
      {nullptr, "", 8765, 0},
  };
  for (const Row &row : rows) {
    char host[192];
    int port = -1, tls = -1;
    account_parse_endpoint(row.url, host, sizeof host, &port, &tls);
    EXPECT_STREQ(host, row.host) << (row.url ? row.url : "(null)");
    EXPECT_EQ(port, row.port) << (row.url ? row.url : "(null)");
    EXPECT_EQ(tls, row.tls) << (row.url ? row.url : "(null)");
  }
  // The host is cut to its field.
  const std::string long_url = "ws://" + std::string(300, 'h') + ":8000/";
  char host[192];
  int port = 0;
  account_parse_endpoint(long_url.c_str(), host, sizeof host, &port, nullptr);
  EXPECT_EQ(std::strlen(host), 191u);
}

TEST(AccountAnswer, ReadsStatusAndBodyOfMalformedAnswers) {
  struct Row {
    std::string raw;
    int status;
    const char *body;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"HTTP/1.1 202 Accepted\r\n\r\n", 202, ""},
      {"HTTP/1.1", -4, ""},
      {"", -4, ""},
      {"HTTP/1.1 20", -4, ""},
      {"HTTP/1.1 2x0 Odd\r\n\r\nbody", 2, "body"},
      {"HTTP/1.1 abc\r\n\r\n{}", 0, "{}"},
      {"HTTP/1.1 404 no blank line\r\nX: y", 404, ""},
      {"garbage that is long enough", 0, ""},
      {"HTTP/1.1 200 OK\r\n\r\n\r\n\r\nsecond", 200, "\r\n\r\nsecond"},
  };
  for (const Row &row : rows) {
    char body[64];
    std::memset(body, 'Z', sizeof body);
    EXPECT_EQ(account_read_answer(row.raw.data(), row.raw.size(), body, sizeof body), row.status) << row.raw;
    EXPECT_STREQ(body, row.body) << row.raw;
  }
  // A body longer than the buffer is cut and still terminated.
  const std::string big = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100, 'b');
  char small[16];
  EXPECT_EQ(account_read_answer(big.data(), big.size(), small, sizeof small), 200);
  EXPECT_EQ(std::string(small), std::string(15, 'b'));
}

TEST(AccountJson, ReadsOneStringMemberWithinItsLength) {
  struct Row {
    const char *text, *key;
    bool whole;
    int result;
    const char *value;
  } rows[] = {
      {R"({"nonce":"abc"})", "nonce", true, 1, "abc"},
      {R"({"nonce":""})", "nonce", true, 0, ""},
      {R"({"nonce":12})", "nonce", true, 0, ""},
      {R"({"x":"\"nonce\":\"evil\""})", "nonce", true, 0, ""},
      {R"({"nonce":"a\"b\\c\nd"})", "nonce", true, 1, "a\"b\\c\nd"},
      {R"({"nonce":"abcdefghij"})", "nonce", true, 0, ""},
      {R"({"handle":"abcdefghij"})", "handle", false, 1, "abcdefg"},
      // Cut before a two-byte character rather than through it.
      {"{\"handle\":\"abcdef\xc3\xa9\"}", "handle", false, 1, "abcdef"},
      {R"({"nonce":"a\u0000b"})", "nonce", false, 0, ""},
      {R"(["nonce","abc"])", "nonce", false, 0, ""},
      {R"({"nonce":"abc")", "nonce", false, 0, ""},
      {"", "nonce", false, 0, ""},
      {R"({"nested":{"nonce":"abc"}})", "nonce", false, 0, ""},
  };
  for (const Row &row : rows) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(account_json_str(row.text, row.key, out, sizeof out, row.whole), row.result) << row.text;
    EXPECT_STREQ(out, row.value) << row.text;
  }
}

TEST(AccountJson, EscapesRequestValuesWithoutSplittingAPair) {
  EXPECT_EQ(account_json_escape("plain", 127), "plain");
  EXPECT_EQ(account_json_escape("a\"b\\c", 127), "a\\\"b\\\\c");
  EXPECT_EQ(account_json_escape("a\nb\tc\x01", 127), "abc");
  EXPECT_EQ(account_json_escape("abc\"", 4), "abc");
  EXPECT_EQ(account_json_escape(std::string(300, 'x').c_str(), 159).size(), 159u);
  EXPECT_EQ(account_json_escape(nullptr, 10), "");
}

TEST(AccountSecretFile, ReadsIdAndSecretOfTheFirstLine) {
  struct Row {
    std::string data;
    int result;
    const char *id, *secret;
  } rows[] = {
      {"p1 s3cret\n", 1, "p1", "s3cret"},
      {"p1 s3cret", 1, "p1", "s3cret"},
      {"p1 s3cret\r\nsecond line", 1, "p1", "s3cret"},
      {"p1 two words\n", 1, "p1", "two words"},
      {"nospace\n", 0, "", ""},
      {" secret\n", 0, "", ""},
      {"p1 \n", 0, "", ""},
      {"\np1 s\n", 0, "", ""},
      {"", 0, "", ""},
      {std::string(64, 'i') + " s\n", 0, "", ""},
      {std::string(63, 'i') + " s\n", 1, nullptr, "s"},
      {"p1 " + std::string(96, 's') + "\n", 0, "", ""},
      {std::string("p1 a\0b\n", 7), 0, "", ""},
      {"p1 a\x7f\n", 0, "", ""},
  };
  for (const Row &row : rows) {
    char id[64], secret[96];
    std::memset(id, 'Z', sizeof id);
    std::memset(secret, 'Z', sizeof secret);
    EXPECT_EQ(account_parse_secret(row.data.data(), row.data.size(), id, sizeof id, secret, sizeof secret), row.result)
        << row.data;
    if (row.id) {
      EXPECT_STREQ(id, row.id) << row.data;
    }
    EXPECT_STREQ(secret, row.secret) << row.data;
  }
  // Only the first 167 bytes are read: a line that ends later is cut there.
  const std::string long_line = std::string(60, 'i') + " " + std::string(200, 's');
  char id[64], secret[96];
  EXPECT_EQ(account_parse_secret(long_line.data(), long_line.size(), id, sizeof id, secret, sizeof secret), 0);
}

TEST(AccountLog, ErrorMemberOnlyAndPrintable) {
  EXPECT_EQ(account_error_text(R"({"error":"expired","session":"tok"})"), "expired");
  EXPECT_EQ(account_error_text(R"({"session":"tok"})"), "");
  EXPECT_EQ(account_error_text("not json at all"), "");
  EXPECT_EQ(account_error_text("{\"error\":\"a\\nb\\u001bc\"}"), "abc");
  EXPECT_EQ(account_error_text(("{\"error\":\"" + std::string(100, 'e') + "\"}").c_str()).size(), 63u);
}

}  // namespace
