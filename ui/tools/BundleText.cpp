// Build step: what the window shows of the bundle's own data, written as C++
// initialisers so that the window says what hosts show.
//
//   comments IN.ttl OUT.inc   {"symbol", "comment"} for every port of the port
//                             data (tessaron.ttl, both plug-ins'): a port's
//                             comment is the first rdfs:comment after its
//                             lv2:symbol, before the next symbol and in the
//                             same statement
//   presets IN.ttl OUT.inc    {wide, "label", "comment", count, {{"symbol",
//                             value}, ...}} for every preset of presets.ttl,
//                             in file order; wide when it applies to the Wide
//                             plug-in
//
// Usage: tessaron-bundle-text comments|presets IN.ttl OUT.inc
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The string literal starting at `at` (just after its opening quote).
std::string quoted(const std::string& text, std::size_t at, std::size_t& end) {
    std::string s;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            s += text[++i];
        } else if (text[i] == '"') {
            end = i + 1;
            return s;
        } else {
            s += text[i];
        }
    }
    end = text.size();
    return s;
}

// Appends s as a C string literal.
void literal(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

std::string comments(const std::string& text) {
    const std::string symbolKey = "lv2:symbol \"", commentKey = "rdfs:comment \"";
    std::string out;
    for (std::size_t at = text.find(symbolKey); at != std::string::npos;) {
        std::size_t end = 0;
        const std::string symbol = quoted(text, at + symbolKey.size(), end);
        const std::size_t next = text.find(symbolKey, end);
        const std::size_t comment = text.find(commentKey, end);
        // A statement's end between them: the symbol was a port group's.
        const std::size_t statementEnd = text.find(" .\n", end);
        if (comment != std::string::npos && comment < next && comment < statementEnd) {
            std::size_t stop = 0;
            out += '{';
            literal(out, symbol);
            out += ", ";
            literal(out, quoted(text, comment + commentKey.size(), stop));
            out += "},\n";
        }
        at = next;
    }
    return out;
}

std::string presets(const std::string& text) {
    std::string out;
    for (std::size_t at = text.find("a pset:Preset"); at != std::string::npos;
         at = text.find("a pset:Preset", at + 1)) {
        const std::size_t end = text.find(" .\n", at);
        const std::string statement = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::size_t stop = 0;
        const std::size_t label = statement.find("rdfs:label \"");
        const std::size_t comment = statement.find("rdfs:comment \"");
        if (label == std::string::npos) continue;
        const bool wide = statement.find("lv2:appliesTo <@TESSARON_WIDE_URI@>") != std::string::npos;
        std::string ports;
        int count = 0;
        for (std::size_t p = statement.find("lv2:symbol \""); p != std::string::npos;
             p = statement.find("lv2:symbol \"", p + 1)) {
            const std::string symbol = quoted(statement, p + 12, stop);
            const std::size_t v = statement.find("pset:value ", stop);
            if (v == std::string::npos) break;
            const std::size_t vEnd = statement.find_first_of(" ]", v + 11);
            ports += '{';
            literal(ports, symbol);
            ports += ", ";
            const std::string number = statement.substr(v + 11, vEnd - v - 11);
            ports += number;
            if (number.find_first_of(".eE") == std::string::npos) ports += ".0";  // "20" is no float literal with f
            ports += "f}, ";
            ++count;
        }
        out += wide ? "{true, " : "{false, ";
        literal(out, quoted(statement, label + 12, stop));
        out += ", ";
        literal(out, comment == std::string::npos ? "" : quoted(statement, comment + 14, stop));
        out += ", ";
        out += std::to_string(count);
        out += ", {";
        out += ports;
        out += "}},\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s comments|presets IN.ttl OUT.inc\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    std::ifstream in(argv[2]);
    if (!in || (mode != "comments" && mode != "presets")) {
        std::fprintf(stderr, "cannot read %s as %s\n", argv[2], argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::string out = "// Generated at build time by tessaron-bundle-text from the bundle's data.\n";
    out += mode == "comments" ? comments(text) : presets(text);
    std::FILE* f = std::fopen(argv[3], "w");
    if (f == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::fputs(out.c_str(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
