// The mod runtime's per-thread disc-read session: while a session is open on
// a thread, its disc reads share one opened reader per image path.
#include "cdrom/iso_reader.h"
#include "mods/mod_runtime.h"

namespace KelvantorV4 {

ModDiscReadSessionState::ModDiscReadSessionState() = default;
ModDiscReadSessionState::~ModDiscReadSessionState() = default;

ModDiscReadSessionState &mod_disc_read_session_state() {
  thread_local ModDiscReadSessionState state;
  return state;
}

void mod_disc_read_session_open() { ++mod_disc_read_session_state().depth; }

void mod_disc_read_session_close() {
  ModDiscReadSessionState &state = mod_disc_read_session_state();
  if (--state.depth > 0) return;
  state.depth = 0;
  state.reader.reset();
  state.image_path.clear();
}

ModDiscReadSession::ModDiscReadSession() { mod_disc_read_session_open(); }

ModDiscReadSession::~ModDiscReadSession() { mod_disc_read_session_close(); }

PS1::ISOReader *mod_disc_read_reader(const std::string &image_path, PS1::ISOReader &reader) {
  if (image_path.empty()) return nullptr;
  ModDiscReadSessionState &state = mod_disc_read_session_state();
  if (state.depth <= 0) return reader.Open(image_path) ? &reader : nullptr;
  if (state.reader && state.reader->IsOpen() && state.image_path == image_path) return state.reader.get();
  auto opened = std::make_unique<PS1::ISOReader>();
  if (!opened->Open(image_path)) return nullptr;
  state.reader = std::move(opened);
  state.image_path = image_path;
  return state.reader.get();
}

}  // namespace KelvantorV4
