// Merging recordings: prefixes, clocks, channels whose counts differ, a refused merge, the merge
// window on the sample with a GPS box of the same run, and the prompt for files sharing no instant.
#include "app/files/fusion_fichiers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/alloc_fault.hpp"
#include "app/start_up.hpp"
#include "app/widgets/petits_outils.hpp"
#include "formats/dispatch.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "support/texts_now.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;
using namespace app::fusion_fichiers;

namespace {

// A channel without its own times is read on the recording's time axis; passing times gives it a
// clock of its own, as a box that logs at another rate would have.
Channel channel(std::string name, std::vector<double> values, std::optional<std::vector<double>> times = {}) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.times = std::move(times);
    return c;
}

// The default axis has three instants, so the three-value channels used below fit it without
// naming a time. An epoch of nullopt makes a recording with no UTC clock.
Recording rec_with(std::string source, std::optional<double> epoch, std::vector<Channel> channels,
                   std::vector<double> time = {0.0, 1.0, 2.0}) {
    Recording r;
    r.source = std::move(source);
    r.epoch_utc = epoch;
    r.time = std::move(time);
    r.channels = std::move(channels);
    return r;
}

// Matches the exact name, prefix included, and gives null when there is none. The pointer goes
// into the recording's channel list, so it is good only while that recording is alive and its list
// unchanged.
const Channel* find(const Recording& r, std::string_view name) {
    auto i = recording::data::channel_index_exact(r, name);
    return i ? &r.channels[*i] : nullptr;
}

TEST(MergeSources, PrefixesOnlyTheAddedSourcesAndCountsEqualPrefixes) {
    std::vector<MergeInput> in;
    // The first input is the base. Its channels keep their bare names, yet its prefix still counts
    // as taken, which is why the next "run" becomes "run (2)".
    in.push_back({rec_with("/d/run.csv", std::nullopt, {channel("gps_lat", {1, 2, 3})}), "run", 0.0});
    // The blanks around the prefix are trimmed before it is compared, so " run " and "run" are the
    // same prefix.
    in.push_back({rec_with("/d/run.vbo", std::nullopt, {channel("gps_lat", {4, 5, 6})}), " run ", 0.0});
    // A colon separates the prefix from the channel name, so one inside the prefix is turned into
    // an underscore: "a:b" gives "a_b:x".
    in.push_back({rec_with("a", std::nullopt, {channel("x", {7, 8, 9})}), " a:b ", 0.0});
    // An empty prefix and a blank one both fall back to "source", and the second of them is then
    // counted like any other repeat.
    in.push_back({rec_with("b", std::nullopt, {channel("x", {1, 1, 1})}), "", 0.0});
    in.push_back({rec_with("c", std::nullopt, {channel("y", {1, 1, 1})}), "  ", 0.0});
    auto m = merge_sources(std::move(in));
    ASSERT_TRUE(m) << m.error();
    std::vector<std::string> names;
    for (const Channel& c : m->recording.channels) names.push_back(c.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"gps_lat", "run (2):gps_lat", "a_b:x", "source:x", "source (2):y"}));
    // The count covers the added inputs and not the base: five inputs give 4.
    EXPECT_EQ(m->recording.source, "run + 4 source(s)");
    // A plain lookup still reaches a source's channel through its prefix.
    EXPECT_EQ(recording::data::channel_index(m->recording, "y"), 4u);
    for (const Channel& c : m->recording.channels) EXPECT_FALSE(c.is_virtual) << c.name;
}

