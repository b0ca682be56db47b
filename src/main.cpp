// velkor [file]: opens a recording.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "app/chargement.hpp"
#include "data.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: velkor FILE\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    ImportResult r = app::load_session_file(path);
    if (!r) {
        fmt::print(stderr, "Error: {}\n", r.error());
        return 1;
    }
    const Recording& rec = *r;
    const double duration = rec.time.empty() ? 0.0 : rec.time.back() - rec.time.front();
    const double rate = rec.channels.empty() ? 0.0 : data::channel_rate_hz(rec, rec.channels.front());
    fmt::print("{}: {} channels, {} samples, {:.1f} s at {:.0f} Hz. The viewer window comes next.\n", path,
               rec.channels.size(), rec.time.size(), duration, rate);
    return 0;
}
