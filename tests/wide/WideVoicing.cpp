// What the Wide voicing does differently, through its LV2 boundary: its name,
// its port data (the classic's), where each route's first wet sample lands,
// a wet path without DC, a mono tail at width 0, a time-invariant network at
// modDepth 0, a heard decay that follows `decay`, an onset that is dense
// at every rate, a panned source that stays on its side early, and what
// decay, damping and lowCut do to its decay.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Acoustics.h"
#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

template <typename Configure>
StereoOut render(Configure configure, const StereoIn& in, std::uint32_t cycle = 64, double rate = Rate) {
    LilvHost host(rate);
    EXPECT_TRUE(host.ok());
    host.control("dry") = -60.0f;
    host.control("wet") = 0.0f;
    configure(host);
    host.activate();
    return host.process(in, cycle);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// L^2 + R^2 of a response.
std::vector<double> power(const StereoOut& o) {
    std::vector<double> p(o.left.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double l = static_cast<double>(o.left[i]), r = static_cast<double>(o.right[i]);
        p[i] = l * l + r * r;
    }
    return p;
}

// First sample of p at least 20 dB below its peak.
std::size_t onsetOf(const std::vector<double>& p) {
    const double peak = *std::max_element(p.begin(), p.end());
    return static_cast<std::size_t>(std::find_if(p.begin(), p.end(), [peak](double v) { return v >= 0.01 * peak; }) -
                                    p.begin());
}

// Seconds for 60 dB of the least-squares line through the Schroeder curve of
// p (from `from`) between `hiDb` and `loDb`.
double decayTime(const std::vector<double>& p, std::size_t from, double rate, double hiDb, double loDb) {
    std::vector<double> edc(p.size() - from);
    double tail = 0.0;
    for (std::size_t i = p.size(); i-- > from;) edc[i - from] = tail += p[i];
    const double total = edc[0];
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < edc.size(); ++i) {
        const double db = 10.0 * std::log10(edc[i] / total);
        if (db > hiDb) continue;
        if (db < loDb) break;
        const double t = static_cast<double>(i) / rate;
        n += 1;
        st += t;
        sy += db;
        stt += t * t;
        sty += t * db;
    }
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    return -60.0 / slope;
}

// Abel & Huang's normalised echo density of x (20 ms Hann window, 1 ms
// hop): the first window centre, counted from `from`, where it reaches
// 0.95, in seconds (infinity if never).
double denseAfter(const std::vector<float>& x, std::size_t from, double rate) {
    const std::size_t n = static_cast<std::size_t>(std::lround(0.020 * rate));
    const std::size_t hop = static_cast<std::size_t>(std::lround(0.001 * rate));
    std::vector<double> w(n);
    double wsum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        wsum += w[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    const double outsideGaussian = std::erfc(1.0 / std::sqrt(2.0));
    for (std::size_t s = 0; s + n <= x.size(); s += hop) {
        double var = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            var += w[i] / wsum * static_cast<double>(x[s + i]) * static_cast<double>(x[s + i]);
        const double sigma = std::sqrt(var);
        double outside = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (std::fabs(static_cast<double>(x[s + i])) > sigma) outside += w[i] / wsum;
        const double centre = static_cast<double>(s) + static_cast<double>(n) / 2.0;
        if (sigma > 0.0 && outside / outsideGaussian >= 0.95 && centre >= static_cast<double>(from))
            return (centre - static_cast<double>(from)) / rate;
    }
    return INFINITY;
}

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids->emplace(uri, static_cast<LV2_URID>(ids->size() + 1)).first->second;
}

// Symbol -> value of the Wide voicing's preset labelled `label` (empty if none).
std::map<std::string, float> widePreset(const char* label) {
    LilvWorld* world = LilvBundle::get().world();
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{&ids, mapUri};
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(LilvBundle::get().plugin(), presetClass);
    std::map<std::string, float> values;
    LILV_FOREACH(nodes, it, presets) {
        LilvState* state = lilv_state_new_from_world(world, &map, lilv_nodes_get(presets, it));
        if (state == nullptr) continue;
        if (const char* l = lilv_state_get_label(state); l != nullptr && std::strcmp(l, label) == 0) {
            lilv_state_emit_port_values(
                state,
                [](const char* symbol, void* data, const void* value, std::uint32_t size, std::uint32_t) {
                    float v = 0.0f;
                    if (size == sizeof v) std::memcpy(&v, value, sizeof v);
                    (*static_cast<std::map<std::string, float>*>(data))[symbol] = v;
                },
                &values);
        }
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    return values;
}

}  // namespace