TEST(MergeSources, ClocksPlaceEachInputOnTheEarliestOrigin) {
    // The notes are compared as English text further down; French is put back at the end of the
    // test.
    sys::set_language(sys::Lang::En);
    std::vector<MergeInput> in;
    // The base starts at 10:00:00, the source 3601 s later; a third has no clock and a manual offset.
    in.push_back({rec_with("base.csv", 1718445600.0, {channel("speed", {1, 2, 3})}), "base", 99.0});
    // Both this input and the base have a clock, so their manual offsets of 7 and 99 s must have
    // no effect. The channel's own times move by the gap between the clocks: 0.5 + 3601 = 3601.5.
    in.push_back(
        {rec_with("box.csv", 1718445600.0 + 3601.0, {channel("v", {5, 6}, std::vector<double>{0.5, 1.5})}),
         "box", 7.0});
    // Without a clock the manual offset is added to the file's own times: 0.25 + 2.5 = 2.75. The
    // channel has no times, so this also shows the recording's axis being copied into it.
    in.push_back({rec_with("cam.csv", std::nullopt, {channel("c", {1})}, {0.25}), "cam", 2.5});
    auto m = merge_sources(std::move(in));
    ASSERT_TRUE(m);
    const Recording& r = m->recording;
    ASSERT_TRUE(r.epoch_utc);
    EXPECT_EQ(*r.epoch_utc, 1718445600.0);
    EXPECT_EQ(*find(r, "speed")->times, (std::vector<double>{0.0, 1.0, 2.0}));  // manual offset ignored
    EXPECT_EQ(*find(r, "box:v")->times, (std::vector<double>{3601.5, 3602.5}));
    EXPECT_EQ(*find(r, "cam:c")->times, (std::vector<double>{2.75}));
    // After a merge each channel carries its own times, and the shared axis holds just the two
    // ends of the whole span: 0.0 from the base and 3602.5 from the box's last value.
    EXPECT_EQ(r.time, (std::vector<double>{0.0, 3602.5}));
    // The order matters here: the note on the source without a clock comes before the one on the
    // common origin.
    EXPECT_EQ(test_support::texts_now(m->notes),
              (std::vector<std::string>{
                  "\u201ccam\u201d has no UTC clock: placed at +2.500 s from the start (adjustable).",
                  "Common origin (earliest UTC): 2024-06-15 10:00:00 UTC."}));
    sys::set_language(sys::Lang::Fr);
}

TEST(MergeSources, WithoutClocksTheManualOffsetsPlaceTheFiles) {
    std::vector<MergeInput> in;
    in.push_back({rec_with("a", std::nullopt, {channel("s", {1, 2, 3})}), "a", 0.0});
    // A negative offset puts this file before the base, and times below zero are kept as they are
    // instead of moving the origin.
    in.push_back({rec_with("b", std::nullopt, {channel("s", {1, 2, 3})}), "b", -1.5});
    auto m = merge_sources(std::move(in));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->recording.epoch_utc);
    EXPECT_EQ(*find(m->recording, "b:s")->times, (std::vector<double>{-1.5, -0.5, 0.5}));
    // The span starts with the second file at -1.5 and ends with the first at 2.0, as the second
    // is over at 0.5.
    EXPECT_EQ(m->recording.time, (std::vector<double>{-1.5, 2.0}));
    // With no clock anywhere a single note covers all the files, unlike the note per source given
    // when only some lack one.
    ASSERT_EQ(m->notes.size(), 1u);
    EXPECT_EQ(m->notes[0].now(),
              "Aucune horloge UTC commune : fichiers alignés au départ (décalages manuels).");
}

// A reader that gives 100 values for 99 times must not make up a time axis.
TEST(MergeSources, ChannelsWhoseCountsDifferKeepThePairsOfTheShorterCount) {
    std::vector<double> v(100), t(99);
    // The values equal their index and the times rise by 0.01 s, so a rebuilt or stretched axis
    // would differ from t and fail the comparison below.
    for (int i = 0; i < 100; ++i) v[i] = i;
    for (int i = 0; i < 99; ++i) t[i] = 10.0 + 0.01 * i;
    std::vector<MergeInput> in;
    in.push_back({rec_with("a", std::nullopt, {channel("ok", {1, 2, 3})}), "a", 0.0});
    // The two channels cover both directions: one has a value too many, the other a time too many.
    // Either way the pairs are cut at the shorter count, from the end.
    in.push_back({rec_with("b", std::nullopt,
                           {channel("odd", v, t), channel("short", {1, 2}, std::vector<double>{0, 1, 2})}),
                  "b", 0.0});
    auto m = merge_sources(std::move(in));
    ASSERT_TRUE(m);
    const Channel* odd = find(m->recording, "b:odd");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->values.size(), 99u);
    EXPECT_EQ(*odd->times, t);
    EXPECT_EQ(find(m->recording, "b:short")->values, (std::vector<double>{1, 2}));
    // Two notes on the counts, in channel order, then the one saying there is no common clock.
    ASSERT_EQ(m->notes.size(), 3u);
    EXPECT_EQ(m->notes[0].now(), "« b:odd » : 100 valeurs pour 99 temps, 99 paires gardées.");
    EXPECT_EQ(m->notes[1].now(), "« b:short » : 2 valeurs pour 3 temps, 2 paires gardées.");
}

