// The scripted match peer's runner: parses the line language of rb_script.h
// and carries it out on one non-blocking UDP socket.
#include "rb_script.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "core/le_bytes.h"
#include "net/os.h"
#include "net/proto.h"

namespace rb_script {

namespace {

enum class Op { eq, ne, lt, gt, le, ge };

struct Cond {
  std::string field;
  Op op = Op::eq;
  std::string text;    // the value as written
  uint64_t value = 0;  // numeric value, when it is one
  bool numeric = false;
};

struct KindName {
  const char *name;
  int kind;
};

// The kinds the language knows; later kinds are added here and in
// script_encode / script_field.
constexpr KindName kScriptKinds[] = {
    {"hello", TNET_MSG_HELLO},
    {"ready", TNET_MSG_READY},
    {"start", TNET_MSG_START},
    {"input", TNET_MSG_INPUT},
    {"delay_sync", TNET_MSG_DELAY_SYNC},
    {"input_confirm", TNET_MSG_INPUT_CONFIRM},
    {"bye", TNET_MSG_BYE},
    {"state_begin", TNET_MSG_STATE_BEGIN},
    {"state_chunk", TNET_MSG_STATE_CHUNK},
    {"state_ack", TNET_MSG_STATE_ACK},
    {"state_probe", TNET_MSG_STATE_PROBE},
    {"state_probe_reply", TNET_MSG_STATE_PROBE_REPLY},
    {"state_probe_done", TNET_MSG_STATE_PROBE_DONE},
    {"sio_multi_xfer", TNET_MSG_SIO_MULTI_XFER},
    {"rb_sync", TNET_MSG_RB_SYNC},
    {"rb_seal_rows", TNET_MSG_RB_SEAL_ROWS},
    {"rb_baseline", TNET_MSG_RB_BASELINE},
    {"rb_post", TNET_MSG_RB_POST},
    {"rb_frame_commit", TNET_MSG_RB_FRAME_COMMIT},
    {"rb_resolved", TNET_MSG_RB_RESOLVED},
    {"modset", TNET_MSG_MODSET},
    {"modset_ack", TNET_MSG_MODSET_ACK},
};

bool script_is_probe_kind(int k) {
  return k == TNET_MSG_STATE_PROBE || k == TNET_MSG_STATE_PROBE_REPLY || k == TNET_MSG_STATE_PROBE_DONE;
}

bool script_is_transfer_kind(int k) {
  return k == TNET_MSG_STATE_BEGIN || k == TNET_MSG_STATE_CHUNK || k == TNET_MSG_STATE_ACK;
}

void script_seal_row(uint32_t i, tnet_seal_row *row) {
  uint8_t b[TNET_PROTO_SEAL_ROW_BYTES];
  for (uint32_t k = 0; k < TNET_PROTO_SEAL_ROW_BYTES; ++k) b[k] = static_cast<uint8_t>(16 * i + 1 + k);
  *row = tnet_seal_row{};
  row->buttons = static_cast<uint16_t>(b[0] | b[1] << 8);
  row->stick_x = static_cast<int8_t>(b[2]);
  row->stick_y = static_cast<int8_t>(b[3]);
  row->pad_mode = b[4];
  row->invented = b[5];
  row->valid = b[6];
  row->extra_axis[0] = b[7];
  row->extra_axis[1] = b[8];
}

const char *script_kind_name(int kind) {
  for (const auto &k : kScriptKinds)
    if (k.kind == kind) return k.name;
  return "other";
}

int script_kind(const std::string &name) {
  for (const auto &k : kScriptKinds)
    if (name == k.name) return k.kind;
  return -1;
}

bool script_number(const std::string &text, uint64_t *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != 0 || text[0] == '-') return false;
  *out = v;
  return true;
}

bool script_hex_bytes(const std::string &text, std::vector<uint8_t> *out, size_t max = TNET_INPUT_PAYLOAD_MAX) {
  out->clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t v = 0;
    if (!script_number("0x" + text.substr(i, 2), &v)) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return out->size() <= max;
}

bool script_split_cond(const std::string &word, Cond *c) {
  static const struct {
    const char *text;
    Op op;
  } ops[] = {{"!=", Op::ne}, {"<=", Op::le}, {">=", Op::ge}, {"=", Op::eq}, {"<", Op::lt}, {">", Op::gt}};
  size_t best = std::string::npos;
  size_t best_len = 0;
  Op best_op = Op::eq;
  for (const auto &o : ops) {
    const size_t at = word.find(o.text);
    if (at == std::string::npos || at == 0) continue;
    const size_t len = std::strlen(o.text);
    if (at < best || (at == best && len > best_len)) {
      best = at;
      best_len = len;
      best_op = o.op;
    }
  }
  if (best == std::string::npos) return false;
  c->field = word.substr(0, best);
  c->op = best_op;
  c->text = word.substr(best + best_len);
  c->numeric = script_number(c->text, &c->value);
  return true;
}

bool script_compare(uint64_t have, Op op, uint64_t want) {
  switch (op) {
    case Op::eq: return have == want;
    case Op::ne: return have != want;
    case Op::lt: return have < want;
    case Op::gt: return have > want;
    case Op::le: return have <= want;
    case Op::ge: return have >= want;
  }
  return false;
}

// The value of `field` in a decoded datagram; false when the kind has none.
bool script_field(const tnet_msg &m, const std::string &field, uint64_t *out) {
  const int k = m.kind;
  if (field == "session") *out = m.session_id;
  else if (field == "seat" && k != TNET_MSG_START && k != TNET_MSG_DELAY_SYNC) *out = m.sender_seat;
  else if (field == "count" && k == TNET_MSG_HELLO) *out = m.seat_count;
  else if (field == "delay" && k == TNET_MSG_HELLO) *out = m.input_delay;
  else if (field == "delay" && k == TNET_MSG_DELAY_SYNC) *out = m.new_delay;
  else if (field == "version" && k == TNET_MSG_HELLO) *out = m.wire_version;
  else if (field == "tick" && k == TNET_MSG_START) *out = m.start_tick;
  else if (field == "tick" && k == TNET_MSG_DELAY_SYNC) *out = m.apply_tick;
  else if (field == "tick" && k == TNET_MSG_INPUT_CONFIRM) *out = m.confirm_tick;
  else if (field == "epoch" && (k == TNET_MSG_INPUT || k == TNET_MSG_INPUT_CONFIRM || tnet_proto_is_rb_control(k)))
    *out = m.wire_epoch;
  else if (field == "ep" &&
           (k == TNET_MSG_RB_SYNC || k == TNET_MSG_RB_SEAL_ROWS || k == TNET_MSG_RB_BASELINE || k == TNET_MSG_RB_POST))
    *out = m.rb_epoch_id;
  else if (field == "tick" && k == TNET_MSG_RB_FRAME_COMMIT) *out = m.commit_tick;
  else if (field == "tick" && k == TNET_MSG_RB_RESOLVED) *out = m.resolved_tick;
  else if (field == "rows" && k == TNET_MSG_RB_SEAL_ROWS) *out = m.seal_row_count;
  else if (field == "status" && k == TNET_MSG_MODSET_ACK) *out = m.modset_ack_status;
  else if (field == "len" && k == TNET_MSG_MODSET) *out = m.modset_length;
  else if (field == "ack" && k == TNET_MSG_INPUT) *out = m.ack_tick;
  else if (field == "hash" && k == TNET_MSG_INPUT_CONFIRM) *out = m.input_hash;
  else if (field == "rows" && k == TNET_MSG_INPUT) *out = m.row_count;
  else if (field == "acks" && k == TNET_MSG_INPUT) *out = m.ack_count;
  else if (field == "first" && k == TNET_MSG_INPUT && m.row_count > 0) *out = m.rows[0].tick;
  else if (field == "last" && k == TNET_MSG_INPUT && m.row_count > 0) *out = m.rows[m.row_count - 1].tick;
  else if (field == "blob" && (k == TNET_MSG_STATE_BEGIN || script_is_probe_kind(k))) *out = m.state_kind;
  else if (field == "aux" && (k == TNET_MSG_STATE_BEGIN || script_is_probe_kind(k))) *out = m.state_slot;
  else if (field == "size" && (k == TNET_MSG_STATE_BEGIN || script_is_probe_kind(k))) *out = m.state_size;
  else if (field == "sum" && k == TNET_MSG_STATE_BEGIN) *out = m.state_digest;
  else if (field == "digest" && script_is_probe_kind(k)) *out = m.state_digest;
  else if (field == "id" && script_is_transfer_kind(k)) *out = m.transfer_id;
  else if (field == "offset" && k == TNET_MSG_STATE_CHUNK) *out = m.chunk_offset;
  else if (field == "length" && k == TNET_MSG_STATE_CHUNK) *out = m.data_length;
  else if (field == "bytes" && k == TNET_MSG_STATE_ACK) *out = m.acked_bytes;
  else if (field == "holds" && k == TNET_MSG_STATE_PROBE_REPLY) *out = m.has_state;
  else if (field == "answered" && k == TNET_MSG_STATE_PROBE) *out = m.answered_mask;
  else return false;
  return true;
}

bool script_holds(const tnet_msg &m, const Cond &c) {
  if (c.field == "has") {
    if (m.kind != TNET_MSG_INPUT || !c.numeric) return false;
    bool found = false;
    for (int i = 0; i < m.row_count && i < TNET_PROTO_INPUT_ROWS_MAX; ++i)
      if (m.rows[i].tick == c.value) found = true;
    return c.op == Op::ne ? !found : found;
  }
  uint64_t have = 0;
  if (!c.numeric || !script_field(m, c.field, &have)) return false;
  return script_compare(have, c.op, c.value);
}

}  // namespace

