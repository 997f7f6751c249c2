// What the UI shows, without a display: the control table against the
// bundle's port data, value text in and out, and the room model against the
// plug-in's measured impulse response and its own block processors.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "blocks/BlockFilters.h"
#include "tests/support/LilvHost.h"
#include "tests/ui/UiHost.h"
#include "ui/Controls.h"
#include "ui/FactoryMarks.h"
#include "ui/RoomModel.h"

using namespace tsui;

namespace {

std::size_t indexOf(const std::string& symbol) {
    for (std::size_t i = 0; i < ControlCount; ++i) {
        if (symbol == control(i).symbol) return i;
    }
    ADD_FAILURE() << "no control " << symbol;
    return 0;
}

class Node {
public:
    explicit Node(const char* uri) : node_(lilv_new_uri(ts::test::LilvBundle::get().world(), uri)) {}
    ~Node() { lilv_node_free(node_); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    const LilvNode* get() const { return node_; }

private:
    LilvNode* node_;
};

std::array<float, ControlCount> defaults() {
    std::array<float, ControlCount> v{};
    for (std::size_t i = 0; i < ControlCount; ++i) v[i] = static_cast<float>(control(i).defaultValue);
    return v;
}

}  // namespace

// The bundle declares one X11 UI with a binary that exists and asks for no
// feature a host must have.
TEST(UiBundle, DeclaresOneX11UiWithOptionalFeaturesOnly) {
    const test::UiModule m = test::UiModule::find();
    EXPECT_EQ(m.uri, "https://tessaron.org/lv2/tessaron#ui");
    EXPECT_EQ(m.classUri, "http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_FALSE(m.binaryPath.empty());
    EXPECT_TRUE(m.requiredFeatures.empty());
}

// Scale, unit and mode labels as the port data says; the ranges are the
// parameter table's, which the host tests hold to the port data.
TEST(UiControls, MatchThePortData) {
    const LilvPlugin* plugin = ts::test::LilvBundle::get().plugin();
    ASSERT_NE(plugin, nullptr);
    const Node logarithmic("http://lv2plug.in/ns/ext/port-props#logarithmic");
    const Node enumeration("http://lv2plug.in/ns/lv2core#enumeration");
    const Node unit("http://lv2plug.in/ns/extensions/units#unit");
    const char* const unitUris[] = {"",        "",         "",         "units#s",  "units#db",
                                    "units#m", "units#ms", "units#pc", "units#hz", "units#cent"};
    for (std::size_t i = 0; i < ControlCount; ++i) {
        const ControlInfo& c = control(i);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, FirstControlPort + static_cast<std::uint32_t>(i));
        ASSERT_NE(port, nullptr);
        SCOPED_TRACE(c.symbol);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), c.symbol);
        EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic.get()), c.scale == Scale::Log);
        EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration.get()), c.scale == Scale::Mode);
        LilvNodes* units = lilv_port_get_value(plugin, port, unit.get());
        const std::string declared = units != nullptr && lilv_nodes_size(units) == 1
                                         ? lilv_node_as_uri(lilv_nodes_get_first(units))
                                         : std::string();
        lilv_nodes_free(units);
        const std::string expected = unitUris[static_cast<int>(c.unit)];
        if (expected.empty()) {
            EXPECT_EQ(declared, "");
        } else {
            EXPECT_EQ(declared, "http://lv2plug.in/ns/extensions/" + expected);
        }
        // Every scale point is what the UI prints at that value.
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        std::size_t count = 0;
        LILV_FOREACH(scale_points, it, points) {
            const LilvScalePoint* p = lilv_scale_points_get(points, it);
            EXPECT_EQ(formatValue(c, lilv_node_as_float(lilv_scale_point_get_value(p))),
                      lilv_node_as_string(lilv_scale_point_get_label(p)));
            ++count;
        }
        lilv_scale_points_free(points);
        if (c.scale == Scale::Mode) {
            EXPECT_EQ(count, c.modeCount);
        }
    }
}