TEST(MergeSources, NoChannelIsRefusedAndTheInputsAreKept) {
    std::vector<MergeInput> in;
    in.push_back({rec_with("a", 5.0, {}), "a", 0.0});
    in.push_back({rec_with("b", std::nullopt, {}), "b", 0.0});
    // Made in French, read in English after a switch (as the status bar reads it when drawn).
    const auto shown = [](const auto& text) {
        // The error holds both languages and picks one when it is written out, so the same object
        // can be read again after a switch.
        std::ostringstream o;
        o << text;
        return o.str();
    };
    sys::ScopedLanguage fr(sys::Lang::Fr);
    auto m = merge_sources(std::move(in));
    ASSERT_FALSE(m);
    EXPECT_EQ(shown(m.error()), "Les sources ne contiennent aucun canal.");
    // Although the list was passed with std::move, a refusal must leave it untouched: the caller
    // still shows these sources and can try again.
    EXPECT_EQ(in[0].recording.source, "a");
    EXPECT_EQ(in[0].recording.epoch_utc, 5.0);
    // No input at all is a different refusal from inputs without channels, and has its own
    // message.
    std::vector<MergeInput> none;
    const auto empty = merge_sources(std::move(none));
    EXPECT_EQ(shown(empty.error()), "Aucune source à fusionner.");
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(shown(m.error()), "The sources contain no channel.");
    EXPECT_EQ(shown(empty.error()), "No source to merge.");
}

// Every allocation of the merge refused in turn: either the merge is done, or it is refused (by
// an error or the exception) with every input's recording as it was.
TEST(MergeSources, ARefusedAllocationLeavesTheInputsWhole) {
    std::vector<MergeInput> original;
    // The two clocks, 2 s apart, and the mix of channels with and without their own times send the
    // merge through its shifting and its axis copying, so that refusals can fall in those steps
    // too.
    original.push_back(
        {rec_with("/d/base.csv", 1000.0, {channel("a", {1, 2, 3}), channel("b", {4, 5, 6})}), "base", 0.0});
    original.push_back(
        {rec_with("/d/box.csv", 1002.0,
                  {channel("v", {7, 8}, std::vector<double>{0.5, 1.5}), channel("w", {9, 9, 9})}),
         "box", 0.0});
    bool merged = false;
    // Each round lets the refusal fall one allocation later, until a merge gets through with none
    // refused. The bound of 400 only keeps the loop finite, and the check after it fails if it was
    // reached.
    for (std::size_t n = 0; n < 400 && !merged; ++n) {
        // The copy is made before the fault is armed, so that the refusal falls within the merge
        // and not in the setup.
        std::vector<MergeInput> in = original;
        std::optional<std::expected<Merged, sys::Bilingual>> m;
        alloc_fault::fail_after(n);
        try {
            m = merge_sources(std::move(in));
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before anything is checked, because the assertions and their messages allocate
        // as well.
        alloc_fault::disarm();
        if (m && *m) {
            // A merge can succeed although an allocation was refused, if that refusal was
            // absorbed. Such a round is accepted but does not end the loop; only a merge with no
            // refusal does.
            merged = !alloc_fault::fired();
            continue;
        }
        // With no refused allocation these inputs have no reason to fail, so a failure here would
        // be one of the merge itself.
        ASSERT_TRUE(alloc_fault::fired()) << n;
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(in[i].recording, original[i].recording) << n << " " << i;
    }
    EXPECT_TRUE(merged) << "the merge never succeeded";
}

TEST(MergeClock, GapCorrectionAndHourTexts) {
    struct Case {
        double gap;
        std::optional<double> hours;
    };
    // The gap is rounded to the nearest quarter hour and accepted when the remainder is small:
    // 19970 s is 170 s from 5.5 h and passes, while 3400 s is 200 s from 1 h and does not. 120 s
    // is nearest to zero, which leaves nothing to correct. The correction has the opposite sign of
    // the gap, since it is added to the source's clock.
    const Case cases[] = {{3601.0, -1.0},          {-3600.0, 1.0},          {3400.0, std::nullopt},
                          {120.0, std::nullopt},   {19800.0 + 170.0, -5.5}, {899.0, -0.25},
                          {INFINITY, std::nullopt}};
    for (const Case& c : cases) {
        auto g = utc_gap(1000.0, 1000.0 + c.gap);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->correction_h, c.hours) << c.gap;
    }
    EXPECT_FALSE(utc_gap(std::nullopt, 5.0));
    EXPECT_EQ(signed_hours(-1.0), "-1");
    EXPECT_EQ(signed_hours(5.5), "+5.5");
    EXPECT_EQ(signed_hours(-0.25), "-0.25");
    EXPECT_EQ(signed_hours(0.0), "+0");

    // A clock correction moves the epoch and the absolute times stored in gps_unix together;
    // otherwise the two would disagree by the hours corrected. Other channels stay as they are.
    Recording r = rec_with("x", 100.0, {channel("gps_unix", {1000.0, 1001.0}), channel("other", {1.0, 2.0})});
    shift_clock(r, -1.0);
    EXPECT_EQ(r.epoch_utc, 100.0 - 3600.0);
    EXPECT_EQ(r.channels[0].values, (std::vector<double>{1000.0 - 3600.0, 1001.0 - 3600.0}));
    EXPECT_EQ(r.channels[1].values, (std::vector<double>{1.0, 2.0}));
}

