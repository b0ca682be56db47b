#include "recording/logger_csv.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <tuple>

#include "plot_window/decimation.hpp"
#include "recording/data.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace {

using sys::Lang;
using sys::ScopedLanguage;

ImportResult parse(std::string_view text) {
    return recording::data::parse_logger_csv(text, "run.csv");
}

std::string stamp(std::int64_t micros) {
    const double s = static_cast<double>(micros / 1000000);
    return sys::base::format_utc(s) + fmt::format(".{:03}", (micros % 1000000) / 1000);
}

constexpr std::int64_t k2024 = 1714557600LL * 1000000;  // 2024-05-01 10:00:00 UTC
constexpr std::int64_t k2000 = 946684800LL * 1000000;

bool non_decreasing(const std::vector<double>& t) {
    for (std::size_t i = 1; i < t.size(); ++i)
        if (!(t[i] >= t[i - 1])) return false;
    return true;
}

}  // namespace

TEST(LoggerCsv, BasicFileGivesChannelsTimesAndEpoch) {
    auto r = parse(
        "time,speed,rpm\n2024-05-01 10:00:00.000,12.5,3000\n2024-05-01 10:00:00.010,12.6,3010\n"
        "2024-05-01 10:00:00.020,12.7\n2024-05-01 10:00:00.030,\"12,5\",x\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[0].name, "speed");
    EXPECT_EQ(r->channels[1].name, "rpm");
    EXPECT_EQ(r->source, "run.csv");
    ASSERT_EQ(r->time.size(), 4u);
    EXPECT_DOUBLE_EQ(r->time[0], 0.0);
    EXPECT_DOUBLE_EQ(r->time[1], 0.01);
    EXPECT_EQ(r->epoch_utc, 1714557600.0);
    EXPECT_FALSE(r->epoch_hint_utc);
    EXPECT_TRUE(r->notes.empty());
    EXPECT_EQ(r->channels[0].values[2], 12.7);
    EXPECT_TRUE(std::isnan(r->channels[1].values[2]));  // short row
    EXPECT_TRUE(std::isnan(r->channels[0].values[3]));  // decimal comma
    EXPECT_TRUE(std::isnan(r->channels[1].values[3]));  // text
    for (const Channel& c : r->channels) {
        EXPECT_FALSE(c.times);
        EXPECT_FALSE(c.cal);
        EXPECT_FALSE(c.is_virtual);
    }
}

TEST(LoggerCsv, TokenizerRules) {
    // BOM, CRLF, empty lines, quotes with doubled quotes and line breaks, names kept as written,
    // duplicate names, extra fields ignored, spaces around numbers, inf/nan words.
    auto r = parse(
        "\xEF\xBB\xBFt,\" speed\",\"a\"\"b\nc\",x,x\r\n\r\n"
        "2024-05-01 10:00:00, 1.5 ,2,3,4,5,6\r\n\n"
        " 2024-05-01 10:00:01 ,-INF,nan,+1e3,\"7\"\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 4u);
    EXPECT_EQ(r->channels[0].name, " speed");
    EXPECT_EQ(r->channels[1].name, "a\"b\nc");
    EXPECT_EQ(r->channels[2].name, "x");
    EXPECT_EQ(r->channels[3].name, "x");
    ASSERT_EQ(r->time.size(), 2u);
    EXPECT_DOUBLE_EQ(r->time[1], 1.0);
    EXPECT_EQ(r->channels[0].values[0], 1.5);
    EXPECT_EQ(r->channels[3].values[0], 4.0);
    EXPECT_EQ(r->channels[0].values[1], -INFINITY);
    EXPECT_TRUE(std::isnan(r->channels[1].values[1]));
    EXPECT_EQ(r->channels[2].values[1], 1000.0);
    EXPECT_EQ(r->channels[3].values[1], 7.0);
}

TEST(LoggerCsv, RowsAreCountedWhateverTheLineBreaks) {
    // Rows are counted in blocks of bytes: every break style, blank lines, and lengths that put
    // breaks on and across block edges, with or without a last break.
    for (const char* brk : {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n\n"}) {
        for (int n : {1, 2, 15, 16, 17, 300, 5000}) {
            for (bool last_break : {true, false}) {
                std::string text = std::string("\n\nt,a") + brk;
                for (int i = 0; i < n; ++i)
                    text += fmt::format("{},{}{}", i, i * 3, i + 1 < n || last_break ? brk : "");
                auto r = parse(text);
                ASSERT_TRUE(r) << r.error();
                SCOPED_TRACE(fmt::format("{} rows, break {:?}", n, brk));
                ASSERT_EQ(r->time.size(), static_cast<std::size_t>(n));
                ASSERT_EQ(r->channels[0].values.size(), static_cast<std::size_t>(n));
                EXPECT_EQ(r->channels[0].values.back(), (n - 1) * 3.0);
            }
        }
    }
}

TEST(LoggerCsv, PlainSecondsGiveRowIndicesWithoutEpoch) {
    auto r = parse("t,v\n0.00,1\n0.01,2\n0.02,3\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, (std::vector<double>{0, 1, 2}));
    EXPECT_FALSE(r->epoch_utc);
}

TEST(LoggerCsv, ClockJumpFromDefaultDateIsJoined) {
    std::string text = "time,v\n";
    for (int i = 0; i < 50; ++i) text += stamp(k2000 + i * 10000) + "," + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i) text += stamp(k2024 + 500000 + i * 10000) + ",1\n";
    auto r = parse(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->epoch_utc, 1714557600.0);
    EXPECT_NEAR(r->time[0], 0.0, 1e-9);
    EXPECT_NEAR(r->time[49], 0.49, 1e-9);
    EXPECT_NEAR(r->time[50], 0.50, 1e-9);
    EXPECT_TRUE(non_decreasing(r->time));

    // Two jumps: every part is closed up onto the clock of the last part.
    text = "time,v\n";
    for (int i = 0; i < 5; ++i) text += stamp(k2000 + i * 10000) + ",1\n";
    for (int i = 0; i < 5; ++i) text += stamp(k2000 + 400LL * 86400 * 1000000 + i * 10000) + ",1\n";
    for (int i = 0; i < 5; ++i) text += stamp(k2024 + i * 10000) + ",1\n";
    r = parse(text);
    ASSERT_TRUE(r);
    EXPECT_NEAR(*r->epoch_utc, 1714557600.0 - 0.1, 1e-6);
    for (int i = 0; i < 15; ++i) EXPECT_NEAR(r->time[i], i * 0.01, 1e-9) << i;
}

TEST(LoggerCsv, UnsetClockKeepsRelativeTimesWithoutEpoch) {
    std::string text = "time,v\n";
    for (int i = 0; i < 50; ++i) text += stamp(k2000 + i * 10000) + ",1\n";
    auto r = parse(text);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->epoch_utc);  // 2000-01-01 00:00:00 is not later than the threshold
    EXPECT_NEAR(r->time[49], 0.49, 1e-9);
}

TEST(LoggerCsv, UnreadableTimesFollowTheirNeighbours) {
    // Rows without a time take the previous time plus the median step, so times never jump back
    // to a row index.
    std::string text = "time,v\nbad,0\n";
    for (int i = 0; i < 500; ++i)
        text += (i == 100 || i == 101 ? std::string() : stamp(k2024 + i * 10000)) + ",1\n";
    auto r = parse(text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->time.size(), 501u);
    EXPECT_TRUE(non_decreasing(r->time));
    EXPECT_NEAR(r->time[0], -0.01, 1e-9);   // before the first known time
    EXPECT_NEAR(r->time[101], 1.00, 1e-9);  // row of i = 100
    EXPECT_NEAR(r->time[102], 1.01, 1e-9);
    EXPECT_NEAR(r->time[500], 4.99, 1e-9);
    EXPECT_EQ(r->epoch_utc, 1714557600.0);
}

TEST(LoggerCsv, UnknownTimeStepIsTheMedianOfTheSteps) {
    // The step given to a row without a time is the middle element of the sorted steps under an
    // hour (index count / 2), whatever their order; jumps of an hour or more are left out.
    struct Case {
        std::vector<std::int64_t> steps_ms;
        double median_s;
    };
    const Case cases[] = {
        {{40, 10, 30, 20}, 0.030},                // sorted 10 20 30 40: index 2, not 1
        {{30, 10, 20}, 0.020},                    // index 1
        {{5, 5, 5, 7, 7, 7, 7}, 0.007},           // index 3
        {{40, 3'600'000, 3'600'001, 10}, 0.040},  // the two long jumps left out: 10 40, index 1
        {{-20, -20, 30, 30, 30}, 0.030},          // steps back count as steps
    };
    for (const Case& c : cases) {
        std::string text = "time,v\n";
        std::int64_t t = k2024;
        text += stamp(t) + ",1\n";
        for (std::int64_t ms : c.steps_ms) {
            t += ms * 1000;
            text += stamp(t) + ",1\n";
        }
        text += "later,2\n";
        auto r = parse(text);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->time.size(), c.steps_ms.size() + 2);
        const std::size_t last = r->time.size() - 1;
        EXPECT_NEAR(r->time[last] - r->time[last - 1], c.median_s, 1e-9) << c.steps_ms.size() << " steps";
    }
}

TEST(LoggerCsv, ErrorTextsInBothLanguages) {
    struct Case {
        std::string text;
        const char* fr;
        const char* en;
    };
    const Case cases[] = {
        {"time\n2024-05-01 10:00:00,1\n", "Le CSV doit contenir une colonne temps et au moins un canal.",
         "The CSV needs a time column and at least one channel."},
        {"", "Le CSV doit contenir une colonne temps et au moins un canal.",
         "The CSV needs a time column and at least one channel."},
        {"a;b;c\n1;2;3\n", "Le CSV doit contenir une colonne temps et au moins un canal.",
         "The CSV needs a time column and at least one channel."},
        {"time,speed\n\n\r\n", "Aucune donnée exploitable dans le fichier.", "No usable data in the file."},
    };
    for (const Case& c : cases) {
        {
            ScopedLanguage fr(Lang::Fr);
            auto r = parse(c.text);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.fr);
        }
        ScopedLanguage en(Lang::En);
        auto r = parse(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.en);
    }
}

