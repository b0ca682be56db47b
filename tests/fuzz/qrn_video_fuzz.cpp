// Finding the video of a save file in its folder. The input is the save's video link (JSON),
// then "@@ source" and the recording's source, then files of the folder ("@@ clip.mp4", …).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "recording/qrn_meta_json.hpp"
#include "recording/qrn_video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path folder = fuzz::fresh_folder("videos");
    recording::qrn::LoadedSave save;
    for (const auto& [name, body] : fuzz::split_files(bytes, "link")) {
        if (name == "link") {
            if (auto lien = json::from_json<recording::qrn::VideoLien>(body)) save.video = std::move(*lien);
        } else if (name == "source") {
            save.source = std::string(body);
        } else if (name == "epoch") {
            save.recording.epoch_utc = std::strtod(std::string(body).c_str(), nullptr);
        } else if (fuzz::safe_relative(name) && name.find('/') == std::string::npos) {
            fuzz::write_file(folder / name, body);
        }
    }
    const std::string save_path = (folder / "run.qrn").string();
    const recording::qrn::LinkedVideo linked = recording::qrn::find_linked_video(save, save_path);
    if (const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&linked)) {
        // Only a regular file of the save's folder is ever linked.
        const std::filesystem::path p(found->link.path);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(p, ec) || p.parent_path() != folder) __builtin_trap();
    } else if (const auto* missing = std::get_if<recording::qrn::LinkedVideoMissing>(&linked)) {
        if (missing->description.empty()) __builtin_trap();
    }
    return 0;
}
