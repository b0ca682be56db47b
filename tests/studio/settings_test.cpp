/*
 * Tests how the studio's settings become JSON, are read back and reach the disk. Reading goes from
 * file text to a Bibliotheque, which load_into copies into a StudioState; saving goes the other
 * way. Text that does not read is refused whole, and load_into then opens a fallback layout and
 * flags the file so that the next save sets it aside first. Saves are put off by after_frame,
 * which compares the state with a snapshot taken before the frame and waits for a quiet second.
 * The disk tests share a fixture that gives each one its own folder.
 */
#include "studio/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "studio/panel.hpp"
#include "studio/state.hpp"
#include "support/scoped_env.hpp"
#include "support/small_mount.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

using namespace studio;

TEST(StudioFile, WritesKeysInOrderWithTwoSpaceIndentation) {
    Bibliotheque b;
    // The minimum is unset and the maximum set, so the text below shows both null and a number for
    // the same kind of field.
    records::studio::ContenuCompteur rpm{
        "rpm", records::studio::StyleCompteur::Numerique, "", std::nullopt, 9000.0, 1};
    b.courante = records::studio::MiseEnPage{
        "A", {{{0, 0, 1, 1}, records::studio::ContenuVideo{0, 0, 100}}, {{0.5f, 0.25f, 0.125f, 0.1f}, rpm}}};
    b.enregistrees.push_back({"B",
                              {{{0.78f, 0.03f, 0.2f, 0.2f}, records::studio::ContenuPlan{}},
                               {{0, 0, 0.5f, 0.5f}, records::studio::ContenuGg{"x", "y", 1.5}}}});
    // Each export setting differs from its default, so a field that was not written, or not read
    // back, would break the comparison.
    b.export_ = {Definition::QuatreK, Codec::Hevc, Encodeur::Processeur, Plage::Film, 25};
    b.canaux_gpmf = {"rpm"};
    // The text is compared byte for byte. Floats are written with the few digits that read back to
    // the same float, so 0.1f gives 0.1, and whole ones keep ".0"; integers such as debit_mbps
    // have no decimal part.
    const std::string expected = R"({
  "courante": {
    "nom": "A",
    "elements": [
      {
        "cadre": [
          0.0,
          0.0,
          1.0,
          1.0
        ],
        "contenu": {
          "type": "video",
          "lacet": 0.0,
          "tangage": 0.0,
          "champ": 100.0
        }
      },
      {
        "cadre": [
          0.5,
          0.25,
          0.125,
          0.1
        ],
        "contenu": {
          "type": "compteur",
          "canal": "rpm",
          "style": "numerique",
          "libelle": "",
          "min": null,
          "max": 9000.0,
          "decimales": 1
        }
      }
    ]
  },
  "enregistrees": [
    {
      "nom": "B",
      "elements": [
        {
          "cadre": [
            0.78,
            0.03,
            0.2,
            0.2
          ],
          "contenu": {
            "type": "plan"
          }
        },
        {
          "cadre": [
            0.0,
            0.0,
            0.5,
            0.5
          ],
          "contenu": {
            "type": "gg",
            "lateral": "x",
            "longitudinal": "y",
            "g_max": 1.5
          }
        }
      ]
    }
  ],
  "export": {
    "definition": "quatre_k",
    "codec": "hevc",
    "encodeur": "processeur",
    "plage": "film",
    "debit_mbps": 25
  },
  "canaux_gpmf": [
    "rpm"
  ]
})";
    EXPECT_EQ(bibliotheque_to_json(b), expected);
    auto back = bibliotheque_from_json(expected);
    ASSERT_TRUE(back) << back.error();
    // The round trip also proves that floats such as 0.78f come back exactly, since the comparison
    // has no tolerance.
    EXPECT_EQ(*back, b);
    // None is written as null and reads back as none.
    EXPECT_NE(bibliotheque_to_json(Bibliotheque{}).find("\"courante\": null"), std::string::npos);
    EXPECT_EQ(*bibliotheque_from_json(bibliotheque_to_json(Bibliotheque{})), Bibliotheque{});
}