TEST(LoggerCsv, InvalidUtf8IsReportedWithItsLine) {
    ScopedLanguage en(Lang::En);
    auto row = parse("time,v\n2024-05-01 10:00:00,1\n2024-05-01 10:00:01,\xFF\xFE\n");
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), "Unreadable row: invalid UTF-8 on line 3");
    auto header = parse("time,v\xC3\n1,2\n");
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), "Unreadable header: invalid UTF-8 on line 1");
    sys::set_language(Lang::Fr);
    EXPECT_EQ(parse("t,v\n1,\xC3(\n").error(), "Ligne illisible : UTF-8 invalide à la ligne 2");
}

TEST(LoggerCsv, TruncatedAndBinaryInputNeverBreakTheInvariants) {
    const std::string good =
        "time,speed,rpm\n2024-05-01 10:00:00.000,12.5,3000\n2024-05-01 10:00:00.010,12.6,3010\n"
        "2024-05-01 10:00:00.020,\"a\"\"b\",3020\n";
    for (std::size_t n = 0; n <= good.size(); ++n) {
        auto r = parse(std::string_view(good).substr(0, n));
        if (!r) {
            EXPECT_FALSE(r.error().empty());
            continue;
        }
        for (const Channel& c : r->channels) EXPECT_EQ(c.values.size(), r->times_of(c).size()) << n;
        for (double t : r->time) EXPECT_TRUE(std::isfinite(t)) << n;
    }
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    EXPECT_FALSE(parse(binary));
}

