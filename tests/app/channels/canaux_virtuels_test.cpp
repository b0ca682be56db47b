/*
 * Checks how formula channels are created, edited, renamed and deleted through the editor's form,
 * without drawing a window. The tests fill the form's fields directly or load a channel into it,
 * call save or delete, then look at both the recording and the form. The form's editing name
 * decides what a save does: empty adds a channel, otherwise the channel of that name is updated.
 * An accepted change also recomputes the formulas that depend on it, while a refused save leaves
 * the recording as it was and puts an error in the form.
 */
#include "app/channels/canaux_virtuels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/vchan.hpp"
#include "system/lang.hpp"

using app::vchan::VirtualChannelForm;

namespace {

// Without a unit the channel has no calibration at all; with one it gets a neutral calibration,
// scale 1 and offset 0, that carries the unit.
Channel recorded(std::string name, std::vector<double> values, std::optional<std::string> unit = {}) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    if (unit) c.cal = ChannelCal{1.0, 0.0, *unit};
    return c;
}

// Recorded channels, one computed channel and no formula yet.
Recording sample() {
    // The five channels take indices 0 to 4, so the first formula channel a test creates lands at
    // index 5. The tests use these positions directly.
    Recording rec;
    rec.time = {0, 1, 2, 3};
    rec.channels.push_back(recorded("acc_x", {1, 2, 3, 4}, "g"));
    rec.channels.push_back(recorded("acc_y", {10, 20, 30, 40}));
    rec.channels.push_back(recorded("gps_speed_kmh", {0, 50, 100, 150}, "km/h"));
    rec.channels.push_back(recorded("Speed FL", {5, 5, 5, 5}));
    Channel dist = recorded("distance", {0, 1, 2, 3}, "m");
    // Computed but without a formula, so the form must not offer it for editing.
    dist.is_virtual = true;
    rec.channels.push_back(dist);
    return rec;
}

// Creates a formula channel through the form; the form must accept it.
std::size_t create(Recording& rec, std::string name, std::string formula, std::string unit = "") {
    // A fresh form is in creation mode, and an accepted save appends, which makes the last index
    // the new channel. A refused save fails the test without stopping it, and the index is then
    // that of an older channel.
    VirtualChannelForm f;
    f.name = std::move(name);
    f.formula = std::move(formula);
    f.unit = std::move(unit);
    EXPECT_TRUE(app::vchan::save_virtual_channel(f, rec)) << (f.error ? f.error->now() : std::string());
    return rec.channels.size() - 1;
}

// Equality where NaN samples equal NaN samples.
bool same(const Recording& a, const Recording& b) {
    // Order counts, since channels are compared pair by pair. Times and the is_virtual flag are
    // not compared.
    if (a.channels.size() != b.channels.size()) return false;
    for (std::size_t i = 0; i < a.channels.size(); ++i) {
        const Channel &x = a.channels[i], &y = b.channels[i];
        if (x.name != y.name || x.formula != y.formula || x.cal != y.cal ||
            x.values.size() != y.values.size())
            return false;
        // NaN is not equal to itself, so comparing the vectors directly would report a difference
        // for a formula that turned to NaN in both recordings.
        for (std::size_t k = 0; k < x.values.size(); ++k)
            if (!(x.values[k] == y.values[k] || (std::isnan(x.values[k]) && std::isnan(y.values[k]))))
                return false;
    }
    return true;
}

}  // namespace

TEST(VirtualChannelForm, CreatesATrimmedFormulaChannelAndEvaluatesIt) {
    Recording rec = sample();
    VirtualChannelForm f;
    f.name = "  total ";
    f.unit = " g ";
    f.formula = " acc_x + acc_y ";
    f.channel_search = "acc";
    EXPECT_TRUE(app::vchan::save_virtual_channel(f, rec));
    // Five channels from sample() plus the new one.
    ASSERT_EQ(rec.channels.size(), 6u);
    const Channel& c = rec.channels.back();
    EXPECT_EQ(c.name, "total");
    EXPECT_EQ(c.formula, " acc_x + acc_y ");  // kept as typed
    ASSERT_TRUE(c.cal);
    EXPECT_EQ(*c.cal, (ChannelCal{1.0, 0.0, "g"}));
    EXPECT_FALSE(c.is_virtual);
    EXPECT_FALSE(c.times);
    EXPECT_EQ(c.values, (std::vector<double>{11, 22, 33, 44}));
    // Back to an empty editor in creation mode; the filter text stays.
    EXPECT_TRUE(f.name.empty() && f.unit.empty() && f.formula.empty());
    EXPECT_FALSE(f.editing || f.error);
    EXPECT_EQ(f.channel_search, "acc");

    create(rec, "bare", "2");
    EXPECT_FALSE(rec.channels.back().cal);  // empty unit: no unit at all
    EXPECT_EQ(app::vchan::channel_label(rec.channels.back()), "\u0192 bare");
    EXPECT_EQ(app::vchan::channel_label(rec.channels[5]), "\u0192 total [g]");
}