struct Command {
  int line = 0;
  std::string verb;
  int kind = 0;
  std::vector<Cond> args;  // key=value for send, conditions for expectations
  std::vector<std::string> words;  // call / print / peer
  uint64_t count = 0;              // wait N, within=, polls=
};

namespace {

const Cond *script_arg(const Command &c, const char *name) {
  for (const auto &a : c.args)
    if (a.field == name) return &a;
  return nullptr;
}

uint64_t script_arg_num(const Command &c, const char *name, uint64_t fallback) {
  const Cond *a = script_arg(c, name);
  return a && a->numeric ? a->value : fallback;
}

// The send fields each kind accepts (besides session, magic, badsum).
bool script_send_field_known(int kind, const std::string &f) {
  if (f == "session" || f == "magic" || f == "badsum") return true;
  switch (kind) {
    case TNET_MSG_HELLO: return f == "seat" || f == "count" || f == "delay" || f == "version";
    case TNET_MSG_READY:
    case TNET_MSG_BYE: return f == "seat";
    case TNET_MSG_START: return f == "tick";
    case TNET_MSG_DELAY_SYNC: return f == "delay" || f == "tick";
    case TNET_MSG_INPUT:
      return f == "seat" || f == "epoch" || f == "ack" || f == "from" || f == "to" || f == "data" || f == "acks";
    case TNET_MSG_INPUT_CONFIRM: return f == "seat" || f == "epoch" || f == "tick" || f == "hash";
    case TNET_MSG_STATE_BEGIN:
      return f == "seat" || f == "blob" || f == "aux" || f == "id" || f == "size" || f == "sum";
    case TNET_MSG_STATE_CHUNK:
      return f == "seat" || f == "id" || f == "offset" || f == "data" || f == "length" || f == "fill";
    case TNET_MSG_STATE_ACK: return f == "seat" || f == "id" || f == "bytes";
    case TNET_MSG_STATE_PROBE:
    case TNET_MSG_STATE_PROBE_REPLY:
    case TNET_MSG_STATE_PROBE_DONE:
      return f == "seat" || f == "blob" || f == "aux" || f == "size" || f == "digest" ||
             (f == "answered" && kind == TNET_MSG_STATE_PROBE) || (f == "holds" && kind == TNET_MSG_STATE_PROBE_REPLY);
    case TNET_MSG_SIO_MULTI_XFER: return f == "seat" || f == "a" || f == "b" || f == "c" || f == "d";
    case TNET_MSG_RB_SYNC:
      return f == "seat" || f == "epoch" || f == "ep" || f == "mismatch" || f == "load" || f == "target" ||
             f == "slot" || f == "sync" || f == "flags";
    case TNET_MSG_RB_SEAL_ROWS:
      return f == "seat" || f == "epoch" || f == "ep" || f == "base" || f == "target" || f == "slot" || f == "offset" ||
             f == "rows";
    case TNET_MSG_RB_BASELINE:
      return f == "seat" || f == "epoch" || f == "ep" || f == "load" || f == "core" || f == "ready" || f == "av" ||
             f == "ext";
    case TNET_MSG_RB_POST:
      return f == "seat" || f == "epoch" || f == "ep" || f == "tip" || f == "digest" || f == "av" || f == "flag";
    case TNET_MSG_RB_FRAME_COMMIT: return f == "seat" || f == "epoch" || f == "tick" || f == "digest";
    case TNET_MSG_RB_RESOLVED: return f == "seat" || f == "epoch" || f == "tick";
    case TNET_MSG_MODSET: return f == "seat" || f == "len";
    case TNET_MSG_MODSET_ACK: return f == "seat" || f == "status" || f == "len";
  }
  return false;
}

// Rewrites the trailer after an edit of the bytes in front of it.
void script_reseal(uint8_t *buf, int length) {
  le_bytes::put32(buf + length - 4, tnet_proto_checksum(buf, static_cast<size_t>(length) - 4));
}

}  // namespace

