// BIOS backends: the known retail images and the active image description.
// The registry itself is not built yet; until a backend is activated the
// description stays all zero.
#include "core/bios_backend.h"

extern "C" {

BiosImageInfo psx_bios_image = {};

// CRC-32 of each whole 512 KiB retail image.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

}  // extern "C"
