// What the controls do to the room, worked out by the plug-in's own code.
//
// A model instance of the plug-in (no audio ever runs through it) is given the
// control values and activated, exactly as a host's activation would leave the
// real instance; the pictures then read its engine: line lengths from the
// delay layout, line gains from the decay law, filter coefficients from the
// damping and low-cut setters, predelay and diffuser delays as installed.
// Built and used on the UI thread only; nothing here touches the audio side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct ReverbPlugin;

class RoomModel {
public:
    static constexpr std::size_t Controls = 17;  // ports 5..21, in port order
    static constexpr std::size_t Lines = 16;
    static constexpr std::size_t Diffusers = 6;

    // Null when the model instance cannot be built (no memory, absurd rate).
    static RoomModel* create(double sampleRateHz);
    ~RoomModel();
    RoomModel(const RoomModel&) = delete;
    RoomModel& operator=(const RoomModel&) = delete;

    // Host values of the 17 controls; re-derives everything below.
    void set(const float controls[Controls]);

    double sampleRateHz() const { return rateHz_; }
    // What the engine holds after activation.
    double decaySeconds() const { return decaySeconds_; }  // the decay the line gains are cut for
    double predelayMs() const { return predelayMs_; }
    const std::array<double, Diffusers>& diffuserMs() const { return diffuserMs_; }  // ascending
    const std::array<double, Lines>& lineMs() const { return lineMs_; }              // loop lengths, ascending
    // Attenuation of one pass through line j in dB (the 1/4 normalisation of
    // the Hadamard mix taken out), before its processor.
    const std::array<double, Lines>& linePassDb() const { return linePassDb_; }
    // Which lines carry which processor (bit 0 low-pass, 1 high-pass, 2 vibrato).
    enum Processor : unsigned { NoProcessor = 0, Lowpass = 1, Highpass = 2, Vibrato = 4 };
    const std::array<unsigned, Lines>& lineProcessor() const { return lineProcessor_; }

    // |H| of line j's processor at hz: the one-pole recursions with the
    // coefficients the engine holds; 1 for the vibrato (an all-pass
    // interpolated delay) and for lines without a processor.
    double lineMagnitude(std::size_t line, double hz) const;

    // Decay time of the network at hz, seconds: the rate at which the energy
    // of the tail falls once it is spread over all lines. The Hadamard mix
    // sends 1/16 of every line's energy into each line, so the energy u(t)
    // entering the lines obeys u(t) = 1/16 sum_j w_j u(t - tau_j), with w_j
    // the energy gain of one pass through line j (line gain and processor)
    // and tau_j its loop time. Its decaying solution exp(-lambda t) has
    // 1/16 sum_j w_j exp(lambda tau_j) = 1, and T60 = ln(10^6) / lambda.
    double decayAt(double hz) const;

private:
    RoomModel() = default;
    ReverbPlugin* plugin_ = nullptr;
    float controls_[Controls] = {};
    double rateHz_ = 48000.0;
    double decaySeconds_ = 0.0;
    double predelayMs_ = 0.0;
    std::array<double, Diffusers> diffuserMs_{};
    std::array<double, Lines> lineMs_{};
    std::array<double, Lines> lineSeconds_{};
    std::array<double, Lines> linePassDb_{};
    std::array<double, Lines> passEnergy_{};  // (gain / gainScale)^2
    std::array<unsigned, Lines> lineProcessor_{};
    std::array<double, Lines> pole_{};       // one-pole a of the line's filter
    std::array<double, Lines> inputGain_{};  // high-pass g
};
