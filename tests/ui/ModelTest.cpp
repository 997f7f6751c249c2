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
#include "plugin/wide/WidePlugin.h"
#include "tests/support/LilvHost.h"
#include "tests/ui/UiHost.h"
#include "ui/Controls.h"
#include "ui/RoomModel.h"
#include "ui/tools/OctaveDecay.h"
#include "ui/tools/RenderImpulse.h"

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

// The bundle declares one X11 UI for the plug-in with a binary that exists
// and asks for no feature a host must have.
TEST(UiBundle, DeclaresOneX11UiWithOptionalFeaturesOnly) {
    const test::UiModule m = test::UiModule::find();
    EXPECT_EQ(m.uri, std::string(ts::test::testedUri()) + "#ui");
    EXPECT_EQ(m.classUri, "http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_FALSE(m.binaryPath.empty());
    EXPECT_TRUE(m.requiredFeatures.empty());
}

// Scale, unit, mode labels and comment as the port data says; the ranges are the
// parameter table's, which the host tests hold to the port data.
TEST(UiControls, MatchThePortData) {
    const LilvPlugin* plugin = ts::test::LilvBundle::get().plugin();
    ASSERT_NE(plugin, nullptr);
    const Node logarithmic("http://lv2plug.in/ns/ext/port-props#logarithmic");
    const Node enumeration("http://lv2plug.in/ns/lv2core#enumeration");
    const Node unit("http://lv2plug.in/ns/extensions/units#unit");
    const Node comment("http://www.w3.org/2000/01/rdf-schema#comment");
    const Node toggled("http://lv2plug.in/ns/lv2core#toggled");
    const char* const unitUris[] = {"",        "",         "",         "units#s",  "units#db",
                                    "units#m", "units#ms", "units#pc", "units#hz", "units#cent"};
    // The shared controls, and on Wide its own ports 22..33 as well.
    const bool wide = std::string(ts::test::testedUri()) == TESSARON_WIDE_URI;
    for (std::size_t i = 0; i < controlCount(wide); ++i) {
        const ControlInfo& c = control(i);
        const LilvPort* port =
            lilv_plugin_get_port_by_index(plugin, tsui::FirstControlPort + static_cast<std::uint32_t>(i));
        ASSERT_NE(port, nullptr);
        SCOPED_TRACE(c.symbol);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), c.symbol);
        // The tooltip is the port's comment, word for word.
        LilvNodes* comments = lilv_port_get_value(plugin, port, comment.get());
        ASSERT_NE(comments, nullptr);
        EXPECT_STREQ(c.comment, lilv_node_as_string(lilv_nodes_get_first(comments)));
        lilv_nodes_free(comments);
        EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic.get()), c.scale == Scale::Log);
        // A mode control is an enumeration, or a toggle (two modes).
        const bool isToggle = lilv_port_has_property(plugin, port, toggled.get());
        EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration.get()) || isToggle, c.scale == Scale::Mode);
        if (isToggle) {
            EXPECT_EQ(c.modeCount, 2u);
        }
        LilvNodes* units = lilv_port_get_value(plugin, port, unit.get());
        const std::string declared = units != nullptr && lilv_nodes_size(units) == 1
                                         ? lilv_node_as_uri(lilv_nodes_get_first(units))
                                         : std::string();
        lilv_nodes_free(units);
        const std::string expected = unitUris[static_cast<int>(c.unit)];
        if (c.unit == Unit::Factor && !declared.empty()) {
            EXPECT_EQ(declared, "http://lv2plug.in/ns/extensions/units#coef");  // a multiple
        } else if (expected.empty()) {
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

// Where the line filters leave the band alone, the curve is the decay control.
TEST(UiModel, MidBandCurveIsTheDecayControl) {
    for (const auto network : {RoomModel::Network::Classic, RoomModel::Network::Wide}) {
        std::unique_ptr<RoomModel> model(RoomModel::create(48000.0, network));
        ASSERT_NE(model, nullptr);
        EXPECT_NEAR(model->decayAt(300.0), 3.0, 0.05);
    }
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

// --- Both voicings against their own rendered impulse responses ---------------

// What an octave-band T30 measurement reads from the curve: the band's
// energy is that of every frequency in it (white excitation, the third-order
// Butterworth octave band's weight), each falling at the curve's rate there;
// the Schroeder integral of that sum, fitted from -5 to -35 dB. Where the
// curve is steep inside the octave (near the shelves' corners) the slower
// part of the band dominates the measurement, and so it does here.
double octaveReading(const RoomModel& model, double centreHz) {
    constexpr int Points = 200;
    constexpr double LnMillion = 13.815510557964274;
    const double bandwidth = std::sqrt(2.0) - 1.0 / std::sqrt(2.0);
    std::vector<double> weight, rate;
    for (int i = 0; i < Points; ++i) {
        const double f = centreHz * std::pow(2.0, -2.0 + 4.0 * i / (Points - 1));  // two octaves either side
        const double x = (f / centreHz - centreHz / f) / bandwidth;
        weight.push_back(f / (1.0 + std::pow(x, 6.0)));  // per Hz on a log grid
        const double t60 = model.decayAt(f);
        rate.push_back(t60 > 0.0 ? LnMillion / t60 : 1e9);
    }
    auto edc = [&](double t) {
        double sum = 0.0;
        for (int i = 0; i < Points; ++i) sum += weight[i] * std::exp(-rate[i] * t) / rate[i];
        return sum;
    };
    const double e0 = edc(0.0);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (double t = 0.0; t < 60.0; t += 0.001) {
        const double db = 10.0 * std::log10(edc(t) / e0);
        if (db > -5.0) continue;
        if (db < -35.0) break;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        n += 1;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

struct DecayCase {
    const char* name;
    RoomModel::Network network;
    std::vector<std::pair<const char*, float>> settings;  // beside the defaults
};
std::ostream& operator<<(std::ostream& os, const DecayCase& c) { return os << c.name; }
class UiDecayModel : public ::testing::TestWithParam<DecayCase> {};

// The curve agrees, octave by octave (63 Hz to 8 kHz), with the T30 measured
// on the impulse response that the voicing's own plug-in instance renders at
// the same settings, as the impulse-response report measures it: the curve
// read as the octave band reads it within 6 %, and the curve at the band's
// centre within 6 % where it is flat inside the octave.
TEST_P(UiDecayModel, CurveMatchesTheMeasuredOctaveT30) {
    constexpr double Rate = 48000.0;
    const DecayCase& c = GetParam();
    std::unique_ptr<RoomModel> model(RoomModel::create(Rate, c.network));
    ASSERT_NE(model, nullptr);
    auto v = defaults();
    for (const auto& [symbol, value] : c.settings) v[indexOf(symbol)] = value;
    model->set(v.data());

    float controls[ParameterCount];
    std::copy_n(v.begin(), ParameterCount, controls);
    std::vector<std::vector<double>> response;
    if (c.network == RoomModel::Network::Wide) {
        WidePlugin* p = WidePlugin::create(Rate);
        ASSERT_NE(p, nullptr);
        // Tessaron Wide's own ports (22..33) as the model was given them.
        for (std::size_t i = ParameterCount; i < ControlCount; ++i)
            p->connectPort(tsui::FirstControlPort + static_cast<std::uint32_t>(i), &v[i]);
        response = renderImpulse(*p, controls, Rate);
        WidePlugin::destroy(p);
    } else {
        ReverbPlugin* p = ReverbPlugin::create(Rate);
        ASSERT_NE(p, nullptr);
        response = renderImpulse(*p, controls, Rate);
        ReverbPlugin::destroy(p);
    }
    const std::vector<BandDecay> bands = octaveDecay(response, Rate);
    ASSERT_EQ(bands.size(), 8u);  // 63 Hz to 8 kHz at 48 kHz
    for (const BandDecay& b : bands) {
        ASSERT_TRUE(std::isfinite(b.t30Seconds)) << b.centreHz << " Hz";
        const double centre = model->decayAt(b.centreHz);
        const double read = octaveReading(*model, b.centreHz);
        const double flatness =
            model->decayAt(b.centreHz * std::sqrt(2.0)) / model->decayAt(b.centreHz / std::sqrt(2.0));
        std::printf("%-16s %5.0f Hz  measured %.3f s  read %.3f s %+5.1f %%  centre %.3f s %+5.1f %%\n", c.name,
                    b.centreHz, b.t30Seconds, read, 100.0 * (read / b.t30Seconds - 1.0), centre,
                    100.0 * (centre / b.t30Seconds - 1.0));
        EXPECT_NEAR(read / b.t30Seconds, 1.0, 0.06) << b.centreHz << " Hz";
        if (flatness > 0.9 && flatness < 1.1) {
            EXPECT_NEAR(centre / b.t30Seconds, 1.0, 0.06) << b.centreHz << " Hz";
        }
    }
}
INSTANTIATE_TEST_SUITE_P(
    Voicings, UiDecayModel,
    ::testing::Values(DecayCase{"ClassicDefaults", RoomModel::Network::Classic, {}},
                      DecayCase{"ClassicShortLarge",
                                RoomModel::Network::Classic,
                                {{"decay", 1.5f}, {"size", 20.0f}, {"damping", 8000.0f}, {"lowCut", 30.0f}}},
                      DecayCase{"WideDefaults", RoomModel::Network::Wide, {}},
                      DecayCase{"WideLongDark", RoomModel::Network::Wide, {{"decay", 6.0f}, {"damping", 1500.0f}}},
                      DecayCase{"WideShortLarge",
                                RoomModel::Network::Wide,
                                {{"decay", 1.5f}, {"size", 20.0f}, {"damping", 8000.0f}, {"lowCut", 30.0f}}},
                      // The band multipliers: long lows and highs nearly as long as the mids.
                      DecayCase{"WideBassTreble",
                                RoomModel::Network::Wide,
                                {{"bassMult", 2.0f}, {"trebleMult", 0.8f}, {"lowCut", 200.0f}, {"damping", 3000.0f}}},
                      DecayCase{"WideShortBass",
                                RoomModel::Network::Wide,
                                {{"decay", 4.0f}, {"bassMult", 0.5f}, {"trebleMult", 0.4f}, {"lowCut", 300.0f}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The Wide model's lines carry the network's own shelves: their response is
// what the shelf recursions do to a sine, once settled.
TEST(UiModel, WideLineResponsesAreTheShelvesOwn) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0, RoomModel::Network::Wide));
    ASSERT_NE(model, nullptr);
    auto v = defaults();
    v[indexOf("damping")] = 1500.0f;
    v[indexOf("lowCut")] = 150.0f;
    model->set(v.data());
    WidePlugin* p = WidePlugin::create(48000.0);
    ASSERT_NE(p, nullptr);
    float controls[ParameterCount];
    std::copy_n(v.begin(), ParameterCount, controls);
    for (std::size_t i = 0; i < ParameterCount; ++i)
        p->connectPort(tsui::FirstControlPort + static_cast<std::uint32_t>(i), &controls[i]);
    p->activate();
    p->engine->applyLayout();
    p->network.updateAbsorption(*p->engine);
    const wide::WideNetwork& n = p->network;
    constexpr double Rate = 48000.0, Pi = 3.141592653589793;
    for (std::size_t j : {0u, 4u, 15u}) {
        for (double hz : {40.0, 1000.0, 9000.0}) {
            double x1 = 0, l1 = 0, h1 = 0, re = 0, im = 0;
            constexpr int Settle = 48000, Measure = 48000;
            for (int i = 0; i < Settle + Measure; ++i) {
                const double ph = 2.0 * Pi * hz * i / Rate, x = std::sin(ph);
                const double l = double{n.lsB0[j]} * x + double{n.lsB1[j]} * x1 + double{n.lsNegA1[j]} * l1;
                const double h = double{n.hsB0[j]} * l + double{n.hsB1[j]} * l1 + double{n.hsNegA1[j]} * h1;
                x1 = x;
                l1 = l;
                h1 = h;
                if (i < Settle) continue;
                re += h * std::sin(ph);
                im += h * std::cos(ph);
            }
            EXPECT_NEAR(model->lineMagnitude(j, hz), 2.0 / Measure * std::hypot(re, im), 1e-4) << j << " " << hz;
        }
        EXPECT_NE(model->lineProcessor()[j] & RoomModel::Shelves, 0u);
    }
    WidePlugin::destroy(p);
}

// The Wide picture's early echoes and tail: the tail starts no earlier than
// the first pass through the shortest line after predelay and diffusers'
// first stage, the early echoes start after the predelay, and both move
// with the predelay.
TEST(UiModel, WideEnvelopeSplitsEarlyEchoesFromTheTail) {
    std::unique_ptr<RoomModel> model(RoomModel::create(48000.0, RoomModel::Network::Wide));
    ASSERT_NE(model, nullptr);
    auto firstAbove = [](const std::vector<double>& db, double level) {
        for (std::size_t i = 0; i < db.size(); ++i) {
            if (db[i] > level) return static_cast<double>(i) * RoomModel::EnvelopeBinMs;
        }
        return 1e9;
    };
    for (float predelay : {0.0f, 20.0f, 80.0f}) {
        auto v = defaults();
        v[indexOf("predelay")] = predelay;
        model->set(v.data());
        const auto& early = model->earlyEnvelopeDb();
        const auto& tail = model->tailEnvelopeDb();
        ASSERT_FALSE(early.empty());
        ASSERT_EQ(early.size(), tail.size());
        SCOPED_TRACE(predelay);
        const double earlyStart = firstAbove(early, RoomModel::EnvelopeFloorDb);
        const double tailStart = firstAbove(tail, RoomModel::EnvelopeFloorDb);
        const double pre = predelay;
        EXPECT_GE(earlyStart, pre - 1.0);
        EXPECT_LE(earlyStart, pre + RoomModel::EnvelopeBinMs + 1.0);
        EXPECT_GE(tailStart, pre + model->lineMs().front() - RoomModel::EnvelopeBinMs - 0.5);  // bins start early
        // At the end of the span the early echoes are gone and the tail goes on.
        EXPECT_GT(tail.back(), -50.0);
        EXPECT_LT(early.back(), tail.back() - 20.0);
        // The loudest moment belongs to one of the two.
        double top = RoomModel::EnvelopeFloorDb;
        for (std::size_t i = 0; i < early.size(); ++i) top = std::max({top, early[i], tail[i]});
        EXPECT_GT(top, -3.0);
        EXPECT_TRUE(std::isfinite(model->earlyAgainstTailDb()));
    }
}

// The model at the rates a host may give the window: the mid-band decay is
// the control's, and the early/late picture is there and finite (at the
// highest rates it covers a shorter span).
TEST(UiModel, BothNetworksAtAnyRate) {
    for (const double rate : {22050.0, 44100.0, 192000.0, 1.0e6}) {
        for (const auto network : {RoomModel::Network::Classic, RoomModel::Network::Wide}) {
            std::unique_ptr<RoomModel> model(RoomModel::create(rate, network));
            ASSERT_NE(model, nullptr) << rate;
            EXPECT_NEAR(model->decayAt(300.0), 3.0, 0.1) << rate;
            if (network == RoomModel::Network::Classic) continue;
            ASSERT_GE(model->tailEnvelopeDb().size(), 100u) << rate;
            for (double db : model->tailEnvelopeDb()) ASSERT_TRUE(std::isfinite(db));
            EXPECT_TRUE(std::isfinite(model->earlyAgainstTailDb()));
        }
    }
}