struct FormatCase {
    const char* symbol;
    double value;
    const char* text;
};
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.symbol << "=" << c.value; }
class UiFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(UiFormat, PrintsValueAndUnit) {
    EXPECT_EQ(formatValue(control(indexOf(GetParam().symbol)), GetParam().value), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Controls, UiFormat,
    ::testing::Values(FormatCase{"decay", 3.0, "3.00 s"}, FormatCase{"decay", 12.5, "12.5 s"},
                      FormatCase{"wet", -60.0, "Off"}, FormatCase{"wet", -30.0, "\u221230.0 dB"},
                      FormatCase{"dry", -0.01, "0.0 dB"}, FormatCase{"auxLevel", 12.0, "12.0 dB"},
                      FormatCase{"damping", 3000.0, "3.00 kHz"}, FormatCase{"damping", 12500.0, "12.5 kHz"},
                      FormatCase{"lowCut", 20.0, "20.0 Hz"}, FormatCase{"lowCut", 250.0, "250 Hz"},
                      FormatCase{"predelay", 5.0, "5.0 ms"}, FormatCase{"predelay", 120.0, "120 ms"},
                      FormatCase{"size", 12.0, "12.0 m"}, FormatCase{"spread", 3.0, "\u00d73.00"},
                      FormatCase{"bulge", 0.6, "+0.60"}, FormatCase{"bulge", -0.5, "\u22120.50"},
                      FormatCase{"bulge", 0.001, "0.00"}, FormatCase{"modDepth", 4.0, "4.0 cents"},
                      FormatCase{"width", 150.0, "150 %"}, FormatCase{"input", 0.0, "Mono (left input)"},
                      FormatCase{"feed", 2.0, "Right"}, FormatCase{"auxInto", 1.4, "After predelay"},
                      FormatCase{"decay", 99.0, "30.0 s"}),
    [](const auto& p) { return std::string(p.param.symbol) + "_" + std::to_string(p.index); });

struct ParseCase {
    const char* symbol;
    const char* text;
    bool ok;
    double value;
};
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.symbol << " '" << c.text << "'"; }
class UiParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UiParse, ReadsTypedValues) {
    double v = -12345.0;
    EXPECT_EQ(parseValue(control(indexOf(GetParam().symbol)), GetParam().text, v), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_DOUBLE_EQ(v, GetParam().value);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Controls, UiParse,
    ::testing::Values(ParseCase{"damping", "1.5k", true, 1500.0}, ParseCase{"damping", "800 Hz", true, 800.0},
                      ParseCase{"wet", "off", true, -60.0}, ParseCase{"wet", "\u221212", true, -12.0},
                      ParseCase{"wet", "-6 dB", true, -6.0}, ParseCase{"decay", "2.5", true, 2.5},
                      ParseCase{"decay", "500 ms", true, 0.5}, ParseCase{"size", "100", true, 40.0},
                      ParseCase{"input", "stereo", true, 1.0}, ParseCase{"auxInto", "after d", true, 2.0},
                      ParseCase{"feed", "1", true, 1.0}, ParseCase{"spread", "x2", true, 2.0},
                      ParseCase{"decay", "abc", false, 0.0}, ParseCase{"decay", "3 parsecs", false, 0.0},
                      ParseCase{"decay", "", false, 0.0}, ParseCase{"size", "nan", false, 0.0}),
    [](const auto& p) { return std::string(p.param.symbol) + "_" + std::to_string(p.index); });

// A logarithmic port puts the geometric middle of its range at mid-travel; a
// linear one the arithmetic middle; both map back to where they came from.
TEST(UiControls, TravelFollowsTheScale) {
    const ControlInfo& decay = control(indexOf("decay"));
    // The range ends are the port's 32-bit floats (0.2f is not 0.2).
    EXPECT_NEAR(toNormal(decay, std::sqrt(0.2 * 30.0)), 0.5, 1e-6);
    const ControlInfo& size = control(indexOf("size"));
    EXPECT_NEAR(toNormal(size, 20.5), 0.5, 1e-9);
    for (std::size_t i = 0; i < ControlCount; ++i) {
        const ControlInfo& c = control(i);
        if (c.scale == Scale::Mode) continue;
        for (double n : {0.0, 0.25, 0.7, 1.0}) EXPECT_NEAR(toNormal(c, fromNormal(c, n)), n, 1e-9) << c.symbol;
    }
}

// --- The room model ------------------------------------------------------------

// The decay curve at the defaults agrees with the octave-band T30 measured on
// the rendered factory impulse response, band by band.
TEST(UiModel, DecayCurveMatchesTheMeasuredFactoryResponse) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0));
    ASSERT_NE(model, nullptr);
    const auto marks = classicFactoryMarks();
    ASSERT_EQ(marks.size(), 8u);  // 63 Hz to 8 kHz at 48 kHz
    for (const BandMark& m : marks) {
        EXPECT_NEAR(model->decayAt(m.centreHz) / m.t30Seconds, 1.0, 0.06) << m.centreHz << " Hz";
    }
    // Where the line filters leave the band alone, the curve is the decay control.
    EXPECT_NEAR(model->decayAt(300.0), 3.0, 0.03);
}

