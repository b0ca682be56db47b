// The metadata.xml beside a model: where it is looked for and what is read from it.
#include "scene3d/metadata.hpp"

#include <gtest/gtest.h>

#include "format_builders.hpp"
#include "system/lang.hpp"

namespace {

using scene3d::splat::find_metadata_xml;
using scene3d::splat::read_metadata_xml;

// A minimal valid document with no origin. The search test needs only a file to find, and the
// error cases put it before a bad <SRSOrigin> so that the frame is accepted and the origin alone
// causes the refusal.
const std::string kGood = "<SRS>ENU:45.2,5.7</SRS>";

// Files are added from the farthest folder to the nearest and stay in place, so each expectation
// depends on the writes before it. From a/b/c/d the search covers d, c, b and a; the temporary
// folder itself is the fourth above.
TEST(ModelMetadata, SearchExaminesTheModelFolderAndThreeAbove) {
    fmtb::TempDir dir;
    const auto model = dir.path / "a/b/c/d/model.ply";
    dir.write("a/b/c/d/model.ply", "");
    // The four folders examined all lie inside the temporary folder, so a metadata.xml elsewhere
    // on the machine can't change this result.
    EXPECT_FALSE(find_metadata_xml(model));
    // One folder too high: not found.
    dir.write("metadata.xml", kGood);
    EXPECT_FALSE(find_metadata_xml(model));
    dir.write("a/metadata.xml", kGood);
    EXPECT_EQ(find_metadata_xml(model), dir.path / "a/metadata.xml");
    // The nearest wins; a folder of that name is skipped.
    dir.write("a/b/c/metadata.xml", kGood);
    // This directory sits beside the model, nearer than the file in c, so the search has to pass
    // over it and go on upwards.
    std::filesystem::create_directories(dir.path / "a/b/c/d/metadata.xml");
    EXPECT_EQ(find_metadata_xml(model), dir.path / "a/b/c/metadata.xml");
}

TEST(ModelMetadata, ReadsTheFrameAndTheOrigin) {
    fmtb::TempDir dir;
    // Spaces and line breaks around the text and the comma are accepted, and exponent notation
    // too: 3e2 gives 300.
    auto g = read_metadata_xml(dir.write("m1.xml",
                                         "<ModelMetadata>\n <SRS>\n  ENU: 45.2 , 5.7 \n </SRS>\n"
                                         " <SRSOrigin>10, -20.5,3e2</SRSOrigin>\n</ModelMetadata>"));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->lat, 45.2);
    EXPECT_EQ(g->lon, 5.7);
    EXPECT_EQ(g->origin, (std::array<double, 3>{10, -20.5, 300}));
    // The SRSOrigin element is never taken for SRS, and a missing origin is (0, 0, 0).
    auto h = read_metadata_xml(dir.write("m2.xml", "<SRSOrigin>1,2,3</SRSOrigin><SRS>ENU:-90,180</SRS>"));
    ASSERT_TRUE(h) << h.error();
    // Both values sit on the edge of their range, latitude -90 and longitude 180, and are
    // accepted.
    EXPECT_EQ(h->lat, -90);
    EXPECT_EQ(h->origin, (std::array<double, 3>{1, 2, 3}));
    auto k = read_metadata_xml(dir.write("m3.xml", kGood));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->origin, (std::array<double, 3>{0, 0, 0}));
    // The first element wins and its text is trimmed.
    EXPECT_EQ(scene3d::splat::xml_tag_text("<a> x </a><a>y</a>", "a"), "x");
    // A closing tag counts only after its opening tag, so the stray one in front leaves this
    // element unclosed.
    EXPECT_FALSE(scene3d::splat::xml_tag_text("</a><a>x", "a"));
}

