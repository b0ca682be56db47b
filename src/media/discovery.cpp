/*
 * Locates the ffmpeg program, names processor architectures, and reads the memory and CPU use of
 * this process and its children from /proc. The search first gathers its inputs from the
 * environment, then tries the places in a fixed order; ffmpeg_path keeps the first result for the
 * life of the program. Architectures found in file headers, at build time or from the kernel are
 * reduced to the same short labels, which are compared as text, so their spelling must agree. The
 * process part parses the stat and status files, and a process that vanishes during the reading
 * gives no result instead of an error.
 */
#include "media/discovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"
#include "system/platform_threads.hpp"

namespace media {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Falls back to the path as given when the working folder cannot be determined.
fs::path made_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The first bytes of a file (at most `max`), nothing when it cannot be opened or read.
std::optional<std::string> head_bytes(const fs::path& p, std::size_t max) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string buf(max, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(max));
    // Reaching the end early sets the fail bit but not the bad bit, so a short file is still
    // accepted and cut to the bytes really read.
    if (in.bad()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
}

std::string ascii_upper(std::string_view t) {
    std::string u(t);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

}  // namespace

FfmpegSearch ffmpeg_search_inputs() {
    FfmpegSearch s;
    s.trelvo_ffmpeg = sys::platform::env("TRELVO_FFMPEG");
    s.brimo_ffmpeg = sys::platform::env("BRIMO_FFMPEG");
    s.path = sys::platform::env("PATH");
    s.localappdata = sys::platform::env("LOCALAPPDATA");
    if (fs::path d = sys::platform::program_folder(); !d.empty()) s.program_dir = d;
    s.arch = std::string(program_architecture());
    return s;
}

// The first regular file wins: the two variables, the program's folder, vendor folders above it,
// PATH, then the WinGet packages. A variable that names no regular file is passed over and the
// search goes on.
std::optional<fs::path> find_ffmpeg(const FfmpegSearch& in) {
    for (const auto& v : {in.trelvo_ffmpeg, in.brimo_ffmpeg})
        if (v && regular_file(*v)) return made_absolute(*v);
    if (in.program_dir) {
        const fs::path& d = *in.program_dir;
        // The bare name comes last and matches only a file; a folder called ffmpeg is covered by
        // the two entries before it.
        for (const char* rel : {"ffmpeg/ffmpeg", "ffmpeg/bin/ffmpeg", "ffmpeg"})
            if (regular_file(d / rel)) return made_absolute(d / rel);
        fs::path x = d;
        // Looks in the program's folder and up to three parents, the architecture's own build
        // before the common one. From /opt/app/build/bin the last folder tried is /opt.
        for (int level = 0; level < 4; ++level) {
            for (const fs::path& c :
                 {x / "vendor" / "ffmpeg" / in.arch / "ffmpeg", x / "vendor" / "ffmpeg" / "ffmpeg"})
                if (regular_file(c)) return made_absolute(c);
            if (!x.has_relative_path() || x.parent_path() == x) break;
            x = x.parent_path();
        }
    }
    if (in.path) {
        // A relative entry would make the working folder choose the program: skipped.
        std::string_view rest = *in.path;
        while (true) {
            // For "/usr/bin::bin:/opt/x" only /usr/bin and /opt/x are tried, since an empty entry
            // is not an absolute path either. Without a colon, substr takes the whole remainder
            // and the loop ends after it.
            const std::size_t colon = rest.find(':');
            const fs::path dir(std::string(rest.substr(0, colon)));
            if (dir.is_absolute() && regular_file(dir / "ffmpeg")) return dir / "ffmpeg";
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (in.localappdata && fs::path(*in.localappdata).is_absolute())
        return search_winget_packages(fs::path(*in.localappdata) / "Microsoft" / "WinGet" / "Packages",
                                      "ffmpeg", 4);
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() {
    return find_ffmpeg(ffmpeg_search_inputs());
}

// The search runs once, on the first call, and concurrent first callers wait for it. A later
// change of the environment or a new installation is not noticed until restart.
const std::optional<fs::path>& ffmpeg_path() {
    // Never destroyed: a worker still opening a video when the program ends reads it.
    static const auto* found = new std::optional<fs::path>(find_ffmpeg());
    return *found;
}

// Checks the files of a folder before going into its subfolders, one after the other. A depth of 4
// means the folder and three levels below it; the limit also ends loops made by symbolic links. An
// unreadable folder counts as holding nothing.
std::optional<fs::path> search_winget_packages(const fs::path& folder, std::string_view name,
                                               unsigned depth) {
    if (depth == 0) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        const fs::path& p = it->path();
        if (it->is_regular_file(e2) && p.filename().string() == name) return p;
        if (it->is_directory(e2)) folders.push_back(p);
    }
    for (const fs::path& sub : folders)
        if (auto found = search_winget_packages(sub, name, depth - 1)) return found;
    return std::nullopt;
}

// Reads the machine field of a Windows executable, whose PE header must start within the first
// 1024 bytes. The offset of that header is stored at byte 60, hence the minimum of 64 bytes.
std::optional<std::uint16_t> pe_machine(const fs::path& exe) {
    const auto b = head_bytes(exe, 1024);
    if (!b) return std::nullopt;
    const std::size_t n = b->size();
    if (n < 64 || (*b)[0] != 'M' || (*b)[1] != 'Z') return std::nullopt;
    const std::uint64_t e = sys::binio::le32(*b, 60);
    // The offset is held in 64 bits, so adding to a huge value from a damaged file cannot wrap
    // round. With an offset of 128 the signature fills bytes 128 to 131 and the machine bytes 132
    // and 133, so at least 134 bytes are needed.
    if (e + 4 > n || b->compare(static_cast<std::size_t>(e), 4, std::string_view("PE\0\0", 4)) != 0)
        return std::nullopt;
    if (e + 5 >= n) return std::nullopt;
    return sys::binio::le16(*b, static_cast<std::size_t>(e + 4));
}

std::optional<std::uint16_t> elf_machine(const fs::path& exe) {
    const auto b = head_bytes(exe, 20);
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape.
    if (!b || b->size() < 20 ||
        b->compare(0, 4,
                   "\x7f"
                   "ELF") != 0)
        return std::nullopt;
    const auto lo = static_cast<unsigned char>((*b)[18]), hi = static_cast<unsigned char>((*b)[19]);
    // Byte 5 gives the file's byte order, 1 for little endian and 2 for big. The bytes 3E 00 in a
    // little-endian file give 62, which is x64.
    switch ((*b)[5]) {
        case 1:
            return static_cast<std::uint16_t>(lo | hi << 8);
        case 2:
            return static_cast<std::uint16_t>(hi | lo << 8);
        default:
            return std::nullopt;
    }
}

std::string_view pe_machine_label(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "x86";
        case 0x8664:
            return "x64";
        case 0xAA64:
            return "ARM64";
        default:
            return "?";
    }
}

std::string_view elf_machine_label(std::uint16_t machine) {
    switch (machine) {
        case 3:
            return "x86";
        case 62:
            return "x64";
        case 183:
            return "ARM64";
        default:
            return "?";
    }
}

// No result means neither format was recognised; "?" means a valid header with a machine outside
// the tables.
std::optional<std::string> executable_architecture(const fs::path& exe) {
    if (auto m = elf_machine(exe)) return std::string(elf_machine_label(*m));
    if (auto m = pe_machine(exe)) return std::string(pe_machine_label(*m));
    return std::nullopt;
}

// Fixed when the program is built, so it names what the program was compiled for, even when it
// runs translated on another machine.
std::string_view program_architecture() {
#if defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "ARM64";
#elif defined(__i386__)
    return "x86";
#else
    return "?";
#endif
}

// Maps the kernel's spellings to the shared labels: i386 and i686 both become x86. Other names are
// kept in upper case, so riscv64 gives RISCV64.
std::string machine_name_label(std::string_view m) {
    const std::string lower = sys::binio::ascii_lower(m);
    if (lower == "x86_64" || lower == "amd64" || lower == "x64") return "x64";
    if (lower == "aarch64" || lower == "arm64") return "ARM64";
    if (lower.size() == 4 && lower[0] == 'i' && lower.substr(2) == "86") return "x86";
    return ascii_upper(m);
}

// Gives the machine's name in upper case when it differs from what the program was built for,
// ignoring case. An x64 program on an ARM64 machine gives ARM64; an unknown, empty machine gives
// nothing.
std::optional<std::string> emulated_machine(std::string_view running_as, std::string_view machine) {
    if (machine.empty()) return std::nullopt;
    std::string m = ascii_upper(machine);
    if (ascii_upper(running_as) == m) return std::nullopt;
    return m;
}

std::optional<std::string> machine_architecture() {
    // The kernel names its own machine; a program built for another one runs translated.
    return emulated_machine(program_architecture(),
                            machine_name_label(sys::platform::processor_architecture()));
}

// Gives a label only when ffmpeg was found, its format was recognised and it differs from this
// program's. An unlisted machine therefore shows up as "?".
std::optional<std::string> ffmpeg_foreign_architecture() {
    const auto& path = ffmpeg_path();
    if (!path) return std::nullopt;
    auto label = executable_architecture(*path);
    if (!label || *label == program_architecture()) return std::nullopt;
    return label;
}

ArchitectureReport architecture_report() {
    ArchitectureReport r;
    r.machine = machine_architecture();
    r.ffmpeg_path = ffmpeg_path();
    r.app = std::string(program_architecture());
    if (r.ffmpeg_path) r.ffmpeg = executable_architecture(*r.ffmpeg_path);
    return r;
}

// Joins all the digits, dropping whatever separates them: "1 234 kB" becomes "1234", and text
// without digits gives an empty string.
std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : sys::binio::utf8_lossy(text))
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

namespace {

// The fields of /proc/<pid>/stat from the third on: the name may hold spaces and parentheses, so
// they start after the last ')'.
std::optional<std::vector<std::string_view>> stat_fields(std::string_view stat, int last) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::vector<std::string_view> fields;
    // Field n ends up at index n - 3. For "42 (a b) S 1 7" and last = 4 the result is "S" and "1".
    // The fields are views into the caller's text, which must outlive them.
    for (int field = 3; field <= last && !rest.empty(); ++field) {
        rest = sys::base::trim(rest);
        const std::size_t sp = rest.find(' ');
        fields.push_back(rest.substr(0, sp));
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
    }
    if (static_cast<int>(fields.size()) < last - 2) return std::nullopt;
    return fields;
}

std::optional<std::uint64_t> stat_number(std::string_view value) {
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole text has to be one number: an empty field, a minus sign, trailing characters or an
    // overflow all give nothing.
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return v;
}

// The facts of the process behind `folder` (/proc/<pid> or /proc/self); none once it ended.
std::optional<ProcessFacts> process_at(const fs::path& folder) {
    const auto status = sys::platform::read_file(folder / "status", 1 << 16);
    if (!status) return std::nullopt;
    ProcessFacts p;
    std::optional<std::string_view> rss;
    std::string_view rest = *status;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (line.starts_with("Name:")) p.name = std::string(sys::base::trim(line.substr(5)));
        if (line.starts_with("Pid:")) p.pid = std::atoi(std::string(sys::base::trim(line.substr(4))).c_str());
        if (line.starts_with("PPid:"))
            p.parent = std::atoi(std::string(sys::base::trim(line.substr(5))).c_str());
        if (line.starts_with("VmRSS:")) rss = line.substr(6);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // A process without a VmRSS line, such as a kernel thread, keeps its memory unset instead of
    // zero. The value is in KiB, so 2048 becomes 2 MiB.
    if (rss)
        if (auto kib = sys::base::parse_f64(digits_only(*rss)); kib && !digits_only(*rss).empty())
            p.memory_mib = *kib / 1024.0;
    const double tick = static_cast<double>(sys::platform::clock_ticks_per_second());
    // CPU time is converted from ticks: 250 ticks at 100 per second are 2.5 s. If stat cannot be
    // read, the facts from status are still returned.
    if (const auto stat = sys::platform::read_file(folder / "stat", 1 << 16))
        if (const auto ticks = stat_cpu_ticks(*stat)) p.cpu_s = static_cast<double>(*ticks) / tick;
    return p;
}

}  // namespace

