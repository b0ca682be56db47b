#pragma once
// A large logger CSV written by the tests: `rows` rows stamped 10 ms apart from 2024-05-01
// 10:00:00.000 of `channels` channels, each value "v.vvvv" of 7 bytes, so the file holds about as
// many bytes as the table of doubles it gives. Value of channel c on row i:
// ((i * 37 + c * 11) % 100000) / 10000.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

inline double generated_value(std::size_t row, std::size_t channel) {
    return static_cast<double>((row * 37 + channel * 11) % 100000) / 10000.0;
}

// A row's time as the logger writes it, `ms` milliseconds after midnight on 1 May 2024.
inline std::string logger_time_text(std::size_t ms) {
    const std::size_t s = ms / 1000;
    return fmt::format("2024-05-{:02} {:02}:{:02}:{:02}.{:03}", 1 + s / 86400, s / 3600 % 24, s / 60 % 60,
                       s % 60, ms % 1000);
}

inline void write_generated_csv(const std::filesystem::path& path, std::size_t rows, std::size_t channels) {
    std::ofstream out(path, std::ios::binary);
    std::string text = "time";
    for (std::size_t c = 0; c < channels; ++c) text += fmt::format(",ch{:02}", c);
    text += '\n';
    for (std::size_t i = 0; i < rows; ++i) {
        text += logger_time_text(36'000'000 + i * 10);
        for (std::size_t c = 0; c < channels; ++c) text += fmt::format(",{:.4f}", generated_value(i, c));
        text += '\n';
        if (text.size() > (std::size_t{1} << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

}  // namespace test_support
