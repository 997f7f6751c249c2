// What the controls do to the room, worked out by the plug-in's own code.
//
// A model instance of the plug-in (no audio ever runs through it) is given the
// control values and activated, exactly as a host's activation would leave the
// real instance; the pictures then read its engine: line lengths from the
// delay layout, line gains from the decay law, filter coefficients from the
// damping and low-cut setters, predelay and diffuser delays as installed.
// Built and used on the UI thread only; nothing here touches the audio side.
//
// Each voicing has its own model instance: the classic network (one-pole
// filters on four lines) or the Wide network (absorption shelves on every
// line, early taps beside the tail). The Wide model also renders the first
// part of the impulse response through its instance, once with the network
// as it is and once with the tail cut off, which gives the early echoes and
// the tail apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct ReverbPlugin;

class RoomModel {
public:
    // Host values of ports 5..33 in port order: the 17 shared controls, then
    // Tessaron Wide's own. The Wide model takes its decay-per-band, level,
    // modulation-rate and wet-filter ports (22..28) through the plug-in's
    // own setters; the live ones (freeze, bypass, ducking, tempo predelay)
    // change no picture and stay at their defaults. The classic model reads
    // the first 17 only.
    static constexpr std::size_t Controls = 29;
    static constexpr std::size_t ClassicControls = 17;
    static constexpr std::size_t ModelledControls = 24;  // Wide: ports 5..28
    static constexpr std::size_t Lines = 16;
    static constexpr std::size_t Diffusers = 6;

    enum class Network { Classic, Wide };

    // Null when the model instance cannot be built (no memory, absurd rate).
    static RoomModel* create(double sampleRateHz, Network network = Network::Classic);
    Network network() const { return network_; }
    ~RoomModel();
    RoomModel(const RoomModel&) = delete;
    RoomModel& operator=(const RoomModel&) = delete;

    // Host values of the controls (Controls of them, ports 5..33); re-derives everything below.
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
    // Which lines carry which processor (bit 0 low-pass, 1 high-pass, 2
    // vibrato, 3 the Wide network's two absorption shelves).
    enum Processor : unsigned { NoProcessor = 0, Lowpass = 1, Highpass = 2, Vibrato = 4, Shelves = 8 };
    const std::array<unsigned, Lines>& lineProcessor() const { return lineProcessor_; }

    // |H| of line j's processor at hz: the one-pole recursions (classic) or
    // the low and high shelves (Wide) with the coefficients the network
    // holds; 1 for the vibrato (an interpolated delay) and for lines without
    // a processor.
    double lineMagnitude(std::size_t line, double hz) const;

    // Decay time of the network at hz, seconds: the rate at which the energy
    // of the tail falls once it is spread over all lines. The Hadamard mix
    // sends 1/16 of every line's energy into each line, so the energy u(t)
    // entering the lines obeys u(t) = 1/16 sum_j w_j u(t - tau_j), with w_j
    // the energy gain of one pass through line j (line gain and processor)
    // and tau_j its loop time. Its decaying solution exp(-lambda t) has
    // 1/16 sum_j w_j exp(lambda tau_j) = 1, and T60 = ln(10^6) / lambda.
    double decayAt(double hz) const;

    // The start of the wet impulse response (Wide only; empty for the
    // classic network, whose output taps read the lines themselves): energy
    // of both outputs in bins of `envelopeBinMs`, from the dry sound on, in
    // dB against the loudest bin of the whole; the early echoes (the early
    // taps alone) and the tail (everything the lines' loop taps add). Levels
    // below EnvelopeFloorDb are EnvelopeFloorDb.
    static constexpr double EnvelopeFloorDb = -80.0;
    static constexpr double EnvelopeBinMs = 2.0;
    const std::vector<double>& earlyEnvelopeDb() const { return earlyDb_; }
    const std::vector<double>& tailEnvelopeDb() const { return tailDb_; }
    // Energy of the early echoes against that of the tail over the rendered
    // span, dB (> 0: the early echoes are the louder part).
    double earlyAgainstTailDb() const { return earlyAgainstTailDb_; }

private:
    RoomModel() = default;
    void readClassic();
    void readWide();
    void renderEnvelope();
    void connectControls(float* values);  // the ports the model reads, or null for none
    Network network_ = Network::Classic;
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
    // Wide shelves, y = b0 x + b1 x1 + c y1 (c the negated a1).
    std::array<double, Lines> lsB0_{}, lsB1_{}, lsC_{}, hsB0_{}, hsB1_{}, hsC_{};
    std::vector<double> earlyDb_, tailDb_;
    double earlyAgainstTailDb_ = 0.0;
};
