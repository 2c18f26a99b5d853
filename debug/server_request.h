// One request line of the debug server, parsed once on the I/O thread and
// handed to the emulation thread, and the argument readers every command
// uses. Lines are JSON objects read member by member; a line holding only a
// command name is the command with id 0.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// The longest request line, without its newline.
constexpr size_t kDebugRequestMax = 8191;

struct DebugRequest {
  int32_t id = 0;
  std::string name;     // the command name, at most 63 characters
  nlohmann::json args;  // the request object; null for a plain line
};

enum class DebugRequestKind {
  Command,    // run `name` on the emulation thread
  Empty,      // nothing to run, nothing to answer
  Ping,       // answered by the I/O thread
  NotObject,  // answered "request is not a JSON object"
  TooLong,    // answered "request too long"
};

// Parses one received line (the bytes before its newline; one trailing '\r'
// is dropped). Fills `out` for a command.
DebugRequestKind debug_request_parse(std::string_view line, DebugRequest &out);

// Reply texts the I/O thread sends by itself (each with its newline).
extern const char kDebugPongReply[];
extern const char kDebugBusyReply[];
extern const char kDebugNotObjectReply[];
extern const char kDebugTooLongReply[];

// Argument readers. A bare JSON number counts by its value and quoted text
// as typed; hexadecimal readers take quoted text as hexadecimal with or
// without "0x".
//
// The value of `key` as text of at most size - 1 characters: a string as
// typed, a non-negative whole number as "0x%llX", anything else as its JSON
// text. False when the key is absent.
bool json_get_str(const DebugRequest &req, const char *key, std::string &out, size_t size);
// A whole number: a number by its value (a fraction is cut), text that
// begins with '-' or a digit read like strtol in base 0; else `def`.
int64_t json_arg_int(const DebugRequest &req, const char *key, int64_t def);
// A hexadecimal address or value; false when the key is absent.
bool json_arg_hex(const DebugRequest &req, const char *key, uint32_t &out);
// A number read like strtoull in base 0; false when the key is absent.
bool json_arg_num(const DebugRequest &req, const char *key, uint64_t &out);

// `text` as the inside of a JSON string: quotes, backslashes and control
// bytes escaped.
std::string json_escape(std::string_view text);
// A JSON string's inside of at most `field` - 1 bytes, never cutting an
// escape in two.
std::string json_escaped_field(const char *text, size_t field);
// `text` (null as empty) escaped with control bytes as \u00XX in upper-case
// hex, quote and backslash preceded by a backslash; cut at `limit` bytes
// without splitting an escape.
std::string json_escape_upper(const char *text, size_t limit);
