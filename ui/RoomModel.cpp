#include "ui/RoomModel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include <string_view>

#include "plugin/ParameterTable.h"
#include "plugin/ReverbPlugin.h"
#include "plugin/wide/WidePlugin.h"

namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double LnMillion = 13.815510557964274;  // ln(10^6): a 60 dB fall in energy
// The rendered impulse is fed at +60 dB (the silence gate's threshold stays
// far below anything the envelope shows) and the output scaled back.
constexpr float ImpulseLevel = 1000.0f;
constexpr double LongestEnvelopeMs = 1200.0;
constexpr std::size_t MaxEnvelopeFrames = 240000;

std::size_t controlIndex(std::string_view symbol) {
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        if (symbol == ParameterTable[i].symbol) return i;
    }
    return 0;
}

// |b0 + b1 z^-1| / |1 - c z^-1| at z^-1 = zInv.
double firstOrder(double b0, double b1, double c, std::complex<double> zInv) {
    return std::abs(b0 + b1 * zInv) / std::abs(1.0 - c * zInv);
}

}  // namespace

RoomModel* RoomModel::create(double sampleRateHz, Network network) {
    auto* model = new (std::nothrow) RoomModel;
    if (model == nullptr) return nullptr;
    model->network_ = network;
    model->plugin_ = network == Network::Wide ? WidePlugin::create(sampleRateHz) : ReverbPlugin::create(sampleRateHz);
    if (model->plugin_ == nullptr) {
        delete model;
        return nullptr;
    }
    model->rateHz_ = model->plugin_->sampleRate;
    for (std::size_t i = 0; i < Controls; ++i) {
        model->controls_[i] =
            i < ClassicControls ? ParameterTable[i].defaultValue : WidePortTable[i - ClassicControls].defaultValue;
    }
    model->connectControls(model->controls_);
    model->set(model->controls_);
    return model;
}

void RoomModel::connectControls(float* values) {
    const std::size_t count = network_ == Network::Wide ? ModelledControls : ClassicControls;
    for (std::size_t i = 0; i < count; ++i)
        plugin_->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), values + i);
}

RoomModel::~RoomModel() {
    if (network_ == Network::Wide) {
        WidePlugin::destroy(static_cast<WidePlugin*>(plugin_));
    } else {
        ReverbPlugin::destroy(plugin_);
    }
}

void RoomModel::set(const float controls[Controls]) {
    std::copy(controls, controls + Controls, controls_);
    // Activation applies every control, derives every coefficient and brings
    // the engine to rest; the first block of audio would then install the
    // layout at once, which applyLayout does here without the audio.
    plugin_->activate();
    plugin_->engine->applyLayout();
    if (network_ == Network::Wide) {
        // The shelves follow the lengths just installed, as in the first block.
        static_cast<WidePlugin*>(plugin_)->network.updateAbsorption(*plugin_->engine);
        readWide();
        renderEnvelope();
    } else {
        readClassic();
    }
}

void RoomModel::readWide() {
    readClassic();
    const wide::WideNetwork& n = static_cast<const WidePlugin*>(plugin_)->network;
    for (std::size_t j = 0; j < Lines; ++j) {
        lineProcessor_[j] |= Shelves;
        lsB0_[j] = n.lsB0[j];
        lsB1_[j] = n.lsB1[j];
        lsC_[j] = n.lsNegA1[j];
        hsB0_[j] = n.hsB0[j];
        hsB1_[j] = n.hsB1[j];
        hsC_[j] = n.hsNegA1[j];
    }
}

