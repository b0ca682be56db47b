/*
 * Runs one background thread that probes the graphics adapters once, then samples processor load
 * every 5 s while a video window keeps its stamp fresh. The window calls `video_window_alive`,
 * which stamps the time and starts the thread on the first call; the thread writes its findings
 * into the `Shared` object under its mutex, and `snapshot` copies them out. `stop`, or the
 * destruction of that object, wakes the thread and joins it. The parsers and `cpu_load` work only
 * on their arguments, so they can be used without the thread. A few error texts for the video
 * window follow at the end.
 */
#include "video/monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "media/discovery.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_threads.hpp"

namespace video::monitor {

namespace {

constexpr std::uint64_t kIdleAfterMs = 20000;
// How often an idle monitor looks at the stamp again: measuring resumes at most about half a
// second after a window comes back.
constexpr auto kGateNap = std::chrono::milliseconds(500);
constexpr auto kCycle = std::chrono::seconds(5);
// Every child the monitor starts is killed after this.
constexpr auto kChildTimeout = std::chrono::milliseconds(5000);

Clock::time_point origin() {
    static const Clock::time_point t = Clock::now();
    return t;
}

// The findings and the thread that makes them. The thread is stopped and joined before the
// findings go, whether by `stop` or by the program's end destroying this object.
struct Shared {
    // Guards `state` and `stopping`. Children are run and processes listed without holding it, so
    // `snapshot` never waits for them.
    std::mutex m;
    MonitorSnapshot state;
    std::condition_variable wake;
    bool stopping = false;  // under `m`
    std::thread thread;
    ~Shared() { halt(); }
    // May be called twice: after the first join the thread is no longer joinable. The identity
    // test keeps the thread from joining itself.
    void halt() {
        {
            // Setting the flag under the mutex means a thread about to sleep in `nap` cannot miss
            // it. The lock is released before the join, because the thread needs the same mutex to
            // finish.
            std::lock_guard lock(m);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    // Waits `d` or until the stop; whether the thread is to go on.
    bool nap(Clock::duration d) {
        std::unique_lock lock(m);
        // The predicate is tested before sleeping and after each wake-up, so a stop already asked
        // returns at once and a spurious wake-up does not shorten the nap.
        return !wake.wait_for(lock, d, [this] { return stopping; });
    }
    bool stopped() {
        std::lock_guard lock(m);
        return stopping;
    }
};
Shared& shared() {
    static Shared s;
    return s;
}

std::atomic<bool> started{false};
std::mutex start_mutex;  // the thread handle is set under it, before `stop` can join it

// Gives one piece more than there are separators, so "a\n" split on "\n" gives "a" and an empty
// piece, and empty text gives one empty piece. The pieces are views into `text`, which must
// outlive them. `sep` must not be empty, or the loop would never advance.
std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(sep);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + sep.size());
    }
}

// Reads base 10 or 16, with one optional leading plus sign. Any other character, spaces included,
// makes the whole text invalid, so callers trim first.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Example: "10DE" in base 16 goes 1, 16, 269, 4318. Testing against `max` after each digit
        // keeps `v` small enough that the next multiplication cannot overflow for the 16-bit and
        // 32-bit limits used here.
        v = v * base + d;
        if (v > max) return std::nullopt;
    }
    return v;
}

}  // namespace

std::atomic<std::uint64_t> keepalive_ms{0};