bool Host::call(const std::vector<std::string> &words, std::string *why) {
  *why = "no embedding host takes calls";
  return false;
}

void Host::print(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

Runner::Runner(const std::string &bind) : magic_(TNET_PROTO_MAGIC), commands_(new std::vector<Command>) {
  char host[64];
  uint16_t port = 0;
  sockaddr_in addr{};
  if (tnet_os_parse_hostport(bind.c_str(), host, sizeof host, &port) != 0) return;
  if (tnet_os_resolve_sockaddr(host, port, &addr) != 0) return;
  tnet_socket s = tnet_os_socket_create_dgram();
  if (s < 0) return;
  if (tnet_os_bind(s, &addr) != 0 || tnet_os_set_nonblocking(s) != 0) {
    tnet_os_socket_destroy(&s);
    return;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    tnet_os_socket_destroy(&s);
    return;
  }
  fd_ = s;
  port_ = ntohs(addr.sin_port);
}

Runner::~Runner() {
  tnet_socket s = fd_;
  tnet_os_socket_destroy(&s);
}

void Runner::set_peer(const sockaddr_in &peer) {
  peer_ = peer;
  peer_known_ = true;
}

bool Runner::fail(int line, const std::string &what) {
  error_ = "rb_script: line " + std::to_string(line) + ": " + what;
  return false;
}

bool Runner::load(const std::string &text) {
  commands_->clear();
  error_.clear();
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    const size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    Command c;
    c.line = line;
    c.verb = w[0];
    if (c.verb == "print") {
      const size_t text = raw.find_first_not_of(" \t", raw.find("print") + 5);
      c.words.push_back(text == std::string::npos ? "" : raw.substr(text));
    } else if (c.verb == "call") {
      if (w.size() < 2) return fail(line, "call needs words");
      c.words.assign(w.begin() + 1, w.end());
    } else if (c.verb == "session" || c.verb == "magic") {
      if (w.size() != 2 || !script_number(w[1], &c.count) || c.count > 0xFFFFFFFFu)
        return fail(line, c.verb + " needs one 32-bit number");
    } else if (c.verb == "peer") {
      if (w.size() != 2) return fail(line, "peer needs host:port");
      c.words.push_back(w[1]);
    } else if (c.verb == "wait") {
      if (w.size() != 2 || !script_number(w[1], &c.count)) return fail(line, "wait needs a poll count");
    } else if (c.verb == "send" || c.verb == "expect" || c.verb == "expect_none") {
      if (w.size() < 2 || (c.kind = script_kind(w[1])) < 0)
        return fail(line, c.verb +
                              " needs a kind (hello ready start input delay_sync input_confirm bye state_begin "
                              "state_chunk state_ack state_probe state_probe_reply state_probe_done)");
      c.count = c.verb == "expect" ? 100 : 20;
      for (size_t i = 2; i < w.size(); ++i) {
        Cond a;
        if (!script_split_cond(w[i], &a)) return fail(line, "not a field: " + w[i]);
        if (c.verb == "send") {
          if (a.op != Op::eq || !script_send_field_known(c.kind, a.field))
            return fail(line, "send " + w[1] + " has no field " + w[i]);
          if (a.field != "data" && a.field != "acks" && !a.numeric)
            return fail(line, "not a number: " + w[i]);
          c.args.push_back(a);
          continue;
        }
        if ((a.field == "within" && c.verb == "expect") || (a.field == "polls" && c.verb == "expect_none")) {
          if (a.op != Op::eq || !a.numeric) return fail(line, "not a poll count: " + w[i]);
          c.count = a.value;
          continue;
        }
        if (!a.numeric) return fail(line, "not a number: " + w[i]);
        c.args.push_back(a);
      }
    } else {
      return fail(line, "unknown command " + c.verb);
    }
    commands_->push_back(c);
  }
  return true;
}