// The first part of the impulse response, twice from the same rest state
// (the vibratos start at the same phase each time): as the network is, and
// with every shelf's coefficients zero, which silences the absorbed loop
// taps, so that the tail leaves the output and the lines' feedback, and the
// early taps alone remain. The tail is the difference of the two.
void RoomModel::renderEnvelope() {
    const double fs = rateHz_;
    double span = predelayMs_;
    for (double d : diffuserMs_) span += d;
    const double shownMs = std::min(span + 2.0 * lineMs_.back() + 20.0, LongestEnvelopeMs);
    const auto binFrames = static_cast<std::size_t>(std::max(1.0, std::round(EnvelopeBinMs * 0.001 * fs)));
    // At most MaxEnvelopeFrames per pass: the whole span up to 192 kHz, less
    // of it at higher rates, so a refresh stays within about 10 ms.
    const std::size_t bins = std::min(static_cast<std::size_t>(std::ceil(shownMs / EnvelopeBinMs)),
                                      std::max<std::size_t>(MaxEnvelopeFrames / binFrames, 1));
    const std::size_t frames = bins * binFrames;

    float rendered[Controls];
    std::copy(controls_, controls_ + Controls, rendered);
    rendered[controlIndex("dry")] = -60.0f;  // off: the wet path alone
    rendered[controlIndex("wet")] = 0.0f;
    connectControls(rendered);

    std::vector<float> in[3], out[2];
    for (auto& b : in) b.assign(frames, 0.0f);
    for (auto& b : out) b.assign(frames, 0.0f);
    in[0][0] = in[1][0] = ImpulseLevel;
    for (std::uint32_t p = 0; p < 3; ++p) plugin_->connectPort(p, in[p].data());
    for (std::uint32_t p = 0; p < 2; ++p) plugin_->connectPort(3 + p, out[p].data());

    // Both outputs of each pass, left then right.
    std::vector<float> response[2];
    for (int pass = 0; pass < 2; ++pass) {
        plugin_->activate();
        plugin_->engine->applyLayout();
        wide::WideNetwork& n = static_cast<WidePlugin*>(plugin_)->network;
        n.updateAbsorption(*plugin_->engine);
        if (pass == 1) {
            for (float* c : {n.lsB0, n.lsB1, n.lsNegA1, n.hsB0, n.hsB1, n.hsNegA1}) std::fill(c, c + Lines, 0.0f);
        }
        plugin_->run(static_cast<std::uint32_t>(frames));
        response[pass].assign(out[0].begin(), out[0].end());
        response[pass].insert(response[pass].end(), out[1].begin(), out[1].end());
    }
    // Back to the settings as given, and no buffer of this call left behind.
    connectControls(controls_);
    for (std::uint32_t p = 0; p < 5; ++p) plugin_->connectPort(p, nullptr);

    std::vector<double> earlyBin(bins, 0.0), tailBin(bins, 0.0);
    double earlyTotal = 0.0, tailTotal = 0.0, loudest = 0.0;
    const double scale = 1.0 / (static_cast<double>(ImpulseLevel) * static_cast<double>(ImpulseLevel));
    for (std::size_t b = 0; b < bins; ++b) {
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = c * frames + b * binFrames; i < c * frames + (b + 1) * binFrames; ++i) {
                const double e = response[1][i], t = static_cast<double>(response[0][i]) - e;
                earlyBin[b] += e * e * scale;
                tailBin[b] += t * t * scale;
            }
        }
        earlyTotal += earlyBin[b];
        tailTotal += tailBin[b];
        loudest = std::max({loudest, earlyBin[b] + tailBin[b]});
    }
    auto db = [&](double energy) {
        return loudest > 0.0 && energy > 0.0 ? std::max(10.0 * std::log10(energy / loudest), EnvelopeFloorDb)
                                             : EnvelopeFloorDb;
    };
    earlyDb_.resize(bins);
    tailDb_.resize(bins);
    for (std::size_t b = 0; b < bins; ++b) {
        earlyDb_[b] = db(earlyBin[b]);
        tailDb_[b] = db(tailBin[b]);
    }
    // The tail goes on past the rendered span: its energy from there on is
    // that of its last 10 ms continued at the mid-band rate, a time constant
    // of T60 / ln(10^6).
    const std::size_t last = std::min<std::size_t>(bins, 10);
    double lastEnergy = 0.0;
    for (std::size_t b = bins - last; b < bins; ++b) lastEnergy += tailBin[b];
    tailTotal += lastEnergy / static_cast<double>(last) * (decayAt(1000.0) * 1000.0 / LnMillion) / EnvelopeBinMs;
    earlyAgainstTailDb_ = earlyTotal > 0.0 && tailTotal > 0.0 ? 10.0 * std::log10(earlyTotal / tailTotal) : 0.0;
}