// Texts that read: what they give.
TEST(StudioFile, ReaderAcceptsDefaultsAndBothForms) {
    const Bibliotheque defaults;
    // A record may be written as an object or as an array of its fields in order. "[]" is thus a
    // library with its fields left out, and each one takes its default.
    for (const char* text : {"{}", "[]", " { } \n", R"({"courante": null})"}) {
        auto b = bibliotheque_from_json(text);
        ASSERT_TRUE(b) << text << ": " << b.error();
        EXPECT_EQ(*b, defaults) << text;
    }
    EXPECT_EQ(defaults.export_,
              (ReglagesExport{Definition::Hd, Codec::H264, Encodeur::Carte, Plage::Tours, 0}));

    // Wraps one element's content in an otherwise valid file and returns the element read. On
    // failure it records the error and returns an empty element, so that the test goes on to the
    // next text.
    auto one = [](std::string_view contenu) {
        const std::string text =
            std::string(
                R"({"enregistrees": [{"nom": "x", "elements": [{"cadre": [0, 0, 2, 2], "contenu": )") +
            std::string(contenu) + "}]}]}";
        auto b = bibliotheque_from_json(text);
        EXPECT_TRUE(b) << contenu << ": " << (b ? "" : b.error());
        return b ? b->enregistrees.at(0).elements.at(0) : records::studio::Element{};
    };
    const records::studio::Element c =
        one(R"({"canal": "rpm", "type": "compteur"})");  // "type" after the other keys
    EXPECT_EQ(c.contenu,
              records::studio::Contenu(records::studio::ContenuCompteur{
                  "rpm", records::studio::StyleCompteur::Analogique, "", std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(c.cadre, (std::array<float, 4>{0, 0, 2, 2}));  // read as stored, not clamped
    // g_max may be left out and is then 1.5; the two channel names are given here.
    EXPECT_EQ(std::get<records::studio::ContenuGg>(
                  one(R"({"type": "gg", "lateral": "a", "longitudinal": "b"})").contenu)
                  .g_max,
              1.5);
    // Keys the type does not have are ignored, even when they belong to another type, as "lacet"
    // does to the video.
    EXPECT_EQ(one(R"({"type": "plan", "lacet": 3, "x": [1]})").contenu,
              records::studio::Contenu(records::studio::ContenuPlan{}));
    // In the array form the type comes first, then the fields in the order they are written in the
    // object form.
    EXPECT_EQ(one(R"(["video", 10, -5, 90])").contenu,
              records::studio::Contenu(records::studio::ContenuVideo{10, -5, 90}));
    // A style can also be an object with the style as its one key and null as the value. The
    // fields after it are left out of the array and take their defaults.
    EXPECT_EQ(one(R"(["compteur", "rpm", {"numerique": null}])").contenu,
              records::studio::Contenu(records::studio::ContenuCompteur{
                  "rpm", records::studio::StyleCompteur::Numerique, "", std::nullopt, std::nullopt, 0}));
    // 255 is the highest "decimales" that reads; 300 is refused in the next test. A null "min"
    // means no minimum, the same as leaving it out.
    EXPECT_EQ(one(R"({"type": "compteur", "canal": "s", "min": null, "max": 3, "decimales": 255})").contenu,
              records::studio::Contenu(records::studio::ContenuCompteur{
                  "s", records::studio::StyleCompteur::Analogique, "", std::nullopt, 3.0, 255}));

    // The first layout is an array holding only its name, the second an object with only a name.
    // Both read with no elements, since only the name is required.
    auto b = bibliotheque_from_json(
        R"({"enregistrees": [["only"], {"nom": "n"}], "export": {"codec": {"hevc": null}}})");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->enregistrees.size(), 2u);
    EXPECT_TRUE(b->enregistrees[0].elements.empty());
    EXPECT_EQ(b->export_.codec, Codec::Hevc);
    EXPECT_EQ(b->export_.definition, Definition::Hd);
    // Whichever form was read, the plain string is what gets written.
    EXPECT_NE(bibliotheque_to_json(*b).find("\"codec\": \"hevc\""), std::string::npos);
}

// Texts that fail: the whole file is refused.
TEST(StudioFile, ReaderRefusesWholeFileOnAnyFault) {
    // Puts the content and frame in the current layout, in a file that is valid around them, so
    // that a refusal can only come from those two.
    const auto el = [](std::string_view contenu, std::string_view cadre = "[0, 0, 1, 1]") {
        return std::string(R"({"courante": {"nom": "", "elements": [{"cadre": )") + std::string(cadre) +
               R"(, "contenu": )" + std::string(contenu) + "}]}}";
    };
    // Unlike "courante", the lists and "export" may not be null. A layout needs its name, and a
    // video its three angles, in either form. Type and style names must match exactly, case
    // included, and a repeated "type" is an error. Numbers must fit their field: "decimales" is
    // whole and from 0 to 255, "debit_mbps" is whole and not negative, and 1e39 is beyond the
    // largest float, about 3.4e38. A frame has exactly four numbers.
    const std::string cases[] = {
        "",
        "{} x",
        R"({"enregistrees": null})",
        R"({"export": null})",
        R"({"canaux_gpmf": null})",
        R"({"enregistrees": [{"elements": []}]})",
        R"({"export": {"definition": "8k"}})",
        R"({"export": {"debit_mbps": -1}})",
        R"({"export": {"debit_mbps": 2.5}})",
        el(R"({"type": "video", "lacet": 0, "tangage": 0})"),
        el(R"({"type": "Video", "lacet": 0, "tangage": 0, "champ": 1})"),
        el(R"({"type": 1})"),
        el(R"({"canal": "x"})"),
        el(R"({"type": "plan", "type": "plan"})"),
        el(R"({"type": "compteur", "canal": "x", "decimales": 300})"),
        el(R"({"type": "compteur", "canal": "x", "decimales": -1})"),
        el(R"({"type": "compteur", "canal": "x", "decimales": 2.5})"),
        el(R"({"type": "compteur", "canal": "x", "style": "aiguille"})"),
        el(R"({"type": "video", "lacet": 1e39, "tangage": 0, "champ": 1})"),
        el(R"(["video", 1, 2])"),
        el(R"(["gg", "a", "b", 1, 2])"),
        el(R"([])"),
        el(R"("plan")"),
        el(R"({"type": "plan"})", "[0, 0, 1]"),
        el(R"({"type": "plan"})", "[0, 0, 1, 1, 1]"),
    };
    for (const auto& text : cases) EXPECT_FALSE(bibliotheque_from_json(text)) << text;
    // The same frame around a valid element reads.
    EXPECT_TRUE(bibliotheque_from_json(el(R"({"type": "video", "lacet": 0, "tangage": 0, "champ": 1})")));
}

TEST(StudioLayout, ElementsEqualityAndFrameClamp) {
    const records::studio::Element dial{
        {0.1f, 0.1f, 0.2f, 0.2f},
        records::studio::ContenuCompteur{"s", records::studio::StyleCompteur::Analogique, "", 0.0,
                                         std::nullopt, 0}};
    // The dial has no maximum and this copy has a maximum of 0. The two must differ: an unset
    // bound is not a bound of zero.
    records::studio::Element max0 = dial;
    std::get<records::studio::ContenuCompteur>(max0.contenu).max = 0.0;
    // NaN is not equal to itself, so a list holding one is unequal even to its own copy.
    records::studio::Element nan = dial;
    nan.cadre[0] = std::numeric_limits<float>::quiet_NaN();
    records::studio::Element moved = dial;
    moved.cadre[3] = 0.3f;
    records::studio::Element other_kind{dial.cadre, records::studio::ContenuPlan{}};
    EXPECT_TRUE(elements_eq({dial}, {dial}));
    EXPECT_TRUE(elements_eq({records::studio::Element{{}, records::studio::ContenuPlan{}}},
                            {records::studio::Element{{}, records::studio::ContenuPlan{}}}));
    EXPECT_FALSE(elements_eq({dial}, {max0}));
    EXPECT_FALSE(elements_eq({nan}, {nan}));
    EXPECT_FALSE(elements_eq({dial}, {moved}));
    EXPECT_FALSE(elements_eq({dial}, {other_kind}));

    struct Case {
        std::array<float, 4> in, out;
    };
    // The size is limited first, to between 0.03 and 1, then the position to between 0 and 1 minus
    // that size. In the first case a width of 1.5 becomes 1, which leaves x = 0 as the only place.
    // In the third, 0.95 with a width of 0.2 moves back to 0.8.
    const Case cases[] = {
        {{0.5f, 0.2f, 1.5f, 0.1f}, {0.0f, 0.2f, 1.0f, 0.1f}},    // width 150 % at x = 0.5
        {{0.5f, 0.2f, 0.01f, 0.1f}, {0.5f, 0.2f, 0.03f, 0.1f}},  // width 1 %
        {{0.95f, 0.95f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.2f, 0.2f}},  // past the right and bottom edges
        {{-0.1f, -3.0f, 0.2f, 0.2f}, {0.0f, 0.0f, 0.2f, 0.2f}},
    };
    for (const auto& c : cases) {
        records::studio::Element e{c.in, records::studio::ContenuPlan{}};
        clamp_cadre(e);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(e.cadre[k], c.out[k]) << k;
    }
}

// Gives each test its own settings path under the system's temporary folder. The process id and
// test name are part of the folder's name, so tests running at the same time do not share files.
class StudioFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velkor-studio-" + std::to_string(::getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run with the same process id may have left. The folder is not
        // created here: some tests check that nothing appears in it, and others that saving
        // creates it.
        std::filesystem::remove_all(dir_);
        path_ = dir_ / ".velkor" / "studio.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(std::string_view text) {
        // The parent folders must exist before the stream opens, as ofstream does not create them.
        // The stream is a temporary, so the file is closed, and its text written out, by the end
        // of the statement.
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }
    // dir_ is the root that is deleted after the test; path_ is the settings file two levels below
    // it.
    std::filesystem::path dir_, path_;
};