TEST(MergeClock, DisjointSpansAndTheSuggestedCorrection) {
    // The session covers 10000 to 10100 s. Neither recording needs channels, since only the clock
    // and the time axis are compared.
    const Recording session = rec_with("/d/run 12.csv", 10000.0, {}, {0.0, 100.0});
    struct Case {
        double start, end;  // of the other file, seconds after the session's start
        bool disjoint;
        double hours;
    };
    // The suggestion is the start gap rounded to quarter hours, with its sign turned: 7230 / 900 =
    // 8.03 gives 8 quarters, so -2 h, and -3150 / 900 = -3.5 gives -4 quarters, so +1 h.
    const Case cases[] = {{100.0, 200.0, true, 0.0},       // touching counts as disjoint
                          {50.0, 300.0, false, 0.0},       // overlap
                          {7230.0, 7300.0, true, -2.0},    // 8.03 quarters
                          {-3150.0, -3100.0, true, 1.0}};  // -3.5 rounds away from zero
    for (const Case& c : cases) {
        const Recording other = rec_with("o.VBO", 10000.0 + c.start, {}, {0.0, c.end - c.start});
        auto d = disjoint_check(session, other, "/x/o.VBO");
        ASSERT_EQ(d.has_value(), c.disjoint) << c.start;
        if (!d) continue;
        EXPECT_EQ(d->suggested_hours, c.hours) << c.start;
        // The upper-case extension is deliberate: the VBOX test must not depend on case.
        EXPECT_TRUE(d->is_vbox);
        EXPECT_TRUE(d->remember_offset);
        EXPECT_EQ(d->session_name, "run 12.csv");
        EXPECT_EQ(d->video_name, "o.VBO");
        // The gap is a distance, so it stays positive for the file that ends before the session
        // starts, and is zero for two that touch.
        EXPECT_GE(d->gap_s, 0.0);
    }
    // Without a clock on either side nothing is tested.
    EXPECT_FALSE(disjoint_check(session, rec_with("o", std::nullopt, {}, {0.0, 1.0}), "o"));
}

// ---- the merge window on the sample and a GPS box of the same run ----------------------

using test_support::SAMPLE;

// A GPS box logging at 10 Hz from `start_s` after the sample's first row, its clock `ahead_h`
// hours ahead of UTC.
std::string box_csv(double start_s, double ahead_h, int rows = 600) {
    // The sample's first row is 2024-06-15 13:05:42.000 UTC.
    const double origin = 1718456742.0 + start_s + ahead_h * 3600.0;
    std::string out = "time,box_speed_kmh,box_lat,box_lng\n";
    for (int i = 0; i < rows; ++i) {
        const double t = origin + i * 0.1;
        // The seconds and the milliseconds are written apart. At this size a double is only good
        // to about 0.0000002 s, so a tenth can come out slightly short, and rounding avoids
        // writing 299 for 300.
        const double whole = std::floor(t);
        const int ms = static_cast<int>(std::lround((t - whole) * 1000.0));
        out += sys::base::format_utc(whole) + fmt::format(".{:03},{:.2f},{:.6f},{:.6f}\n", ms, 50 + i * 0.01,
                                                          45.0 + i * 1e-6, 4.0 + i * 1e-6);
    }
    return out;
}