TEST(ModelMetadata, ErrorsInBothLanguages) {
    fmtb::TempDir dir;
    struct Case {
        std::string text, fr, en;
    };
    // An unclosed <SRS> counts as missing, the ENU prefix is case-sensitive, and the messages
    // about an unreadable ENU origin quote only the text after the prefix.
    const std::vector<Case> cases = {
        {"<SRS>ENU:45,5", "metadata.xml : balise <SRS> absente.", "metadata.xml: missing <SRS> tag."},
        {"<SRSOrigin>1,2,3</SRSOrigin>", "metadata.xml : balise <SRS> absente.",
         "metadata.xml: missing <SRS> tag."},
        {"<SRS>EPSG:4326</SRS>", "metadata.xml : repère non géré — « EPSG:4326 ».",
         "metadata.xml: unsupported reference frame — \u201cEPSG:4326\u201d."},
        {"<SRS>enu:45,5</SRS>", "metadata.xml : repère non géré — « enu:45,5 ».",
         "metadata.xml: unsupported reference frame — \u201cenu:45,5\u201d."},
        {"<SRS>ENU:91,5</SRS>", "metadata.xml : origine ENU illisible — « 91,5 ».",
         "metadata.xml: unreadable ENU origin — \u201c91,5\u201d."},
        {"<SRS>ENU:45,5,0</SRS>", "metadata.xml : origine ENU illisible — « 45,5,0 ».",
         "metadata.xml: unreadable ENU origin — \u201c45,5,0\u201d."},
        {"<SRS>ENU:nan,5</SRS>", "metadata.xml : origine ENU illisible — « nan,5 ».",
         "metadata.xml: unreadable ENU origin — \u201cnan,5\u201d."},
        {"<SRS>ENU:45,x</SRS>", "metadata.xml : origine ENU illisible — « 45,x ».",
         "metadata.xml: unreadable ENU origin — \u201c45,x\u201d."},
        {kGood + "<SRSOrigin>10,20</SRSOrigin>", "metadata.xml : <SRSOrigin> illisible — « 10,20 ».",
         "metadata.xml: unreadable <SRSOrigin> — \u201c10,20\u201d."},
        // The origin must be finite numbers.
        {kGood + "<SRSOrigin>inf,0,0</SRSOrigin>", "metadata.xml : <SRSOrigin> illisible — « inf,0,0 ».",
         "metadata.xml: unreadable <SRSOrigin> — \u201cinf,0,0\u201d."},
        {kGood + "<SRSOrigin>1,NaN,0</SRSOrigin>", "metadata.xml : <SRSOrigin> illisible — « 1,NaN,0 ».",
         "metadata.xml: unreadable <SRSOrigin> — \u201c1,NaN,0\u201d."},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.write("case" + std::to_string(i++) + ".xml", c.text);
        {
            // The braces end the French scope before English is set. The file is read once per
            // language because the error is compared with the text for the language in force
            // during the read.
            sys::ScopedLanguage l(sys::Lang::Fr);
            auto r = read_metadata_xml(path);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.fr);
        }
        sys::ScopedLanguage l(sys::Lang::En);
        auto r = read_metadata_xml(path);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.en);
    }
    // Unreadable, or not UTF-8: the path, then the reason.
    const auto missing = dir.path / "absent.xml";
    {
        sys::ScopedLanguage l(sys::Lang::Fr);
        auto r = read_metadata_xml(missing);
        ASSERT_FALSE(r);
        // Only the path and the French spacing before the colon are checked, as the reason after
        // them may vary.
        EXPECT_TRUE(r.error().starts_with(missing.string() + " : ")) << r.error();
    }
    sys::ScopedLanguage l(sys::Lang::En);
    // The element is valid by itself; the lone byte 0xE9 after it, an unfinished UTF-8 sequence,
    // makes the whole file refused.
    auto bad = read_metadata_xml(dir.write("latin1.xml", "<SRS>ENU:45,5</SRS>\xe9"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (dir.path / "latin1.xml").string() + ": invalid UTF-8 text");
    // A folder given as the file yields an error that starts with its path.
    auto folder = read_metadata_xml(dir.path);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with(dir.path.string() + ": ")) << folder.error();
}

}  // namespace