TEST_F(StudioFileOnDisk, UnreadableFileIsKeptAsBakBeforeTheFirstWrite) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // This is well-formed JSON with a definition that does not exist, so the refusal comes from
    // the value, not the syntax.
    const std::string bad = R"({"export": {"definition": "8k"}})";
    write(bad);
    StudioState s;
    const records::studio::MiseEnPage fallback{"", {{{0, 0, 1, 1}, records::studio::ContenuPlan{}}}};
    load_into(s, path_, fallback);
    // Loading only sets the flag and leaves the file where it is; the copy is made by the save
    // below.
    EXPECT_TRUE(s.file_unreadable);
    EXPECT_EQ(s.export_, ReglagesExport{});
    EXPECT_EQ(s.elements, fallback.elements);
    // Said, naming the file.
    ASSERT_TRUE(s.export_message);
    EXPECT_TRUE(s.export_message->failed);
    EXPECT_NE(s.export_message->text.find("« " + path_.string() + " » ne se lit pas"), std::string::npos)
        << s.export_message->text;

    save_settings_to(s, path_);
    auto bak = path_;
    bak += ".bak";
    // The copy holds the refused text unchanged, so whatever the user had in it can still be
    // recovered.
    EXPECT_EQ(sys::platform::read_file(bak).value_or(""), bad);
    auto now = bibliotheque_from_json(sys::platform::read_file(path_).value_or(""));
    ASSERT_TRUE(now);
    // The save takes the layout being edited as "courante", here the fallback that was opened.
    EXPECT_EQ(now->courante, (records::studio::MiseEnPage{"", fallback.elements}));

    // A second unreadable file keeps the first copy and goes beside it.
    write("{");
    StudioState t;
    load_into(t, path_, fallback);
    save_settings_to(t, path_);
    // The name ".bak" is taken, so the second copy goes to ".bak-2"; writing over the first would
    // lose the older text.
    EXPECT_EQ(sys::platform::read_file(bak).value_or(""), bad);
    auto bak2 = path_;
    bak2 += ".bak-2";
    EXPECT_EQ(sys::platform::read_file(bak2).value_or(""), "{");
    // Only the file and its two copies are in the folder: no temporary file left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path_.parent_path()), {}), 3);
}

