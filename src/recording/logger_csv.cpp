#include "recording/logger_csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <thread>

#include "recording/sample_gaps.hpp"
#include "system/base.hpp"
#include "system/big_alloc.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"
#include "system/pool.hpp"
#include "system/progress.hpp"

namespace recording::data {
namespace {

constexpr std::int64_t kUnknownTime = INT64_MIN;
constexpr std::int64_t kOneHourUs = 3'600'000'000LL;
constexpr std::int64_t kThirtyDaysUs = 2'592'000'000'000LL;
constexpr std::int64_t kDefaultStepUs = 10'000;
constexpr double kEpoch2000 = 946684800.0;
// Rows text a parsing thread takes at least: a smaller share costs more in hand-over and waits
// than it saves.
constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;
// The rows are cut in at least this many chunks per thread, of at most kMaxChunkBytes: a cancel
// is seen within a chunk, and the file's bytes of the chunks being parsed are all it holds of
// the file at once while the table fills (see RowPasses::fill_chunk).
constexpr std::size_t kChunksPerThread = 8;
constexpr std::size_t kMaxChunkBytes = std::size_t{16} << 20;
// Refuse a value table that could not be held in memory instead of failing inside an allocation.
constexpr double kMaxTableBytes = 16.0 * 1024 * 1024 * 1024;
// A row costs at least one byte per value it fills; what short rows leave to NaN is allowed up to
// this much beyond 16 bytes of table per byte of file.
constexpr double kFreeTableBytes = 256.0 * 1024 * 1024;
// A row costs the table at least 24 bytes (its time twice and one value), so row numbers fit in
// 32 bits.
static_assert(kMaxTableBytes / 24 < 4294967295.0);

// The most a file of `size` bytes may take as its table.
double table_limit(std::size_t size) {
    return std::min(kMaxTableBytes, 16.0 * static_cast<double>(size) + kFreeTableBytes);
}

bool is_terminator(char c) {
    return c == '\n' || c == '\r';
}
bool is_delimiter(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

// Parses one record starting at `pos` (not on a terminator); calls `field(index, text)` for every
// field and returns the position of the record's terminator (or the end). `unclosed` is set when
// the text ends inside a quoted field.
template <class F>
std::size_t parse_record(std::string_view buf, std::size_t pos, std::string& scratch, F&& field,
                         bool* unclosed = nullptr) {
    const std::size_t n = buf.size();
    std::size_t index = 0;
    while (true) {
        if (pos < n && buf[pos] == '"') {
            scratch.clear();
            ++pos;
            bool closed = false;
            while (pos < n) {
                char c = buf[pos];
                if (c == '"') {
                    if (pos + 1 < n && buf[pos + 1] == '"') {
                        scratch.push_back('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                scratch.push_back(c);
                ++pos;
            }
            if (!closed && unclosed) *unclosed = true;
            // Text after the closing quote belongs to the field.
            while (pos < n && buf[pos] != ',' && !is_terminator(buf[pos])) scratch.push_back(buf[pos++]);
            field(index, std::string_view(scratch));
        } else {
            std::size_t start = pos;
            while (pos < n && buf[pos] != ',' && !is_terminator(buf[pos])) ++pos;
            field(index, buf.substr(start, pos - start));
        }
        ++index;
        if (pos < n && buf[pos] == ',') {
            ++pos;
            continue;
        }
        return pos;
    }
}

double read_value(std::string_view field) {
    std::string_view t = sys::base::trim(field);
    if (auto v = sys::base::parse_f64(t)) return *v;
    return std::nan("");
}

std::int64_t read_time(std::string_view field) {
    if (auto us = sys::base::parse_utc_micros(sys::base::trim(field))) return *us;
    return kUnknownTime;
}

unsigned digit(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
}

// A plain decimal (-?d+(.d+)?) ending at a delimiter, whose digits fit in 2^53 and whose fraction
// has at most 22 digits: both parts are exact doubles, so one division rounds it correctly, as the
// general reader does. Null when the field needs the general reader.
const char* fast_decimal(const char* p, const char* end, double& out) {
    const bool neg = p < end && *p == '-';
    if (neg) ++p;
    const char* start = p;
    std::uint64_t m = 0;
    while (p < end && digit(*p) < 10) m = m * 10 + digit(*p++);
    if (p == start) return nullptr;
    std::ptrdiff_t frac = 0;
    if (p < end && *p == '.') {
        const char* f = ++p;
        while (p < end && digit(*p) < 10) m = m * 10 + digit(*p++);
        frac = p - f;
        if (frac == 0) return nullptr;
    }
    if (p - start - (frac ? 1 : 0) > 19 || m > (std::uint64_t{1} << 53) || frac > 22) return nullptr;
    if (p < end && !is_delimiter(*p)) return nullptr;
    double v = static_cast<double>(m);
    if (frac) v /= sys::base::kExactPow10[frac];
    out = neg ? -v : v;
    return p;
}

// Day number of the last "YYYY-MM-DD" read, so rows of one day convert their date once.
struct DateCache {
    char key[10] = {};
    std::int64_t days = 0;
    bool valid = false;
};

bool digits_at(const char* p, std::initializer_list<int> at) {
    for (int i : at)
        if (digit(p[i]) >= 10) return false;
    return true;
}
unsigned two(const char* p) {
    return digit(p[0]) * 10 + digit(p[1]);
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of 1 to 9 digits, ending at a delimiter, as
// microseconds; null when the field needs the general reader (which also refuses what this does).
const char* fast_time(const char* p, const char* end, DateCache& cache, std::int64_t& out) {
    if (end - p < 19 || p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':' ||
        !digits_at(p, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}))
        return nullptr;
    if (!cache.valid || std::memcmp(cache.key, p, 10) != 0) {
        const std::int64_t y = digit(p[0]) * 1000 + digit(p[1]) * 100 + two(p + 2);
        const unsigned mo = two(p + 5), d = two(p + 8);
        if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > sys::base::days_in_month(y, mo)) return nullptr;
        std::memcpy(cache.key, p, 10);
        cache.days = sys::base::days_from_civil(y, mo, d);
        cache.valid = true;
    }
    const unsigned h = two(p + 11), mi = two(p + 14), s = two(p + 17);
    if (h > 23 || mi > 59 || s > 60) return nullptr;
    const char* q = p + 19;
    std::int64_t micros = 0;
    if (q < end && *q == '.') {
        ++q;
        int n = 0;
        while (q < end && n < 9 && digit(*q) < 10) {
            if (n < 6) micros = micros * 10 + digit(*q);
            ++n;
            ++q;
        }
        if (n == 0) return nullptr;
        for (int k = n; k < 6; ++k) micros *= 10;
    }
    if (q < end && !is_delimiter(*q)) return nullptr;
    out = (cache.days * 86400 + h * 3600 + mi * 60 + s) * 1000000 + micros;
    return q;
}

const char* field_end(const char* p, const char* end) {
    while (p < end && !is_delimiter(*p)) ++p;
    return p;
}

// The row times in microseconds, held while the rows are read in the bytes of the time base
// that replaces them (the same number of 8-byte slots), so no second buffer is needed.
struct RowTimes {
    double* slots;
    std::int64_t operator[](std::size_t i) const {
        std::int64_t v;
        std::memcpy(&v, slots + i, sizeof v);
        return v;
    }
    void set(std::size_t i, std::int64_t v) const { std::memcpy(slots + i, &v, sizeof v); }
    RowTimes from(std::size_t row) const { return {slots + row}; }
};

// A column parsed compactly: its samples (every value but NaN) and their rows in the file, for
// one chunk.
struct SparseCells {
    std::vector<std::uint32_t> rows;
    std::vector<double> values;
    void add(std::size_t row, double v) {
        if (std::isnan(v)) return;
        rows.push_back(static_cast<std::uint32_t>(row));
        values.push_back(v);
    }
};

// Where the rows of one chunk go: the row times and every channel's values, from the chunk's
// first row on; a column without a buffer (null) goes to its cells, at file rows from `row0` on.
struct Slices {
    RowTimes times;
    double* const* columns;
    SparseCells* const* cells;
    std::size_t ncols;
    std::size_t row0 = 0;

    // The value of column `c` on the chunk's row `row`.
    void put(std::size_t c, std::size_t row, double v) const {
        if (double* d = columns[c])
            d[row] = v;
        else
            cells[c]->add(row0 + row, v);
    }
    // Column `c` has no value on that row.
    void skip(std::size_t c, std::size_t row) const {
        if (double* d = columns[c]) d[row] = std::nan("");
    }
};

// Rows of [begin, end) (whole records of a text without quotes) into `out`. `Dense`: every
// column has its buffer.
// Rows past `max_rows` are not written: the count is then max_rows + 1.
template <bool Dense>
std::size_t fill_plain(std::string_view buf, std::size_t begin, std::size_t end, const Slices& out,
                       std::size_t max_rows) {
    const char* p = buf.data() + begin;
    const char* e = buf.data() + end;
    const double nan = std::nan("");
    DateCache cache;
    std::size_t row = 0;
    while (true) {
        while (p < e && is_terminator(*p)) ++p;
        if (p >= e) break;
        if (row == max_rows) return max_rows + 1;
        std::int64_t time = kUnknownTime;
        const char* q = fast_time(p, e, cache, time);
        if (!q) {
            q = field_end(p, e);
            time = read_time(std::string_view(p, static_cast<std::size_t>(q - p)));
        }
        out.times.set(row, time);
        p = q;
        std::size_t c = 0;
        for (; c < out.ncols && p < e && *p == ','; ++c) {
            ++p;
            if (p < e && !is_delimiter(*p)) {
                double v = nan;
                q = fast_decimal(p, e, v);
                if (!q) {
                    q = field_end(p, e);
                    v = read_value(std::string_view(p, static_cast<std::size_t>(q - p)));
                }
                p = q;
                if constexpr (Dense)
                    out.columns[c][row] = v;
                else
                    out.put(c, row, v);
            } else if constexpr (Dense) {
                out.columns[c][row] = nan;
            } else {
                out.skip(c, row);
            }
        }
        for (; c < out.ncols; ++c) {
            if constexpr (Dense)
                out.columns[c][row] = nan;
            else
                out.skip(c, row);
        }
        while (p < e && !is_terminator(*p)) ++p;  // fields beyond the header's
        ++row;
    }
    return row;
}

// The same for a text with quotes, record by record.
std::size_t fill_quoted(std::string_view buf, std::size_t begin, std::size_t end, const Slices& out,
                        std::size_t max_rows) {
    const std::string_view part = buf.substr(0, end);
    std::string scratch;
    std::size_t row = 0;
    std::size_t pos = begin;
    while (true) {
        while (pos < end && is_terminator(buf[pos])) ++pos;
        if (pos >= end) break;
        if (row == max_rows) return max_rows + 1;
        std::size_t filled = 0;
        out.times.set(row, kUnknownTime);
        pos = parse_record(part, pos, scratch, [&](std::size_t i, std::string_view f) {
            if (i == 0) {
                out.times.set(row, read_time(f));
            } else if (i <= out.ncols) {
                out.put(i - 1, row, read_value(f));
                filled = i;
            }
        });
        for (std::size_t c = filled; c < out.ncols; ++c) out.skip(c, row);
        ++row;
    }
    return row;
}

// Records of [begin, end) of a text without quotes: runs of bytes that are not line breaks.
// `begin` follows a line break or is one. A record starts at a byte that is not a line break
// after one that is: 16 bytes at a time, against the same bytes one back.
std::size_t count_plain(std::string_view buf, std::size_t begin, std::size_t end) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    std::size_t n = 0;
    std::size_t i = begin;
    unsigned prev = begin == 0 ? 1u : static_cast<unsigned>(is_terminator(static_cast<char>(p[begin - 1])));
    auto scalar = [&](std::size_t to) {
        for (; i < to; ++i) {
            const unsigned t = static_cast<unsigned>(p[i] == '\n') | static_cast<unsigned>(p[i] == '\r');
            n += prev & (t ^ 1u);
            prev = t;
        }
    };
    scalar(std::min(end, begin + 1));
    while (i + 16 <= end) {
        // At most 255 blocks per byte lane before the lanes are summed.
        Bytes sum{};
        for (int k = 0; k < 255 && i + 16 <= end; ++k, i += 16) {
            Bytes here, back;
            std::memcpy(&here, p + i, 16);
            std::memcpy(&back, p + i - 1, 16);
            const auto starts = ~((here == '\n') | (here == '\r')) & ((back == '\n') | (back == '\r'));
            sum += reinterpret_cast<Bytes>(starts) & 1;
        }
        for (int lane = 0; lane < 16; ++lane) n += sum[lane];
    }
    if (i > begin) prev = static_cast<unsigned>(is_terminator(static_cast<char>(p[i - 1])));
    scalar(end);
    return n;
}

// Line number of `offset`, a line break being LF, CR or CR LF.
std::size_t line_of(std::string_view buf, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < buf.size(); ++i)
        if (buf[i] == '\n' || (buf[i] == '\r' && (i + 1 >= buf.size() || buf[i + 1] != '\n'))) ++line;
    return line;
}

std::string utf8_error_text(std::size_t line) {
    return sys::is_english() ? fmt::format("invalid UTF-8 on line {}", line)
                             : fmt::format("UTF-8 invalide à la ligne {}", line);
}

// The differences under an hour between successive known times, in order, to `f(diff)`.
template <class F>
void for_each_step(RowTimes t, std::size_t n, F&& f) {
    std::int64_t prev = kUnknownTime;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t v = t[i];
        if (v == kUnknownTime) continue;
        if (prev != kUnknownTime) {
            const std::int64_t diff = v - prev;
            if (diff > -kOneHourUs && diff < kOneHourUs) f(diff);
        }
        prev = v;
    }
}

// The median of those differences (the element at index count / 2 once sorted), found without
// a copy: the smallest value that more than count / 2 differences do not exceed, by bisection
// between the smallest and the largest (one pass when the steps are all equal).
std::int64_t median_step(RowTimes t, std::size_t n) {
    std::size_t count = 0;
    std::int64_t lo = kOneHourUs, hi = -kOneHourUs;
    for_each_step(t, n, [&](std::int64_t d) {
        ++count;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    });
    if (count == 0) return kDefaultStepUs;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        std::size_t at_most = 0;
        for_each_step(t, n, [&](std::int64_t d) { at_most += d <= mid; });
        if (at_most > count / 2)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Joins the parts of a file separated by clock jumps of more than 30 days, keeping the last clock.
void close_clock_jumps(RowTimes t, std::size_t n, std::int64_t step) {
    std::int64_t offset = 0;  // added to every known row up to the current one
    std::size_t later = n;
    for (std::size_t i = n; i-- > 0;) {
        if (t[i] == kUnknownTime) continue;
        const std::int64_t raw = t[i];
        if (later != n) {
            // Both rows of the pair already carry the corrections of later pairs, so the raw difference
            // holds.
            const std::int64_t diff = t[later] - offset - raw;
            if (diff > kThirtyDaysUs || diff < -kThirtyDaysUs) offset += diff - step;
        }
        t.set(i, raw + offset);
        later = i;
    }
}

// A column with a sample in at most one row of four goes onto its own times: its samples (every
// value but NaN) at their rows' times, and a NaN at the first empty row of each run of empty rows
// that the display breaks a line at (longer than it bridges), so the curve shows the same gaps; as
// well at the empty row next to its first or last sample when the rows run on without it longer
// than that (a column that starts late or stops early has no value there).
bool sparse_enough(std::size_t samples, std::size_t rows) {
    return samples <= rows / 4;
}

// How the smaller buffers of a read take their pages: in one request, huge where
// they fit, rather than one fault each.
constexpr sys::platform::PagePlan kFreshPages{std::size_t{1} << 16, true};

// Gives `ch` its own times from its samples `y` at the rows `rows` (ascending) of `time`.
void place_on_own_times(const std::vector<double>& time, const std::vector<std::uint32_t>& rows,
                        std::vector<double> y, Channel& ch) {
    const std::size_t n = time.size();
    const std::size_t k = rows.size();
    std::vector<double> t;
    sys::platform::resize_populated(t, k, kFreshPages);
    for (std::size_t j = 0; j < k; ++j) t[j] = time[rows[j]];
    const double median = recording::data::finite_interval_median(t, y);
    const double bridge = std::isfinite(3.0 * median) && median > 0.0 ? 3.0 * median : 0.0;
    // Sample j follows a gap: empty rows before it, a finite sample before them, and the next
    // finite sample (this one or a later) beyond the bridge.
    std::vector<char> gap_before(k, 0);
    std::size_t gaps = 0;
    for (std::size_t j = 1, next = 0; j < k; ++j) {
        if (rows[j] == rows[j - 1] + 1 || !std::isfinite(y[j - 1])) continue;
        next = std::max(next, j);
        while (next < k && !std::isfinite(y[next])) ++next;
        if (next < k && !(t[next] <= t[j - 1] + bridge)) {
            gap_before[j] = 1;
            ++gaps;
        }
    }
    const bool lead = k > 0 && rows.front() > 0 && !(time[rows.front()] - time[0] <= bridge);
    const bool trail = k > 0 && rows.back() + 1 < n && !(time[n - 1] - time[rows.back()] <= bridge);
    if (gaps == 0 && !lead && !trail) {
        ch.values = std::move(y);
        ch.times = std::move(t);
        return;
    }
    std::vector<double> times, values;
    const std::size_t total = k + gaps + lead + trail;
    times.reserve(total);
    values.reserve(total);
    sys::platform::populate_for_write(times.data(), total * sizeof(double), kFreshPages);
    sys::platform::populate_for_write(values.data(), total * sizeof(double), kFreshPages);
    auto empty_row = [&](std::size_t row) {
        times.push_back(time[row]);
        values.push_back(std::nan(""));
    };
    if (lead) empty_row(rows.front() - 1);
    for (std::size_t j = 0; j < k; ++j) {
        if (gap_before[j]) empty_row(rows[j - 1] + 1);
        times.push_back(t[j]);
        values.push_back(y[j]);
    }
    if (trail) empty_row(rows.back() + 1);
    ch.values = std::move(values);
    ch.times = std::move(times);
}

// A column parsed on every row: onto its own times when sparse enough, else left as it is.
void settle_padded(const std::vector<double>& time, Channel& ch) {
    const sys::platform::OwnMappings own_mappings;
    const std::vector<double>& v = ch.values;
    const std::size_t n = std::min(v.size(), time.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(v[i]) && !sparse_enough(++k, n)) return;
    std::vector<std::uint32_t> rows;
    std::vector<double> y;
    sys::platform::resize_populated(rows, k, kFreshPages);
    sys::platform::resize_populated(y, k, kFreshPages);
    for (std::size_t i = 0, j = 0; i < n; ++i)
        if (!std::isnan(v[i])) {
            rows[j] = static_cast<std::uint32_t>(i);
            y[j++] = v[i];
        }
    place_on_own_times(time, rows, std::move(y), ch);
}

// A column parsed compactly, from its cells in every chunk (emptied): onto its own times when
// sparse enough, else padded with NaN on every row.
void settle_compact(const std::vector<double>& time, std::span<SparseCells*> chunks, Channel& ch) {
    const sys::platform::OwnMappings own_mappings;
    std::size_t k = 0;
    for (const SparseCells* c : chunks) k += c->rows.size();
    if (!sparse_enough(k, time.size())) {
        sys::platform::resize_populated(ch.values, time.size(), kFreshPages);
        std::fill(ch.values.begin(), ch.values.end(), std::nan(""));
        for (SparseCells* c : chunks) {
            for (std::size_t j = 0; j < c->rows.size(); ++j) ch.values[c->rows[j]] = c->values[j];
            *c = SparseCells{};
        }
        return;
    }
    std::vector<std::uint32_t> rows;
    std::vector<double> y;
    sys::platform::resize_populated(rows, k, kFreshPages);
    sys::platform::resize_populated(y, k, kFreshPages);
    std::size_t at = 0;
    for (SparseCells* c : chunks) {
        std::copy(c->rows.begin(), c->rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(c->values.begin(), c->values.end(), y.begin() + static_cast<std::ptrdiff_t>(at));
        at += c->rows.size();
        *c = SparseCells{};
    }
    place_on_own_times(time, rows, std::move(y), ch);
}

// Every channel settled: `cells[chunk * channels + k]` holds channel k's cells when it was
// parsed compactly (`compact[k]`). False when memory ran short.
bool settle_channels(Recording& rec, const std::vector<char>& compact, std::vector<SparseCells>& cells) {
    const std::size_t ncols = rec.channels.size();
    const std::size_t nchunks = ncols ? cells.size() / ncols : 0;
    const std::size_t work = rec.time.size() * ncols;
    const std::size_t threads =
        work < (std::size_t{1} << 18) ? 1 : std::max(1u, std::thread::hardware_concurrency());
    return sys::base::run_pooled_tasks(ncols, threads, [&](std::size_t k) {
        if (!compact[k]) return settle_padded(rec.time, rec.channels[k]);
        std::vector<SparseCells*> chunks(nchunks);
        for (std::size_t c = 0; c < nchunks; ++c) chunks[c] = &cells[c * ncols + k];
        settle_compact(rec.time, chunks, rec.channels[k]);
    });
}

// What the first pass over a chunk finds.
struct ChunkScan {
    std::size_t bad_utf8 = SIZE_MAX;  // offset in the file of the first invalid byte
    std::size_t rows = 0;             // records, counted as lines
    bool quote = false;
};

// Records the first rows of the file are judged by, to parse compactly the columns they leave
// mostly empty.
constexpr std::size_t kSampleRows = 4096;

// Of the first records from `pos` (at most kSampleRows, within `text`), how many there are and
// how many give each of `ncols` columns a non-blank field.
std::size_t sample_fill(std::string_view text, std::size_t pos, std::size_t ncols,
                        std::vector<std::size_t>& filled) {
    filled.assign(ncols, 0);
    std::string scratch;
    std::size_t rows = 0;
    while (rows < kSampleRows) {
        while (pos < text.size() && is_terminator(text[pos])) ++pos;
        if (pos >= text.size()) break;
        pos = parse_record(text, pos, scratch, [&](std::size_t i, std::string_view f) {
            if (i >= 1 && i <= ncols && !sys::base::trim(f).empty()) ++filled[i - 1];
        });
        ++rows;
    }
    return rows;
}

}  // namespace

namespace {

// The header: the first non-empty record's fields, and where it ends.
struct Header {
    std::vector<std::string> names;
    std::size_t end = 0;
};

std::expected<Header, std::string> read_header(std::string_view buf, std::size_t file_size,
                                               std::string& scratch) {
    using sys::tr;
    std::size_t pos = 0;
    while (pos < buf.size() && is_terminator(buf[pos])) ++pos;
    Header h;
    h.end = pos;
    if (pos < buf.size()) {
        // Counted first: channels whose records alone would outgrow what the table may hold are
        // refused before their names are copied.
        std::size_t fields = 0;
        double channel_bytes = 0;
        h.end = parse_record(buf, pos, scratch, [&](std::size_t, std::string_view f) {
            ++fields;
            channel_bytes += static_cast<double>(sizeof(Channel) + sizeof(double*) + f.size());
        });
        std::size_t bad = 0;
        if (!sys::base::valid_utf8(buf.substr(pos, h.end - pos), &bad))
            return std::unexpected(fmt::format("{}{}", tr("En-tête illisible : ", "Unreadable header: "),
                                               utf8_error_text(line_of(buf, pos + bad))));
        if (channel_bytes > table_limit(file_size))
            return std::unexpected(
                fmt::format(fmt::runtime(tr("Trop de colonnes pour la taille du fichier : {} canaux.",
                                            "Too many columns for the file's size: {} channels.")),
                            fields - 1));
        h.names.reserve(fields);
        parse_record(buf, pos, scratch, [&](std::size_t, std::string_view f) { h.names.emplace_back(f); });
    }
    if (h.names.size() < 2)
        return std::unexpected(std::string(tr("Le CSV doit contenir une colonne temps et au moins un canal.",
                                              "The CSV needs a time column and at least one channel.")));
    return h;
}

// Chunk boundaries at record starts, and the threads of the process's parked ones that read them:
// one per chunk worth its hand-over, each taking several chunks in turn.
struct Chunks {
    std::vector<std::size_t> bounds;
    std::size_t threads = 1;
};
Chunks chunk_bounds(std::string_view buf, std::size_t data_begin) {
    const std::size_t rows_size = buf.size() - data_begin;
    Chunks out;
    out.threads = std::clamp<std::size_t>(rows_size / kBytesPerThread, 1,
                                          std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const std::size_t wanted = out.threads == 1 ? 1
                                                : std::max(out.threads * kChunksPerThread,
                                                           (rows_size + kMaxChunkBytes - 1) / kMaxChunkBytes);
    const std::size_t n = std::clamp<std::size_t>(std::min(wanted, rows_size / kBytesPerThread), 1, SIZE_MAX);
    out.bounds.push_back(data_begin);
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t p = data_begin + rows_size / n * i + rows_size % n * i / n;
        while (p < buf.size() && !is_terminator(buf[p - 1])) ++p;
        if (p > out.bounds.back() && p < buf.size()) out.bounds.push_back(p);
    }
    out.bounds.push_back(buf.size());
    return out;
}

// The rows read in three passes over the chunks by one team of threads: scan every chunk, size
// the final buffers (their pages mapped on the worker threads), then parse every chunk straight
// into its rows of them. Between the first two passes one thread plans what the table holds.
struct RowPasses {
    enum class Stop { No, Unreadable, NoMemory, TooLarge, Empty, Cancelled, Changed };

    std::string_view buf;
    // The file the bytes were read from, `buf` starting at `file_offset` of its bytes: its pages
    // are given back once scanned and read again chunk by chunk as the table fills, so the file
    // and the table are never held whole at once. Null for bytes held elsewhere.
    sys::platform::FileBytes* file = nullptr;
    std::size_t file_offset = 0;
    sys::jobs::Progress* progress = nullptr;
    std::size_t threads = 1;
    std::size_t file_size = 0;
    std::vector<std::string>& header;
    std::size_t ncols = 0;
    std::size_t data_begin = 0;
    Recording& rec;
    std::vector<std::size_t> bounds;
    std::vector<ChunkScan> scans;
    std::vector<std::size_t> sample_filled;
    std::size_t sampled = 0;
    std::string scratch;

    // What the plan between the passes decides.
    Stop stop = Stop::No;
    std::size_t bad_line = 0;
    bool quoted = false;  // with quotes a record may span lines, so the rows are read as one chunk
    std::vector<std::size_t> first_row;
    std::size_t nrows = 0;
    std::vector<sys::Bilingual> notes;
    std::vector<char> compact;  // per column: parsed into cells
    bool any_compact = false;

    std::vector<double*> columns;
    std::vector<SparseCells> cells;  // [chunk * ncols + column], for compact columns

    // What the passes found on their way: the user's cancel, and a file that no longer gives the
    // bytes the scan counted.
    std::atomic<bool> cancelled{false}, changed{false};
    bool reloads = false;                    // the file's pages were given back after the scan
    std::atomic<std::uint64_t> reported{0};  // bytes reported to the progress

    void report(std::size_t n) {
        reported += n;
        sys::jobs::add_bytes(n, progress);
    }

    // Pass 1: the chunk's UTF-8, quotes and rows, and the fill of the first rows.
    void scan_chunk(std::size_t c) {
        if (sys::jobs::cancel_asked(progress)) {
            cancelled = true;
            return;
        }
        report(bounds[c + 1] - bounds[c]);
        const std::string_view part = buf.substr(bounds[c], bounds[c + 1] - bounds[c]);
        ChunkScan& s = scans[c];
        std::size_t bad = 0;
        if (!sys::base::valid_utf8(part, &bad)) s.bad_utf8 = bounds[c] + bad;
        s.quote = part.find('"') != std::string_view::npos;
        s.rows = count_plain(buf, bounds[c], bounds[c + 1]);
        if (c == 0) sampled = sample_fill(part, 0, ncols, sample_filled);
    }

    // With quotes, the rows read again as one chunk of records; the start of the last record when
    // the text ends inside it, or with fewer fields than the header.
    std::optional<std::size_t> recount_quoted() {
        bounds = {data_begin, buf.size()};
        scans.assign(1, ChunkScan{});
        std::optional<std::size_t> partial;
        std::size_t p = data_begin;
        while (true) {
            while (p < buf.size() && is_terminator(buf[p])) ++p;
            if (p >= buf.size()) break;
            const std::size_t start = p;
            std::size_t fields = 0;
            bool unclosed = false;
            p = parse_record(
                buf, p, scratch, [&](std::size_t, std::string_view) { ++fields; }, &unclosed);
            ++scans[0].rows;
            if (p >= buf.size() && (unclosed || fields < header.size())) partial = start;
        }
        return partial;
    }

    // A last line without its line break and with fewer fields than the header was cut short
    // while it was written: its start.
    std::optional<std::size_t> cut_last_line() const {
        if (buf.size() <= data_begin || is_terminator(buf.back())) return std::nullopt;
        std::size_t p = buf.size();
        while (p > data_begin && !is_terminator(buf[p - 1])) --p;
        const std::size_t fields = 1 + static_cast<std::size_t>(std::count(
                                           buf.begin() + static_cast<std::ptrdiff_t>(p), buf.end(), ','));
        if (p > data_begin && fields < header.size()) return p;
        return std::nullopt;
    }

    // After the first pass: the first bad line of the file, the rows of each chunk (with quotes,
    // recounted as records), a last row cut short, and what the table will hold against the
    // machine and the file's size.
    void plan() {
        for (const ChunkScan& s : scans)
            if (s.bad_utf8 != SIZE_MAX) {
                stop = Stop::Unreadable;
                bad_line = line_of(buf, s.bad_utf8);
                return;
            }
        quoted = std::any_of(scans.begin(), scans.end(), [](const ChunkScan& s) { return s.quote; });
        // The complete rows are kept.
        if (const std::optional<std::size_t> partial = quoted ? recount_quoted() : cut_last_line()) {
            --scans.back().rows;
            bounds.back() = *partial;
            const std::size_t line = line_of(buf, *partial);
            notes.push_back(sys::in_both([&] {
                return sys::is_english() ? fmt::format("Incomplete last line dropped (line {}).", line)
                                         : fmt::format("Dernière ligne incomplète ignorée (ligne {}).", line);
            }));
        }
        first_row.assign(scans.size() + 1, 0);
        for (std::size_t c = 0; c < scans.size(); ++c) first_row[c + 1] = first_row[c] + scans[c].rows;
        nrows = first_row.back();

        // Every column's values, channel and name, and the time base (holding the row times while
        // they are read); the bound keeps room for a second buffer of times.
        double table = static_cast<double>(nrows) * 16.0;
        for (std::size_t k = 1; k < header.size(); ++k)
            table += static_cast<double>(nrows) * 8.0 + sizeof(Channel) + sizeof(double*) +
                     static_cast<double>(header[k].size());
        if (table > table_limit(file_size))
            stop = Stop::TooLarge;
        else if (nrows == 0)
            stop = Stop::Empty;
        // Columns mostly empty in the first rows are parsed compactly; one that fills up later is
        // padded once read.
        compact.assign(ncols, 0);
        for (std::size_t k = 0; k < ncols; ++k)
            compact[k] = sampled > 0 && sparse_enough(sample_filled[k], sampled);
        any_compact = std::find(compact.begin(), compact.end(), 1) != compact.end();
    }

    // Every buffer reserved here, in a row, so huge pages can span them.
    void reserve_buffers() {
        const sys::platform::OwnMappings own_mappings;
        rec.channels.resize(ncols);
        if (any_compact) cells.resize(scans.size() * ncols);
        std::vector<std::pair<const void*, std::size_t>> buffers;
        for (std::size_t k = 0; k < ncols; ++k) {
            if (compact[k]) continue;
            Channel& ch = rec.channels[k];
            ch.values.reserve(nrows);
            buffers.emplace_back(ch.values.data(), nrows * sizeof(double));
        }
        rec.time.reserve(nrows);
        buffers.emplace_back(rec.time.data(), nrows * sizeof(double));
        sys::platform::advise_huge_pages(std::move(buffers));
    }

    // Pass 2, task k: the pages of channel k, or for k = ncols those of the time base (holding the
    // row times first).
    void size_buffer(std::size_t k) {
        if (k == ncols) return sys::platform::resize_populated(rec.time, nrows);
        Channel& ch = rec.channels[k];
        ch.name = std::move(header[k + 1]);
        if (!compact[k]) {
            sys::platform::resize_populated(ch.values, nrows);
            columns[k] = ch.values.data();
            return;
        }
        // Room for each chunk's share at the first rows' rate, and a little more.
        for (std::size_t c = 0; c < scans.size(); ++c) {
            const std::size_t rows = scans[c].rows;
            const std::size_t expect =
                rows / sampled * sample_filled[k] + rows % sampled * sample_filled[k] / sampled;
            SparseCells& cell = cells[c * ncols + k];
            const std::size_t room = expect + expect / 8 + 16;
            cell.rows.reserve(room);
            cell.values.reserve(room);
            sys::platform::populate_for_write(cell.rows.data(), room * sizeof(std::uint32_t), kFreshPages);
            sys::platform::populate_for_write(cell.values.data(), room * sizeof(double), kFreshPages);
        }
    }

    // Pass 3: chunk c parsed into its rows, its bytes read again first when they were given back
    // and given back once parsed.
    void fill_chunk(std::size_t c) {
        if (cancelled || changed) return;
        if (sys::jobs::cancel_asked(progress)) {
            cancelled = true;
            return;
        }
        const std::size_t begin = bounds[c], end = bounds[c + 1];
        if (reloads && !file->reload(file_offset + begin, end - begin)) {
            changed = true;
            return;
        }
        const RowTimes times{rec.time.data()};
        std::vector<double*> cols(ncols);
        std::vector<SparseCells*> chunk_cells(ncols);
        for (std::size_t k = 0; k < ncols; ++k) {
            if (columns[k]) cols[k] = columns[k] + first_row[c];
            if (compact[k]) chunk_cells[k] = &cells[c * ncols + k];
        }
        const Slices out{times.from(first_row[c]), cols.data(), chunk_cells.data(), ncols, first_row[c]};
        const std::size_t rows = scans[c].rows;
        std::size_t filled = 0;
        if (quoted)
            filled = fill_quoted(buf, begin, end, out, rows);
        else if (any_compact)
            filled = fill_plain<false>(buf, begin, end, out, rows);
        else
            filled = fill_plain<true>(buf, begin, end, out, rows);
        if (reloads) {
            file->release(file_offset + begin, end - begin);
            if (filled != rows) changed = true;
        }
        report(end - begin);
    }

    // After the plan: the file's pages given back before the table's are mapped (not with quotes,
    // whose records are read as one chunk).
    void release_file() {
        if (!file || quoted || stop != Stop::No) return;
        reloads = file->release(file_offset, buf.size());
    }

    // The three passes; false when a task failed (an allocation).
    bool run() {
        columns.assign(ncols, nullptr);
        std::atomic<std::size_t> next_scan{0}, next_buffer{0}, next_chunk{0};
        std::atomic<bool> failed{false};
        sys::base::run_pooled_team(std::min(threads, scans.size()), [&](std::size_t index, const auto& sync) {
            if (!sys::base::take_tasks(next_scan, scans.size(), [&](std::size_t c) { scan_chunk(c); }))
                failed = true;
            sync();
            if (index == 0 && !failed) {
                try {
                    if (cancelled) stop = Stop::Cancelled;
                    if (stop == Stop::No) plan();
                    release_file();
                    if (stop == Stop::No) reserve_buffers();
                } catch (...) {
                    failed = true;
                }
            }
            sync();
            if (failed || stop != Stop::No) return;
            if (!sys::base::take_tasks(next_buffer, ncols + 1, [&](std::size_t k) { size_buffer(k); }))
                failed = true;
            sync();
            if (failed) return;
            if (!sys::base::take_tasks(next_chunk, scans.size(), [&](std::size_t c) { fill_chunk(c); }))
                failed = true;
        });
        if (stop == Stop::No && cancelled) stop = Stop::Cancelled;
        if (stop == Stop::No && changed) stop = Stop::Changed;
        return !failed;
    }
};

// The time base from the row times read in place: seconds from the first known time, a row
// without a readable time one median step after its predecessor (before the first known one,
// before its successor); the row numbers when no time is known. The recording's UTC start when
// the times are dates.
void settle_time_base(Recording& rec, std::size_t nrows) {
    const RowTimes t{rec.time.data()};
    std::size_t known = 0;
    std::size_t first_known = SIZE_MAX;
    for (std::size_t i = 0; i < nrows; ++i)
        if (t[i] != kUnknownTime) {
            ++known;
            if (first_known == SIZE_MAX) first_known = i;
        }
    if (known == 0) {
        for (std::size_t i = 0; i < nrows; ++i) rec.time[i] = static_cast<double>(i);
        return;
    }
    std::int64_t step = kDefaultStepUs;
    if (known >= 2) {
        step = median_step(t, nrows);
        close_clock_jumps(t, nrows, step);
    }
    const std::int64_t origin = t[first_known];
    // Each slot's row time is read before the time in seconds replaces it. A row without a
    // readable time follows its predecessor by one median step, so times never jump to a row
    // index far from their neighbours.
    const double step_s = static_cast<double>(step) / 1e6;
    for (std::size_t i = 0; i < nrows; ++i) {
        if (const std::int64_t us = t[i]; us != kUnknownTime)
            rec.time[i] = static_cast<double>(us - origin) / 1e6;
        else if (i > first_known)
            rec.time[i] = rec.time[i - 1] + step_s;
    }
    for (std::size_t i = first_known; i-- > 0;) rec.time[i] = rec.time[i + 1] - step_s;

    const double origin_s = static_cast<double>(origin) / 1e6;
    if (origin_s > kEpoch2000) rec.epoch_utc = origin_s;
}

// The rows of `bytes`; with `file`, bytes read whole from it, whose pages may be given back and
// read again (see RowPasses::file).
ImportResult parse_rows(std::string_view bytes, const std::string& source, sys::platform::FileBytes* file) {
    using sys::tr;
    std::string_view buf = bytes;
    if (buf.starts_with("\xEF\xBB\xBF")) buf.remove_prefix(3);

    std::string scratch;
    auto header = read_header(buf, bytes.size(), scratch);
    if (!header) return std::unexpected(std::move(header.error()));
    const std::size_t ncols = header->names.size() - 1;

    Recording rec;
    rec.source = source;
    Chunks chunks = chunk_bounds(buf, header->end);
    sys::jobs::Progress* progress = sys::jobs::current_progress();
    // The bytes are handled twice, scanned then parsed: for a file the reader expected them
    // before it read it, so that the share never goes back.
    const std::uint64_t expected =
        file ? 2 * std::uint64_t{bytes.size()} : 2 * std::uint64_t{buf.size() - header->end};
    if (!file) sys::jobs::expect_bytes(expected, progress);
    RowPasses passes{.buf = buf,
                     .file = file,
                     .file_offset = static_cast<std::size_t>(buf.data() - bytes.data()),
                     .progress = progress,
                     .threads = chunks.threads,
                     .file_size = bytes.size(),
                     .header = header->names,
                     .ncols = ncols,
                     .data_begin = header->end,
                     .rec = rec,
                     .bounds = std::move(chunks.bounds)};
    passes.scans.resize(passes.bounds.size() - 1);
    passes.scratch = std::move(scratch);
    const bool done = passes.run();
    const std::size_t nrows = passes.nrows;
    auto no_memory = [&] {
        return std::unexpected(
            sys::is_english()
                ? fmt::format("Not enough memory for {} rows × {} channels.", nrows, ncols)
                : fmt::format("Mémoire insuffisante pour {} lignes × {} canaux.", nrows, ncols));
    };
    using Stop = RowPasses::Stop;
    if (passes.stop == Stop::Cancelled)
        return std::unexpected(std::string(tr("Lecture annulée.", "Reading cancelled.")));
    if (passes.stop == Stop::Changed)
        return std::unexpected(std::string(
            tr("Le fichier a changé pendant sa lecture.", "The file changed while it was being read.")));
    if (passes.stop == Stop::Unreadable)
        return std::unexpected(fmt::format("{}{}", tr("Ligne illisible : ", "Unreadable row: "),
                                           utf8_error_text(passes.bad_line)));
    if (passes.stop == Stop::TooLarge || (!done && nrows > 0)) return no_memory();
    if (!done)
        return std::unexpected(
            fmt::format("{}{}", tr("Ligne illisible : ", "Unreadable row: "), sys::base::errno_text(ENOMEM)));
    if (passes.stop == Stop::Empty)
        return std::unexpected(
            std::string(tr("Aucune donnée exploitable dans le fichier.", "No usable data in the file.")));
    rec.notes = std::move(passes.notes);

    settle_time_base(rec, nrows);
    if (!settle_channels(rec, passes.compact, passes.cells)) return no_memory();
    // What the passes did not go over (the header, a last line cut short) counts as done.
    if (passes.reported < expected) sys::jobs::add_bytes(expected - passes.reported, progress);
    return rec;
}

}  // namespace

ImportResult parse_logger_csv(std::string_view bytes, const std::string& source) {
    return parse_rows(bytes, source, nullptr);
}

ImportResult read_logger_csv(const std::string& path) {
    auto open_error = [](const std::string& why) {
        return std::unexpected(
            fmt::format("{}{}", sys::tr("Ouverture impossible : ", "Cannot open file: "), why));
    };
    // Read, then scanned and parsed: three times the file's bytes for the progress.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) sys::jobs::expect_bytes(2 * static_cast<std::uint64_t>(size));
    auto file = sys::platform::FileBytes::open(path);
    if (!file && file.error() == EINVAL)
        return open_error(sys::tr("pas un fichier ordinaire", "not a regular file"));
    if (!file) return open_error(sys::base::errno_text(file.error()));
    if (!file->bytes().empty()) return parse_rows(file->bytes(), path, &*file);

    // A regular file that reports no size (as system files do) is read to its end.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return open_error(sys::base::errno_text(errno));
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed)
        return std::unexpected(fmt::format("{}{}", sys::tr("Ligne illisible : ", "Unreadable row: "),
                                           sys::base::errno_text(err)));
    return parse_logger_csv(bytes, path);
}

}  // namespace recording::data
