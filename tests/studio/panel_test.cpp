/*
 * Tests the logic behind the studio's panel by calling its functions on plain state, with no
 * window open. Most functions take a StudioState and change its element list, selection, saved
 * layouts or lap choice; others only turn values into display text. The selection is an index into
 * the element list, so the tests check it along with each move, removal and load. Display text
 * depends on the current language, which is why tests that compare it hold a ScopedLanguage while
 * they do so.
 */
#include "studio/panel.hpp"

#include <gtest/gtest.h>

#include "system/lang.hpp"
#include "track_fixture.hpp"

namespace {

using namespace studio;

TEST(StudioPanel, ElementLabelsInBothLanguages) {
    struct Case {
        records::studio::Contenu c;
        const char *fr, *en;
    };
    // The angle is rounded to a whole degree: -89.6 gives -90, and -0.4 gives 0 without a minus
    // sign. An empty channel name still leaves the separator after the style.
    const Case cases[] = {
        {records::studio::ContenuVideo{180, 0, 90}, "Vue vidéo (180°)", "Video view (180°)"},
        {records::studio::ContenuVideo{-89.6f, 0, 90}, "Vue vidéo (-90°)", "Video view (-90°)"},
        {records::studio::ContenuVideo{-0.4f, 0, 90}, "Vue vidéo (0°)", "Video view (0°)"},
        {records::studio::ContenuCompteur{"speed", records::studio::StyleCompteur::Analogique, "", {}, {}, 0},
         "Cadran · speed", "Dial · speed"},
        {records::studio::ContenuCompteur{"", records::studio::StyleCompteur::Analogique, "", {}, {}, 0},
         "Cadran · ", "Dial · "},
        {records::studio::ContenuCompteur{"rpm", records::studio::StyleCompteur::Numerique, "", {}, {}, 0},
         "Chiffres · rpm", "Digits · rpm"},
        {records::studio::ContenuGg{}, "Diagramme G-G", "G-G diagram"},
        {records::studio::ContenuPlan{}, "Plan du circuit", "Track map"},
    };
    for (const auto& c : cases) {
        {
            // The inner braces end the French scope before the English one starts, so the two do
            // not overlap.
            sys::ScopedLanguage fr(sys::Lang::Fr);
            EXPECT_EQ(element_label(c.c), c.fr);
        }
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_EQ(element_label(c.c), c.en);
    }
}

TEST(StudioPanel, AddButtonsMakeTheirElements) {
    Recording rec;
    // There is no speed channel here, so the dial falls back on "rpm". Both "fus_" channels are
    // present, so the G-G diagram takes them; with no recording it names the "gps_" pair instead,
    // and the dial's channel stays empty.
    rec.channels = {fixture::channel("rpm", {1}), fixture::channel("fus_glat", {0}),
                    fixture::channel("fus_glon", {0})};
    // Frames are fractions of the picture's width and height. On a 16:9 picture, a shape 0.2 wide
    // looks square when its height is 0.2 × 16 / 9 = 0.3555556.
    const float sq = 0.3555556f;
    struct Case {
        AddKind kind;
        const Recording* rec;
        records::studio::Element e;
    };
    const Case cases[] = {
        {AddKind::View, &rec, {{0.6f, 0.05f, 0.36f, 0.36f}, records::studio::ContenuVideo{180, 0, 90}}},
        {AddKind::Dial,
         &rec,
         {{0.4f, 0.32f, 0.2f, sq},
          records::studio::ContenuCompteur{
              "rpm", records::studio::StyleCompteur::Analogique, "", {}, {}, 0}}},
        {AddKind::Dial,
         nullptr,
         {{0.4f, 0.32f, 0.2f, sq},
          records::studio::ContenuCompteur{"", records::studio::StyleCompteur::Analogique, "", {}, {}, 0}}},
        {AddKind::Digits,
         &rec,
         {{0.42f, 0.82f, 0.16f, 0.13f},
          records::studio::ContenuCompteur{"rpm", records::studio::StyleCompteur::Numerique, "", {}, {}, 0}}},
        {AddKind::Gg,
         &rec,
         {{0.4f, 0.32f, 0.2f, sq}, records::studio::ContenuGg{"fus_glat", "fus_glon", 1.5}}},
        {AddKind::Gg,
         nullptr,
         {{0.4f, 0.32f, 0.2f, sq}, records::studio::ContenuGg{"gps_a_lat", "gps_a_long", 1.5}}},
        {AddKind::Map, nullptr, {{0.4f, 0.32f, 0.2f, sq}, records::studio::ContenuPlan{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(new_element(c.kind, c.rec), c.e) << static_cast<int>(c.kind);
    StudioState s;
    add_element(s, AddKind::Map, nullptr);
    add_element(s, AddKind::View, nullptr);
    // A new element goes to the end of the list and becomes the selection: index 1 after the
    // second addition.
    EXPECT_EQ(s.selection, 1u);
    EXPECT_EQ(s.elements.size(), 2u);
}

TEST(StudioPanel, OrderButtons) {
    StudioState s;
    // The last element is the one on top. Moving the G-G diagram from 1 to 2 puts the video at 1,
    // and the selection follows the moved element rather than staying on its old index.
    s.elements = {{{}, records::studio::ContenuPlan{}},
                  {{}, records::studio::ContenuGg{}},
                  {{}, records::studio::ContenuVideo{}}};
    s.selection = 1;
    EXPECT_TRUE(move_front(s));
    EXPECT_EQ(s.selection, 2u);
    EXPECT_TRUE(std::holds_alternative<records::studio::ContenuGg>(s.elements[2].contenu));
    EXPECT_FALSE(move_front(s));  // already on top
    s.selection = 0;
    // Index 0 is already at the bottom, so nothing moves and the call returns false.
    EXPECT_FALSE(move_back(s));
    s.selection = 2;
    EXPECT_TRUE(move_back(s));
    EXPECT_EQ(s.selection, 1u);
    s.selection = 2;
    EXPECT_TRUE(remove_selected(s));
    // Removal clears the selection; keeping index 2 would point past the two elements that remain.
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.elements.size(), 2u);
    s.selection = 7;  // left beyond the list
    // A selection past the end of the list must be refused by all three functions before they
    // index the list with it.
    EXPECT_FALSE(move_front(s));
    EXPECT_FALSE(move_back(s));
    EXPECT_FALSE(remove_selected(s));
}

TEST(StudioSavedLayouts, NameMatchingSavingSortingAndRemoval) {
    struct Match {
        const char *a, *b;
        bool same;
    };
    // Only ASCII letters match across case. "Été" and "ÉTé" differ by t and T alone, so they
    // match, while É and é stay distinct. Blanks count too: trimming is done before the
    // comparison, not by it.
    const Match matches[] = {{"Piste", "PISTE", true},
                             {"Pisté", "PISTÉ", false},
                             {"Été", "ÉTé", true},
                             {"Été", "été", false},
                             {"a", "a ", false}};
    for (const auto& m : matches) EXPECT_EQ(names_match(m.a, m.b), m.same) << m.a << " / " << m.b;

    StudioState s;
    s.elements = {{{0, 0, 1, 1}, records::studio::ContenuVideo{}}};
    // Having elements is not enough to save: the name must hold something other than blanks, tabs
    // included.
    EXPECT_FALSE(can_save(s));
    s.save_name = " \t ";
    EXPECT_FALSE(can_save(s));
    EXPECT_FALSE(can_delete(s));
    s.save_name = "  Circuit A ";
    ASSERT_TRUE(can_save(s));
    save_layout_named(s);
    ASSERT_EQ(s.enregistrees.size(), 1u);
    // The stored name is trimmed, but the text field keeps what was typed, blanks included.
    EXPECT_EQ(s.enregistrees[0].nom, "Circuit A");
    EXPECT_EQ(s.save_name, "  Circuit A ");
    // This name matches the saved "Circuit A", so saving overwrites that entry, taking the new
    // spelling and the new elements instead of adding a second entry.
    s.save_name = "circuit a";
    s.elements.push_back({{0, 0, 0.5f, 0.5f}, records::studio::ContenuPlan{}});
    save_layout_named(s);
    ASSERT_EQ(s.enregistrees.size(), 1u);
    EXPECT_EQ(s.enregistrees[0].nom, "circuit a");
    EXPECT_EQ(s.enregistrees[0].elements.size(), 2u);

    StudioState t;
    // Names are saved out of order to show that the list is sorted after saving. The sort key also
    // lowers É, which names_match does not: "Été" sorts as "été", and "éa" comes before it since a
    // is below t.
    for (const char* n : {"b", "A", "c", "Été", "ZZ", "éa"}) {
        t.save_name = n;
        save_layout_named(t);
    }
    std::vector<std::string> names;
    for (const auto& m : t.enregistrees) names.push_back(m.nom);
    // Lower-cased keys compared byte by byte: "été" and "éa" (UTF-8 0xC3…) after the ASCII names.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "ZZ", "éa", "Été"}));

    // A file holding two names that differ in ASCII case: saving replaces the first, deleting
    // removes both.
    StudioState u;
    u.enregistrees = {{"Run", {}}, {"RUN", {}}, {"other", {}}};
    // The name matches two entries, so a save has to choose one; the count stays at three because
    // the other is left as it was.
    u.save_name = "run";
    u.elements = {{{}, records::studio::ContenuPlan{}}};
    save_layout_named(u);
    ASSERT_EQ(u.enregistrees.size(), 3u);
    // "Run" became "run", then the stable sort: "other", "run", "RUN".
    EXPECT_EQ(u.enregistrees[0].nom, "other");
    EXPECT_EQ(u.enregistrees[1].nom, "run");
    EXPECT_EQ(u.enregistrees[1].elements.size(), 1u);
    EXPECT_EQ(u.enregistrees[2].nom, "RUN");
    ASSERT_TRUE(can_delete(u));
    // The name "run" matches both "run" and "RUN", so both go and only "other" stays.
    remove_saved_layouts(u.enregistrees, trimmed_name(u));
    ASSERT_EQ(u.enregistrees.size(), 1u);
    EXPECT_EQ(u.enregistrees[0].nom, "other");
    u.save_name = "été";
    u.enregistrees = {{"Été", {}}};
    // Deletion uses the same ASCII-only matching as saving, so "été" does not reach the saved
    // "Été".
    EXPECT_FALSE(can_delete(u));

    // Loading puts the name in the field and clears the selection.
    u.enregistrees = {{"X", {{{0, 0, 1, 1}, records::studio::ContenuGg{}}}}};
    u.selection = 0;
    load_saved(u, 0);
    EXPECT_EQ(u.save_name, "X");
    EXPECT_EQ(u.nom, "X");
    EXPECT_EQ(u.elements, u.enregistrees[0].elements);
    EXPECT_FALSE(u.selection);
    u.selection = 0;
    // The default layout has an empty name but leaves the name field alone, so save_name is still
    // "X" from the load before.
    load_default(u, nullptr);
    EXPECT_EQ(u.nom, "");
    EXPECT_EQ(u.elements.size(), 4u);  // video, speed, G-G, map: no engine speed without a session
    EXPECT_EQ(std::get<records::studio::ContenuGg>(u.elements[2].contenu).lateral, "gps_a_lat");
    EXPECT_FALSE(u.selection);
    EXPECT_EQ(u.save_name, "X");
}

TEST(StudioTelemetryChannels, FilterAndTicks) {
    // The key is trimmed and lower-cased once; channel_listed then looks for it anywhere in the
    // lower-cased channel name. An empty key lists the channel.
    const std::string key = filter_key("  SPEED ");
    EXPECT_EQ(key, "speed");
    EXPECT_TRUE(channel_listed("gps_speed_kmh", key));
    EXPECT_TRUE(channel_listed("Speed_Front", key));
    EXPECT_FALSE(channel_listed("rpm", key));
    EXPECT_TRUE(channel_listed("rpm", filter_key("")));
    // Unlike names_match, the filter also ignores case on accented letters.
    EXPECT_TRUE(channel_listed("ÉCART", filter_key("écart")));

    std::vector<std::string> chosen;
    gpmf_toggle(chosen, "rpm", true);
    gpmf_toggle(chosen, "gps_speed_kmh", true);
    // Ticking a channel already chosen adds no second entry, and the list keeps the order of
    // ticking.
    gpmf_toggle(chosen, "rpm", true);
    EXPECT_EQ(chosen, (std::vector<std::string>{"rpm", "gps_speed_kmh"}));
    gpmf_toggle(chosen, "rpm", false);
    EXPECT_EQ(chosen, (std::vector<std::string>{"gps_speed_kmh"}));
    // A list may already hold the same name twice. Unticking must remove both, or the channel
    // would still read as ticked.
    chosen = {"rpm", "x", "rpm"};
    EXPECT_TRUE(gpmf_ticked(chosen, "rpm"));
    // Chosen channels are compared exactly, case included, unlike the filter.
    EXPECT_FALSE(gpmf_ticked(chosen, "RPM"));
    gpmf_toggle(chosen, "rpm", false);
    EXPECT_EQ(chosen, (std::vector<std::string>{"x"}));
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(gpmf_title(2), "Données Quarn ajoutées à la télémétrie (2)");
}

TEST(StudioExportTexts, SettingsLapsAndProgress) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(definition_text(Definition::Hd720), "720p (1280×720)");
    EXPECT_EQ(definition_text(Definition::Hd), "HD (1920×1080)");
    EXPECT_EQ(definition_text(Definition::TroisK), "3K (2880×1620)");
    EXPECT_EQ(definition_text(Definition::QuatreK), "4K (3840×2160)");
    EXPECT_EQ(codec_text(Codec::Hevc), "HEVC (H.265)");
    EXPECT_EQ(encoder_text(Encodeur::Carte), "Carte graphique");

    // Each lap has a number, a start and an end in seconds. The first is labelled OUT and the last
    // IN, so the lap numbered 2 shows as "1".
    const std::vector<Lap> laps{{1, 10, 70, false}, {2, 70, 140, false}, {3, 140, 200, false}};
    SessionInfo info = session_info(laps, {}, true);
    ASSERT_EQ(info.laps.size(), 3u);
    EXPECT_EQ(info.laps[0].label, "OUT");
    EXPECT_EQ(info.laps[1].label, "1");
    EXPECT_EQ(info.laps[2].label, "IN");
    EXPECT_DOUBLE_EQ(info.laps[1].duration, 70);
    // The time runs from the start of the first ticked lap to the end of the last: 200 − 10 = 190
    // s, or 3:10.
    EXPECT_EQ(ticked_laps_choice(info), "Tours cochés (3), du premier au dernier : 3:10.000");
    ReglagesExport r;
    EXPECT_EQ(export_summary(r, info), "HD (1920×1080) · H.264 · Carte graphique · 3 tour(s), 3:10.000");
    // The second argument lists excluded laps by index from 0. With all three excluded, ticked
    // holds no value, which is different from a count of zero.
    info = session_info(laps, {0, 1, 2}, true);
    EXPECT_FALSE(info.ticked);
    EXPECT_EQ(ticked_laps_choice(info), "Tours cochés (aucun)");
    EXPECT_EQ(export_summary(r, info), "HD (1920×1080) · H.264 · Carte graphique · aucun tour coché");
    info = session_info(laps, {0, 2}, true);
    // Only the middle lap is left: a count of 1 and 140 − 70 = 70 s.
    EXPECT_EQ(info.ticked, (std::pair<std::size_t, double>{1, 70}));
    r.plage = Plage::Film;
    EXPECT_EQ(export_summary(r, info), "HD (1920×1080) · H.264 · Carte graphique · film entier");
    r.plage = Plage::Tours;
    // The range is set to laps, but with no laps at all the summary reads as the whole film.
    EXPECT_EQ(export_summary(r, session_info({}, {}, true)),
              "HD (1920×1080) · H.264 · Carte graphique · film entier");
    // "Carte graphique" on a machine without a card encoder says what runs instead.
    info.card_encoder = false;
    EXPECT_EQ(
        export_summary(r, info),
        "HD (1920×1080) · H.264 · aucun encodeur matériel ici : processeur (libx264) · 1 tour(s), 1:10.000");
    // The processor encoder named in the summary follows the codec: libx264 for H.264, libx265 for
    // HEVC. The setting itself still says card, so the usual text is back once card_encoder is
    // true.
    r.codec = Codec::Hevc;
    EXPECT_EQ(export_summary(r, info),
              "HD (1920×1080) · HEVC (H.265) · aucun encodeur matériel ici : processeur (libx265) · 1 "
              "tour(s), 1:10.000");
    info.card_encoder = true;
    EXPECT_EQ(export_summary(r, info),
              "HD (1920×1080) · HEVC (H.265) · Carte graphique · 1 tour(s), 1:10.000");
    r.codec = Codec::H264;

    StudioState s;
    s.excluded_laps = {1};
    // Excluded laps are indices, which mean nothing once the number of laps changes. A new state
    // has not yet followed 3 laps, so the first call clears them; the second sees the same count
    // and keeps them.
    follow_lap_count(s, 3);
    EXPECT_TRUE(s.excluded_laps.empty());
    s.excluded_laps = {1};
    follow_lap_count(s, 3);
    EXPECT_EQ(s.excluded_laps.size(), 1u);
    follow_lap_count(s, 4);
    EXPECT_TRUE(s.excluded_laps.empty());

    // With no frames and no elapsed time, the rate and the time left read as zero instead of
    // coming from a division by zero.
    EXPECT_EQ(progress_text(0, 0, std::nullopt), "Export : 0 / 0 images · 0.0 i/s · reste 0.000");
    // 300 frames in 20 s make 15 per second; the 1200 left then need 80 s, shown as 1:20.
    EXPECT_EQ(progress_text(300, 1500, 20.0), "Export : 300 / 1500 images · 15.0 i/s · reste 1:20.000");
    // Past the expected total, the time left stops at zero instead of going negative.
    EXPECT_EQ(progress_text(1600, 1500, 20.0), "Export : 1600 / 1500 images · 80.0 i/s · reste 0.000");
    EXPECT_FLOAT_EQ(progress_fraction(300, 1500), 0.2f);
    // A total of zero gives a fraction of 0 whatever the number of frames done.
    EXPECT_FLOAT_EQ(progress_fraction(3, 0), 0.0f);
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(progress_text(300, 1500, 20.0), "Export: 300 / 1500 frames · 15.0 fps · 1:20.000 left");
    EXPECT_EQ(ticked_laps_choice(session_info(laps, {}, true)), "Ticked laps (3), first to last: 3:10.000");
}

}  // namespace
