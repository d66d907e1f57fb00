// The order billboards are drawn in: far to near, stable at equal depth, and
// same-texture billboards pulled together only where nothing seen changes.
#include <gtest/gtest.h>

#include "track/track.h"

using namespace gr;

namespace {

Billboard at(float x, float z, uint32_t texture) {
    Billboard b;
    b.x = x, b.z = z, b.y = 0;
    b.height = 2, b.width_factor = 1;
    b.texture = texture;
    return b;
}

// A camera at the origin looking along -z.
std::vector<int> order_of(const std::vector<Billboard>& list, int lookahead) {
    const float eye[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    std::vector<int> order;
    billboards_order(list, eye, x, y, z, lookahead, &order);
    return order;
}

TEST(BillboardOrder, FarToNearLeavingOutWhatIsBehindOrUntextured) {
    std::vector<Billboard> list = {at(0, -10, 1), at(0, -50, 1), at(0, 5, 1), at(0, -30, 0), at(0, -300, 1)};
    EXPECT_EQ(order_of(list, 0), (std::vector<int>{4, 1, 0}));
}

TEST(BillboardOrder, SameTextureJumpsOnlyWhereNothingOverlaps) {
    // Three at one depth, side by side: 0 and 2 share a texture.
    std::vector<Billboard> apart = {at(-10, -20, 1), at(0, -20, 2), at(10, -20, 1)};
    EXPECT_EQ(order_of(apart, 0), (std::vector<int>{0, 1, 2}));  // equal depth keeps its order
    EXPECT_EQ(order_of(apart, 8), (std::vector<int>{0, 2, 1}));
    // Now the third stands over the second on the screen: it must not jump it.
    std::vector<Billboard> over = {at(-10, -20, 1), at(0, -20, 2), at(0.5f, -20, 1)};
    EXPECT_EQ(order_of(over, 8), (std::vector<int>{0, 1, 2}));
    // Beyond the lookahead nothing moves.
    std::vector<Billboard> far = {at(-10, -20, 1), at(0, -20, 2), at(5, -20, 3), at(10, -20, 1)};
    EXPECT_EQ(order_of(far, 2), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(order_of(far, 3), (std::vector<int>{0, 3, 1, 2}));
}

}  // namespace