std::uint64_t clock_ms() {
    const auto d = Clock::now() - origin();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

MonitorSnapshot snapshot() {
    std::lock_guard lock(shared().m);
    return shared().state;
}

bool window_in_use(std::uint64_t now_ms, std::uint64_t keepalive) {
    // A stamp ahead of `now_ms` is given age 0, since the unsigned subtraction would wrap to a
    // huge age. The limit is inclusive: at 25000 a stamp of 5000 is still in use, one of 4999 is
    // not.
    return (keepalive > now_ms ? 0 : now_ms - keepalive) <= kIdleAfterMs;
}

void video_window_alive() {
    // Stamped before the thread can start, so its first check already sees a window in use.
    // Relaxed order is enough because no other data is published through this value.
    keepalive_ms.store(clock_ms(), std::memory_order_relaxed);
    // The exchange lets exactly one caller go on to start the thread; later updates cost only the
    // stamp and this test.
    if (started.exchange(true)) return;
    Shared& s = shared();  // made before the thread, so destroyed after it is joined
    std::lock_guard lock(start_mutex);
    try {
        std::thread t = sys::platform::named_thread("video-monitor", monitor_thread);
        // Taken after `start_mutex`, the same order as in `stop`, so the two cannot deadlock.
        std::lock_guard state_lock(s.m);
        s.thread = std::move(t);
    } catch (...) {
        // Not retried: the flag stays set.
    }
}

void stop() {
    // Waits for a start in progress, so the handle is in place before `halt` looks at it.
    // `stopping` is never cleared: a thread started after this would not enter its measuring loop.
    std::lock_guard lock(start_mutex);
    shared().halt();
}

// The mode must match a display name exactly. NVDEC and Quick Sync look for their vendor's first
// adapter, the Direct3D modes take the first one probed, and any other mode, such as decoding on
// the processor, has none.
std::optional<ProbedAdapter> decoding_adapter(const std::vector<ProbedAdapter>& adapters,
                                              std::string_view mode) {
    auto first_of = [&](std::uint16_t vendor) -> std::optional<ProbedAdapter> {
        for (const ProbedAdapter& a : adapters)
            if (a.vendor == vendor) return a;
        return std::nullopt;
    };
    if (mode == "NVDEC") return first_of(0x10DE);
    if (mode == "Intel Quick Sync") return first_of(0x8086);
    if (mode == "Direct3D 11" || mode == "GStreamer \u00b7 Direct3D 11" ||
        mode == "GStreamer \u00b7 Direct3D 12") {
        if (adapters.empty()) return std::nullopt;
        return adapters.front();
    }
    return std::nullopt;
}

// The load is relative to one logical processor, so it may exceed 100: 250 with 16 processors
// reads "250 % d'un cœur sur 16 fils". A count of 0, as before the thread has stored it, leaves
// out the second part.
std::string load_text(std::optional<double> load, unsigned logical_processors) {
    if (!load) return "charge inconnue";
    const std::string text = sys::i18n::localize_number_text(sys::base::fixed(*load, 0));
    if (logical_processors == 0) return fmt::format("{} % d'un cœur", text);
    return fmt::format("{} % d'un cœur sur {} fils", text, logical_processors);
}

std::string ffmpeg_load_text(const MonitorSnapshot& s) {
    return load_text(s.ffmpeg_load, s.logical_processors);
}

std::vector<std::string> output_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    const std::string text = sys::binio::utf8_lossy(bytes);
    for (std::string_view line : split_on(text, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Copied into a string because the piece points into `text`, which ends with this
        // function.
        lines.emplace_back(line);
    }
    return lines;
}

// Only the device's initialisation matters: the source is synthetic and no frame is asked for. The
// verbose level is needed for ffmpeg to print the line that `parse_adapter_line` looks for.
std::vector<std::string> adapter_probe_args(const std::filesystem::path& ffmpeg, unsigned n) {
    return {ffmpeg.string(),
            "-nostdin",
            "-v",
            "verbose",
            "-init_hw_device",
            fmt::format("d3d11va=d:{}", n),
            "-f",
            "lavfi",
            "-i",
            "nullsrc",
            "-frames:v",
            "0",
            "-f",
            "null",
            "-"};
}

// Example: "Using device 10de:1234 (Card (R) X)." gives vendor 0x10DE and the description "Card
// (R) X". The number after the colon is not checked. A line that departs from this shape gives
// nothing.
std::optional<ProbedAdapter> parse_adapter_line(std::string_view line) {
    constexpr std::string_view marker = "Using device ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = line.substr(at + marker.size());
    const std::size_t sp = after.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    const std::string_view ids = after.substr(0, sp);
    const std::size_t colon = ids.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto vendor = parse_unsigned(sys::base::trim(ids.substr(0, colon)), 16, 0xFFFF);
    if (!vendor) return std::nullopt;
    const std::string_view rest = after.substr(sp + 1);
    // The first opening and the last closing parenthesis are used, so parentheses inside the name
    // are kept.
    const std::size_t open = rest.find('('), close = rest.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
        return std::nullopt;
    const std::string_view description = sys::base::trim(rest.substr(open + 1, close - open - 1));
    if (description.empty()) return std::nullopt;
    return ProbedAdapter{std::string(description), static_cast<std::uint16_t>(*vendor)};
}

std::optional<ProbedAdapter> adapter_from_probe_output(std::string_view stderr_text) {
    for (const std::string& line : output_lines(stderr_text))
        if (auto a = parse_adapter_line(line)) return a;
    return std::nullopt;
}

std::optional<std::uint32_t> tasklist_row_pid(std::string_view row) {
    // Splitting on the quote-comma-quote sequence keeps commas inside a field. The row
    // "ffmpeg.exe","1234","Console" gives 1234 as its second piece, already without quotes; the
    // outer quotes stay on the first and last pieces.
    const auto pieces = split_on(row, "\",\"");
    if (pieces.size() < 2) return std::nullopt;
    const auto pid =
        parse_unsigned(sys::base::trim(pieces[1]), 10, std::numeric_limits<std::uint32_t>::max());
    if (!pid) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

std::optional<double> typeperf_reading(std::string_view output) {
    for (const std::string& line : output_lines(output)) {
        if (line.empty() || line.front() != '"' || line.find("PDH-CSV") != std::string::npos) continue;
        const auto pieces = split_on(line, "\",\"");
        double sum = 0.0;
        // Starts at 1 to skip the time column. A row holding a time, "12.5" and "3.0" gives 15.5;
        // unreadable or non-finite values are left out, so a row without a usable number gives 0,
        // not an absent reading.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            std::string_view p = pieces[i];
            while (!p.empty() && (p.front() == '"' || p.front() == ' ')) p.remove_prefix(1);
            while (!p.empty() && (p.back() == '"' || p.back() == ' ')) p.remove_suffix(1);
            if (const auto v = sys::base::parse_f64(p); v && std::isfinite(*v)) sum += *v;
        }
        return sum;
    }
    return std::nullopt;
}

std::optional<double> cpu_load(CpuTable& table, const std::vector<std::pair<int, double>>& processes,
                               Clock::time_point now) {
    std::optional<double> load;
    if (table.at) {
        const double elapsed = std::chrono::duration<double>(now - *table.at).count();
        // Leaves the table as it was, so the next call measures from the older reading and not
        // from this too recent one.
        if (elapsed <= 0.05) return std::nullopt;
        double used = 0.0;
        for (const auto& [pid, cpu] : processes) {
            const auto seen = table.cpu_s.find(pid);
            // Example over 5 s: a process going from 4.0 to 6.5 s and a new one at 0.5 s used 3.0
            // s, a load of 60. The floor at 0 covers a process id reused by a process with less
            // time behind it.
            used += seen == table.cpu_s.end() ? cpu : std::max(cpu - seen->second, 0.0);
        }
        if (!processes.empty()) load = used * 100.0 / elapsed;
    }
    // Replaced even when no process runs: the reading's time then serves as the start for a child
    // that appears later.
    table.cpu_s.clear();
    for (const auto& [pid, cpu] : processes) table.cpu_s[pid] = cpu;
    table.at = now;
    return load;
}

void monitor_thread() {
    {
        // Asked before taking the lock, which then covers only the assignment.
        const unsigned n = sys::platform::logical_processors();
        std::lock_guard lock(shared().m);
        shared().state.logical_processors = n;
    }
    // An exception leaving the thread would end the program, so a failed probe just leaves the
    // adapter list empty. `stopping` is not read during the probe, so a stop asked meanwhile waits
    // for it to end.
    try {
        std::vector<ProbedAdapter> adapters;
        if (const auto& ffmpeg = media::ffmpeg_path())
            adapters = probe_adapters([&](unsigned n) -> std::optional<std::string> {
                auto r = sys::platform::run_program(adapter_probe_args(*ffmpeg, n),
                                                    {.timeout = kChildTimeout, .max_output = 1u << 20});
                if (!r) return std::nullopt;
                return std::move(r->err);
            });
        std::lock_guard lock(shared().m);
        shared().state.adapters = std::move(adapters);
    } catch (...) {
    }
    // One table for each set of processes, because `cpu_load` replaces the whole table on every
    // reading. They are kept through idle spells, so the first load after one is averaged over the
    // whole gap.
    CpuTable children, own;
    const auto times = [](const std::vector<media::ProcessFacts>& found) {
        std::vector<std::pair<int, double>> out;
        for (const auto& p : found)
            if (p.cpu_s) out.emplace_back(p.pid, *p.cpu_s);
        return out;
    };
    Shared& s = shared();
    while (!s.stopped()) {
        if (!window_in_use(clock_ms(), keepalive_ms.load(std::memory_order_relaxed))) {
            s.nap(kGateNap);
            continue;
        }
        // Both loads are measured first and stored together under the lock, so a snapshot never
        // mixes two cycles. After an exception the previous findings stay and the next cycle tries
        // again.
        try {
            const auto now = Clock::now();
            const std::optional<double> load =
                cpu_load(children, times(media::own_children(kFfmpegImage)), now);
            std::vector<media::ProcessFacts> self;
            if (auto p = media::own_process()) self.push_back(std::move(*p));
            const std::optional<double> app = cpu_load(own, times(self), now);
            // No decode-engine counter on this system: that load stays absent.
            std::lock_guard lock(shared().m);
            shared().state.ffmpeg_load = load;
            shared().state.app_load = app;
        } catch (...) {
        }
        s.nap(kCycle);
    }
}

}  // namespace video::monitor

namespace video::window {

// The format string is chosen by language at run time, which `fmt` accepts only through
// `fmt::runtime`.
std::string cannot_start_ffmpeg_text(const std::error_code& error) {
    return fmt::format(
        fmt::runtime(sys::tr("Lancement de ffmpeg impossible : {}", "Cannot start ffmpeg: {}")),
        error.message());
}

std::string stdin_text() {
    return "stdin";
}

std::string io_error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace video::window