TEST(LoggerCsv, ParallelPathMatchesSingleThreadedPath) {
    // Over 1 MiB without quotes the rows are parsed in chunks on several threads; a quote in the
    // data forces the one-chunk path. Both must give the same recording.
    std::string text = "time,a,b,c\n";
    for (int i = 0; i < 40000; ++i)
        text += fmt::format("{},{},{},{}\n", stamp(k2024 + i * 10000LL), i * 0.5, -i, i % 7 ? "" : "1e-3");
    ASSERT_GT(text.size(), 1u << 20);
    // Values the quick number path takes and those it leaves to the general reader, unreadable
    // and out-of-calendar times, and an incomplete last line.
    text += "2024-05-01 10:09:00, 7 ,-0,0.1000000000000000055511151231257827,12345678901234567890,x\n";
    text += "999999999-05-01 10:09:00.5,1e400,-1.5e-320,.5,-.25\n";
    text += "bad,1.,+2,123456789.123456789,nan\n";
    const std::string tail = "2024-05-01 10:10:00.020,4";
    auto parallel = parse(text + "2024-05-01 10:10:00.000,1,2,3\n" + tail);
    auto single = parse(text + "2024-05-01 10:10:00.000,\"1\",2,3\n" + tail);
    ASSERT_TRUE(parallel && single);
    EXPECT_EQ(parallel->time.size(), 40004u);
    EXPECT_EQ(parallel->notes, single->notes);
    EXPECT_EQ(parallel->notes.size(), 1u);
    for (std::size_t c = 0; c < 3; ++c) {
        const auto& p = parallel->channels[c].values;
        const auto& s = single->channels[c].values;
        ASSERT_EQ(p.size(), s.size());
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_TRUE((p[i] == s[i] && std::signbit(p[i]) == std::signbit(s[i])) ||
                        (std::isnan(p[i]) && std::isnan(s[i])))
                << c << " " << i;
    }
    EXPECT_EQ(parallel->time, single->time);
}

