// Build-time generator: turns font files, licence texts and SVG icons into C++ constants.
// Usage: embed_assets <output.cpp> <list file>
// List lines: "bin <symbol> <path>" or "svg <icon name> <path> <keep|strip>".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

// White strokes, no class attribute, optionally without the leading licence comment.
std::string clean_svg(std::string svg, bool strip_comment) {
    if (strip_comment) {
        std::size_t start = svg.find("<!--");
        std::size_t end = svg.find("-->");
        std::size_t root = svg.find("<svg");
        if (start != std::string::npos && end != std::string::npos && start < root) {
            svg.erase(start, end + 3 - start);
            while (!svg.empty() && (svg[0] == '\n' || svg[0] == '\r' || svg[0] == ' ')) svg.erase(0, 1);
        }
    }
    replace_all(svg, "currentColor", "#FFFFFF");
    std::size_t cls = svg.find("class=\"");
    if (cls != std::string::npos) {
        std::size_t close = svg.find('"', cls + 7);
        std::size_t line_start = cls;
        while (line_start > 0 && svg[line_start - 1] == ' ') --line_start;
        if (line_start > 0 && svg[line_start - 1] == '\n') --line_start;
        if (close != std::string::npos) svg.erase(line_start, close + 1 - line_start);
    }
    return svg;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n\"\n\"";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <output.cpp> <list file>\n";
        return 2;
    }
    std::ifstream list(argv[2]);
    if (!list) {
        std::cerr << "embed_assets: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::ostringstream out;
    out << "// Generated at build time; do not edit.\n#include \"assets.hpp\"\n\nnamespace tarsk::assets {\n";
    std::vector<std::pair<std::string, std::string>> icons;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string kind, name, path, mode;
        fields >> kind >> name >> path >> mode;
        if (kind.empty()) continue;
        std::string data;
        if (!read_file(path, data)) {
            std::cerr << "embed_assets: cannot read " << path << "\n";
            return 1;
        }
        if (kind == "bin") {
            out << "static const unsigned char d_" << name << "[] = {";
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (i % 24 == 0) out << "\n";
                out << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ",";
            }
            out << "0};\nextern const Blob " << name << "{d_" << name << ", " << data.size() << "};\n";
        } else if (kind == "svg") {
            icons.emplace_back(name, clean_svg(data, mode == "strip"));
        } else {
            std::cerr << "embed_assets: unknown kind " << kind << "\n";
            return 1;
        }
    }
    if (!icons.empty()) {
        out << "extern const IconSource icon_table[] = {\n";
        for (auto& [name, svg] : icons) out << "{\"" << name << "\",\n" << c_string(svg) << "},\n";
        out << "};\nextern const std::size_t icon_table_size = " << icons.size() << ";\n";
    }
    out << "}  // namespace tarsk::assets\n";
    std::string text = out.str();
    std::string old;
    if (read_file(argv[1], old) && old == text) return 0;
    std::ofstream o(std::string(argv[1]) + ".tmp", std::ios::binary);
    o << text;
    o.close();
    if (!o || std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]) != 0) {
        std::cerr << "embed_assets: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
