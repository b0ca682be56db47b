// The memory a large logger CSV takes while it is read: the file's bytes and the table of values
// are never held whole at once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "recording/logger_csv.hpp"
#include "support/generated_csv.hpp"
#include "support/resident.hpp"
#include "support/sanitizer.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

TEST(LoggerCsvPeak, ALargeFileTakesAtMostOneAndAHalfTimesItsSize) {
    if (test_support::kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory and quarantine";
    test_support::TempHome home("LoggerCsvPeak");
    const fs::path path = home.dir / "big.csv";
    constexpr std::size_t kRows = 700000, kChannels = 16;
    test_support::write_generated_csv(path, kRows, kChannels);
    const double file_mib = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    // Bytes per value close to a double's: the table is about the file's size.
    ASSERT_GT(file_mib, 80.0);

    const double base = bench::reset_peak();
    auto rec = recording::data::read_logger_csv(path.string());
    const double growth = bench::peak_growth_mib(base);
    ASSERT_TRUE(rec) << rec.error();
    ASSERT_EQ(rec->time.size(), kRows);
    ASSERT_EQ(rec->channels.size(), kChannels);
    // Rows spread over the file, against the generator's formula; the time is 10 ms a row.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, kRows / 3, kRows / 2 + 7, kRows - 1}) {
        EXPECT_NEAR(rec->time[i], static_cast<double>(i) * 0.01, 1e-6) << i;
        for (std::size_t c : {std::size_t{0}, kChannels - 1})
            EXPECT_DOUBLE_EQ(rec->channels[c].values[i], test_support::generated_value(i, c))
                << i << " " << c;
    }
    // The table alone is the file's size; both held whole at once would be twice it.
    EXPECT_LE(growth, 1.5 * file_mib)
        << "peak growth " << growth << " MiB for a file of " << file_mib << " MiB";
}

}  // namespace
