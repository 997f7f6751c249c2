// Build step: the port data's rdfs:comment of every port, read from the
// bundle's tessaron.ttl (both plug-ins' port data), written as initialisers
// {"symbol", "comment"} for the window's tooltips. A port's comment is the
// first rdfs:comment after its lv2:symbol, before the next symbol and in the
// same statement.
//
// Usage: tessaron-port-comments IN.ttl OUT.inc
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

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

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.ttl OUT.inc\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string symbolKey = "lv2:symbol \"", commentKey = "rdfs:comment \"";
    std::string out = "// Generated at build time by tessaron-port-comments from bundle/tessaron.ttl.\n";
    for (std::size_t at = text.find(symbolKey); at != std::string::npos;) {
        std::size_t end = 0;
        const std::string symbol = quoted(text, at + symbolKey.size(), end);
        const std::size_t next = text.find(symbolKey, end);
        const std::size_t comment = text.find(commentKey, end);
        // A statement's end between them: the symbol was a port group's.
        const std::size_t statementEnd = text.find(" .\n", end);
        if (comment != std::string::npos && comment < next && comment < statementEnd) {
            std::size_t stop = 0;
            out += "{\"" + escaped(symbol) + "\", \"" + escaped(quoted(text, comment + commentKey.size(), stop)) +
                   "\"},\n";
        }
        at = next;
    }
    std::FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fputs(out.c_str(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
