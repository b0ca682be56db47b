// The shell's read of a path on each road: the reader chosen for each kind of file, as the
// application gets it.
#include <gtest/gtest.h>

#include <string>

#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "reader_cases.hpp"
#include "system/lang.hpp"

namespace {

using sys::Lang;
using sys::ScopedLanguage;

TEST(OpenRoad, EachFileKindReachesItsReader) {
    ScopedLanguage en(Lang::En);
    reader_cases::Files f;
    reader_cases::build(f);
    for (const reader_cases::Case& c : f.cases) {
        const std::string what = c.path + " (road " + std::to_string(static_cast<int>(c.road)) + ")";
        app::OpenOutcome r = app::read_path(c.path, c.road);
        if (c.first_channel.empty()) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().en, c.error) << what;
            continue;
        }
        ASSERT_TRUE(r) << what << ": " << r.error().en;
        ASSERT_FALSE(r->recording.channels.empty()) << what;
        EXPECT_EQ(r->recording.channels[0].name, c.first_channel) << what;
        // A merge source takes the recording alone.
        if (c.road == formats::Road::MergeSource) continue;
        ASSERT_EQ(r->video.has_value(), c.video) << what;
        if (c.video) {
            EXPECT_EQ(r->video->path, f.video_of(c)) << what;
        }
        ASSERT_EQ(r->extras.has_value(), c.save) << what;
        EXPECT_EQ(r->linked.has_value(), c.save) << what;
        if (c.save) {
            EXPECT_EQ(r->extras->laps->manual, f.save_laps) << what;
        }
    }
}

}  // namespace
