/*
 * Turns the argument vector into one checked Options value for runCommand, or prints help or
 * version text and returns nothing. CLI11 splits the words, while the number and time grammars,
 * the mode rules and the error wording are kept here. Control flows one way: options are
 * registered with validators and callbacks, the parse fills Options and a few local strings, the
 * mode is worked out from which options were given, options foreign to that mode are refused, and
 * the strings are converted last. The conversions rely on the validators having run, so they don't
 * check again. Errors leave through fail with ExitUsage.
 */
#include "CommandLine.h"

#include "AudioIo.h"
#include "Failure.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace render {

namespace {

// Longest tail, impulse response and render length the options accept.
constexpr double MaxSeconds = 3600.0;

// The default folder out/demo named here is also written in Options::demoDir and again after the
// parse; the three have to change together.
constexpr const char* Description =
    "Renders audio files through an LV2 plug-in (Tessaron unless --voicing wide or\n"
    "--plugin), loaded with lilv as a host loads it.\n"
    "\n"
    "  tessaron-render IN OUT [options]            render a file, the tail appended\n"
    "  tessaron-render --demo [OUTDIR] [options]   built-in demo of both voicings\n"
    "                                              (default out/demo; Wide in OUTDIR/wide)\n"
    "  tessaron-render --impulse-response OUT [options]\n"
    "  tessaron-render --list [--voicing wide]     ports, controls and presets\n"
    "\n"
    "IN may be '-' (standard input: a pipe is read to its end first).\n"
    "OUT may be '-' (standard output), a FIFO or a character device: the file is\n"
    "then streamed, with 'length unknown' in its header. A regular OUT is written\n"
    "beside itself and renamed into place when complete; OUT may not be IN or the\n"
    "--aux file, nor a read-only file.\n";

// The 60 s limit and the 1 s of silence are the values of MaxTailSeconds and
// OtherPluginSilenceSeconds in Commands.cpp, repeated by hand, so a change there needs one here.
constexpr const char* Footer =
    "--tail auto: with either voicing, until inputs and outputs have stayed at or below\n"
    "1e-4 (-80 dBFS) for the plug-in's own silence-gate time; with any other\n"
    "plug-in, until they have stayed there for 1 s. Both stop at 60 s.\n"
    "\n"
    "Exit status: 0 done; 1 a failure while working (a file missing or not audio,\n"
    "the plug-in missing, a write error); 2 a command-line error (unknown option,\n"
    "control, label or preset, an ambiguous label, a value out of range, an --at\n"
    "time past the end, IN == OUT); 128+N stopped by signal N (the partial output\n"
    "is removed).";

// Follows CLI11's validator convention: an empty string accepts the text, and anything else is the
// error to show. With whole set, "2.5" for a range of 1 to 65536 comes back as "give a whole
// number of frames from 1 to 65536".
std::string validDecimalRange(const std::string& text, double lo, double hi, bool whole, const char* what) {
    double v;
    if (!parseDecimal(text, v)) return "'" + text + "' is not a number (write it in decimal)";
    if (v < lo || v > hi || (whole && v != std::floor(v))) {
        // %g prints six significant digits, enough for the largest bound passed in, 768000; a
        // bound of a million would show as 1e+06.
        char range[160];
        std::snprintf(range, sizeof range, "give %s from %g to %g", what, lo, hi);
        return range;
    }
    return {};
}

// Validators carry no description, so the help shows only the type name.
CLI::Validator decimalIn(double lo, double hi, bool whole, const char* what) {
    // The lambda outlives this call, so it captures by value. For `what` that copies only the
    // pointer, which is why callers pass string literals.
    return CLI::Validator([=](std::string& text) { return validDecimalRange(text, lo, hi, whole, what); }, "");
}

// Accepts the exact lower-case word "auto" or 0 to MaxSeconds. The conversion at the end of
// parseCommandLine compares with the same spelling, so the two must stay alike.
CLI::Validator secondsOrAuto() {
    return CLI::Validator(
        [](std::string& text) {
            if (text == "auto") return std::string();
            return validDecimalRange(text, 0.0, MaxSeconds, false, "seconds");
        },
        "");
}

// Joins the names with single spaces, containers when the flag is true and sample formats when it
// is false. Help and error messages both build their lists from the tables here, so a new table
// entry appears in each of them.
std::string knownNames(bool containers) {
    std::string known;
    if (containers) {
        for (const ContainerFormat& f : containerFormats()) known += (known.empty() ? "" : " ") + std::string(f.name);
    } else {
        for (const SampleFormat& f : sampleFormats()) known += (known.empty() ? "" : " ") + std::string(f.name);
    }
    return known;
}

// -c and --at take two values; CLI11 would print "SYMBOL VALUE x 2".
class Formatter : public CLI::Formatter {
public:
    // The names compared are the ones given at registration; renaming an option there without
    // changing it here brings back CLI11's default text.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_name() == "-c") return " SYMBOL VALUE";
        if (opt->get_name() == "--at") return " TIME SYMBOL=VALUE";
        return CLI::Formatter::make_option_opts(opt);
    }
};

}  // namespace

