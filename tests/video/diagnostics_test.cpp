// The About window's architecture rows and their warning.
#include "video/diagnostics.hpp"

#include <gtest/gtest.h>

#include "system/lang.hpp"

using media::ArchitectureReport;

// Passes hand-made architecture reports to diagnostics and compares the two rows that come back,
// application first and ffmpeg second, with their warning marks and the flag for the longer
// paragraph. The texts depend on the language in force at the call, so the report is built again
// after the switch to French.
TEST(VideoDiagnostics, RowsAndWarningPerCase) {
    sys::ScopedLanguage en(sys::Lang::En);
    const std::filesystem::path ff = "/usr/bin/ffmpeg";
    struct Case {
        // The first value names the machine when the application runs emulated and is empty
        // otherwise; then come the ffmpeg path and the architectures of application and ffmpeg.
        ArchitectureReport report;
        const char* app;
        bool app_warn;
        const char* ffmpeg;
        bool ffmpeg_warn;
        // Not simply the sum of the two row marks: an unknown ffmpeg architecture leaves both rows
        // unmarked and still asks for the paragraph.
        bool paragraph;
    } cases[] = {
        {{std::nullopt, ff, "x64", "x64"}, "x64", false, "x64 \u2014 native", false, false},
        {{"ARM64", ff, "x64", "x64"},
         "x64 \u2014 emulated on a ARM64 machine",
         true,
         "x64 \u2014 emulated",
         true,
         true},
        {{std::nullopt, ff, "x64", "ARM64"}, "x64", false, "ARM64 \u2014 emulated", true, true},
        {{std::nullopt, std::nullopt, "x64", std::nullopt},
         "x64",
         false,
         "not found \u2014 no video",
         true,
         true},
        {{std::nullopt, ff, "x64", std::nullopt}, "x64", false, "unknown architecture", false, true},
        {{std::nullopt, ff, "x64", "?"}, "x64", false, "? \u2014 emulated", true, true},
    };
    for (const Case& c : cases) {
        const auto d = video::decode::diagnostics(c.report);
        ASSERT_EQ(d.rows.size(), 2u);
        EXPECT_EQ(d.rows[0].label, "Application:");
        EXPECT_EQ(d.rows[0].value, c.app);
        EXPECT_EQ(d.rows[0].warning, c.app_warn) << c.app;
        EXPECT_EQ(d.rows[1].label, "ffmpeg:");
        EXPECT_EQ(d.rows[1].value, c.ffmpeg);
        EXPECT_EQ(d.rows[1].warning, c.ffmpeg_warn) << c.ffmpeg;
        EXPECT_EQ(d.emulation_warning, c.paragraph) << c.ffmpeg;
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const auto d = video::decode::diagnostics({"ARM64", std::nullopt, "x64", std::nullopt});
    EXPECT_EQ(d.rows[0].label, "Application :");
    EXPECT_EQ(d.rows[0].value, "x64 \u2014 émulée sur une machine ARM64");
    EXPECT_EQ(d.rows[1].value, "introuvable \u2014 pas de vidéo");
    EXPECT_TRUE(std::string(video::decode::emulation_warning_text())
                    .starts_with("Un binaire d'une autre architecture"));
}