int Runner::read_one(uint8_t *buf, size_t cap) {
  sockaddr_in from{};
  int would_block = 0;
  const int n = tnet_os_recvfrom(fd_, buf, cap, &from, &would_block);
  if (n < 0) return would_block ? 0 : -1;
  if (!peer_known_) set_peer(from);
  ++received_;
  return n;
}

bool Runner::send_datagram(int line, const uint8_t *data, size_t length) {
  if (!peer_known_) return fail(line, "send before any peer is known");
  if (tnet_os_sendto(fd_, data, length, &peer_) != static_cast<int>(length))
    return fail(line, "sendto failed: " + std::string(std::strerror(errno)));
  ++sent_;
  return true;
}

bool Runner::run(Host &host) {
  error_.clear();
  if (fd_ < 0) {
    error_ = "rb_script: no socket";
    return false;
  }
  for (const Command &c : *commands_)
    if (!step(host, c)) return false;
  return true;
}

bool Runner::step(Host &host, const Command &c) {
  if (c.verb == "print") {
    host.print(c.words[0]);
    return true;
  }
  if (c.verb == "session") {
    session_ = static_cast<uint32_t>(c.count);
    return true;
  }
  if (c.verb == "magic") {
    magic_ = static_cast<uint32_t>(c.count);
    return true;
  }
  if (c.verb == "peer") {
    char name[64];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (tnet_os_parse_hostport(c.words[0].c_str(), name, sizeof name, &port) != 0 ||
        tnet_os_resolve_sockaddr(name, port, &addr) != 0)
      return fail(c.line, "cannot resolve peer " + c.words[0]);
    set_peer(addr);
    return true;
  }
  if (c.verb == "call") {
    std::string why;
    if (!host.call(c.words, &why)) return fail(c.line, "call " + c.words[0] + ": " + why);
    return true;
  }
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  if (c.verb == "wait") {
    for (uint64_t i = 0; i < c.count; ++i) {
      host.poll(fd_);
      while (read_one(buf, sizeof buf) > 0) {
      }
    }
    return true;
  }
  if (c.verb == "send") {
    const uint32_t session = static_cast<uint32_t>(script_arg_num(c, "session", session_));
    const uint32_t magic = static_cast<uint32_t>(script_arg_num(c, "magic", magic_));
    const uint8_t seat = static_cast<uint8_t>(script_arg_num(c, "seat", 1));
    const bool badsum = script_arg_num(c, "badsum", 0) != 0;
    auto finish = [&](int n) {
      if (n < 0) return fail(c.line, "the encoder refused these fields");
      if (badsum) buf[n - 1] ^= 0x5A;
      return send_datagram(c.line, buf, static_cast<size_t>(n));
    };
    switch (c.kind) {
      case TNET_MSG_HELLO: {
        int n = tnet_proto_encode_hello(buf, sizeof buf, magic, session, seat,
                                        static_cast<uint8_t>(script_arg_num(c, "count", 2)),
                                        static_cast<uint8_t>(script_arg_num(c, "delay", 4)));
        const uint64_t version = script_arg_num(c, "version", TNET_PROTO_WIRE_VERSION);
        if (n > 0 && version != TNET_PROTO_WIRE_VERSION) {
          buf[13] = static_cast<uint8_t>(version);
          script_reseal(buf, n);
        }
        return finish(n);
      }
      case TNET_MSG_READY: return finish(tnet_proto_encode_ready(buf, sizeof buf, magic, session, seat));
      case TNET_MSG_BYE: return finish(tnet_proto_encode_bye(buf, sizeof buf, magic, session, seat));
      case TNET_MSG_START:
        return finish(tnet_proto_encode_start(buf, sizeof buf, magic, session,
                                              static_cast<uint32_t>(script_arg_num(c, "tick", 0))));
      case TNET_MSG_DELAY_SYNC:
        return finish(tnet_proto_encode_delay_sync(buf, sizeof buf, magic, session,
                                                   static_cast<uint8_t>(script_arg_num(c, "delay", 4)),
                                                   static_cast<uint32_t>(script_arg_num(c, "tick", 0))));
      case TNET_MSG_INPUT_CONFIRM:
        return finish(tnet_proto_encode_input_confirm(buf, sizeof buf, magic, session, seat,
                                                      static_cast<uint16_t>(script_arg_num(c, "epoch", 0)),
                                                      static_cast<uint32_t>(script_arg_num(c, "tick", 0)),
                                                      static_cast<uint32_t>(script_arg_num(c, "hash", 0))));
      case TNET_MSG_STATE_BEGIN:
        return finish(tnet_proto_encode_state_begin(
            buf, sizeof buf, magic, session, seat, static_cast<uint8_t>(script_arg_num(c, "blob", 0)),
            static_cast<uint8_t>(script_arg_num(c, "aux", 0)), static_cast<uint32_t>(script_arg_num(c, "id", 1)),
            static_cast<uint32_t>(script_arg_num(c, "size", 1)), static_cast<uint32_t>(script_arg_num(c, "sum", 0))));
      case TNET_MSG_STATE_CHUNK: {
        // The bytes: data=<hex>, else `length` bytes of `fill`.
        std::vector<uint8_t> data;
        if (const Cond *d = script_arg(c, "data")) {
          if (!script_hex_bytes(d->text, &data, TNET_PROTO_CHUNK_MAX))
            return fail(c.line, "data is not up to 1120 hex bytes");
        } else {
          data.assign(script_arg_num(c, "length", 1) % (TNET_PROTO_CHUNK_MAX + 1),
                      static_cast<uint8_t>(script_arg_num(c, "fill", 0)));
        }
        return finish(tnet_proto_encode_state_chunk(
            buf, sizeof buf, magic, session, seat, static_cast<uint32_t>(script_arg_num(c, "id", 1)),
            static_cast<uint32_t>(script_arg_num(c, "offset", 0)), data.data(), data.size()));
      }
      case TNET_MSG_STATE_ACK:
        return finish(tnet_proto_encode_state_ack(buf, sizeof buf, magic, session, seat,
                                                  static_cast<uint32_t>(script_arg_num(c, "id", 1)),
                                                  static_cast<uint32_t>(script_arg_num(c, "bytes", 0))));
      case TNET_MSG_STATE_PROBE:
      case TNET_MSG_STATE_PROBE_REPLY:
      case TNET_MSG_STATE_PROBE_DONE: {
        const auto blob = static_cast<uint8_t>(script_arg_num(c, "blob", 0));
        const auto aux = static_cast<uint8_t>(script_arg_num(c, "aux", 0));
        const auto size = static_cast<uint32_t>(script_arg_num(c, "size", 0));
        const auto digest = static_cast<uint32_t>(script_arg_num(c, "digest", 0));
        if (c.kind == TNET_MSG_STATE_PROBE)
          return finish(tnet_proto_encode_state_probe_ex(buf, sizeof buf, magic, session, seat, blob, aux, size, digest,
                                                         static_cast<uint8_t>(script_arg_num(c, "answered", 0))));
        if (c.kind == TNET_MSG_STATE_PROBE_REPLY)
          return finish(tnet_proto_encode_state_probe_reply(buf, sizeof buf, magic, session, seat, blob, aux,
                                                            static_cast<uint8_t>(script_arg_num(c, "holds", 0)), size,
                                                            digest));
        return finish(
            tnet_proto_encode_state_probe_done(buf, sizeof buf, magic, session, seat, blob, aux, size, digest));
      }
      case TNET_MSG_SIO_MULTI_XFER:
        return finish(tnet_proto_encode_sio_multi_xfer(
            buf, sizeof buf, magic, session, seat, static_cast<uint8_t>(script_arg_num(c, "a", 0)),
            static_cast<uint32_t>(script_arg_num(c, "b", 0)), static_cast<uint16_t>(script_arg_num(c, "c", 0)),
            static_cast<uint16_t>(script_arg_num(c, "d", 0))));
      case TNET_MSG_MODSET:
      case TNET_MSG_MODSET_ACK: {
        // A text of `len` letters 'm'.
        const std::string text(script_arg_num(c, "len", 3) % 4096, 'm');
        if (c.kind == TNET_MSG_MODSET)
          return finish(tnet_proto_encode_modset(buf, sizeof buf, magic, session, seat, text.c_str()));
        return finish(tnet_proto_encode_modset_ack(buf, sizeof buf, magic, session, seat,
                                                   static_cast<uint8_t>(script_arg_num(c, "status", 0)), text.c_str()));
      }
      case TNET_MSG_RB_SYNC:
      case TNET_MSG_RB_SEAL_ROWS:
      case TNET_MSG_RB_BASELINE:
      case TNET_MSG_RB_POST:
      case TNET_MSG_RB_FRAME_COMMIT:
      case TNET_MSG_RB_RESOLVED: {
        auto u32 = [&](const char *name) { return static_cast<uint32_t>(script_arg_num(c, name, 0)); };
        auto u8 = [&](const char *name) { return static_cast<uint8_t>(script_arg_num(c, name, 0)); };
        int n = -1;
        if (c.kind == TNET_MSG_RB_SYNC) {
          n = tnet_proto_encode_rb_sync(buf, sizeof buf, magic, session, seat, u32("ep"), u32("mismatch"), u32("load"),
                                        u32("target"), static_cast<uint8_t>(script_arg_num(c, "slot", seat)),
                                        u8("sync"), u8("flags"));
        } else if (c.kind == TNET_MSG_RB_SEAL_ROWS) {
          // Row i carries bytes 16 i + 1 .. 16 i + 9 in its nine wire fields.
          tnet_seal_row rows[TNET_PROTO_SEAL_ROWS_MAX] = {};
          const uint32_t count = static_cast<uint32_t>(script_arg_num(c, "rows", 1));
          for (uint32_t i = 0; i < TNET_PROTO_SEAL_ROWS_MAX; ++i) script_seal_row(i, &rows[i]);
          n = tnet_proto_encode_rb_seal_rows(buf, sizeof buf, magic, session, seat, u32("ep"), u32("base"),
                                             u32("target"), static_cast<uint8_t>(script_arg_num(c, "slot", seat)),
                                             u32("offset"), rows, count);
        } else if (c.kind == TNET_MSG_RB_BASELINE) {
          n = tnet_proto_encode_rb_baseline(buf, sizeof buf, magic, session, seat, u32("ep"), u32("load"), u32("core"),
                                            u32("ready"), u32("av"), u32("ext"));
        } else if (c.kind == TNET_MSG_RB_POST) {
          n = tnet_proto_encode_rb_post(buf, sizeof buf, magic, session, seat, u32("ep"), u32("tip"), u32("digest"),
                                        u32("av"), u8("flag"));
        } else if (c.kind == TNET_MSG_RB_FRAME_COMMIT) {
          n = tnet_proto_encode_rb_frame_commit(buf, sizeof buf, magic, session, seat, u32("tick"), u32("digest"));
        } else {
          n = tnet_proto_encode_rb_resolved(buf, sizeof buf, magic, session, seat, u32("tick"));
        }
        if (n > 0)
          n = tnet_proto_tag_rb_epoch(buf, static_cast<size_t>(n), sizeof buf, static_cast<uint16_t>(u32("epoch")));
        return finish(n);
      }
      case TNET_MSG_INPUT: {
        const uint64_t from = script_arg_num(c, "from", 0);
        const uint64_t to = script_arg_num(c, "to", from);
        if (to < from || to - from >= 4096 || to > 0xFFFFFFFFu) return fail(c.line, "input needs from <= to");
        std::vector<uint8_t> data;
        const Cond *d = script_arg(c, "data");
        if (d && !script_hex_bytes(d->text, &data)) return fail(c.line, "data is not up to 32 hex bytes");
        std::vector<uint32_t> acks;
        if (const Cond *a = script_arg(c, "acks")) {
          std::istringstream list(a->text);
          for (std::string item; std::getline(list, item, ',');) {
            uint64_t v = 0;
            if (!script_number(item, &v) || v > 0xFFFFFFFFu) return fail(c.line, "acks is not a number list");
            acks.push_back(static_cast<uint32_t>(v));
          }
        }
        const uint16_t epoch = static_cast<uint16_t>(script_arg_num(c, "epoch", 0));
        const uint32_t ack = static_cast<uint32_t>(script_arg_num(c, "ack", 0));
        for (uint64_t t = from; t <= to;) {
          tnet_input_frame rows[TNET_PROTO_INPUT_ROWS_MAX] = {};
          int count = 0;
          for (; count < TNET_PROTO_INPUT_ROWS_MAX && t <= to; ++count, ++t) {
            tnet_input_frame &r = rows[count];
            r.tick = static_cast<uint32_t>(t);
            r.valid = 1;
            if (d) {
              r.length = static_cast<uint16_t>(data.size());
              if (!data.empty()) std::memcpy(r.payload, data.data(), data.size());
            } else {
              r.length = 2;
              default_row_bytes(seat, r.tick, r.payload);
            }
          }
          const int n = acks.empty()
                            ? tnet_proto_encode_input(buf, sizeof buf, magic, session, seat, epoch, ack, rows, count)
                            : tnet_proto_encode_input_acks(buf, sizeof buf, magic, session, seat, epoch, ack, rows,
                                                           count, acks.data(), static_cast<int>(acks.size()));
          if (!finish(n)) return false;
        }
        return true;
      }
    }
    return fail(c.line, "cannot send this kind");
  }
  // expect / expect_none
  const bool want = c.verb == "expect";
  std::map<std::string, int> seen;
  const bool session_given = script_arg(c, "session") != nullptr;
  for (uint64_t poll = 0; poll < c.count; ++poll) {
    host.poll(fd_);
    for (;;) {
      const int n = read_one(buf, sizeof buf);
      if (n < 0) return fail(c.line, "receive failed: " + std::string(std::strerror(errno)));
      if (n == 0) break;
      tnet_msg m;
      if (tnet_proto_decode(buf, static_cast<size_t>(n), magic_, &m) != 0) {
        ++seen["undecodable"];
        continue;
      }
      ++seen[script_kind_name(m.kind)];
      if (m.kind != c.kind || (!session_given && m.session_id != session_)) continue;
      bool all = true;
      for (const Cond &a : c.args) all = all && script_holds(m, a);
      if (!all) continue;
      if (want) return true;
      return fail(c.line, std::string("expect_none ") + script_kind_name(c.kind) + ": one arrived after " +
                              std::to_string(poll + 1) + " polls");
    }
  }
  if (!want) return true;
  std::string got;
  for (const auto &[name, count] : seen) got += (got.empty() ? "" : ", ") + name + " x" + std::to_string(count);
  std::string conds;
  static const char *const op_text[] = {"=", "!=", "<", ">", "<=", ">="};
  for (const Cond &a : c.args) conds += " " + a.field + op_text[static_cast<int>(a.op)] + a.text;
  return fail(c.line, std::string("expect ") + script_kind_name(c.kind) + conds + ": not seen within " +
                          std::to_string(c.count) + " polls (read: " + (got.empty() ? "nothing" : got) + ")");
}

}  // namespace rb_script
