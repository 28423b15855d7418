// Where a restored frame goes on the monitors there are now.
#include "platform/ui/FrameAutosave.h"

#include <gtest/gtest.h>

using platform::Rect;

namespace {

// "monitor gone": x 2500 lies off the 0–1920 area, so x becomes 1920 − 1300 = 620 and y 100 stays,
// as 100 + 800 fits in 1080. "onto the one it overlaps most": the right area ends at 3200 and
// 1024, giving 3200 − 1000 = 2200 and 1024 − 600 = 424. A frame larger than its area takes the
// area's whole rectangle.
TEST(FrameOnWorkAreas, AFrameOffTheMonitorsMovesOntoTheNearestKeepingItsSizeWhereItFits)
{
    const Rect left { { 0, 0 }, { 1920, 1080 } };
    const Rect right { { 1920, 0 }, { 1280, 1024 } };
    struct Case {
        const char* name;
        std::vector<Rect> areas;
        Rect remembered;
        Rect expected;
    } cases[] = {
        { "inside one", { left }, { { 100, 50 }, { 800, 600 } }, { { 100, 50 }, { 800, 600 } } },
        { "across two monitors", { left, right }, { { 1500, 100 }, { 1000, 600 } }, { { 1500, 100 }, { 1000, 600 } } },
        { "monitor gone", { left }, { { 2500, 100 }, { 1300, 800 } }, { { 620, 100 }, { 1300, 800 } } },
        { "a strip left on screen", { left }, { { 1900, 1000 }, { 1300, 800 } }, { { 620, 280 }, { 1300, 800 } } },
        { "above and left", { left }, { { -5000, -300 }, { 800, 600 } }, { { 0, 0 }, { 800, 600 } } },
        { "larger than the monitor", { left }, { { 2500, -50 }, { 3000, 1200 } }, { { 0, 0 }, { 1920, 1080 } } },
        { "onto the one it overlaps most", { left, right }, { { 2900, 500 }, { 1000, 600 } }, { { 2200, 424 }, { 1000, 600 } } },
        { "onto the closest", { left, right }, { { 1000, 3000 }, { 500, 400 } }, { { 1000, 680 }, { 500, 400 } } },
        { "mirrored monitors count once", { left, left }, { { 1800, 0 }, { 400, 400 } }, { { 1520, 0 }, { 400, 400 } } },
        { "no monitors", {}, { { 5000, 5000 }, { 400, 400 } }, { { 5000, 5000 }, { 400, 400 } } },
    };
    // The case's name labels each failure, since all cases run in one test.
    for (auto& c : cases)
        EXPECT_EQ(platform::frameOnWorkAreas(c.remembered, c.areas), c.expected) << c.name;
}

} // namespace
