// Where the output goes and how it is written: a regular file is written to
// a temporary file beside it and renamed into place when complete; a FIFO, a
// character device or standard output is streamed.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace render {

struct OutputTarget {
    enum class Kind {
        NewFile,      // nothing there yet: created
        ReplaceFile,  // a regular file: replaced, keeping its mode (and owner, as root)
        Stream,       // standard output, a FIFO or a character device: written in order
    };
    Kind kind = Kind::NewFile;
    std::string name;  // as the user gave it, for messages
    // NewFile, ReplaceFile: the file itself, symbolic links followed, so the
    // rename happens in the target's folder. Stream: the path to open, empty
    // for standard output.
    std::string path;
    struct stat existing {};  // ReplaceFile: the file as it is now
    // Stream: standard output redirected to a regular file (not appending,
    // at its start), which takes a header written at the end like a file.
    bool seekable = false;
};

// Decides how `name` is written. "-" is standard output. A symbolic link is
// followed to its target (also a dangling one: the target is created). A
// FIFO or character device is streamed. Throws Failure for a folder, a
// socket, a block device, a read-only file, a link loop, and for standard
// output on a terminal.
OutputTarget resolveOutput(const std::string& name);

// True when input `in` and output `out` are the same regular file (device and
// inode, links followed): a hard link or a symbolic link to a file counts as
// that file, and "-" is the file the shell opened as standard input (for
// `in`) or standard output (for `out`), so `IN - 1<>IN` is caught too.
bool sameFile(const std::string& in, const std::string& out);

// Formats that can be written in one pass, with no seek back to the header:
// WAV (with "length unknown" in its size fields), AU, FLAC, Ogg, MP3. A
// seekable stream takes any format.
bool streamable(int format);

class OutputWriter {
public:
    // `limitBytes` > 0: a write that would take the audio data past it fails
    // (the container's 32-bit sizes would wrap). `rf64Downgrade`: an RF64
    // file that ends under 4 GiB is rewritten as a plain WAV file.
    bool open(const OutputTarget& target, int format, int channels, int rate, std::string& error,
              std::uint64_t limitBytes = 0, bool rf64Downgrade = false);
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Completes the file: renames it into place, or flushes the stream.
    bool commit(std::string& error);
    // Drops an uncommitted file (nothing of it remains); a stream just stops.
    void abandon();
    ~OutputWriter() { abandon(); }
    OutputWriter() = default;
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    const std::string& tempPath() const { return temp_; }

    // Byte sink behind libsndfile's virtual I/O for a stream that cannot seek.
    // A rewrite of bytes already sent (a header updated at close) is dropped.
    struct StreamSink {
        int fd = -1;
        bool patchWavSizes = false;  // write 0xFFFFFFFF ("unknown") into RIFF and data sizes
        std::int64_t position = 0;   // where libsndfile believes it writes
        std::int64_t sent = 0;       // bytes written to fd
        int error = 0;               // errno of the first failed write
    };

private:
    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    bool ownsFd_ = false;
    std::string name_;
    std::string target_;  // file kinds: the final path
    std::string temp_;    // file kinds: the temporary file, until committed
    StreamSink sink_;
    int format_ = 0;
    int channels_ = 0;
    std::uint64_t limitBytes_ = 0;
    std::uint64_t dataBytesWritten_ = 0;
};

// Writes a whole in-memory signal to a new or replaced regular file.
bool writeWhole(const std::string& path, int format, const float* interleaved, std::int64_t frames, int channels,
                int rate, std::string& error);

}  // namespace render
