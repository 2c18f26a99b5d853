// Puts the title widescreen state of the process back for tests that apply
// a title's [widescreen] tables and engage them through the host frame.
#pragma once

namespace kelvantor::test {

// The mod-owned presentation values, the host frame's steps, the game-start
// latch and the field-of-view scale; the projection is then held again by
// the next refresh.
void widescreen_engage_reset();

// Everything a title's widescreen left behind: the tables applied from an
// empty title, the cull sites, the engagement as above, the aspect 4:3 in
// the host, the layer and the GTE.
void widescreen_title_reset();

}  // namespace kelvantor::test
