// The intro movie's pictures, drawn procedurally: a slowly moving plasma,
// orange rings zooming out of the centre and the game's three shapes (cube,
// pyramid, slab) turning around it, faded in from black and out to black.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvantor::mdec {

// Picture `index` of a movie of `frames` pictures, w x h RGB888 (drawn at
// twice the size and averaged down, so edges are smooth).
std::vector<uint8_t> movie_picture(int index, int frames, int w, int h);

}  // namespace kelvantor::mdec