TEST(LoggerCsv, ReadsFilesAndReportsOpenErrors) {
    ScopedLanguage en(Lang::En);
    auto missing = recording::data::read_logger_csv("/nonexistent/folder/run.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot open file: No such file or directory");
    auto dir = recording::data::read_logger_csv(std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().starts_with("Cannot open file: ")) << dir.error();

    auto path = std::filesystem::temp_directory_path() /
                ("velkor_csv_test_empty-" + std::to_string(::getpid()) + ".csv");
    { std::ofstream(path, std::ios::binary); }
    auto empty = recording::data::read_logger_csv(path.string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "The CSV needs a time column and at least one channel.");
    { std::ofstream(path, std::ios::binary) << "t,v\n2024-05-01 10:00:00,4\n"; }
    auto ok = recording::data::read_logger_csv(path.string());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->source, path.string());
    std::filesystem::remove(path);
}

TEST(LoggerCsv, YearsOutsideTheCalendarGiveUnknownTimes) {
    // A year the calendar cannot hold makes that row's time unknown: it follows its neighbour by
    // the median step and the file keeps its date.
    const char* bad_times[] = {"999999999-05-01 10:00:00.000", "10000-01-01 00:00:00", "0000-05-01 10:00:00",
                               "-0001-05-01 10:00:00", "+999999999-12-31 23:59:59.999999"};
    for (const char* bad : bad_times) {
        for (int at : {10, 19}) {
            std::string text = "time,v\n";
            for (int i = 0; i < 20; ++i)
                text += (i == at ? std::string(bad) : stamp(k2024 + i * 10000)) + ",1\n";
            auto r = parse(text);
            ASSERT_TRUE(r) << bad;
            EXPECT_EQ(r->epoch_utc, 1714557600.0) << bad << " at " << at;
            ASSERT_EQ(r->time.size(), 20u);
            for (int i = 0; i < 20; ++i) EXPECT_NEAR(r->time[i], i * 0.01, 1e-9) << bad << " row " << i;
        }
    }
    // Only such rows: no known time, one second per row.
    auto r = parse("time,v\n999999999-05-01 10:00:00,1\n999999999-05-01 10:00:01,2\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, (std::vector<double>{0, 1}));
    EXPECT_FALSE(r->epoch_utc);
    // The calendar's ends still read.
    r = parse("time,v\n9999-12-31 23:59:58,1\n9999-12-31 23:59:59.5,2\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, (std::vector<double>{0, 1.5}));
    EXPECT_EQ(r->epoch_utc, 253402300798.0);
    r = parse("time,v\n0001-01-01 00:00:00,1\n0001-01-01 00:00:02,2\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, (std::vector<double>{0, 2}));
    EXPECT_FALSE(r->epoch_utc);
}

TEST(LoggerCsv, WidthIsBoundedByWhatEachColumnCosts) {
    ScopedLanguage en(Lang::En);
    // A 10 MB header of a million columns, then 500 rows (CRLF) that fill none of them.
    std::string text = "time";
    text.reserve(11'000'000);
    for (int c = 0; c < 1'000'000; ++c) text += fmt::format(",col{:06}", c);
    text += "\r\n";
    for (int i = 0; i < 500; ++i) text += stamp(k2024 + i * 10000LL) + "\r\n";
    ASSERT_GT(text.size(), 10'000'000u);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto r = parse(text);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not enough memory for 500 rows × 1000000 channels.");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024 * 1024);  // kB: well under 1 GB more

    // Wide files whose rows are filled load.
    text = "time";
    for (int c = 0; c < 3000; ++c) text += fmt::format(",c{}", c);
    text += '\n';
    for (int i = 0; i < 200; ++i) {
        text += stamp(k2024 + i * 10000LL);
        for (int c = 0; c < 3000; ++c) text += ",1";
        text += '\n';
    }
    r = parse(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels.size(), 3000u);
    EXPECT_EQ(r->channels[2999].values.size(), 200u);
}

TEST(LoggerCsv, IncompleteLastLineIsDroppedWithANote) {
    struct Case {
        std::string text;
        std::size_t rows;
        const char* en;  // note, or null
        const char* fr;
    };
    const std::string a = "time,a,b\n2024-05-01 10:00:00.000,1,2\n";
    const std::string crlf = "time,a,b\r\n2024-05-01 10:00:00.000,1,2\r\n\r\n2024-05-01 10:00:00.010,3,4\r\n";
    const Case cases[] = {
        {a + "2024-05-01 10:00:00.010,3", 1, "Incomplete last line dropped (line 3).",
         "Dernière ligne incomplète ignorée (ligne 3)."},
        {a + "2024-05-01 10:0", 1, "Incomplete last line dropped (line 3).",
         "Dernière ligne incomplète ignorée (ligne 3)."},
        {crlf + "2024", 2, "Incomplete last line dropped (line 5).",
         "Dernière ligne incomplète ignorée (ligne 5)."},
        {a + "2024-05-01 10:00:00.010,\"3\",\"4", 1, "Incomplete last line dropped (line 3).",
         "Dernière ligne incomplète ignorée (ligne 3)."},
        {a + "2024-05-01 10:00:00.010,\"3", 1, "Incomplete last line dropped (line 3).",
         "Dernière ligne incomplète ignorée (ligne 3)."},
        // Complete last lines, with or without their line break, and short rows inside the file.
        {a + "2024-05-01 10:00:00.010,3,4", 2, nullptr, nullptr},
        {a + "2024-05-01 10:00:00.010,\"3\",4", 2, nullptr, nullptr},
        {a + "2024-05-01 10:00:00.010,3\n", 2, nullptr, nullptr},
        {a + "2024-05-01 10:00:00.010\n2024-05-01 10:00:00.020,5,6", 3, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            ScopedLanguage l(lang);
            auto r = parse(c.text);
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(r->time.size(), c.rows) << c.text;
            for (const Channel& ch : r->channels) EXPECT_EQ(ch.values.size(), c.rows);
            EXPECT_EQ(r->channels[0].values[0], 1.0);
            if (c.en)
                EXPECT_EQ(r->notes, (std::vector<sys::Bilingual>{{c.fr, c.en}})) << c.text;
            else
                EXPECT_TRUE(r->notes.empty()) << c.text;
        }
    }
    // Only a partial row: no data.
    EXPECT_FALSE(parse("time,a,b\n2024-05-01 10:00:00.000,1"));
}

namespace {

// A 1 kHz file of `rows` rows whose columns each write a value on the rows `shape` picks (as text),
// and the values that text stands for.
struct Column {
    const char* name;
    std::function<std::optional<std::string>(int row)> shape;
};

// A logger CSV of `rows` rows a millisecond apart, a column per shape (an empty cell where it has none).
std::string columns_csv(const std::vector<Column>& columns, int rows) {
    std::string text = "time";
    for (const Column& c : columns) text += std::string(",") + c.name;
    text += "\n";
    for (int i = 0; i < rows; ++i) {
        text += stamp(k2024 + i * 1000LL);
        for (const Column& c : columns) text += "," + c.shape(i).value_or("");
        text += "\n";
    }
    return text;
}

double value_of(const std::string& text) {
    return sys::base::parse_f64(text).value();
}

}  // namespace

TEST(LoggerCsv, SparseColumnsComeOnTheirOwnTimes) {
    constexpr int rows = 4000;
    auto every = [](int k, std::function<bool(int)> skip = nullptr) {
        return [k, skip](int i) -> std::optional<std::string> {
            if (i % k != 0 || (skip && skip(i))) return std::nullopt;
            return fmt::format("{:.3f}", std::sin(i * 0.01) * 50);
        };
    };
    const std::vector<Column> columns = {
        {"dense", every(1)},
        {"third", every(3)},    // denser than one row in four: stays on the rows
        {"quarter", every(4)},  // one row in four: its own times
        {"tenth", every(10)},
        {"tenth_gaps", every(10, [](int i) { return (i > 1000 && i < 1500) || (i > 3000 && i < 3040); })},
        {"empty", [](int) { return std::nullopt; }},
        {"single", [](int i) { return i == 1234 ? std::optional<std::string>("7.5") : std::nullopt; }},
        {"inf",
         [](int i) -> std::optional<std::string> {
             if (i % 100 != 50) return std::nullopt;
             return i % 300 == 50 ? "inf" : (i % 300 == 150 ? "-Infinity" : fmt::format("{}", i));
         }},
    };
    const std::string text = columns_csv(columns, rows);
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->time.size(), static_cast<std::size_t>(rows));
    ASSERT_EQ(r->channels.size(), columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Channel& ch = r->channels[c];
        SCOPED_TRACE(ch.name);
        // What the rows hold: the written value at its row's time.
        std::vector<std::pair<double, double>> written;
        for (int i = 0; i < rows; ++i)
            if (auto v = columns[c].shape(i)) written.emplace_back(r->time[i], value_of(*v));
        const bool own = written.size() * 4 <= static_cast<std::size_t>(rows);
        ASSERT_EQ(ch.times.has_value(), own);
        if (!own) {
            ASSERT_EQ(ch.values.size(), r->time.size());
            std::size_t k = 0;
            for (std::size_t i = 0; i < ch.values.size(); ++i)
                if (!std::isnan(ch.values[i])) {
                    ASSERT_LT(k, written.size());
                    EXPECT_EQ(r->time[i], written[k].first);
                    EXPECT_EQ(ch.values[i], written[k++].second);
                }
            EXPECT_EQ(k, written.size());
            continue;
        }
        ASSERT_EQ(ch.times->size(), ch.values.size());
        std::vector<std::pair<double, double>> samples;
        std::vector<double> breaks;
        for (std::size_t i = 0; i < ch.values.size(); ++i) {
            if (std::isnan(ch.values[i]))
                breaks.push_back((*ch.times)[i]);
            else
                samples.emplace_back((*ch.times)[i], ch.values[i]);
        }
        EXPECT_EQ(samples, written);
        // A missing stretch longer than the display bridges (3 × the samples' spacing) keeps one
        // NaN at its first empty row, shorter ones none; so do the rows before the first and after
        // the last sample (bridged everywhere but around the single sample).
        std::vector<double> expected;
        if (ch.name == "tenth_gaps") expected = {r->time[1001], r->time[3001]};
        if (ch.name == "single") expected = {r->time[1233], r->time[1235]};
        EXPECT_EQ(breaks, expected);
    }
}

namespace {

// A channel on its own times draws as the same column padded with NaN on every row did, whole
// and in the windows `views` (x0, x1, width in pixels), gaps included.
void expect_draws_as_padded(const Recording& r, const Channel& ch,
                            std::initializer_list<std::tuple<double, double, int>> views) {
    ASSERT_TRUE(ch.times);
    std::vector<double> padded(r.time.size(), std::nan(""));
    for (std::size_t i = 0, j = 0; i < r.time.size() && j < ch.values.size(); ++i)
        if (r.time[i] == (*ch.times)[j]) {
            if (!std::isnan(ch.values[j])) padded[i] = ch.values[j];
            ++j;
        }
    const double bridge_rows = plot_window::nan_bridge_span(r.time, padded);
    const double bridge_own = plot_window::nan_bridge_span(*ch.times, ch.values);
    for (auto [x0, x1, width] : views) {
        const auto a =
            plot_window::decimate(r.time, padded, x0, x1, static_cast<std::size_t>(width), 0.0, bridge_rows);
        const auto b = plot_window::decimate(*ch.times, ch.values, x0, x1, static_cast<std::size_t>(width),
                                             0.0, bridge_own);
        // The same line points; a break (NaN) breaks the line wherever it lies between them, and
        // one after the last point changes nothing.
        auto drawn = [](std::vector<std::pair<double, double>> p) {
            while (!p.empty() && std::isnan(p.back().second)) p.pop_back();
            return p;
        };
        const auto pa = drawn(a.points), pb = drawn(b.points);
        ASSERT_EQ(pa.size(), pb.size()) << x0;
        for (std::size_t k = 0; k < pa.size(); ++k) {
            if (std::isnan(pa[k].second) && std::isnan(pb[k].second)) continue;
            EXPECT_EQ(pa[k], pb[k]) << x0 << " " << k;
        }
    }
}

// Same doubles, NaN for NaN.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

}  // namespace

TEST(LoggerCsv, SparseColumnsDrawAsTheirRowsDid) {
    std::string text = "time,gps,lone\n";
    for (int i = 0; i < 6000; ++i) {
        const bool fix = i % 10 == 3 && !(i > 2000 && i < 2600) && i != 4003;
        text += fmt::format("{},{},{}\n", stamp(k2024 + i * 1000LL),
                            fix ? fmt::format("{:.4f}", std::cos(i * 1e-3)) : "",
                            i == 100 || i == 5000 ? "1" : "");
    }
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error();
    for (const Channel& ch : r->channels) {
        SCOPED_TRACE(ch.name);
        if (ch.name == "gps") {
            EXPECT_GT(plot_window::nan_bridge_span(*ch.times, ch.values), 0.0);  // its outage kept a NaN
        }
        expect_draws_as_padded(*r, ch, {{0.0, 6.0, 40}, {1.5, 2.8, 800}, {3.9, 4.1, 1200}});
    }
}

TEST(LoggerCsv, ColumnsThatChangeRateAfterTheFirstRows) {
    // The first rows decide which columns are read compactly; a column that fills up later, or
    // empties, must come out as if every row had been read padded. 100 000 rows at 1 kHz (about
    // 3.6 MB: several chunks read side by side), plain and, with a quote, as one chunk.
    constexpr int rows = 100000;
    const std::vector<Column> columns = {
        {"late_dense",
         [](int i) { return i < 5100 ? std::nullopt : std::optional(fmt::format("{}", i % 97)); }},
        {"early_dense",
         [](int i) {
             return i < 6000 || i % 100 == 0 ? std::optional(fmt::format("{:.2f}", i * 0.25)) : std::nullopt;
         }},
        {"quarter", [](int i) { return i % 4 == 1 ? std::optional(fmt::format("{}", -i)) : std::nullopt; }},
        {"quarter_and_one",
         [](int i) {
             return i % 4 == 1 || i == rows - 2 ? std::optional(fmt::format("{}", i)) : std::nullopt;
         }},
        {"stops",
         [](int i) { return i < 30000 && i % 10 == 0 ? std::optional(std::string("1.5")) : std::nullopt; }},
        {"starts_late",
         [](int i) {
             return i >= 4096 && i % 10 == 0 ? std::optional(fmt::format("{}e-3", i)) : std::nullopt;
         }},
    };
    auto file = [&](bool quoted) {
        std::string text = columns_csv(columns, rows);
        if (quoted) text.insert(text.find('\n') + 1, "\"\",,,,,,\n");  // a row without a time
        return text;
    };
    const std::string plain_text = file(false);
    ASSERT_GT(plain_text.size(), 3u << 20);
    auto plain = parse(plain_text);
    auto quoted = parse(file(true));
    ASSERT_TRUE(plain && quoted);
    ASSERT_EQ(plain->time.size(), static_cast<std::size_t>(rows));
    ASSERT_EQ(quoted->time.size(), static_cast<std::size_t>(rows) + 1);
    // On its own times a NaN marks the first empty row of each stretch the display does not
    // bridge, and the rows before the first or after the last sample when they run on that long.
    auto rows_of = [](std::initializer_list<int> list) { return std::vector<int>(list); };
    std::vector<int> early_breaks;
    for (int r = 6001; r <= rows - 99; r += 100) early_breaks.push_back(r);
    const std::vector<std::optional<std::vector<int>>> breaks = {
        std::nullopt, early_breaks, rows_of({}), std::nullopt, rows_of({29991}), rows_of({4099})};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Channel& ch = plain->channels[c];
        SCOPED_TRACE(ch.name);
        std::vector<std::pair<double, double>> written;
        for (int i = 0; i < rows; ++i)
            if (auto v = columns[c].shape(i)) written.emplace_back(plain->time[i], value_of(*v));
        ASSERT_EQ(ch.times.has_value(), breaks[c].has_value());
        const std::vector<double>& times = plain->times_of(ch);
        ASSERT_EQ(times.size(), ch.values.size());
        std::vector<std::pair<double, double>> samples;
        std::vector<double> nan_at;
        for (std::size_t i = 0; i < ch.values.size(); ++i) {
            if (std::isnan(ch.values[i]))
                nan_at.push_back(times[i]);
            else
                samples.emplace_back(times[i], ch.values[i]);
        }
        EXPECT_EQ(samples, written);
        if (ch.times) {
            std::vector<double> expected;
            for (int r : *breaks[c]) expected.push_back(plain->time[r]);
            EXPECT_EQ(nan_at, expected);
            expect_draws_as_padded(*plain, ch, {{0.0, 60.0, 300}, {5.5, 6.5, 2000}, {29.9, 30.2, 700}});
        } else {
            EXPECT_EQ(nan_at.size(), static_cast<std::size_t>(rows) - written.size());
        }
        // The quoted file only adds one row, a step before the first.
        const Channel& q = quoted->channels[c];
        EXPECT_EQ(q.name, ch.name);
        EXPECT_EQ(q.times.has_value(), ch.times.has_value());
        if (ch.times) {
            EXPECT_EQ(q.times, ch.times);
            EXPECT_TRUE(same_values(q.values, ch.values));
        } else {
            ASSERT_EQ(q.values.size(), ch.values.size() + 1);
            EXPECT_TRUE(std::isnan(q.values[0]));
            EXPECT_TRUE(same_values(std::vector<double>(q.values.begin() + 1, q.values.end()), ch.values));
        }
    }
}
