#include "ui/RoomModel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include "plugin/ParameterTable.h"
#include "plugin/ReverbPlugin.h"

namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double LnMillion = 13.815510557964274;  // ln(10^6): a 60 dB fall in energy

}  // namespace

RoomModel* RoomModel::create(double sampleRateHz) {
    auto* model = new (std::nothrow) RoomModel;
    if (model == nullptr) return nullptr;
    model->plugin_ = ReverbPlugin::create(sampleRateHz);
    if (model->plugin_ == nullptr) {
        delete model;
        return nullptr;
    }
    model->rateHz_ = model->plugin_->sampleRate;
    for (std::size_t i = 0; i < Controls; ++i) {
        model->controls_[i] = ParameterTable[i].defaultValue;
        model->plugin_->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &model->controls_[i]);
    }
    model->set(model->controls_);
    return model;
}

RoomModel::~RoomModel() { ReverbPlugin::destroy(plugin_); }

void RoomModel::set(const float controls[Controls]) {
    std::copy(controls, controls + Controls, controls_);
    // Activation applies every control, derives every coefficient and brings
    // the engine to rest; the first block of audio would then install the
    // layout at once, which applyLayout does here without the audio.
    plugin_->activate();
    ReverbEngine& e = *plugin_->engine;
    e.applyLayout();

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
    if (kind != Lowpass && kind != Highpass) return 1.0;
    const std::complex<double> zInv = std::polar(1.0, -TwoPi * hz / rateHz_);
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