// Works in two passes: the scan settles whether the spelling is allowed, then strtod computes the
// value. strtod alone would accept "0x10", "inf", leading spaces and a number followed by other
// text. `value` is left untouched when the scan fails but is written before the overflow test, so
// it is meaningful only after a true result.
bool parseDecimal(const std::string& text, double& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // The count covers both sides of the point, so "5." and ".5" pass while ".", "-" and an empty
    // string stop here.
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
        // An exponent mark needs digits after it: strtod would read "1e" as 1 and leave the "e"
        // behind.
        if (expDigits == 0) return false;
    }
    // Anything left over, such as the "s" of "3s", refuses the whole text.
    if (i != n) return false;
    // strtod sets errno on a range error but does not clear it on success, so a stale error from
    // an earlier call would otherwise refuse a good number.
    errno = 0;
    value = std::strtod(text.c_str(), nullptr);
    return errno == 0 && std::isfinite(value);
}

// Text without a colon goes through parseDecimal, so "1e3" is a valid time there. In that branch
// `seconds` may be written even when the result is false; in the colon branch it is set only once
// every part has passed.
bool parseTime(const std::string& text, double& seconds) {
    if (text.find(':') == std::string::npos) return parseDecimal(text, seconds) && seconds >= 0.0;
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    // The text after the last colon is always added, even when empty, so "1:" yields an empty
    // second part that the digit test refuses.
    parts.push_back(text.substr(from));
    if (parts.size() > 3) return false;
    double total = 0.0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        // Digits, and a fraction in the last part only: no sign, no exponent.
        const std::size_t whole = part.find_first_not_of("0123456789");
        // `whole` is the index of the first character that isn't a digit, so it doubles as the
        // count of leading digits: 2 for "30.250". When there is no such character the entire part
        // is digits.
        const std::size_t wholeDigits = whole == std::string::npos ? part.size() : whole;
        // The first part may have any number of digits but at least one; later parts need exactly
        // two, so "1:05" passes and "1:5" does not.
        if (wholeDigits == 0 || (i > 0 && wholeDigits != 2)) return false;
        if (whole != std::string::npos &&
            (!last || part[whole] != '.' || part.find_first_not_of("0123456789", whole + 1) != std::string::npos))
            return false;
        const double v = std::strtod(part.c_str(), nullptr);
        // Only parts after the first are held below 60, so "90:00" is accepted as 5400 s.
        if (i > 0 && v >= 60.0) return false;
        // Each step moves the sum up one unit before adding the next part: "1:02:03.5" goes 1,
        // then 62, then 3723.5 s.
        total = total * 60.0 + v;
    }
    seconds = total;
    // The first part has no length limit, so enough digits can still overflow to infinity.
    return std::isfinite(seconds);
}

