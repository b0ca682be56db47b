// GPMF telemetry on arbitrary bytes: as the samples of a camera file's telemetry track (the input
// split in up to four samples), as a raw sample, as camera metadata and as a compressed payload;
// then the import of that camera file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimo-gpmf/gpmf.hpp"
#include "camera_fixtures.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "fuzz_support.hpp"

namespace {

// Compressed payloads inflate up to about a thousand times their bytes: no more than that many
// doubles a byte may come out of the telemetry, however it is read.
constexpr std::size_t kDoublesPerByte = brimo_gpmf::compressed::kMaxRatio;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    namespace g = brimo_gpmf;
    // Raw KLV: devices, DISP payloads, camera description.
    std::size_t values = 0;
    std::vector<g::GpmfPayload> payloads;
    for (std::size_t at : g::klv::find_devc(bytes)) {
        auto item = g::klv::item_at(bytes, at);
        if (!item) continue;
        std::vector<g::TimedPayload> disp;
        g::collect_disp(*item, 0.0, 1.0, disp);
        // Kept compressed: no more than the input; one decoded when it is needed.
        std::size_t held = 0;
        for (const auto& d : disp) held += d.bytes.size();
        if (held > size) __builtin_trap();
        if (const std::string* p = g::payload_at_time(disp, 0.5))
            if (auto d = g::compressed::decompress(*p)) values += d->bytes.size() / 8;
        if (auto dev = g::klv::parse(*item)) payloads.push_back({std::move(*dev), 0.0, 1.0});
    }
    for (const auto& s : g::series::streams_to_series(payloads)) {
        if (s.values.size() != s.times.size() * s.elements) __builtin_trap();
        values += s.values.size() + s.times.size();
        (void)g::gps_fixes_from_stream(s);
    }
    (void)g::gopro::camera_info(bytes);
    if (auto d = g::compressed::decompress(bytes)) {
        if (d->bytes.size() != std::size_t{d->struct_size} * d->repeat) __builtin_trap();
        values += d->bytes.size() / 8;
    }
    fuzz::check_budget(values, size, kDoublesPerByte);

    // The same bytes as a camera file's telemetry, cut into four samples.
    camfx::TrackSamples track{camfx::TrackSpec{}, {}, 1001};
    const std::size_t quarter = size / 4 + 1;
    for (std::size_t at = 0; at < size; at += quarter) track.samples.emplace_back(bytes.substr(at, quarter));
    const std::string file = camfx::movie({track}, std::string(bytes.substr(0, 64)));
    const std::string path = fuzz::scratch_file("clip.mp4", file);
    if (auto tel = g::open(path)) {
        std::size_t decoded = 0, held = 0;
        for (const auto& s : tel->streams) decoded += s.values.size() + s.times.size();
        for (const auto& d : tel->disp) held += d.bytes.size();
        if (held > file.size()) __builtin_trap();
        fuzz::check_budget(decoded, file.size(), kDoublesPerByte);
    }
    auto imported = formats::gopro_vbo_import::import_gopro_telemetry(path);
    if (imported)
        fuzz::check_import(imported->recording, file.size(), 64);
    else if (imported.error().empty())
        __builtin_trap();
    return 0;
}