// Gives the tests a file on disk and a file dialog that answers by itself, so that the button for
// adding a file can be clicked as a user would.
class MergeWindowTest : public app_test::AppWindowFixture {
  protected:
    fs::path write_box(const std::string& name, const std::string& text) {
        const fs::path p = home_ / name;
        write(p, text);
        return p;
    }
    // The path is captured by value because the backend outlives this call. It answers each later
    // dialog with the same path until another pick replaces it.
    void pick(const fs::path& p) {
        sys::platform::set_dialog_backend(
            [p](const sys::platform::DialogRequest&) -> sys::platform::DialogResult { return p; });
    }
};

TEST_F(MergeWindowTest, SampleAndBoxOfTheSameRunMergeOnTheirClocks) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    ASSERT_TRUE(a->session->epoch_utc);
    // The origin, the channel count and the first speed time are taken now, as the merge replaces
    // the session they are read from.
    const double base_origin = *a->session->epoch_utc;
    const std::size_t base_channels = a->session->channels.size();
    const double first_fix =
        a->session
            ->times_of(
                a->session->channels[*recording::data::channel_index_exact(*a->session, "gps_speed_kmh")])
            .front();
    a->merge_dialog_open = true;
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Base"));
    EXPECT_TRUE(shown("sample_run.csv"));
    EXPECT_TRUE(shown("horloge UTC ✔"));
    EXPECT_FALSE(shown("Après fusion : Fichier → Sauver fichier QRN pour conserver le tout."));

    // The box's clock is two hours ahead and it started 5 s after the logger: on their clocks
    // the two share no instant, and the prompt offers the time-zone correction.
    pick(write_box("box.csv", box_csv(5.0, 2.0)));
    ASSERT_TRUE(click(*a, "Ajouter un fichier…"));
    // The click only starts the read; its result can be looked at once finish_open has brought it
    // to its end.
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import) << a->error_text.value_or("");
    // The box seems to start 7205 s after the logger, which is 8.006 quarter hours, so 2 h are to
    // be taken off.
    EXPECT_EQ(a->disjoint_import->suggested_hours, -2.0);
    frame(*a);
    EXPECT_TRUE(shown("Enregistrements sans recouvrement") || shown("Fichier ouvert"));
    ASSERT_TRUE(click(*a, "Corriger et fusionner"));
    frame(*a);
    ASSERT_EQ(a->merge_list.size(), 1u) << a->error_text.value_or("");
    EXPECT_EQ(a->merge_list[0].prefix, "box");
    EXPECT_TRUE(shown("box.csv"));
    // Once the 7200 s are taken off, the real delay of 5 s is left.
    EXPECT_TRUE(shown("UTC auto (+5,00 s)"));
    EXPECT_TRUE(shown("Après fusion : Fichier → Sauver fichier QRN pour conserver le tout."));

    ASSERT_TRUE(click(*a, "Fusionner"));
    ASSERT_TRUE(a->session);
    EXPECT_FALSE(a->merge_dialog_open);
    EXPECT_TRUE(a->merge_list.empty());
    const Recording& m = *a->session;
    // The logger started first, so its clock stays the origin and its own times do not move.
    EXPECT_EQ(m.epoch_utc, base_origin);
    // The logger's channels keep their names and times; the box's come 5 s later.
    const auto speed = recording::data::channel_index_exact(m, "gps_speed_kmh");
    ASSERT_TRUE(speed);
    EXPECT_EQ(m.channels[*speed].times->front(), first_fix);
    const auto box = recording::data::channel_index_exact(m, "box:box_speed_kmh");
    ASSERT_TRUE(box);
    ASSERT_TRUE(m.channels[*box].times);
    EXPECT_NEAR(m.channels[*box].times->front(), 5.0, 1e-6);
    // The last of 600 rows at 10 Hz comes 599 × 0.1 = 59.9 s after the first.
    EXPECT_NEAR(m.channels[*box].times->back(), 5.0 + 59.9, 1e-6);
    EXPECT_GE(m.channels.size(), base_channels + 3);
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("Origine commune (UTC la plus ancienne) : 2024-06-15 13:05:42 UTC."),
              std::string::npos)
        << *a->status;
    EXPECT_EQ(m.source, "sample_run + 1 source(s)");
}