TEST(VirtualChannelForm, RefusedSavesLeaveTheRecordingAlone) {
    // Null texts mean that the expected message is the one the formula parser gives for the same
    // formula.
    struct Case {
        const char* name;
        const char* formula;
        const char* fr;
        const char* en;
    };
    const Case cases[] = {
        {"   ", "1", "Donnez un nom au canal.", "Give the channel a name."},
        {"acc_x", "1", "Nom déjà utilisé : acc_x", "Name already in use : acc_x"},
        {"distance", "1", "Nom déjà utilisé : distance", "Name already in use : distance"},
        {"vitesse", "", nullptr, nullptr},             // the parser's own message
        {"vitesse", "vitesse * 2", nullptr, nullptr},  // not a channel yet
        {"vitesse", "acc_x = 1", nullptr, nullptr},
    };
    for (auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage scoped(lang);
        for (const Case& c : cases) {
            Recording rec = sample();
            // A full copy taken before the save, to prove that a refusal changes nothing.
            const Recording before = rec;
            VirtualChannelForm f;
            f.name = c.name;
            f.formula = c.formula;
            EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec)) << c.name << " " << c.formula;
            EXPECT_TRUE(same(rec, before));
            ASSERT_TRUE(f.error);
            // Read in the language in force, then in the other one after a switch.
            for (auto reading : {lang, lang == sys::Lang::Fr ? sys::Lang::En : sys::Lang::Fr}) {
                // The error keeps both languages, so the text must follow the language in force
                // when it is read, not the one in force when the save failed.
                sys::ScopedLanguage switched(reading);
                std::ostringstream shown;
                shown << *f.error;
                if (c.fr) {
                    EXPECT_EQ(shown.str(), reading == sys::Lang::En ? c.en : c.fr);
                } else {
                    // Parsed again under the language being read, because the parser's message
                    // depends on it too. The refused save left rec unchanged, so the parser sees
                    // the same channels.
                    auto parsed = analysis::vchan::parse_formula(rec, c.formula);
                    ASSERT_FALSE(parsed);
                    EXPECT_EQ(shown.str(), parsed.error());
                }
            }
            EXPECT_EQ(f.name, c.name);  // the form keeps what was typed
        }
    }
}

TEST(VirtualChannelForm, AConstantNameBecomingTheChannelIsSelfReference) {
    // "g" reads as the constant before the save and as the channel itself after it.
    Recording rec = sample();
    const Recording before = rec;
    VirtualChannelForm f;
    f.name = "g";
    // The formula writes G and the name is g: constants and channel names are matched without
    // regard to case, so the save would make the formula read its own channel.
    f.formula = "acc_x * G";
    EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec));
    EXPECT_EQ(f.error, (sys::Bilingual{"La formule se réfère à elle-même", "The formula references itself"}));
    EXPECT_TRUE(same(rec, before));
    // Renaming a formula channel to a constant it uses is refused the same way.
    const std::size_t k = create(rec, "k", "acc_x * g");
    // Loading puts the form in edit mode on k, so the next save is a rename and not a creation.
    f.load_channel(rec, k);
    f.name = "g";
    EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec));
    EXPECT_EQ(f.error, (sys::Bilingual{"La formule se réfère à elle-même", "The formula references itself"}));
    // A name that only a channel before it answers to is fine.
    create(rec, "acc_X", "acc_x * g");
    // acc_X and acc_x differ in case, so the name is free, and the formula finds the recorded
    // acc_x first. Its first sample is 1, hence 1 * 9.80665.
    EXPECT_EQ(rec.channels.back().values[0], 9.80665);
}