// Adds user and system time, fields 14 and 15. The time of finished children is kept in later
// fields and is not included.
std::optional<std::uint64_t> stat_cpu_ticks(std::string_view stat) {
    const auto f = stat_fields(stat, 15);
    if (!f) return std::nullopt;
    const auto utime = stat_number((*f)[14 - 3]), stime = stat_number((*f)[15 - 3]);
    if (!utime || !stime) return std::nullopt;
    return *utime + *stime;
}

std::optional<int> stat_parent(std::string_view stat) {
    const auto f = stat_fields(stat, 4);
    if (!f) return std::nullopt;
    const auto v = stat_number((*f)[4 - 3]);
    // The range is checked before narrowing, as a larger value would not fit an int.
    if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<ProcessFacts> own_process() {
    return process_at("/proc/self");
}

// Finds direct children only, not their own children. The scan stops at the first folder error and
// returns what it has so far.
std::vector<ProcessFacts> own_children(std::string_view image) {
    std::vector<ProcessFacts> found;
    const std::optional<ProcessFacts> self = own_process();
    if (!self || self->pid <= 0) return found;
    // Linux keeps at most 15 characters of a process name, so a longer image name would never
    // match uncut: "ffmpeg-transcoder" is looked for as "ffmpeg-transcod".
    const std::string wanted(image.substr(0, 15));
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Process folders in /proc have purely numeric names; the other entries are skipped.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Only the parent is read first: the whole status of every process would cost more.
        const auto stat = sys::platform::read_file(it->path() / "stat", 1 << 16);
        if (!stat || stat_parent(*stat) != self->pid) continue;
        // A process that ends meanwhile simply reads as nothing.
        std::optional<ProcessFacts> p = process_at(it->path());
        // The parent is compared again because the process may have ended, or been given another
        // parent, between the two reads.
        if (!p || p->name != wanted || p->parent != self->pid) continue;
        found.push_back(std::move(*p));
    }
    return found;
}

// A child whose memory is unknown still counts as a process but adds 0 MiB.
ProcessProbe children_probe(std::string_view image) {
    ProcessProbe probe;
    for (const ProcessFacts& p : own_children(image)) {
        ++probe.count;
        probe.memory_mib += p.memory_mib.value_or(0.0);
    }
    return probe;
}

ProcessProbe own_probe() {
    const std::optional<ProcessFacts> self = own_process();
    if (!self) return {};
    return {1, self->memory_mib.value_or(0.0)};
}

}  // namespace media
