// Audio sources through libsndfile (files), in memory and generated, and the
// tables of file and sample formats the options name.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render {

// Frames of interleaved float samples, nominal range -1..1.
class Source {
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    virtual int rateHz() const = 0;
    // Frames the source says it holds (a file: as its header gives them).
    virtual std::int64_t frames() const = 0;
    // Reads up to `count` frames into `interleaved`; returns how many were
    // read, 0 at the end.
    virtual std::int64_t read(float* interleaved, std::int64_t count) = 0;
};

class FileSource final : public Source {
public:
    // Opens `path`, "-" for standard input (a pipe is read to its end
    // first, into an unnamed temporary file, so every format libsndfile
    // reads works there); on failure returns false with a one-line reason
    // that tells a missing file, an unreadable one and an unknown format
    // apart.
    bool open(const std::string& path, std::string& error);
    ~FileSource() override;
    int channels() const override { return info_.channels; }
    int rateHz() const override { return info_.samplerate; }
    std::int64_t frames() const override { return info_.frames; }
    int format() const { return info_.format; }
    std::int64_t read(float* interleaved, std::int64_t count) override;
    // Frames handed out by read() so far.
    std::int64_t delivered() const { return delivered_; }
    // The frame count the header promises. More than frames() when the file
    // was cut short: libsndfile then counts only the frames that are there.
    std::int64_t promisedFrames() const { return promised_; }

private:
    // Takes `fd` (closed with the source); `what` names it in messages.
    bool openDescriptor(int fd, const std::string& what, std::string& error);

    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    SF_INFO info_{};
    std::int64_t delivered_ = 0;
    std::int64_t promised_ = 0;
};

// One mono frame of `gain`, then `frames` - 1 zeros; nothing is held in
// memory, so an hour at 768 kHz costs no more than a second.
class ImpulseSource final : public Source {
public:
    ImpulseSource(std::int64_t frameCount, float gain, int rate) : frames_(frameCount), gain_(gain), rate_(rate) {}
    int channels() const override { return 1; }
    int rateHz() const override { return rate_; }
    std::int64_t frames() const override { return frames_; }
    std::int64_t read(float* interleaved, std::int64_t count) override;

private:
    std::int64_t frames_;
    float gain_;
    int rate_;
    std::int64_t position_ = 0;
};

class MemorySource final : public Source {
public:
    MemorySource(std::vector<float> interleaved, int channelCount, int rate)
        : data_(std::move(interleaved)), channels_(channelCount), rate_(rate) {}
    int channels() const override { return channels_; }
    int rateHz() const override { return rate_; }
    std::int64_t frames() const override { return static_cast<std::int64_t>(data_.size()) / channels_; }
    std::int64_t read(float* interleaved, std::int64_t count) override;

private:
    std::vector<float> data_;
    int channels_;
    int rate_;
    std::int64_t position_ = 0;  // frames handed out so far
};

// Major formats by the names --format accepts and the extensions that
// imply them. `subtype` is 0 where the input's sample format is kept.
struct ContainerFormat {
    const char* name;
    const char* extension;
    int major;
    int subtype;
};
const std::vector<ContainerFormat>& containerFormats();
const ContainerFormat* containerByName(const std::string& name);
const ContainerFormat* containerByExtension(const std::string& path);

// Sample formats by the names --sample-format accepts.
struct SampleFormat {
    const char* name;
    int subtype;
};
const std::vector<SampleFormat>& sampleFormats();
const SampleFormat* sampleFormatByName(const std::string& name);

// Picks a subtype the container can hold: `preferred` when it can, else the
// first of 24-bit, 16-bit, float, Vorbis, Opus, MP3. Returns 0 when none
// fits (then the format cannot be written at this rate and channel count).
int chooseSubtype(int major, int preferred, int channels, int rate);
std::string subtypeName(int subtype);

}  // namespace render
