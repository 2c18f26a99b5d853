// The scripted match peer: a UDP socket that follows a script of match
// datagrams line by line, sending them (encoded with net/proto.h) and
// expecting them back, so that a real session can be driven through exact
// datagram sequences. The program rb_script runs a script file on its own
// socket; a test links the runner and runs a script against a session in the
// same thread, its host pumping the session on every receive poll.
//
// The script language, one command a line ('#' starts a comment):
//   session <id>                  session id of sends and expectations (default 0x1234)
//   magic <value>                 datagram magic (default TNET_PROTO_MAGIC)
//   peer <host:port>              destination; without it the source of the
//                                 first datagram received becomes the peer
//   send <kind> [field=value ...] one datagram (INPUT rows beyond 21 become
//                                 several datagrams)
//   expect <kind> [cond ...] [within=N]
//                                 read datagrams until one of the kind meets
//                                 every condition, at most N receive polls
//                                 (default 100); others read meanwhile are
//                                 skipped
//   expect_none <kind> [cond ...] [polls=N]
//                                 no such datagram during N polls (default 20)
//   wait <N>                      N receive polls, everything read skipped
//   call <word ...>               hands the words to the embedding host (a
//                                 test checks or changes its session there)
//   print <text>                  one line of output
// Kinds: hello ready start input delay_sync input_confirm bye state_begin
// state_chunk state_ack state_probe state_probe_reply state_probe_done
// sio_multi_xfer rb_sync rb_seal_rows rb_baseline rb_post rb_frame_commit
// rb_resolved modset modset_ack.
// Send fields (all optional, numbers decimal or 0x hex):
//   every kind: session= magic= badsum=1 (corrupts the trailer)
//   hello: seat count delay version (a version other than 2 is written in
//          the datagram and the trailer recomputed)
//   ready, bye: seat      start: tick      delay_sync: delay tick
//   input: seat epoch ack from to data=<hex> acks=<a,b,...>; rows from..to,
//          each with the data bytes, by default {seat, tick & 0xFF}
//   input_confirm: seat epoch tick hash
//   state_begin: seat blob aux id size sum      state_ack: seat id bytes
//   state_chunk: seat id offset data=<hex, up to 1120 bytes> (or length
//                bytes of fill)
//   state_probe, state_probe_reply, state_probe_done: seat blob aux size
//                digest, and answered (probe) or holds (reply)
//   rollback control, each tagged with epoch= (default 0): rb_sync: seat ep
//     mismatch load target slot sync flags; rb_seal_rows: seat ep base target
//     slot offset rows (row i's nine wire bytes are 16 i + 1 .. 16 i + 9,
//     modulo 256);
//     rb_baseline: seat ep load core ready av ext; rb_post: seat ep tip
//     digest av flag; rb_frame_commit: seat tick digest; rb_resolved: seat
//     tick (slot defaults to seat)
//   modset: seat len (len letters 'm')   modset_ack: seat status len
//   sio_multi_xfer: seat a b c d
// Conditions: <field><op><value> with op = != < > <= >=; fields: session
// seat count delay version tick epoch ack hash rows first last acks blob aux
// size sum digest id offset length bytes holds answered ep status len, and
// has=<tick> (an INPUT carrying that tick; has!=<tick>: not carrying it).
// The session condition defaults to the script's session id.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rb_script {

// What the runner asks of whoever embeds it.
class Host {
 public:
  virtual ~Host() = default;
  // One receive poll on the runner's socket `fd`: the program waits for it
  // to become readable; a test pumps its session.
  virtual void poll(int fd) = 0;
  // A `call` line: true when it held, else false with the reason.
  virtual bool call(const std::vector<std::string> &words, std::string *why);
  // A `print` line or a progress line.
  virtual void print(const std::string &line);
};

struct Command;

class Runner {
 public:
  // Binds a UDP socket to `bind` (IPv4 "host:port", port 0 for any).
  explicit Runner(const std::string &bind = "127.0.0.1:0");
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void set_peer(const sockaddr_in &peer);
  bool peer_known() const { return peer_known_; }
  const sockaddr_in &peer() const { return peer_; }

  // Parses a whole script: false with "line N: ..." in error() for the first
  // line that is not understood (nothing is sent before the script parsed).
  bool load(const std::string &text);
  // Runs the loaded script: true when every line held; else false with the
  // reason in error(), "rb_script: line N: ...".
  bool run(Host &host);
  const std::string &error() const { return error_; }
  // Datagrams sent and received so far.
  uint64_t sent() const { return sent_; }
  uint64_t received() const { return received_; }

 private:
  bool step(Host &host, const Command &c);
  bool fail(int line, const std::string &what);
  bool send_datagram(int line, const uint8_t *data, size_t length);
  int read_one(uint8_t *buf, size_t cap);

  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in peer_{};
  bool peer_known_ = false;
  uint32_t session_ = 0x1234;
  uint32_t magic_;
  std::unique_ptr<std::vector<Command>> commands_;
  std::string error_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
};

// The default payload of a scripted INPUT row: {seat, tick & 0xFF}.
inline void default_row_bytes(uint32_t seat, uint32_t tick, uint8_t out[2]) {
  out[0] = static_cast<uint8_t>(seat);
  out[1] = static_cast<uint8_t>(tick & 0xFF);
}

}  // namespace rb_script