// A layout of more elements than the bound is refused whole (the file then reads as
// unreadable, kept aside), as is an element added past it; at the bound it reads.
TEST_F(StudioFileOnDisk, ElementsOfALayoutAreBounded) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // Builds a file with one layout of n identical elements, placed among the saved layouts or as
    // the current one, since the bound applies to both.
    const auto file = [](std::size_t n, bool saved) {
        std::string els;
        for (std::size_t k = 0; k < n; ++k)
            els += std::string(k ? "," : "") + R"({"cadre": [0, 0, 0.5, 0.5], "contenu": {"type": "plan"}})";
        const std::string page = R"({"nom": "p", "elements": [)" + els + "]}";
        return saved ? R"({"enregistrees": [)" + page + "]}" : R"({"courante": )" + page + "}";
    };
    ASSERT_TRUE(bibliotheque_from_json(file(1, false))) << bibliotheque_from_json(file(1, false)).error();
    // The expected messages spell out 300, so a change to kMaxElements has to be carried into
    // these texts as well.
    EXPECT_EQ(bibliotheque_from_json(file(kMaxElements, false))->courante->elements.size(), kMaxElements);
    EXPECT_EQ(bibliotheque_from_json(file(kMaxElements + 1, false)).error(),
              "Une mise en page compte au plus 300 éléments.");
    EXPECT_EQ(bibliotheque_from_json(file(kMaxElements + 1, true)).error(),
              "Une mise en page compte au plus 300 éléments.");
    write(file(20000, false));
    StudioState s;
    load_into(s, path_, records::studio::MiseEnPage{"", {{{0, 0, 1, 1}, records::studio::ContenuPlan{}}}});
    EXPECT_TRUE(s.file_unreadable);
    // No part of the long layout is kept: the one element is the fallback's.
    EXPECT_EQ(s.elements.size(), 1u);
    ASSERT_TRUE(s.export_message);
    EXPECT_NE(s.export_message->text.find("au plus 300"), std::string::npos) << s.export_message->text;
    // A copy is kept because export_message is reset and replaced below, while this message is
    // read again after the language changes.
    const ExportMessage unreadable = *s.export_message;
    s.elements.assign(kMaxElements, records::studio::Element{{0, 0, 1, 1}, records::studio::ContenuPlan{}});
    // Cleared so that the message found next can only come from add_element.
    s.export_message.reset();
    add_element(s, AddKind::Map, nullptr);
    EXPECT_EQ(s.elements.size(), kMaxElements);
    ASSERT_TRUE(s.export_message);
    EXPECT_EQ(s.export_message->text, "Une mise en page compte au plus 300 éléments.");
    // Both read in English after a switch, the file's reason too.
    sys::set_language(sys::Lang::En);
    // The text member holds the wording from when the message was made; now() words it again in
    // the current language. For the file message this includes the reason in brackets, which must
    // therefore not be stored as finished text only.
    EXPECT_EQ(s.export_message->now(), "A layout holds at most 300 elements.");
    EXPECT_EQ(unreadable.now(),
              "The studio file \u201c" + path_.string() +
                  "\u201d does not read (A layout holds at most 300 elements.): the defaults are open; "
                  "it will be kept aside as \u201c.bak\u201d.");
}

