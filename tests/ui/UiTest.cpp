// The UI module on a real X server, loaded as a host loads it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/ui/UiHost.h"
#include "ui/Controls.h"
#include "ui/View.h"

using namespace tsui;
using namespace tsui::test;

namespace {

std::string output(const std::string& name) { return std::string(TESSARON_UI_OUTPUT_DIR) + "/" + name; }

}  // namespace

TEST(UiScreenshot, HundredAndTwoHundredPercent) {
    for (float scale : {1.0f, 2.0f}) {
        UiOptions o;
        o.scaleFactor = scale;
        UiHost host(o);
        ASSERT_TRUE(host.instantiate()) << host.error();
        host.pump(50);
        const Capture c = host.capture();
        EXPECT_EQ(c.width, std::lround(View::BaseWidth * static_cast<double>(scale)));
        ASSERT_TRUE(c.savePng(output(scale == 1.0f ? "ui-100.png" : "ui-200.png")));
    }
}