TEST(WideVoicing, NamedAndDescribedLikeTheClassicVoicing) {
    const LilvPlugin* wide = LilvBundle::get().plugin();
    ASSERT_NE(wide, nullptr);
    LilvNode* name = lilv_plugin_get_name(wide);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Tessaron Wide");
    lilv_node_free(name);

    // The classic bundle, in a world of its own: every shared port the same
    // (the Wide voicing's own ports follow them, tests/wide/WideControls.cpp).
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, TESSARON_BUNDLE_DIR "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "https://tessaron.org/lv2/tessaron");
    const LilvPlugin* classic = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(classic, nullptr);
    const std::uint32_t n = lilv_plugin_get_num_ports(classic);
    ASSERT_EQ(n, TotalPortCount);
    ASSERT_GT(lilv_plugin_get_num_ports(wide), n);
    const std::uint32_t wn = lilv_plugin_get_num_ports(wide);
    std::vector<float> cmin(n), cmax(n), cdef(n), wmin(wn), wmax(wn), wdef(wn);
    lilv_plugin_get_port_ranges_float(classic, cmin.data(), cmax.data(), cdef.data());
    lilv_plugin_get_port_ranges_float(wide, wmin.data(), wmax.data(), wdef.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        const LilvPort* c = lilv_plugin_get_port_by_index(classic, i);
        const LilvPort* w = lilv_plugin_get_port_by_index(wide, i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(classic, c)),
                     lilv_node_as_string(lilv_port_get_symbol(wide, w)))
            << "port " << i;
        for (auto [a, b] : {std::pair{cmin[i], wmin[i]}, std::pair{cmax[i], wmax[i]}, std::pair{cdef[i], wdef[i]}})
            EXPECT_TRUE(sameBits(a, b) || (std::isnan(a) && std::isnan(b))) << "port " << i;
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

// Early taps read each side's predelayed feed from 14 samples (0.3 ms) on,
// one block behind the dry path, without waiting for the diffusers: an
// impulse on the left input or either aux route is heard at sample 30 (the
// early all-passes pass a part of it at once), and the predelay, exact in
// samples, delays only what enters before it (the input, not the aux routes
// after it).
TEST(WideVoicing, OnsetsShowWhereEachRouteEnters) {
    constexpr std::size_t Frames = 8192;
    struct Route {
        const char* name;
        bool onAux;
        float auxInto;
        float predelayMs;
    };
    const Route routes[] = {{"left_pd0", false, 0, 0}, {"left_pd20", false, 0, 20}, {"aux1_pd100", true, 1, 100},
                            {"aux1_pd0", true, 1, 0},  {"aux2_pd0", true, 2, 0},    {"aux2_pd100", true, 2, 100}};
    std::map<std::string, std::size_t> onset;
    for (const Route& r : routes) {
        StereoIn in(Frames);
        (r.onAux ? in.aux : in.left)[0] = 1.0f;
        const StereoOut o = render(
            [&](LilvHost& h) {
                h.control("diffusion") = 0.0f;
                h.control("auxInto") = r.auxInto;
                h.control("predelay") = r.predelayMs;
            },
            in);
        onset[r.name] = std::min(firstAbove(o.left), firstAbove(o.right));
    }
    EXPECT_EQ(onset["aux2_pd0"], 30u);
    EXPECT_EQ(onset["aux2_pd100"], 30u);
    EXPECT_EQ(onset["aux1_pd0"], 30u);
    EXPECT_EQ(onset["aux1_pd100"], 30u);
    EXPECT_EQ(onset["left_pd0"], 30u);
    EXPECT_EQ(onset["left_pd20"], 30u + 960u);
}

// A constant input: the signed output rows and the DC blocker leave no DC in
// the wet output once the start has died away (the classic voicing passes
// it with a gain of several times).
TEST(WideVoicing, NoDcInTheWetOutput) {
    constexpr std::size_t Frames = 4 * 48000;
    StereoIn in(Frames);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    const StereoOut o = render([](LilvHost& h) { h.control("decay") = 1.0f; }, in, 512);
    double sumL = 0.0, sumR = 0.0;
    for (std::size_t i = 3 * 48000; i < Frames; ++i) {
        sumL += static_cast<double>(o.left[i]);
        sumR += static_cast<double>(o.right[i]);
    }
    EXPECT_LT(std::fabs(sumL / 48000.0), 1e-5);
    EXPECT_LT(std::fabs(sumR / 48000.0), 1e-5);
}

// Width 0 is mono, bit for bit; at width 100 the late tail of the two
// outputs is nearly uncorrelated (the classic voicing's is above 0.9 below
// 500 Hz).
TEST(WideVoicing, WidthZeroIsMonoAndTheDefaultTailIsDecorrelated) {
    constexpr std::size_t Frames = 96000;
    StereoIn in(Frames);
    in.left[0] = 1.0f;
    const StereoOut mono = render([](LilvHost& h) { h.control("width") = 0.0f; }, in);
    for (std::size_t i = 0; i < Frames; ++i) ASSERT_TRUE(sameBits(mono.left[i], mono.right[i])) << i;
    const StereoOut wide = render([](LilvHost&) {}, in);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (std::size_t i = 24000; i < Frames; ++i) {
        const double l = static_cast<double>(wide.left[i]);
        const double r = static_cast<double>(wide.right[i]);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    EXPECT_GT(ll, 0.0);
    EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.2);
}

// modDepth 0 leaves no time-varying part: the cubic read of a delay with no
// fraction is the sample itself, so an impulse one second later (a whole
// number of blocks) gives the same response, bit for bit. With modulation
// the two responses differ.
TEST(WideVoicing, ModDepthZeroIsTimeInvariant) {
    constexpr std::size_t Shift = 48000;
    constexpr std::size_t Frames = Shift + 48000;
    StereoIn first(Frames), later(Frames);
    first.left[0] = 1.0f;
    later.left[Shift] = 1.0f;
    for (float depth : {0.0f, 4.0f}) {
        const auto set = [depth](LilvHost& h) { h.control("modDepth") = depth; };
        const StereoOut a = render(set, first, 256);
        const StereoOut b = render(set, later, 256);
        std::size_t differing = 0;
        for (std::size_t i = 0; i + Shift < Frames; ++i) {
            differing += sameBits(a.left[i], b.left[i + Shift]) ? 0 : 1;
            differing += sameBits(a.right[i], b.right[i + Shift]) ? 0 : 1;
        }
        if (depth == 0.0f) {
            EXPECT_EQ(differing, 0u);
        } else {
            EXPECT_GT(differing, 1000u);
        }
    }
}

// The heard decay follows `decay`: the early part is not so loud against the
// tail that the first 10 dB go by fast (EDT at least 0.8 of T30, both
// broadband from the -20 dB onset) and the first 80 ms after the first
// arrival carry -4 .. 0 dB re the rest (C80). Early taps at their former
// weight against the loop gave EDT 0.18 T30 and C80 +9 dB.
TEST(WideVoicing, EarlyPartSitsUnderTheTail) {
    constexpr std::size_t Frames = 3 * 48000;
    StereoIn in(Frames);
    in.left[0] = in.right[0] = 1000.0f;  // far above the silence gate's floor
    const std::vector<double> p = power(render([](LilvHost&) {}, in, 512));
    const std::size_t onset = onsetOf(p);
    const double edt = decayTime(p, onset, Rate, 0.0, -10.0);
    const double t30 = decayTime(p, onset, Rate, -5.0, -35.0);
    EXPECT_GT(t30, 2.0);
    EXPECT_GE(edt, 0.8 * t30) << "EDT " << edt << " s, T30 " << t30 << " s";

    const double peak = *std::max_element(p.begin(), p.end());
    const std::size_t arrival = static_cast<std::size_t>(
        std::find_if(p.begin(), p.end(), [peak](double v) { return v > 1e-9 * peak; }) - p.begin());
    const std::size_t split = arrival + 80 * 48;
    double early = 0.0, late = 0.0;
    for (std::size_t i = arrival; i < p.size(); ++i) (i < split ? early : late) += p[i];
    const double c80 = 10.0 * std::log10(early / late);
    EXPECT_GE(c80, -4.0);
    EXPECT_LE(c80, 0.0);
}

// The early part's echoes multiply with the rate (the four early
// all-passes' delays scale with it, and each early tap of a side's feed
// becomes a burst): echo density 0.95 within 25 ms of the onset at 48 and
// 192 kHz. With three all-passes on each side's feed it took 150 ms at
// 192 kHz.
TEST(WideVoicing, OnsetIsDenseAtEveryRate) {
    for (double rate : {48000.0, 192000.0}) {
        const std::size_t frames = static_cast<std::size_t>(0.25 * rate);
        StereoIn in(frames);
        in.left[0] = in.right[0] = 1.0f;
        const StereoOut o = render([](LilvHost&) {}, in, 512, rate);
        const double after = denseAfter(o.left, onsetOf(power(o)), rate);
        EXPECT_LE(after, 0.025) << rate << " Hz";
    }
}

// A panned source stays on its side (at the default input Stereo and feed
// Both): an impulse on one input alone gives an early part (first arrival
// to +80 ms) at least 6 dB louder on that side, and a late part (to the
// -40 dB point of the decay curve) within 2 dB of centre; both inputs at
// once stay centred within 0.5 dB over the whole response, and so does the
// left input alone at `input` Mono and `feed` Left (a mono source). With the early taps on
// the mono feed the one-sided early part read +0.2 dB.
TEST(WideVoicing, PannedSourceStaysOnItsSide) {
    constexpr std::size_t Frames = 5 * 48000 / 2;
    struct Case {
        const char* name;
        bool left, right, centred, mono;
    };
    for (const Case c : {Case{"left only", true, false, false, false}, Case{"right only", false, true, false, false},
                         Case{"centred", true, true, true, false},
                         Case{"left only, input Mono, feed Left", true, false, true, true}}) {
        StereoIn in(Frames);
        in.left[0] = c.left ? 1000.0f : 0.0f;  // far above the silence gate's floor
        in.right[0] = c.right ? 1000.0f : 0.0f;
        const StereoOut o = render(
            [&](LilvHost& h) {
                h.control("input") = c.mono ? 0.0f : 1.0f;
                h.control("feed") = c.mono ? 1.0f : 0.0f;
            },
            in, 512);
        const std::vector<double> p = power(o);
        const double peak = *std::max_element(p.begin(), p.end());
        const std::size_t arrival = static_cast<std::size_t>(
            std::find_if(p.begin(), p.end(), [peak](double v) { return v > 1e-9 * peak; }) - p.begin());
        const std::size_t split = arrival + 80 * 48;
        // The -40 dB point of the decay curve.
        double total = 0.0;
        for (std::size_t i = arrival; i < p.size(); ++i) total += p[i];
        std::size_t end = arrival;
        for (double rest = total; end < p.size() && rest > 1e-4 * total; ++end) rest -= p[end];
        double el = 0, er = 0, ll = 0, lr = 0;
        for (std::size_t i = arrival; i < end; ++i) {
            const double l = static_cast<double>(o.left[i]), r = static_cast<double>(o.right[i]);
            (i < split ? el : ll) += l * l;
            (i < split ? er : lr) += r * r;
        }
        const double early = 10.0 * std::log10(el / er), late = 10.0 * std::log10(ll / lr);
        if (c.centred) {
            EXPECT_NEAR(10.0 * std::log10((el + ll) / (er + lr)), 0.0, 0.5) << c.name;
            continue;
        }
        const double side = c.left ? 1.0 : -1.0;
        EXPECT_GE(side * early, 6.0) << c.name << ": early L re R " << early << " dB";
        EXPECT_NEAR(late, 0.0, 2.0) << c.name << ": late L re R " << late << " dB";
    }
}

// The long Wide presets decorrelate their late tails down to the lowest
// octave: a fourth-order low-pass at 180 Hz of each output (the 125 Hz
// octave and below) from 0.3 to 1.5 s after the impulse correlates by at
// most 0.2 (largest |correlation| within +-1 ms; both read 0.10). With the
// classic twins' width 130 % and 150 % (and Plate's 2.5 m room) they read
// 0.42 and 0.30, and Plate at width 100 % in its 2.5 m room 0.23.
TEST(WideVoicing, LongPresetsDecorrelateTheLowOctave) {
    constexpr std::size_t Frames = 3 * 48000 / 2;
    for (const char* label : {"Plate", "Long Pad"}) {
        const std::map<std::string, float> preset = widePreset(label);
        ASSERT_EQ(preset.size(), 13u) << label;
        StereoIn in(Frames);
        in.left[0] = in.right[0] = 1000.0f;  // far above the silence gate's floor
        const StereoOut o = render(
            [&](LilvHost& h) {
                for (const auto& [symbol, value] : preset) h.control(symbol.c_str()) = value;
                h.control("dry") = -60.0f;
            },
            in, 512);
        // Four one-pole sections at 180 Hz on each channel.
        const double pole = std::exp(-2.0 * M_PI * 180.0 / Rate);
        std::vector<double> l(Frames), r(Frames);
        double sl[4] = {}, sr[4] = {};
        for (std::size_t i = 0; i < Frames; ++i) {
            double a = static_cast<double>(o.left[i]), b = static_cast<double>(o.right[i]);
            for (int k = 0; k < 4; ++k) {
                a = sl[k] = a + pole * (sl[k] - a);
                b = sr[k] = b + pole * (sr[k] - b);
            }
            l[i] = a;
            r[i] = b;
        }
        const std::size_t from = 3 * 48000 / 10, to = Frames - 48;
        double worst = 0.0;
        for (int lag = -48; lag <= 48; lag += 4) {
            double lr = 0.0, ll = 0.0, rr = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                const double x = l[i], y = r[static_cast<std::size_t>(static_cast<long>(i) + lag)];
                lr += x * y;
                ll += x * x;
                rr += y * y;
            }
            worst = std::max(worst, std::fabs(lr) / std::sqrt(ll * rr));
        }
        EXPECT_LE(worst, 0.2) << label;
    }
}

