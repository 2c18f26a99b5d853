// The bus's render-pass hooks as every program starts with them: the device
// read fence and the store filter are frame generation's own bodies.
#include <gtest/gtest.h>

#include "core/framegen_hooks.h"
#include "framegen/render_pass.h"

namespace render_pass_hooks_test {
namespace {

TEST(RenderPassHooks, TheBusReachesFrameGenerationsFenceAndFilter) {
  EXPECT_EQ(reinterpret_cast<const void *>(g_psx_render_pass_hooks.mmio_read_allowed),
            reinterpret_cast<const void *>(render_pass_mmio_read_allowed));
  EXPECT_EQ(reinterpret_cast<const void *>(g_psx_render_pass_hooks.store_to),
            reinterpret_cast<const void *>(render_pass_store_to));
}

}  // namespace
}  // namespace render_pass_hooks_test