// CLI11 holds references to `o` and to the local strings, and the callbacks write into them during
// app.parse, so all of them must stay alive and in place until it returns. After that the order
// matters: the mode is settled first, then missing or foreign arguments are refused, and text
// becomes numbers last.
std::optional<Options> parseCommandLine(int argc, char** argv, const std::string& defaultUri) {
    Options o;
    // Set before the parse, so the default stays unless --plugin or --voicing replaces it.
    o.pluginUri = defaultUri;
    CLI::App app(Description, "tessaron-render");
    app.footer(Footer);
    app.set_version_flag("--version", std::string("tessaron-render ") + TESSARON_VERSION);

    app.formatter(std::make_shared<Formatter>());
    app.get_formatter()->column_width(26);
    app.add_option("IN", o.inPath, "input file (render mode)")->type_name("");
    app.add_option("OUT", o.outPath, "output file, or - for standard output")->type_name("");

    // The value is optional: --demo alone still counts as given and selects the mode, and the
    // empty folder name is filled in after the parse.
    CLI::Option* demo = app.add_option("--demo", o.demoDir,
                                       "render the built-in demo into OUTDIR (default out/demo): both voicings, "
                                       "Tessaron Wide in OUTDIR/wide, unless --voicing or --plugin")
                            ->expected(0, 1)
                            ->type_name("[OUTDIR]");
    CLI::Option* ir = app.add_option("--impulse-response", o.irPath,
                                     "write the impulse response (wet only) to OUT; the format follows OUT's "
                                     "extension or --format")
                          ->type_name("OUT");
    // CLI11 needs somewhere to store the flag, but the mode is decided from list->count().
    bool listFlag = false;
    CLI::Option* list = app.add_flag("--list", listFlag, "print the plug-in's ports, controls and presets");

    // trigger_on_parse runs the callback at each occurrence, as the parse reaches it. --set and -c
    // both append to o.sets, so their mixed order on the command line is kept, which the rule that
    // a later one wins depends on.
    CLI::Option* set = app.add_option_function<std::string>(
                              "--set",
                              [&o](const std::string& kv) {
                                  // The check below runs before this callback, so an '=' exists
                                  // with text on both sides. The split is at the first one:
                                  // "decay=2.5" becomes "decay" and "2.5", and a value may itself
                                  // contain '='.
                                  const std::size_t eq = kv.find('=');
                                  o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
                              },
                              "set a control by symbol (repeatable); VALUE is a number or, for a control "
                              "with named values, a label or the start of one, case ignored (--set input=mono)")
                           ->type_name("SYMBOL=VALUE")
                           ->trigger_on_parse()
                           ->check(CLI::Validator(
                               [](std::string& kv) {
                                   const std::size_t eq = kv.find('=');
                                   return eq == std::string::npos || eq == 0 || eq + 1 == kv.size()
                                              ? "write SYMBOL=VALUE, e.g. --set decay=2.5"
                                              : "";
                               },
                               ""));
    // expected(2) makes CLI11 gather both words before the callback runs, which is what makes v[0]
    // and v[1] valid.
    CLI::Option* setPair = app.add_option_function<std::vector<std::string>>(
                                  "-c", [&o](const std::vector<std::string>& v) { o.sets.emplace_back(v[0], v[1]); },
                                  "the same as --set SYMBOL=VALUE (lv2apply's spelling)")
                               ->expected(2)
                               ->type_name("SYMBOL VALUE")
                               ->trigger_on_parse();
    CLI::Option* at =
        app.add_option_function<std::vector<std::string>>(
               "--at",
               [&o](const std::vector<std::string>& v) {
                   double seconds = 0.0;
                   const std::size_t eq = v[1].find('=');
                   // Times stop at 86400 s, one day. "--at 1:30 wet=-10" is stored as 90.0, "wet"
                   // and "-10". The ValidationError thrown otherwise is a CLI::ParseError, so the
                   // handler around app.parse reports it like any other usage error.
                   if (!parseTime(v[0], seconds) || seconds > 86400.0 || eq == std::string::npos || eq == 0 ||
                       eq + 1 == v[1].size())
                       throw CLI::ValidationError("--at",
                                                  "write --at TIME SYMBOL=VALUE, TIME in seconds or m:ss, "
                                                  "e.g. --at 1.5 size=20 or --at 1:30 wet=-10");
                   o.changes.push_back({seconds, v[1].substr(0, eq), v[1].substr(eq + 1)});
               },
               "change a control at that time of the render (seconds, or m:ss(.fff)), on its exact frame "
               "(repeatable); a time past the end of the input (and a fixed --tail) is refused")
            ->expected(2)
            ->type_name("TIME SYMBOL=VALUE")
            ->trigger_on_parse();
    CLI::Option* preset = app.add_option("--preset", o.preset, "start from a preset (label or URI); --set overrides it")
                              ->type_name("NAME");
    CLI::Option* aux = app.add_option("--aux", o.aux,
                                      "feed FILE to the plug-in's side-chain input(s); they are "
                                      "silent without it")
                           ->type_name("FILE");
    // Kept as text so that parseDecimal's rules apply and "auto" has a place. An empty string
    // after the parse means the option was not given, and the default in Options stands.
    std::string blockText, tailText, lengthText, rateText;
    app.add_option("--block", blockText, "host buffer size in frames, 1..65536 (default 512)")
        ->type_name("N")
        ->check(decimalIn(1.0, 65536.0, true, "a whole number of frames"));
    CLI::Option* tail =
        app.add_option("--tail", tailText, "tail appended after the input, at most 3600 s (default auto, see below)")
            ->type_name("SECONDS|auto")
            ->check(secondsOrAuto());
    CLI::Option* length = app.add_option("--length", lengthText,
                                         "length of --impulse-response (default auto: predelay + 1.5 x decay + "
                                         "0.5 s with either voicing, as --tail auto with another plug-in)")
                              ->type_name("SECONDS|auto")
                              ->check(secondsOrAuto());
    // Only the name is checked here. Whether the container can hold the channels, rate and sample
    // format is settled by outputFormat in Commands.cpp, once those are known.
    CLI::Option* format =
        app.add_option("--format", o.format,
                       "output file format: " + knownNames(true) + " (default: OUT's extension, else the input's)")
            ->type_name("NAME")
            ->check(CLI::Validator(
                [](std::string& name) {
                    return containerByName(name)
                               ? std::string()
                               : "unsupported format '" + name + "' (formats: " + knownNames(true) + ")";
                },
                ""));
    CLI::Option* sampleFormat =
        app.add_option("--sample-format", o.sampleFormat,
                       "sample format: " + knownNames(false) + " (default: the input's)")
            ->type_name("NAME")
            ->check(CLI::Validator(
                [](std::string& name) {
                    return sampleFormatByName(name)
                               ? std::string()
                               : "unsupported sample format '" + name + "' (sample formats: " + knownNames(false) + ")";
                },
                ""));
    // File renders refuse this option further down, because they take the rate from the input
    // file.
    CLI::Option* rate = app.add_option("--rate", rateText,
                                       "sample rate of --demo and --impulse-response (default 48000); a file "
                                       "renders at its own rate")
                            ->type_name("HZ")
                            ->check(decimalIn(8000.0, 768000.0, true, "a whole number of hertz"));
    app.add_option("--bundle", o.bundle, "load the plug-in from this bundle folder only")->type_name("DIR");
    CLI::Option* plugin = app.add_option("--plugin", o.pluginUri,
                                         "render through the LV2 plug-in with this URI instead of Tessaron; a mono "
                                         "file feeds every main input, a stereo one left and right")
                              ->type_name("URI");
    std::string voicing;
    CLI::Option* voicingOption =
        app.add_option("--voicing", voicing,
                       "classic (Tessaron, the default) or wide (Tessaron Wide): the short form of --plugin "
                       "for the two plug-ins of this bundle")
            ->type_name("classic|wide")
            ->check(CLI::Validator(
                [](std::string& name) {
                    // Lower-cases a copy, so `voicing` keeps the spelling that was typed and is
                    // lower-cased again after the parse.
                    std::string lower = name;
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    return lower == "classic" || lower == "wide" ? std::string()
                                                                 : "'" + name + "' is no voicing: give classic or wide";
                },
                ""));

    try {
        // Help and version requests arrive as exceptions that derive from ParseError, so their
        // handlers must come before the general one; behind it, --help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        fail(std::string(e.what()) + " (see --help)", ExitUsage);
    }

    if (voicingOption->count() && plugin->count())
        fail("--voicing and --plugin exclude each other: --voicing names one of this bundle's plug-ins", ExitUsage);
    for (char& c : voicing) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (voicingOption->count()) o.pluginUri = voicing == "wide" ? TESSARON_WIDE_URI : TESSARON_URI;
    // True even when the choice equals the default URI: --demo --voicing classic renders one
    // plug-in, while plain --demo adds the wide one.
    o.pluginChosen = plugin->count() > 0 || voicingOption->count() > 0;
    // Each mode option adds at most 1 however often it is given. Once the sum is known to be 0 or
    // 1, the order of the three assignments below has no effect, and with 0 the mode stays Render.
    const int modes = (demo->count() ? 1 : 0) + (ir->count() ? 1 : 0) + (list->count() ? 1 : 0);
    if (modes > 1) fail("--demo, --impulse-response and --list exclude each other", ExitUsage);
    if (demo->count()) o.mode = Mode::Demo;
    if (ir->count()) o.mode = Mode::ImpulseResponse;
    if (list->count()) o.mode = Mode::List;
    if (o.demoDir.empty()) o.demoDir = "out/demo";  // --demo given without a folder
    // Outside render mode no positional word is expected. CLI11 fills IN before OUT, so testing
    // inPath alone catches any stray word: in "--demo a b", a is the folder and b lands in IN.
    if (o.mode == Mode::Render) {
        if (o.inPath.empty()) fail("no input file given (see --help)", ExitUsage);
        if (o.outPath.empty()) fail("no output file given (tessaron-render IN OUT)", ExitUsage);
    } else if (!o.inPath.empty()) {
        fail("unexpected argument '" + o.inPath + "'", ExitUsage);
    }
    // An option can be given with an empty value, as in --plugin "", so presence alone does not
    // prove there is a URI; the same holds for the output name tested next.
    if (o.pluginUri.empty()) fail("--plugin: give the plug-in's URI", ExitUsage);
    if (o.mode == Mode::ImpulseResponse && o.irPath.empty())
        fail("--impulse-response: give the output file", ExitUsage);

    // An option that the chosen mode would ignore is a mistake worth naming.
    auto refuse = [&](CLI::Option* opt, const char* why) {
        // Tests whether the option was typed, not its value: o.rate holds 48000 either way, so the
        // value cannot tell.
        if (opt->count()) fail(opt->get_name() + " " + why, ExitUsage);
    };
    if (o.mode == Mode::Render) {
        refuse(rate, "has no effect on a file render: the output keeps the input's rate");
        refuse(length, "applies to --impulse-response (use --tail for a file render)");
    } else {
        refuse(aux, "applies to a file render (IN OUT) only");
    }
    if (o.mode == Mode::ImpulseResponse) refuse(tail, "has no effect here: use --length");
    // --set and --preset stay allowed, since they shape wet.wav. runDemo copies these Options for
    // every render and renderTo schedules o.changes each time, so refusing --at keeps that list
    // empty throughout.
    if (o.mode == Mode::Demo) {
        refuse(at, "has no effect on --demo");
        refuse(length, "applies to --impulse-response only");
        refuse(format, "has no effect on --demo: it writes 32-bit float WAV files");
        refuse(sampleFormat, "has no effect on --demo: it writes 32-bit float WAV files");
    }
    if (o.mode == Mode::List) {
        // --bundle, --plugin and --voicing are left out because they pick the plug-in that
        // listPlugin opens.
        for (CLI::Option* opt : {set, setPair, at, preset, tail, length, format, sampleFormat, rate})
            refuse(opt, "has no effect on --list");
    }

    // The validators already limited both texts to whole numbers in range, so the casts lose
    // nothing. Going through strtod keeps "1e3" at 1000, where an integer parser would stop after
    // the 1.
    if (!blockText.empty()) o.block = static_cast<std::uint32_t>(std::strtod(blockText.c_str(), nullptr));
    if (!rateText.empty()) o.rate = static_cast<int>(std::strtod(rateText.c_str(), nullptr));
    // "auto" leaves the optional unset, which tailRule takes as running until silence. "0" is
    // different: it stores 0.0, a fixed tail of no frames.
    if (!tailText.empty() && tailText != "auto") o.tailSeconds = std::strtod(tailText.c_str(), nullptr);
    if (!lengthText.empty() && lengthText != "auto") o.lengthSeconds = std::strtod(lengthText.c_str(), nullptr);
    return o;
}

}  // namespace render
