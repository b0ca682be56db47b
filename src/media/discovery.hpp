#pragma once
// Finding the ffmpeg program once per process, the architectures of this program, of the machine
// and of that ffmpeg, and the count and memory of running processes of a program. Nothing here
// fails: a check that cannot be made gives "nothing found" or "unknown".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// What the search reads from the process, gathered so the search itself is a plain function.
struct FfmpegSearch {
    std::optional<std::string> trelvo_ffmpeg;  // TRELVO_FFMPEG
    std::optional<std::string> brimo_ffmpeg;   // BRIMO_FFMPEG
    std::optional<std::string> path;           // PATH
    std::optional<std::string> localappdata;   // LOCALAPPDATA
    std::optional<std::filesystem::path> program_dir;
    std::string arch = "x64";  // the program's own label, for the vendor folder
};
FfmpegSearch ffmpeg_search_inputs();

// The first existing regular file among: the two variables, the copies beside the program
// ("ffmpeg/ffmpeg", "ffmpeg/bin/ffmpeg", "ffmpeg"), the vendor copies in the program's folder and
// its three parents, the absolute PATH entries, then the package folders. Made absolute, so it
// is never looked up on PATH again.
std::optional<std::filesystem::path> find_ffmpeg(const FfmpegSearch& inputs);
std::optional<std::filesystem::path> find_ffmpeg();
// The search's result, computed on first use and kept for the life of the process.
const std::optional<std::filesystem::path>& ffmpeg_path();

// Depth-first search of a file named exactly `name`: a folder's files before its sub-folders,
// `depth` folder levels at most (0 finds nothing).
std::optional<std::filesystem::path> search_winget_packages(const std::filesystem::path& folder,
                                                            std::string_view name, unsigned depth);

// The machine field of a Windows executable's header, found in its first 1024 bytes.
std::optional<std::uint16_t> pe_machine(const std::filesystem::path& exe);
// The machine field of an ELF executable's header.
std::optional<std::uint16_t> elf_machine(const std::filesystem::path& exe);
// "x86", "x64", "ARM64", or "?" for any other machine.
std::string_view pe_machine_label(std::uint16_t machine);
std::string_view elf_machine_label(std::uint16_t machine);
// The label of an executable: from its ELF header, else its PE header; nothing when neither reads.
std::optional<std::string> executable_architecture(const std::filesystem::path& exe);

// This program's label ("x64" for an x86-64 build).
std::string_view program_architecture();
// The label of a kernel machine name ("x86_64" → "x64", "aarch64" → "ARM64", "i686" → "x86"),
// else the name upper-cased.
std::string machine_name_label(std::string_view uname_machine);
// The machine's architecture when the program runs as another one: both upper-cased (ASCII),
// nothing when the machine is unknown (empty) or the same.
std::optional<std::string> emulated_machine(std::string_view running_as, std::string_view machine);
// The machine's architecture when this program runs emulated, nothing when it runs natively.
std::optional<std::string> machine_architecture();
// The found ffmpeg's label when it differs from this program's.
std::optional<std::string> ffmpeg_foreign_architecture();

struct ArchitectureReport {
    std::optional<std::string> machine;
    std::optional<std::filesystem::path> ffmpeg_path;
    std::string app;
    std::optional<std::string> ffmpeg;
};
// Built afresh: the ffmpeg's header is read again at each call.
ArchitectureReport architecture_report();

// The characters "0" to "9" of a UTF-8 text, in order.
std::string digits_only(std::string_view text);

// One running process of /proc: its program name (the kernel's 15 bytes), its parent, resident
// memory and processor time (user + system, its threads', not its children's) so far.
struct ProcessFacts {
    int pid = 0;
    int parent = 0;
    std::string name;
    std::optional<double> memory_mib;
    std::optional<double> cpu_s;
};
// This program itself.
std::optional<ProcessFacts> own_process();
// This program's own children whose program name is `image` (as the kernel keeps it: 15 bytes at
// most); the same name run by anyone else is not counted.
std::vector<ProcessFacts> own_children(std::string_view image);
// User + system time in clock ticks from the text of /proc/<pid>/stat.
std::optional<std::uint64_t> stat_cpu_ticks(std::string_view stat);
// The parent's process id from the same text.
std::optional<int> stat_parent(std::string_view stat);

struct ProcessProbe {
    std::uint64_t count = 0;
    double memory_mib = 0.0;  // resident memory
};
// This program's children named `image` and their resident memory.
ProcessProbe children_probe(std::string_view image);
// This program alone.
ProcessProbe own_probe();

}  // namespace media