// What decay, damping and lowCut do to the Wide voicing's decay, one row per
// setting: the T30 of one octave band of the impulse response (mono input,
// modulation off, the other two tone controls out of the way unless the row
// sets them). Beyond a shelf's corner (5 x damping, lowCut / 1.5) a band
// loses five times as much per pass as the mid band, so it decays in about
// decay / 5.
TEST(WideVoicing, ToneControlsShapeTheDecay) {
    struct Row {
        float decay, damping, lowCut;
        double bandHz, lo, hi;
    };
    // clang-format off
    const Row rows[] = {
        {1.0f, 20000.0f, 10.0f, 1000.0, 0.95, 1.05},  // T30 = decay in the mid band
        {2.5f, 20000.0f, 10.0f, 1000.0, 2.375, 2.625},
        {3.0f, 3000.0f, 20.0f, 1000.0, 2.8, 3.1},     // the defaults: both corners far off 1 kHz
        {3.0f, 20000.0f, 10.0f, 8000.0, 2.7, 3.1},
        {3.0f, 400.0f, 10.0f, 8000.0, 0.57, 0.7},     // wholly above a 2 kHz corner: decay / 5
        {3.0f, 20000.0f, 10.0f, 63.0, 2.7, 3.1},
        {3.0f, 20000.0f, 500.0f, 63.0, 0.55, 0.67},   // below a 333 Hz corner: decay / 5
    };
    // clang-format on
    for (const Row& row : rows) {
        StereoIn in(4 * 48000);
        in.left[0] = 1.0f;
        const StereoOut ir = render(
            [&](LilvHost& h) {
                h.control("input") = 0.0f;
                h.control("modDepth") = 0.0f;
                h.control("decay") = row.decay;
                h.control("damping") = row.damping;
                h.control("lowCut") = row.lowCut;
            },
            in, 4096);
        const double t30 =
            schroederT30({octaveBand(ir.left, row.bandHz, Rate), octaveBand(ir.right, row.bandHz, Rate)}, Rate);
        std::printf("[ figures  ] decay %g damping %g lowCut %g: T30 at %g Hz %.4g s\n", static_cast<double>(row.decay),
                    static_cast<double>(row.damping), static_cast<double>(row.lowCut), row.bandHz, t30);
        EXPECT_TRUE(t30 >= row.lo && t30 <= row.hi) << "T30 " << t30 << " s, expected " << row.lo << " .. " << row.hi;
    }
}