void RoomModel::readClassic() {
    ReverbEngine& e = *plugin_->engine;

    const double fs = e.sampleRate;
    decaySeconds_ = static_cast<double>(e.decayMs) * 0.001;
    predelayMs_ = static_cast<double>(e.predelaySamples) * 1000.0 / fs;
    for (std::size_t i = 0; i < Diffusers; ++i)
        diffuserMs_[i] = static_cast<double>(e.diffusers[i].delay) * 1000.0 / fs;
    std::sort(diffuserMs_.begin(), diffuserMs_.end());
    for (std::size_t j = 0; j < Lines; ++j) {
        lineSeconds_[j] = static_cast<double>(e.lineLength[j]) / fs;
        lineMs_[j] = lineSeconds_[j] * 1000.0;
        const double pass = static_cast<double>(e.gain[j]) / static_cast<double>(e.gainScale);
        passEnergy_[j] = pass * pass;
        linePassDb_[j] = 20.0 * std::log10(pass);
        lineProcessor_[j] = NoProcessor;
        pole_[j] = 0.0;
        inputGain_[j] = 1.0;
        const auto* processor = e.processors[j];
        if (const auto* lp = dynamic_cast<const ts::BlockLowpass<BlockSize>*>(processor)) {
            lineProcessor_[j] = Lowpass;
            pole_[j] = lp->pole;
        } else if (const auto* hp = dynamic_cast<const ts::BlockHighpass<BlockSize>*>(processor)) {
            lineProcessor_[j] = Highpass;
            pole_[j] = hp->pole;
            inputGain_[j] = hp->inputGain;
        } else if (dynamic_cast<const ts::BlockVibrato<BlockSize>*>(processor) != nullptr) {
            lineProcessor_[j] = Vibrato;
        }
    }
}

double RoomModel::lineMagnitude(std::size_t line, double hz) const {
    const unsigned kind = lineProcessor_[line];
    const std::complex<double> zInv = std::polar(1.0, -TwoPi * hz / rateHz_);
    if ((kind & Shelves) != 0) {
        return firstOrder(lsB0_[line], lsB1_[line], lsC_[line], zInv) *
               firstOrder(hsB0_[line], hsB1_[line], hsC_[line], zInv);
    }
    if (kind != Lowpass && kind != Highpass) return 1.0;
    const double a = pole_[line];
    const double den = std::abs(1.0 - a * zInv);
    if (kind == Lowpass) return (1.0 - a) / den;           // y = x + a (y1 - x)
    return inputGain_[line] * std::abs(1.0 - zInv) / den;  // y = g (x - x1) + a y1
}

double RoomModel::decayAt(double hz) const {
    double w[Lines];
    for (std::size_t j = 0; j < Lines; ++j) {
        const double h = lineMagnitude(j, hz);
        w[j] = passEnergy_[j] * h * h;
    }
    // F(lambda) = sum_j w_j exp(lambda tau_j) - 16 rises and is convex, so
    // Newton's method from the undamped rate (where F <= 0, every |H| <= 1)
    // steps past the root once and then closes in on it from above.
    double lambda = decaySeconds_ > 0.0 ? LnMillion / decaySeconds_ : 1.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        double f = -static_cast<double>(Lines);
        double slope = 0.0;
        for (std::size_t j = 0; j < Lines; ++j) {
            const double term = w[j] * std::exp(lambda * lineSeconds_[j]);
            f += term;
            slope += term * lineSeconds_[j];
        }
        if (!(slope > 0.0)) return 0.0;  // every line silent at hz
        const double next = lambda - f / slope;
        if (std::abs(next - lambda) <= 1e-12 * lambda) {
            lambda = next;
            break;
        }
        lambda = next;
    }
    return lambda > 0.0 ? LnMillion / lambda : 0.0;
}
