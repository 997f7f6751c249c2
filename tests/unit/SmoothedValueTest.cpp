#include <gtest/gtest.h>

#include <cmath>

#include "params/SmoothedValue.h"

namespace {

SmoothedValue make(float rateHz, float timeMs, float current, float target) {
    SmoothedValue s;
    s.sampleRate = rateHz;
    s.setTime(timeMs);
    s.current = current;
    s.target = target;
    return s;
}

}  // namespace

TEST(SmoothedValue, CoefficientFromRateAndTime) {
    // exp(-1000 / (48000 * 20)) = exp(-1/960) = 0.998959; block rate 3000 Hz:
    // exp(-1/60) = 0.983471; 500 ms: exp(-1/1500) = 0.999334.
    EXPECT_NEAR(make(48000.0f, 20.0f, 0, 0).coefficient, 0.998959f, 1e-6f);
    EXPECT_NEAR(make(3000.0f, 20.0f, 0, 0).coefficient, 0.983471f, 1e-6f);
    EXPECT_NEAR(make(3000.0f, 500.0f, 0, 0).coefficient, 0.999334f, 1e-6f);
    EXPECT_EQ(make(48000.0f, 0.0f, 0, 0).coefficient, 0.0f);
}

TEST(SmoothedValue, GlideEndsExactlyOnTargetAndStays) {
    SmoothedValue s = make(48000.0f, 20.0f, 0.0f, 1.0f);
    int steps = 0;
    while (s.current != s.target) {
        const float before = s.current;
        s.step();
        ++steps;
        // Strictly towards the target, by (1 - 0.99896) of the remaining distance.
        ASSERT_GT(s.current, before);
        ASSERT_LE(s.current, 1.0f);
        if (before < 0.9f) {  // far enough that float rounding stays below 1e-6 of the distance
            const double ratio = (1.0 - static_cast<double>(s.current)) / (1.0 - static_cast<double>(before));
            ASSERT_NEAR(ratio, 0.998959, 2e-6) << steps;
        }
        ASSERT_LT(steps, 100000);
    }
    // After one time constant (960 samples) the glide is near 1 - 1/e.
    SmoothedValue t = make(48000.0f, 20.0f, 0.0f, 1.0f);
    for (int i = 0; i < 960; ++i) t.step();
    EXPECT_NEAR(t.current, 0.632121f, 1e-3f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.step(), 1.0f);
    EXPECT_TRUE(s.settled());
}

TEST(SmoothedValue, TinyDistanceAndZeroTimeJumpInOneStep) {
    SmoothedValue near = make(48000.0f, 20.0f, 0.5f + 5e-8f, 0.5f);
    EXPECT_EQ(near.step(), 0.5f);
    SmoothedValue instant = make(48000.0f, 0.0f, -3.0f, 7.25f);
    EXPECT_EQ(instant.step(), 7.25f);
    instant.target = 1.0f;
    instant.snap();
    EXPECT_EQ(instant.current, 1.0f);
}