TEST(VirtualChannelForm, EditsRenamesAndRefusesSelfReference) {
    Recording rec = sample();
    // sum takes index 5 and twice index 6. Both stay valid through the edits below, which change
    // channels in place.
    const std::size_t sum = create(rec, "sum", "acc_x + acc_y");
    const std::size_t twice = create(rec, "twice", "sum * 2");
    VirtualChannelForm f;
    f.load_channel(rec, sum);
    EXPECT_TRUE(f.open);
    EXPECT_EQ(f.editing, "sum");
    EXPECT_EQ(f.formula, "acc_x + acc_y");
    EXPECT_EQ(f.unit, "");

    // Same name: accepted; the other formula follows.
    f.formula = "acc_x";
    EXPECT_TRUE(app::vchan::save_virtual_channel(f, rec));
    // sum is now a copy of acc_x, {1, 2, 3, 4}, so its double is {2, 4, 6, 8}.
    EXPECT_EQ(rec.channels[twice].values, (std::vector<double>{2, 4, 6, 8}));

    // While editing, a channel may keep its own name but not take that of another one.
    f.name = "acc_y";
    EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec));
    EXPECT_EQ(f.error, (sys::Bilingual{"Nom déjà utilisé : acc_y", "Name already in use : acc_y"}));

    for (auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage scoped(lang);
        // The loop is found whether the name stands alone, in brackets or as a function argument.
        for (const char* formula : {"sum + 1", "[sum]", "lag(sum, 1)"}) {
            const Recording before = rec;
            f.name = "sum";
            f.formula = formula;
            EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec)) << formula;
            EXPECT_EQ(f.error,
                      (sys::Bilingual{"La formule se réfère à elle-même", "The formula references itself"}));
            EXPECT_TRUE(same(rec, before));
        }
    }
    // Renaming while the formula still names the old channel is the same loop.
    f.name = "renamed";
    // Until the save goes through, the edited channel is still called sum, so this formula would
    // read the channel it defines.
    f.formula = "sum";
    EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec));

    // Rename with a new unit: neutral calibration; the edit stays on the new name.
    f.name = " renamed ";
    f.formula = "acc_y";
    f.unit = "m/s²";
    EXPECT_TRUE(app::vchan::save_virtual_channel(f, rec));
    EXPECT_EQ(rec.channels[sum].name, "renamed");
    EXPECT_EQ(*rec.channels[sum].cal, (ChannelCal{1.0, 0.0, "m/s²"}));
    EXPECT_EQ(f.editing, "renamed");
    EXPECT_EQ(rec.channels[sum].values, (std::vector<double>{10, 20, 30, 40}));
    // "twice" named the old name: it no longer parses and turns to NaN.
    for (double v : rec.channels[twice].values) EXPECT_TRUE(std::isnan(v));

    // A unit emptied on a calibrated channel keeps the calibration, without a unit.
    rec.channels[sum].cal->scale = 3.0;
    f.unit = "  ";
    EXPECT_TRUE(app::vchan::save_virtual_channel(f, rec));
    // An update empties the unit and keeps the calibration, whereas creating with an empty unit
    // makes none.
    EXPECT_EQ(*rec.channels[sum].cal, (ChannelCal{3.0, 0.0, ""}));
    EXPECT_EQ(app::vchan::channel_label(rec.channels[sum]), "\u0192 renamed");

    // The edited channel disappeared behind the editor's back.
    rec.channels.erase(rec.channels.begin() + static_cast<std::ptrdiff_t>(sum));
    const Recording before = rec;
    EXPECT_FALSE(app::vchan::save_virtual_channel(f, rec));
    EXPECT_EQ(f.error, (sys::Bilingual{"Canal introuvable.", "Channel not found."}));
    EXPECT_EQ(f.editing, "renamed");
    EXPECT_TRUE(same(rec, before));
}