TEST_F(MergeWindowTest, FilesSharingNoInstantRaiseThePromptAndCorrectingAddsTheSource) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->merge_dialog_open = true;
    frame(*a);
    frame(*a);
    // Three hours ahead, and started after the logger's last row: no instant in common.
    pick(write_box("late.csv", box_csv(400.0, 3.0)));
    ASSERT_TRUE(click(*a, "Ajouter un fichier…"));
    ASSERT_TRUE(app_test::finish_open(*a));
    frame(*a);
    EXPECT_TRUE(a->merge_list.empty());
    ASSERT_TRUE(a->disjoint_import) << a->error_text.value_or("") << a->session->time.back();
    // The start gap is 10800 + 400 = 11200 s, or 12.4 quarter hours, rounded to 12.
    EXPECT_EQ(a->disjoint_import->suggested_hours, -3.0);
    EXPECT_TRUE(shown("Fichier ouvert"));
    EXPECT_TRUE(shown("Garder les données ouvertes"));
    // Remembering an offset is only offered for VBOX logs, and this file is a CSV.
    EXPECT_FALSE(shown("Retenir ce décalage pour les prochains journaux VBOX"));
    ASSERT_TRUE(click(*a, "Corriger et fusionner"));
    EXPECT_FALSE(a->disjoint_import);
    // Even corrected, this file starts after the session's last row. The answer to the prompt is
    // final: the source is listed and the question is not asked again.
    ASSERT_EQ(a->merge_list.size(), 1u);
    EXPECT_TRUE(a->merge_dialog_open);
    ASSERT_TRUE(a->status);
    EXPECT_TRUE(a->status->ends_with(" Horloge décalée de -3 h.")) << *a->status;
    frame(*a);
    EXPECT_TRUE(shown("UTC auto (+400,00 s)"));

    // A second file far away, dropped by "Keep the open data".
    pick(write_box("other_day.csv", box_csv(86400.0 * 3, 0.0, 20)));
    ASSERT_TRUE(click(*a, "Ajouter un fichier…"));
    ASSERT_TRUE(app_test::finish_open(*a));
    frame(*a);
    ASSERT_TRUE(a->disjoint_import);
    ASSERT_TRUE(click(*a, "Garder les données ouvertes"));
    EXPECT_FALSE(a->disjoint_import);
    // Only the file in question is dropped; the source listed before it stays.
    EXPECT_EQ(a->merge_list.size(), 1u);
}

