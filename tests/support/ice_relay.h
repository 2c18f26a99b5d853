// What a lobby does with an ICE agent's outgoing signals: each local
// description, candidate and end of candidates becomes the remote one of the
// peer. Tests and benchmarks that pair two agents or probes relay with it.
#ifndef KELVANTOR_TESTS_SUPPORT_ICE_RELAY_H
#define KELVANTOR_TESTS_SUPPORT_ICE_RELAY_H

#include <vector>

#include "net/ice_agent.h"

namespace kelvantor::test {

// Empties `outbox`, handing each signal, as the peer receives it, to
// `push(const tnet_ice_signal &)`.
template <class Push>
void ice_relay_signals(std::vector<tnet_ice_signal> &outbox, Push push) {
  std::vector<tnet_ice_signal> out;
  out.swap(outbox);
  for (tnet_ice_signal sig : out) {
    if (sig.type == TNET_ICE_SIG_LOCAL_DESC) {
      sig.type = TNET_ICE_SIG_REMOTE_DESC;
    } else if (sig.type == TNET_ICE_SIG_LOCAL_CAND) {
      sig.type = TNET_ICE_SIG_REMOTE_CAND;
    }
    push(sig);
  }
}

}  // namespace kelvantor::test

#endif
