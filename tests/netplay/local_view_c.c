/* Game code's side of a split-screen view, compiled as C like the
 * translated modules that call it: the seat's half of a 320 x 240 screen is
 * declared through the exported entry point, and the presenter's query is
 * asked back through its C entry point. */
#include <stdint.h>

int64_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
int psx_netplay_local_view(int display_w, int display_h, unsigned *x, unsigned *y, unsigned *w, unsigned *h);

int64_t local_view_c_declare_half(int right) { return psx_netplay_present_local_view(right ? 160u : 0u, 0u, 160u, 240u); }

int local_view_c_query(int display_w, int display_h, unsigned rect[4]) {
  return psx_netplay_local_view(display_w, display_h, &rect[0], &rect[1], &rect[2], &rect[3]);
}