// A second merge of a source of the same name gives its channels another prefix, never a second
// channel of one name; an allocation refused anywhere in a merge or its install keeps the session
// and every source as they were, and says so.
TEST_F(MergeWindowTest, MergingTwiceNamesEveryChannelOnceAndARefusalKeepsEverything) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    const double epoch = *a->session->epoch_utc;
    // A merge that succeeds empties the list, so each one needs a fresh source. All have the same
    // name, which is what makes the prefixes collide.
    auto box = [&] {
        return source_of_file(
            rec_with("box.csv", epoch + 1.0, {channel("speed", {1, 2, 3}), channel("lat", {4, 5, 6})}),
            "/d/box.csv");
    };
    const auto names_once = [&] {
        std::set<std::string> names;
        for (const Channel& c : a->session->channels)
            if (!names.insert(c.name).second)
                return ::testing::AssertionFailure() << "two channels " << c.name;
        return ::testing::AssertionSuccess();
    };
    a->merge_list.push_back(box());
    run_merge(*a);
    ASSERT_TRUE(a->merge_list.empty()) << a->error_text.value_or("");
    EXPECT_TRUE(find(*a->session, "box:speed"));
    EXPECT_TRUE(names_once());
    a->merge_list.push_back(box());
    run_merge(*a);
    ASSERT_TRUE(a->merge_list.empty()) << a->error_text.value_or("");
    EXPECT_TRUE(names_once());
    EXPECT_TRUE(find(*a->session, "box:speed"));
    // The session already holds channels under "box:" from the first merge, so names in the base
    // count as taken, not only the prefixes of the sources being merged.
    EXPECT_TRUE(find(*a->session, "box (2):speed"));

    const std::string source = a->session->source;
    std::vector<std::string> names;
    for (const Channel& c : a->session->channels) names.push_back(c.name);
    a->merge_list.push_back(box());
    std::size_t refused = 0;
    // One allocation at a time up to 200, then steps of an eighth (200, 225, 253), as a merge with
    // its install allocates far too often to try each one. The loop has no bound of its own: it
    // ends when a merge goes through.
    for (std::size_t n = 0;; n = n < 200 ? n + 1 : n + n / 8) {
        // Cleared each round, so that a message found afterwards belongs to this refusal and not
        // to the one before.
        a->error_text.reset();
        alloc_fault::fail_after(n);
        run_merge(*a);
        alloc_fault::disarm();
        if (!alloc_fault::fired()) break;
        ASSERT_TRUE(a->session) << "no session after a failure at allocation " << n;
        if (a->merge_list.empty()) break;  // a refusal the install absorbed: merged all the same
        ++refused;
        ASSERT_TRUE(a->error_text) << n;
        EXPECT_NE(a->error_text->find("moire insuffisante"), std::string::npos) << *a->error_text;
        EXPECT_EQ(a->session->source, source) << n;
        std::vector<std::string> now;
        for (const Channel& c : a->session->channels) now.push_back(c.name);
        // Names and order both have to match: a merge stopped half-way must not leave a channel
        // added or moved.
        ASSERT_EQ(now, names) << n;
        ASSERT_EQ(a->merge_list.size(), 1u) << n;
        ASSERT_EQ(a->merge_list[0].recording.channels.size(), 2u) << n;
        // The source must still own its data, not just its row: values moved out before the
        // failure would make the next try merge empty channels.
        EXPECT_EQ(a->merge_list[0].recording.channels[0].values, (std::vector<double>{1, 2, 3})) << n;
    }
    // Guards the test itself: if the fault hardly ever fired, the checks in the loop would prove
    // little.
    EXPECT_GT(refused, 100u);
    EXPECT_TRUE(a->merge_list.empty());
    EXPECT_TRUE(find(*a->session, "box (3):speed"));
    EXPECT_TRUE(names_once());
}

TEST_F(MergeWindowTest, UnreadableFilesAndRefusedMergesKeepTheList) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->merge_dialog_open = true;
    frame(*a);
    frame(*a);
    // A folder can be picked but not read as a recording, so the error is set and nothing is
    // listed.
    pick(home_);  // a folder
    ASSERT_TRUE(click(*a, "Ajouter un fichier…"));
    ASSERT_TRUE(app_test::finish_open(*a));
    EXPECT_TRUE(a->merge_list.empty());
    EXPECT_TRUE(a->error_text);

    // A source listed as is, its clock an hour and a second ahead: the grid offers -1 h.
    a->merge_list.push_back(source_of_file(
        rec_with("cam.csv", *a->session->epoch_utc + 3601.0, {channel("gps_unix", {5.0, 6.0})}),
        "/d/cam.csv"));
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("UTC auto (+3601,00 s)"));
    // 3601 s is within reach of one hour, so the button offers -1 h and leaves 1 s.
    ASSERT_TRUE(click(*a, "-1 h"));
    frame(*a);
    EXPECT_TRUE(shown("UTC auto (+1,00 s)"));
    EXPECT_EQ(a->status, "Horloge de « cam » décalée de -1 h.");
    EXPECT_EQ(a->merge_list[0].recording.channels[0].values,
              (std::vector<double>{5.0 - 3600.0, 6.0 - 3600.0}));
    EXPECT_EQ(a->vbo_utc_offset_h, 0.0) << "only a VBOX log moves the remembered offset";
    a->merge_list.clear();

    // A base and a source without any channel: refused, both kept, the error shown.
    a->session->channels.clear();
    a->alias_channels.clear();
    a->merge_list.push_back(source_of_file(rec_with("e.csv", std::nullopt, {}), "/d/e.csv"));
    frame(*a);
    ASSERT_TRUE(click(*a, "Fusionner"));
    ASSERT_TRUE(a->session);
    EXPECT_TRUE(a->session->source.ends_with("sample_run.csv")) << a->session->source;
    EXPECT_EQ(a->merge_list.size(), 1u);
    EXPECT_EQ(a->error_text, "Les sources ne contiennent aucun canal.");
    // The window closes on a refusal too, so it has to be opened again for the next step.
    EXPECT_FALSE(a->merge_dialog_open);

    // The trash button removes the row, and the merge button is then disabled.
    a->merge_dialog_open = true;
    frame(*a);
    frame(*a);
    run_merge(*a);  // still refused
    EXPECT_EQ(a->merge_list.size(), 1u);
    // Passes the request straight to the handler, with the row's index in the list counted from
    // zero.
    apply_merge_requests(*a, {.remove = 0});
    EXPECT_TRUE(a->merge_list.empty());
}

}  // namespace