TEST(VirtualChannelForm, LoadIgnoresChannelsWithoutFormula) {
    Recording rec = sample();
    VirtualChannelForm f;
    f.name = "draft";
    // A recorded channel, a computed one without a formula and an index past the end: each leaves
    // the form untouched, draft included.
    for (std::size_t i : {std::size_t{0}, std::size_t{4}, std::size_t{99}}) {
        f.load_channel(rec, i);
        EXPECT_FALSE(f.open);
        EXPECT_EQ(f.name, "draft");
        EXPECT_FALSE(f.editing);
    }
    rec.channels[2].formula = "acc_x";  // a formula channel with a unit
    // Loading a channel must clear an error left by an earlier save.
    f.error = sys::either("old");
    f.load_channel(rec, 2);
    EXPECT_TRUE(f.open);
    EXPECT_EQ(f.unit, "km/h");
    EXPECT_FALSE(f.error);
}

TEST(VirtualChannelForm, DeleteLeavesEditModeOnlyForTheEditedChannel) {
    Recording rec = sample();
    const std::size_t a = create(rec, "a", "acc_x");
    create(rec, "b", "a + 1");
    create(rec, "c", "acc_y");
    VirtualChannelForm f;
    // a, b and c sit at 5, 6 and 7, so a + 2 is c.
    f.load_channel(rec, a + 2);  // editing c
    f.formula = "acc_y * 3";     // unsaved change
    EXPECT_TRUE(app::vchan::delete_virtual_channel(f, rec, a));
    EXPECT_EQ(f.editing, "c");
    EXPECT_EQ(f.formula, "acc_y * 3");
    // Five channels plus three, minus one. b moves down to 5 and c to 6, yet the edit of c goes on
    // because the form holds its name, not its index.
    ASSERT_EQ(rec.channels.size(), 7u);
    EXPECT_EQ(rec.channels[5].name, "b");
    for (double v : rec.channels[5].values) EXPECT_TRUE(std::isnan(v));  // "a" is gone
    EXPECT_TRUE(app::vchan::delete_virtual_channel(f, rec, 6));
    EXPECT_FALSE(f.editing);
    EXPECT_TRUE(f.name.empty() && f.formula.empty());
    // Six channels remain after c is deleted, so index 6 is now past the end and nothing is
    // deleted.
    EXPECT_FALSE(app::vchan::delete_virtual_channel(f, rec, 6));
}

TEST(VirtualChannelForm, InsertChannelReference) {
    struct Case {
        const char* before;
        const char* name;
        const char* after;
    };
    // A blank goes before the reference unless the text is empty or ends with a blank, "(" or ",".
    // Brackets go round a name that does not read as one word: one with a space, colon, hyphen or
    // degree sign, a leading digit, or nothing at all. Accented letters, dots, underscores and ²
    // need none.
    const Case cases[] = {
        {"", "acc_x", "acc_x"},
        {"acc_x", "acc_y", "acc_x acc_y"},
        {"sqrt(", "acc_x", "sqrt(acc_x"},
        {"min(a,", "b", "min(a,b"},
        {"a + ", "b", "a + b"},
        {"", "Speed FL", "[Speed FL]"},
        {"x*", "GoPro:gps_lat", "x* [GoPro:gps_lat]"},
        {"", "2fast", "[2fast]"},
        {"", "", "[]"},
        {"", "_a.b_2", "_a.b_2"},
        {"", "vitesse_é", "vitesse_é"},
        {"", "x²", "x²"},
        {"", "°C", "[°C]"},
        {"", "a-b", "[a-b]"},
        {"", "été", "été"},
    };
    for (const Case& c : cases) {
        VirtualChannelForm f;
        f.formula = c.before;
        f.insert_channel_ref(c.name);
        EXPECT_EQ(f.formula, c.after) << c.name;
    }
}

TEST(VirtualChannelForm, MatchingChannelNames) {
    const Recording rec = sample();
    using V = std::vector<std::string>;
    // Any part of the name matches, whatever its case, and the result keeps the order of the
    // recording.
    EXPECT_EQ(app::vchan::matching_channel_names(rec.channels, "speed"), (V{"gps_speed_kmh", "Speed FL"}));
    EXPECT_EQ(app::vchan::matching_channel_names(rec.channels, "").size(), rec.channels.size());
    EXPECT_TRUE(app::vchan::matching_channel_names(rec.channels, "zz").empty());
}