TEST_F(StudioFileOnDisk, FolderAtThePathIsNeitherReadNorReplaced) {
    // A folder stands where the file should be. It cannot be read as a file, yet something is
    // there, so this counts as unreadable and not as a first start with no file.
    std::filesystem::create_directories(path_);
    StudioState s;
    load_into(s, path_, records::studio::MiseEnPage{});
    EXPECT_TRUE(s.file_unreadable);
    // Marks a save as waiting, to check that a failed one clears the mark; otherwise it would stay
    // due and be tried again on later frames.
    s.pending_save = Clock::now();
    save_settings_to(s, path_);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_FALSE(s.pending_save);
}

TEST_F(StudioFileOnDisk, NoHomeFolderWritesNothing) {
    StudioState s;
    s.nom = "x";
    s.pending_save = Clock::now();
    // With no path there is nowhere to write, but the rest of the save still happens: the waiting
    // mark is cleared and the edited layout is copied into courante.
    save_settings_to(s, std::nullopt);
    EXPECT_FALSE(s.pending_save);
    EXPECT_EQ(s.courante, (records::studio::MiseEnPage{"x", {}}));
    EXPECT_FALSE(std::filesystem::exists(dir_));
}

// A drag that changes the layout every frame for 3 s writes nothing; the first write comes more
// than 1 s after the last change.
TEST_F(StudioFileOnDisk, ChangesWriteOnlyAfterOneQuietSecond) {
    StudioState s;
    s.elements = {{{0, 0, 0.2f, 0.2f}, records::studio::ContenuPlan{}}};
    // The times are made up and passed in, so several seconds of frames run without any real
    // waiting.
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    const auto frame = std::chrono::milliseconds(16);
    auto t = t0;
    for (; t < t0 + std::chrono::seconds(3); t += frame) {
        // The snapshot has to be taken before the change: after_frame finds out that something
        // changed by comparing it with the state, and a difference restarts the wait.
        const Snapshot before = snapshot(s);
        s.elements[0].cadre[0] += 0.0001f;
        ASSERT_FALSE(after_frame(s, before, t, false, path_));
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
    // The loop has already stepped t past its last pass, so the last change was one frame earlier.
    const auto last_change = t - frame;
    std::optional<Clock::time_point> written;
    for (; t < t0 + std::chrono::seconds(6); t += frame) {
        // The snapshot is taken with nothing changed after it, so these frames are quiet and only
        // let the delay run out.
        if (after_frame(s, snapshot(s), t, false, path_)) {
            written = t;
            break;
        }
    }
    ASSERT_TRUE(written);
    EXPECT_GT(*written - last_change, std::chrono::milliseconds(1000));
    // Frames are 16 ms apart: the 62nd after the change comes at 992 ms and the 63rd at 1008 ms,
    // the first beyond one second. Two frames of margin cover that step.
    EXPECT_LT(*written - last_change, std::chrono::milliseconds(1000) + 2 * frame);
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_FALSE(s.pending_save);

    // Nothing changes, nothing is written; closing the window writes at once.
    std::filesystem::remove(path_);
    // The file was deleted to make a new write visible. Even ten seconds later none comes, because
    // no save is waiting.
    EXPECT_FALSE(after_frame(s, snapshot(s), t + std::chrono::seconds(10), false, path_));
    EXPECT_FALSE(std::filesystem::exists(path_));
    // The fourth argument says that the window is closing. It writes even though nothing changed
    // and no save was waiting.
    EXPECT_TRUE(after_frame(s, snapshot(s), t + std::chrono::seconds(10), true, path_));
    EXPECT_TRUE(std::filesystem::exists(path_));

    // A change 0.5 s old is still waiting, and says when it is due.
    const Snapshot before = snapshot(s);
    s.export_.codec = Codec::Hevc;
    // This change starts a new wait at t. At t + 500 ms half of it is left, hence the bound of 499
    // ms on the time until the save is due.
    EXPECT_FALSE(after_frame(s, before, t, false, path_));
    EXPECT_FALSE(after_frame(s, snapshot(s), t + std::chrono::milliseconds(500), false, path_));
    EXPECT_GT(*save_due_in(s, t + std::chrono::milliseconds(500)), std::chrono::milliseconds(499));
    // With the window closed, the first frame writes it.
    EXPECT_TRUE(while_closed(s, path_));
    // The first call wrote the file and cleared the waiting save, so the second has nothing to do.
    // The change did not have to be a second old.
    EXPECT_FALSE(while_closed(s, path_));
    EXPECT_EQ(bibliotheque_from_json(sys::platform::read_file(path_).value_or(""))->export_.codec,
              Codec::Hevc);
}

TEST_F(StudioFileOnDisk, OpeningKeepsEditsAndTakesCouranteOnlyWithElements) {
    Bibliotheque b;
    // This layout has a name but no elements, which is a valid file, so the fallback below is not
    // the result of a read error.
    b.courante = records::studio::MiseEnPage{"saved", {}};
    write(bibliotheque_to_json(b));
    const records::studio::MiseEnPage fallback{"", {{{0, 0, 1, 1}, records::studio::ContenuPlan{}}}};
    StudioState s;
    load_into(s, path_, fallback);
    EXPECT_EQ(s.elements, fallback.elements);  // courante without elements: the default layout

    b.courante =
        records::studio::MiseEnPage{"saved", {{{0, 0, 0.5f, 0.5f}, records::studio::ContenuGg{"a", "b", 2}}}};
    write(bibliotheque_to_json(b));
    StudioState fresh;
    load_into(fresh, path_, fallback);
    EXPECT_EQ(fresh.nom, "saved");
    EXPECT_EQ(fresh.elements, b.courante->elements);
    load_into(s, path_, fallback);  // a second opening keeps the edited layout
    EXPECT_EQ(s.elements, fallback.elements);
    // The second opening does refresh courante from the file; only the layout being edited is left
    // alone.
    EXPECT_EQ(s.courante, b.courante);
}

TEST(StudioFile, SettingsPathFollowsTheHomeFolder) {
    // USERPROFILE is unset first, as it wins over HOME when both are set. With neither there is no
    // path at all, which is the case a save must accept without writing.
    const test_support::ScopedEnv env{{"USERPROFILE", std::nullopt}, {"HOME", "/tmp/h"}};
    EXPECT_EQ(settings_path(), std::filesystem::path("/tmp/h/.velkor/studio.json"));
    sys::platform::set_env("USERPROFILE", "/tmp/p");
    EXPECT_EQ(settings_path(), std::filesystem::path("/tmp/p/.velkor/studio.json"));
    sys::platform::unset_env("USERPROFILE");
    sys::platform::unset_env("HOME");
    EXPECT_FALSE(settings_path());
}

TEST(StudioFile, BitRateFollowsTheDefinitionUntilChosen) {
    // A debit_mbps of 0, the default, means that the rate follows the definition: 50 for 4K, 20
    // for HD. Any chosen value, here 25, stays when the definition changes.
    ReglagesExport r;
    r.definition = Definition::QuatreK;
    EXPECT_EQ(effective_mbps(r), 50u);
    r.definition = Definition::Hd;
    EXPECT_EQ(effective_mbps(r), 20u);
    r.debit_mbps = 25;
    r.definition = Definition::QuatreK;
    EXPECT_EQ(effective_mbps(r), 25u);
    EXPECT_EQ(definition_info(Definition::TroisK).width, 2880u);
    EXPECT_EQ(definition_info(Definition::Hd720).default_mbps, 10u);
}

}  // namespace

