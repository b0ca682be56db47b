#include "recording/logger_csv.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lang.hpp"
#include "system/base.hpp"

namespace data {
namespace {

constexpr std::int64_t kUnknownTime = INT64_MIN;
constexpr std::int64_t kOneHourUs = 3'600'000'000LL;
constexpr std::int64_t kThirtyDaysUs = 2'592'000'000'000LL;
constexpr std::int64_t kDefaultStepUs = 10'000;
constexpr double kEpoch2000 = 946684800.0;
// Refuse a value table that could not be held in memory instead of failing inside an allocation.
constexpr double kMaxTableBytes = 16.0 * 1024 * 1024 * 1024;

bool is_terminator(char c) {
    return c == '\n' || c == '\r';
}

// Parses one record starting at `pos` (not on a terminator); calls `field(index, text)` for every
// field and returns the position of the record's terminator (or the end).
template <class F>
std::size_t parse_record(std::string_view buf, std::size_t pos, std::string& scratch, F&& field) {
    const std::size_t n = buf.size();
    std::size_t index = 0;
    while (true) {
        if (pos < n && buf[pos] == '"') {
            scratch.clear();
            ++pos;
            while (pos < n) {
                char c = buf[pos];
                if (c == '"') {
                    if (pos + 1 < n && buf[pos + 1] == '"') {
                        scratch.push_back('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                scratch.push_back(c);
                ++pos;
            }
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

struct Chunk {
    std::vector<std::int64_t> times;
    std::vector<std::vector<double>> columns;
};

double read_value(std::string_view field) {
    std::string_view t = base::trim(field);
    if (auto v = base::parse_f64(t)) return *v;
    return std::nan("");
}

void parse_rows(std::string_view buf, std::size_t begin, std::size_t end, std::size_t ncols, Chunk& out) {
    out.columns.assign(ncols, {});
    const std::size_t estimate = (end - begin) / (ncols * 4 + 24) + 16;
    out.times.reserve(estimate);
    for (auto& c : out.columns) c.reserve(estimate);
    std::string scratch;
    std::size_t pos = begin;
    while (true) {
        while (pos < buf.size() && is_terminator(buf[pos])) ++pos;
        if (pos >= end) break;
        std::size_t filled = 0;
        out.times.push_back(kUnknownTime);
        pos = parse_record(buf, pos, scratch, [&](std::size_t i, std::string_view f) {
            if (i == 0) {
                if (auto us = base::parse_utc_micros(base::trim(f))) out.times.back() = *us;
            } else if (i <= ncols) {
                out.columns[i - 1].push_back(read_value(f));
                filled = i;
            }
        });
        for (std::size_t c = filled; c < ncols; ++c) out.columns[c].push_back(std::nan(""));
    }
}

std::size_t line_of(std::string_view buf, std::size_t offset) {
    return 1 + static_cast<std::size_t>(
                   std::count(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::size_t count_breaks(std::string_view s) {
    std::size_t n = 0;
    for (char target : {'\n', '\r'}) {
        const char* p = s.data();
        const char* end = p + s.size();
        while ((p = static_cast<const char*>(std::memchr(p, target, static_cast<std::size_t>(end - p))))) {
            ++n;
            ++p;
        }
    }
    return n;
}

std::string utf8_error_text(std::size_t line) {
    return tarsk::is_english() ? fmt::format("invalid UTF-8 on line {}", line)
                               : fmt::format("UTF-8 invalide à la ligne {}", line);
}

std::int64_t median_step(const std::vector<std::int64_t>& t) {
    std::vector<std::int64_t> d;
    std::int64_t prev = kUnknownTime;
    for (std::int64_t v : t) {
        if (v == kUnknownTime) continue;
        if (prev != kUnknownTime) {
            std::int64_t diff = v - prev;
            if (diff > -kOneHourUs && diff < kOneHourUs) d.push_back(diff);
        }
        prev = v;
    }
    if (d.empty()) return kDefaultStepUs;
    auto mid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
    std::nth_element(d.begin(), mid, d.end());
    return *mid;
}

// Joins the parts of a file separated by clock jumps of more than 30 days, keeping the last clock.
void close_clock_jumps(std::vector<std::int64_t>& t, std::int64_t step) {
    std::int64_t offset = 0;  // added to every known row up to the current one
    std::size_t later = t.size();
    for (std::size_t i = t.size(); i-- > 0;) {
        if (t[i] == kUnknownTime) continue;
        const std::int64_t raw = t[i];
        if (later != t.size()) {
            // Both rows of the pair already carry the corrections of later pairs, so the raw difference
            // holds.
            const std::int64_t diff = t[later] - offset - raw;
            if (diff > kThirtyDaysUs || diff < -kThirtyDaysUs) offset += diff - step;
        }
        t[i] = raw + offset;
        later = i;
    }
}

}  // namespace

ImportResult parse_logger_csv(std::string_view bytes, const std::string& source) {
    using tarsk::tr;
    std::string_view buf = bytes;
    if (buf.starts_with("\xEF\xBB\xBF")) buf.remove_prefix(3);

    // Header: the first non-empty record.
    std::size_t pos = 0;
    while (pos < buf.size() && is_terminator(buf[pos])) ++pos;
    std::vector<std::string> header;
    std::string scratch;
    std::size_t header_end = pos;
    if (pos < buf.size()) {
        header_end =
            parse_record(buf, pos, scratch, [&](std::size_t, std::string_view f) { header.emplace_back(f); });
        std::size_t bad = 0;
        if (!base::valid_utf8(buf.substr(pos, header_end - pos), &bad))
            return std::unexpected(fmt::format("{}{}", tr("En-tête illisible : ", "Unreadable header: "),
                                               utf8_error_text(line_of(buf, pos + bad))));
    }
    if (header.size() < 2)
        return std::unexpected(std::string(tr("Le CSV doit contenir une colonne temps et au moins un canal.",
                                              "The CSV needs a time column and at least one channel.")));
    const std::size_t ncols = header.size() - 1;

    std::size_t data_begin = header_end;
    std::string_view rows = buf.substr(data_begin);
    const bool quoted = rows.find('"') != std::string_view::npos;
    unsigned nthreads = 1;
    if (!quoted && rows.size() > (1u << 20))
        nthreads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);

    // Chunk boundaries at record starts; with quotes a record may span lines, so one chunk.
    std::vector<std::size_t> bounds{data_begin};
    for (unsigned i = 1; i < nthreads; ++i) {
        std::size_t p = data_begin + rows.size() * i / nthreads;
        while (p < buf.size() && !is_terminator(buf[p - 1])) ++p;
        if (p > bounds.back() && p < buf.size()) bounds.push_back(p);
    }
    bounds.push_back(buf.size());
    const std::size_t nchunks = bounds.size() - 1;

    // UTF-8 check first, reporting the first bad line of the file; the same pass counts the line
    // breaks, an upper bound of the row count checked before anything is allocated per row.
    std::vector<std::size_t> bad_at(nchunks, SIZE_MAX);
    std::vector<std::size_t> breaks(nchunks, 0);
    auto check = [&](std::size_t c) {
        std::string_view part = buf.substr(bounds[c], bounds[c + 1] - bounds[c]);
        std::size_t bad = 0;
        if (!base::valid_utf8(part, &bad)) bad_at[c] = bounds[c] + bad;
        breaks[c] = count_breaks(part);
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t c = 1; c < nchunks; ++c) workers.emplace_back(check, c);
        check(0);
    }
    for (std::size_t c = 0; c < nchunks; ++c)
        if (bad_at[c] != SIZE_MAX)
            return std::unexpected(fmt::format("{}{}", tr("Ligne illisible : ", "Unreadable row: "),
                                               utf8_error_text(line_of(buf, bad_at[c]))));
    double lines = 1;
    for (std::size_t b : breaks) lines += static_cast<double>(b);
    if (lines * static_cast<double>(ncols + 1) * 8.0 > kMaxTableBytes)
        return std::unexpected(
            tarsk::is_english()
                ? fmt::format("Not enough memory for {} rows × {} channels.", lines, ncols)
                : fmt::format("Mémoire insuffisante pour {} lignes × {} canaux.", lines, ncols));

    std::vector<Chunk> chunks(nchunks);
    {
        std::vector<std::jthread> workers;
        for (std::size_t c = 1; c < nchunks; ++c)
            workers.emplace_back([&, c] { parse_rows(buf, bounds[c], bounds[c + 1], ncols, chunks[c]); });
        parse_rows(buf, bounds[0], bounds[1], ncols, chunks[0]);
    }

    std::size_t nrows = 0;
    for (const Chunk& c : chunks) nrows += c.times.size();
    if (nrows == 0)
        return std::unexpected(
            std::string(tr("Aucune donnée exploitable dans le fichier.", "No usable data in the file.")));

    Recording rec;
    rec.source = source;
    std::vector<std::int64_t> t;
    t.reserve(nrows);
    for (const Chunk& c : chunks) t.insert(t.end(), c.times.begin(), c.times.end());
    rec.channels.resize(ncols);
    auto gather = [&](std::size_t k) {
        Channel& ch = rec.channels[k];
        ch.name = std::move(header[k + 1]);
        if (nchunks == 1) {
            ch.values = std::move(chunks[0].columns[k]);
            return;
        }
        ch.values.reserve(nrows);
        for (Chunk& c : chunks) {
            ch.values.insert(ch.values.end(), c.columns[k].begin(), c.columns[k].end());
            std::vector<double>().swap(c.columns[k]);
        }
    };
    {
        // Columns are gathered on the same threads, each taking every nchunks-th column.
        std::vector<std::jthread> workers;
        for (std::size_t w = 1; w < nchunks; ++w)
            workers.emplace_back([&, w] {
                for (std::size_t k = w; k < ncols; k += nchunks) gather(k);
            });
        for (std::size_t k = 0; k < ncols; k += nchunks) gather(k);
    }
    chunks.clear();

    std::size_t known = 0;
    std::size_t first_known = SIZE_MAX;
    for (std::size_t i = 0; i < nrows; ++i)
        if (t[i] != kUnknownTime) {
            ++known;
            if (first_known == SIZE_MAX) first_known = i;
        }

    rec.time.resize(nrows);
    if (known == 0) {
        for (std::size_t i = 0; i < nrows; ++i) rec.time[i] = static_cast<double>(i);
        return rec;
    }
    std::int64_t step = kDefaultStepUs;
    if (known >= 2) {
        step = median_step(t);
        close_clock_jumps(t, step);
    }
    const std::int64_t origin = t[first_known];
    // A row without a readable time follows its predecessor by one median step, so times never jump
    // to a row index far from their neighbours.
    const double step_s = static_cast<double>(step) / 1e6;
    for (std::size_t i = 0; i < nrows; ++i) {
        if (t[i] != kUnknownTime)
            rec.time[i] = static_cast<double>(t[i] - origin) / 1e6;
        else if (i > first_known)
            rec.time[i] = rec.time[i - 1] + step_s;
    }
    for (std::size_t i = first_known; i-- > 0;) rec.time[i] = rec.time[i + 1] - step_s;

    const double origin_s = static_cast<double>(origin) / 1e6;
    if (origin_s > kEpoch2000) rec.epoch_utc = origin_s;
    return rec;
}

ImportResult read_logger_csv(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    auto open_error = [](int err) {
        return std::unexpected(fmt::format("{}{}", tarsk::tr("Ouverture impossible : ", "Cannot open file: "),
                                           base::errno_text(err)));
    };
    if (!f) return open_error(errno);
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return open_error(EISDIR);
    }
    std::string bytes;
    bool failed = false;
    int err = 0;
    if (st.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        failed = std::ferror(f);
        err = errno;
        bytes.resize(got);
    }
    // A file that grows while it is read (or reports no size) is read to its end.
    char buffer[1 << 16];
    std::size_t got;
    while (!failed && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    if (!failed && std::ferror(f)) {
        failed = true;
        err = errno;
    }
    std::fclose(f);
    if (failed)
        return std::unexpected(
            fmt::format("{}{}", tarsk::tr("Ligne illisible : ", "Unreadable row: "), base::errno_text(err)));
    return parse_logger_csv(bytes, path);
}

}  // namespace data
