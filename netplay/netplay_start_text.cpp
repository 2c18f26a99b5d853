#include "netplay/netplay_start_text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// 2 not permitted, 1 in use, 3 not a local address, 0 other.
int bind_error_kind(int error) {
  if (error == 13 || error == 10013) return 2;
  if (error == 48 || error == 98 || error == 10048) return 1;
  if (error == 49 || error == 99 || error == 10049) return 3;
  return 0;
}

std::string system_error_text(int error, const char *text) {
  char buf[160];
  bool printable = text && std::strlen(text) <= 80;
  for (const char *p = text; printable && *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E) printable = false;
  if (printable)
    std::snprintf(buf, sizeof buf, "(system error %d: %s)", error, text);
  else
    std::snprintf(buf, sizeof buf, "(system error %d)", error);
  return buf;
}

void compose(int code, int has_netplay, const char *bind, const char *peer, int stage, int error,
             const char *error_text, char *out, size_t size) {
  if (!out || size == 0) return;
  bind = bind ? bind : "";
  peer = peer ? peer : "";
  if (!has_netplay) {
    std::snprintf(out, size, "This build has no netplay: it was built without the netplay library.");
    return;
  }
  std::string host, port;
  if (const char *colon = std::strrchr(bind, ':'); colon && colon - bind <= 63) {
    host.assign(bind, static_cast<size_t>(colon - bind));
    port = colon + 1;
  }
  if (host.empty()) host = "0.0.0.0";
  const std::string sys = system_error_text(error, error_text);
  if (code == -3) {
    switch (stage) {
      case 1:
        switch (bind_error_kind(error)) {
          case 2:
            std::snprintf(out, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                          "not allow this port. Choose another port and start again.",
                          port.c_str(), host.c_str(), error);
            return;
          case 1:
            std::snprintf(out, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port.c_str(), host.c_str(), error);
            return;
          case 3:
            std::snprintf(out, size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host.c_str(), error);
            return;
          default:
            std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port.c_str(), host.c_str(),
                          sys.c_str());
            return;
        }
      case 3:
        std::snprintf(out, size, "Netplay could not open a network socket %s.", sys.c_str());
        return;
      case 2:
        std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
        return;
      case 4:
        std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer);
        return;
      default:
        std::snprintf(out, size, "Netplay could not start its connection on %.60s.", bind);
        return;
    }
  }
  if (code == -4) {
    std::snprintf(out, size, "Netplay could not start the online connection.");
    return;
  }
  std::snprintf(out, size, "Netplay could not start (code %d).", code);
}

// "(address)" plus ":" and the port when the text ends with a colon and at
// most five digits.
std::string hidden_bind(const char *bind) {
  const char *colon = bind ? std::strrchr(bind, ':') : nullptr;
  if (colon) {
    const size_t digits = std::strlen(colon + 1);
    bool ok = digits >= 1 && digits <= 5;
    for (const char *p = colon + 1; ok && *p; ++p) ok = *p >= '0' && *p <= '9';
    if (ok) return std::string("(address):") + (colon + 1);
  }
  return "(address)";
}

}  // namespace

extern "C" {

void netplay_start_failure_text(int code, int has_netplay, const char *bind, const char *peer, int stage, int error,
                                const char *error_text, char *out, size_t size) {
  compose(code, has_netplay, bind, peer, stage, error, error_text, out, size);
}

void netplay_start_failure_report_text(int code, int has_netplay, const char *bind, const char *peer, int stage,
                                       int error, const char *error_text, char *out, size_t size) {
  const std::string b = hidden_bind(bind);
  const char *p = (peer && *peer) ? "(address)" : "";
  compose(code, has_netplay, b.c_str(), p, stage, error, error_text, out, size);
}

int netplay_seat_refusal(int kind, int port, char *text, size_t size) {
  if (kind == 0) {
    if (text && size) text[0] = '\0';
    return 0;
  }
  const char *what = kind == 1 ? "PS1 Mouse" : kind == 2 ? "neGcon" : kind == 3 ? "GunCon" : "device that is not a pad";
  if (text && size)
    std::snprintf(text, size,
                  "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port "
                  "and start again.",
                  port, what);
  return 1;
}

}  // extern "C"