// Known answers at 48 kHz, defaults: the layout's 16 primes, a 960-sample
// predelay and diffuser delays adding up to 2018 samples.
TEST(UiModel, TimelineIsTheEngineLayout) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0));
    ASSERT_NE(model, nullptr);
    const double lengths[16] = {1733, 1741, 1777, 1823, 1901, 2011, 2153, 2333,
                                2543, 2797, 3089, 3433, 3803, 4217, 4679, 5189};
    for (std::size_t j = 0; j < 16; ++j) EXPECT_NEAR(model->lineMs()[j], lengths[j] / 48.0, 1e-9) << j;
    EXPECT_NEAR(model->predelayMs(), 20.0, 1e-9);
    double span = 0.0;
    for (double d : model->diffuserMs()) span += d;
    EXPECT_NEAR(span, 2018.0 / 48.0, 1e-9);
    // Size 1 and spread 1: sixteen primes from 149 up.
    auto v = defaults();
    v[indexOf("size")] = 1.0f;
    v[indexOf("spread")] = 1.0f;
    v[indexOf("predelay")] = 100.0f;
    model->set(v.data());
    EXPECT_NEAR(model->lineMs()[0], 149.0 / 48.0, 1e-9);
    EXPECT_NEAR(model->lineMs()[15], 229.0 / 48.0, 1e-9);
    EXPECT_NEAR(model->predelayMs(), 100.0, 1e-9);
}

// The response the model gives a line equals what the plug-in's own block
// processor does to a sine of that frequency, once settled.
TEST(UiModel, LineResponsesAreTheProcessorsOwn) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0));
    ASSERT_NE(model, nullptr);
    auto v = defaults();
    v[indexOf("damping")] = 2000.0f;
    v[indexOf("lowCut")] = 300.0f;
    model->set(v.data());
    ASSERT_EQ(model->lineProcessor()[0], RoomModel::Lowpass);
    ASSERT_EQ(model->lineProcessor()[2], RoomModel::Highpass);
    // Amplitude of the settled output by projection onto the input's sine and
    // cosine over a whole number of cycles (one second).
    constexpr double Rate = 48000.0, Pi = 3.141592653589793;
    for (double hz : {60.0, 300.0, 1000.0, 2000.0, 8000.0}) {
        ts::BlockLowpass<16> lp;
        ts::BlockHighpass<16> hp;
        lp.sampleRate = hp.sampleRate = static_cast<float>(Rate);
        lp.setCutoff(2000.0f);
        hp.setCutoff(300.0f);
        double lpRe = 0, lpIm = 0, hpRe = 0, hpIm = 0;
        constexpr int Settle = 3000, Measure = 3000;  // blocks; 3000 blocks are one second
        for (int block = 0; block < Settle + Measure; ++block) {
            float a[16], b[16];
            double phase[16];
            for (int k = 0; k < 16; ++k) {
                phase[k] = 2.0 * Pi * hz * (block * 16 + k) / Rate;
                a[k] = b[k] = static_cast<float>(std::sin(phase[k]));
            }
            lp.process(a);
            hp.process(b);
            if (block < Settle) continue;
            for (int k = 0; k < 16; ++k) {
                lpRe += static_cast<double>(a[k]) * std::sin(phase[k]);
                lpIm += static_cast<double>(a[k]) * std::cos(phase[k]);
                hpRe += static_cast<double>(b[k]) * std::sin(phase[k]);
                hpIm += static_cast<double>(b[k]) * std::cos(phase[k]);
            }
        }
        const double n = Measure * 16;
        EXPECT_NEAR(model->lineMagnitude(0, hz), 2.0 / n * std::hypot(lpRe, lpIm), 1e-4) << hz << " Hz low-pass";
        EXPECT_NEAR(model->lineMagnitude(2, hz), 2.0 / n * std::hypot(hpRe, hpIm), 1e-4) << hz << " Hz high-pass";
        EXPECT_EQ(model->lineMagnitude(4, hz), 1.0);   // vibrato: all-pass
        EXPECT_EQ(model->lineMagnitude(10, hz), 1.0);  // no processor
    }
}

// Each tone control moves its end of the curve the way the sound goes.
TEST(UiModel, ControlsMoveTheCurve) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0));
    ASSERT_NE(model, nullptr);
    const double at63 = model->decayAt(63.0), at8k = model->decayAt(8000.0);
    auto v = defaults();
    v[indexOf("damping")] = 20000.0f;
    v[indexOf("lowCut")] = 500.0f;
    model->set(v.data());
    EXPECT_GT(model->decayAt(8000.0), at8k + 0.5);
    EXPECT_LT(model->decayAt(63.0), at63 - 0.5);
    v = defaults();
    v[indexOf("decay")] = 10.0f;
    model->set(v.data());
    EXPECT_NEAR(model->decaySeconds(), 10.0, 1e-4);
    EXPECT_NEAR(model->decayAt(300.0), 10.0, 0.3);  // the filters still take a little
}
