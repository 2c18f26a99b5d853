#include "app/session_netplay.h"

#include <cstdio>

#include "app/launcher_bridge.h"
#include "app/runtime_resolve.h"
#include "app/start_status.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster.h"
#include "netplay/netplay.h"
#include "netplay/netplay_start_text.h"

namespace {

bool has_device(const std::string &device) { return !device.empty() && device != "none"; }

int refuse(const char *code, const char *title, const std::string &text) {
  refuse_start(code, title, text, player_message_seq());
  return 1;
}

}  // namespace

int netplay_settle_input_player(int configured, int local_slot, const bool dev[2]) {
  if (configured == 0 || configured == 1) return configured;
  if (dev[0]) return 0;
  if ((local_slot == 0 || local_slot == 1) && dev[local_slot]) return local_slot;
  if (dev[0] != dev[1]) return dev[0] ? 0 : 1;
  return 0;
}

int netplay_seat_kind(const std::string &device, int pad_mode) {
  if (device == "mouse") return 1;
  if (device == "guncon" || device == "lightgun" || device == "light_gun") return 3;
  if (pad_mode == 3) return 2;
  return 0;
}

int session_netplay_gates(PsxNetplayConfig &cfg, const NetplayGateInputs &in) {
  // 1. The disc must be valid for online play.
  if (in.disc.empty()) {
    std::fprintf(stderr,
                 "kelvantor: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    return refuse("netplay_disc", "Disc not valid for online play",
                  "Online play needs a verified disc image and none is selected, so the match cannot start. Select "
                  "the disc image this build needs: its .cue file, or a .chd.");
  }
  const std::string serial = KelvantorV4::disc_roster_expected_serial(in.roster, g_route_disc_serials,
                                                                      g_program_discs, in.disc, in.expected_serial);
  const KelvantorV4::NetplayDiscExpect expect = KelvantorV4::netplay_expect_for_disc(in.disc);
  const KelvantorV4::DiscIdentity id =
      KelvantorV4::identify_disc(in.disc, serial, in.expected_crc, in.has_crc, false, &expect);
  if (!id.netplay_accepted || id.toc_fingerprint.empty()) {
    const std::string reason = id.netplay_message;
    std::fprintf(stderr, "kelvantor: netplay refused — disc mount not valid for online (%s)\n",
                 reason.empty() ? "TOC fingerprint missing or policy failed" : reason.c_str());
    return refuse("netplay_disc", "Disc not valid for online play",
                  "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                      (reason.empty() ? std::string("Its track list could not be read or does not match the disc "
                                                    "this build needs.")
                                      : reason));
  }
  // 2. A listen address.
  if (!cfg.bind_address[0]) {
    std::fprintf(stderr, "kelvantor: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n",
                 cfg.bind_address, cfg.peer_address, cfg.session_id);
    return refuse("netplay_address", "Match could not start",
                  "No address to listen on was given for this match, so it cannot start.");
  }
  // 3, 4. Input player and seats (two in every match started here).
  const bool dev[2] = {has_device(in.device[0]), has_device(in.device[1])};
  cfg.input_player = netplay_settle_input_player(cfg.input_player, cfg.local_slot, dev);
  cfg.seat_count = 2;
  // 8. The local seat must hold a pad.
  char sentence[160] = {};
  const int ip = cfg.input_player;
  if (netplay_seat_refusal(dev[ip] ? netplay_seat_kind(in.device[ip], in.pad_mode[ip]) : 0, ip + 1, sentence,
                           sizeof sentence)) {
    std::fprintf(stderr, "kelvantor: netplay refused — %s\n", sentence);
    return refuse("netplay_seat", "Match could not start", sentence);
  }
  // 9. The session. This build has none, so the start is refused with the
  // sentence that says so (also for a match from the lobby: no return to
  // the lobby exists to carry it).
  const int code = psx_netplay_start(&cfg);
  if (code == 0) return 0;
  char shown[192], report[192];
  const int built = psx_netplay_built();
  netplay_start_failure_text(code, built, cfg.bind_address, cfg.peer_address, -1, 0, "", shown, sizeof shown);
  netplay_start_failure_report_text(code, built, cfg.bind_address, cfg.peer_address, -1, 0, "", report,
                                    sizeof report);
  std::fprintf(stderr, "kelvantor: netplay start failed (%d) — %s (slot=%d bind=%s peer=%s)\n", code, shown,
               cfg.local_slot, cfg.bind_address, cfg.peer_address);
  refuse_start_reported(shown, report);
  return 1;
}