// A studio file the disk refuses (read-only, full): said once in the studio's message, naming the
// file; a write that lands again ends the run.
TEST(StudioFileWrite, ARefusedWriteIsSaidOnceNamingTheFile) {
    // The two refusals differ in kind: a read-only disk takes no change at all, while a full one
    // only lacks room for the data.
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "full");
        // A new 1 MB disk is made on each pass, because the state the first pass leaves it in
        // would spoil the second. The test is skipped where such a mount cannot be made.
        const test_support::SmallMount disk("size=1m");
        SKIP_WITHOUT_MOUNT(disk);
        const std::filesystem::path path = disk.path() / "studio.json";
        if (read_only)
            ASSERT_TRUE(disk.make_read_only());
        else
            disk.fill();
        StudioState s;
        save_settings_to(s, path);
        ASSERT_TRUE(s.export_message);
        EXPECT_TRUE(s.export_message->failed);
        EXPECT_EQ(s.export_message->text,
                  "Réglages du studio non enregistrés : « " + path.string() + " » : " +
                      (read_only ? "Système de fichiers en lecture seule" : "Plus de place sur le disque"));
        // The message is cleared so that a repeat would show: the second save fails in the same
        // way but must not say so again, or saves tried later would keep bringing the message
        // back.
        s.export_message.reset();
        save_settings_to(s, path);
        EXPECT_FALSE(s.export_message) << "said once";
    }
}
