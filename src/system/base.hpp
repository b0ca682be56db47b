#pragma once
// Small helpers shared by every module: number texts, conversions, UTF-8 and UTC dates.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "system/lang.hpp"

namespace sys::base {

// 10^0 … 10^22: the powers of ten that are exact doubles.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Float to integer: truncates toward zero, saturates at the type's limits, NaN gives 0.
template <std::integral I>
constexpr I saturating_cast(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<I>::lowest())) return std::numeric_limits<I>::lowest();
    if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Shortest text that reads back to the same double, without exponent ("1", "0.1",
// "10000000000000000", "0.0000001"); "NaN", "inf", "-inf".
std::string plain_number(double v);
std::string plain_number(float v);

// Exactly `decimals` decimals (C form, point separator).
std::string fixed(double v, int decimals);

// Strict decimal number: optional sign, digits with optional fraction, optional exponent,
// inf/infinity/nan in any case. The whole text must be the number (no spaces).
std::optional<double> parse_f64(std::string_view text);

// Unicode white space trimmed at both ends (ASCII fast path).
std::string_view trim(std::string_view text);

// UTF-8 validity; on failure `bad_offset` receives the offset of the first bad byte.
bool valid_utf8(std::string_view text, std::size_t* bad_offset = nullptr);

// Decodes one scalar value at `pos` (valid UTF-8 assumed), advancing `pos`.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Full Unicode lower case (É → é, Σ → σ).
std::string lower(std::string_view text);

// Days from 1970-01-01 for a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};
constexpr CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned table[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : table[(m - 1) % 12];
}

// Broken-down UTC time of Unix seconds (floor), for "%Y-%m-%d %H:%M:%S" texts.
struct UtcTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    double fraction;  // [0, 1)
};
UtcTime utc_from_unix(double unix_seconds);
// "%Y-%m-%d %H:%M:%S" of Unix seconds, with `decimals` decimals of the second when > 0.
std::string format_utc(double unix_seconds, int decimals = 0);

// A duration in words: "45 s", "12 min", "1 h 30".
std::string format_duration(double seconds);

// Whether two paths name the same file as far as their text shows ('/' and '\' alike, ASCII case
// ignored); the file system is not consulted.
bool same_path(std::string_view a, std::string_view b);

// Reads "%Y-%m-%d %H:%M:%S%.f" (fraction optional, 1 to 9 digits) as UTC microseconds.
std::optional<std::int64_t> parse_utc_micros(std::string_view text);

// Runs `work` on `threads` threads, the calling one included, in the caller's language, and joins
// them before returning; when a thread cannot be started the others share the work.
template <class F>
void run_on_threads(std::size_t threads, F&& work) {
    {
        std::vector<std::jthread> pool;
        const sys::Lang lang = sys::current_language();
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back([work, lang]() mutable {
                    sys::ThreadLanguage keep(lang);
                    work();
                });
            } catch (...) {
                break;
            }
        }
        work();
    }
}

// Takes tasks 0 … n − 1 from `next`, running `task(k)` for each, until none is left; false when
// one threw (the others are then left untaken).
template <class F>
bool take_tasks(std::atomic<std::size_t>& next, std::size_t n, F&& task) {
    try {
        for (std::size_t k; (k = next.fetch_add(1)) < n;) task(k);
        return true;
    } catch (...) {
        next = n;
        return false;
    }
}

// Runs `task(k)` for k = 0 … n − 1 on up to `threads` threads, each taking the next task left;
// false when one threw.
template <class F>
bool run_tasks(std::size_t n, std::size_t threads, F&& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    run_on_threads(std::min(threads, n), [&] {
        if (!take_tasks(next, n, task)) ok = false;
    });
    return ok;
}

// The text of an errno value in the interface's language (the common file failures; the
// system's own text for the rest).
std::string errno_text(int err);

}  // namespace sys::base