// A merge rebuilds the workspace on the merged recording: a graph not given a curve yet stays in
// its tab beside the graph on a channel.
TEST_F(MergeWindowTest, AMergeKeepsAnEmptyGraphInItsTab) {
    auto a = make_app();
    ASSERT_TRUE(app_test::open_now(a, SAMPLE));
    ASSERT_TRUE(a->session);
    const auto colours = plot_window::series_colors();
    // The context points at the session as it is now and refers to the window list, so it is used
    // only before the merge replaces that session.
    plot_window::ouverture::OpenContext ctx{&*a->session, a->windows, a->next_window_id, colours};
    const std::size_t before = a->windows.size();
    plot_window::ouverture::open_time_graph_for(
        ctx, *recording::data::channel_index_exact(*a->session, "gps_speed_kmh"));
    app::ouverture::open_window_of_kind(ctx, WindowKind::Time, "empty");
    ASSERT_EQ(a->windows.size(), before + 2);
    ASSERT_TRUE(a->windows.back().curves.empty());
    frame(*a);
    a->merge_list.push_back(source_of_file(
        rec_with("box.csv", *a->session->epoch_utc + 1.0, {channel("speed", {1, 2, 3})}), "/d/box.csv"));
    run_merge(*a);
    ASSERT_TRUE(a->merge_list.empty()) << a->error_text.value_or("");
    ASSERT_TRUE(find(*a->session, "box:speed"));
    ASSERT_EQ(a->windows.size(), before + 2);
    // The windows opened here are found again by position, so the merge has to keep their order as
    // well as their number.
    EXPECT_EQ(a->windows[before].curves.size(), 1u);
    EXPECT_EQ(a->windows[before + 1].kind, WindowKind::Time);
    EXPECT_TRUE(a->windows[before + 1].curves.empty());
}

// The close confirmation of a merged session never saved says the merge will be lost, in the
// language shown; once saved, or for a file opened from disk, it does not.
TEST_F(MergeWindowTest, ClosingAMergeNeverSavedSaysItWillBeLost) {
    const char* fr =
        "La fusion n'a jamais été enregistrée : elle sera perdue (Fichier → Sauver fichier QRN… pour la "
        "garder).";
    const char* en = "The merge was never saved: it will be lost (File → Save QRN file… to keep it).";
    auto a = make_app();
    ASSERT_TRUE(app_test::open_now(a, SAMPLE));
    ASSERT_TRUE(a->session);
    a->close_confirm_open = true;
    frame(*a);
    EXPECT_TRUE(
        shown("Préférences conservées : thème, langue, alias, glossaire, canaux virtuels, réglages de "
              "fusion et de véhicule, circuits."));
    EXPECT_FALSE(shown(fr)) << "a file read from disk is no unsaved merge";
    a->close_confirm_open = false;
    a->merge_list.push_back(source_of_file(
        rec_with("box.csv", *a->session->epoch_utc + 1.0, {channel("speed", {1, 2, 3})}), "/d/box.csv"));
    run_merge(*a);
    ASSERT_TRUE(a->merge_list.empty()) << a->error_text.value_or("");
    a->close_confirm_open = true;
    frame(*a);
    EXPECT_TRUE(shown(fr));
    switch_language(*a, true);
    // Asked for again after the switch, so that the English text is looked for in an open
    // confirmation.
    a->close_confirm_open = true;
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown(en));
    EXPECT_FALSE(shown(fr));
    a->save_qrn_to(home_ / "merged.qrn");
    ASSERT_TRUE(fs::exists(home_ / "merged.qrn")) << a->error_text.value_or("");
    frame(*a);
    // The confirmation must still be open, or the missing warning below would prove nothing.
    EXPECT_TRUE(a->close_confirm_open);
    EXPECT_FALSE(shown(en)) << "saved: nothing is lost";
}
