// The map-tile key: typed in its window reached from the Tools menu, kept in its own owner-only
// file and read back at the next start, never written to a layout; odd things at its path.
#include "app/files/cle_maptiler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;
constexpr const char* KEY = "Ab12cD34eF56gH78iJ90";

class MapTilerKeyTest : public app_test::AppWindowFixture {
  protected:
    fs::path key_file() const { return home_ / ".velkor" / "maptiler_key"; }
    bool choose(app::App& a, std::string_view menu, std::string_view entry) {
        frame(a);
        if (!click(a, menu)) return false;
        frame(a);
        const bool ok = click(a, entry);
        frame(a);
        return ok;
    }
};

TEST_F(MapTilerKeyTest, TypedKeyGoesToItsOwnFileAndComesBackAtTheNextStart) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    ASSERT_TRUE(choose(*a, "Outils", "Clé MapTiler…"));
    ASSERT_TRUE(a->show_maptiler_key);
    EXPECT_TRUE(shown("La clé se crée dans votre compte MapTiler Cloud, page « API keys »."));
    // The field takes the keyboard when the window opens.
    h.type_text(KEY);
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->maptiler_key, KEY);
    EXPECT_FALSE(shown(KEY)) << "the field masks the key";
    EXPECT_FALSE(fs::exists(key_file())) << "not written at every keystroke, only once the field is left";
    h.key_press(tarsk::input::Key::Enter);
    frame(*a);
    ASSERT_TRUE(fs::is_regular_file(key_file()));
    EXPECT_EQ(read(key_file()), KEY);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Neither the layout snapshot, nor an exported layout, nor the auto-saved layout holds it.
    EXPECT_EQ(records::prefs::layout_text(a->layout_config()).find(KEY), std::string::npos);
    a->save_layout_to(home_ / "export.json");
    ASSERT_TRUE(fs::is_regular_file(home_ / "export.json"));
    EXPECT_EQ(read(home_ / "export.json").find(KEY), std::string::npos);
    a->save_layout_now();
    ASSERT_TRUE(fs::is_regular_file(records::prefs::layout_path()));
    EXPECT_EQ(read(records::prefs::layout_path()).find(KEY), std::string::npos);
    EXPECT_EQ(a->status.value_or("").find(KEY), std::string::npos);

    auto b = make_app();
    EXPECT_EQ(b->maptiler_key, KEY) << "read back from its file";

    // Clearing the field leaves an empty key in the file.
    b->show_maptiler_key = true;
    frame(*b);
    h.key_press(static_cast<tarsk::input::Key>(65), tarsk::input::CTRL);
    frame(*b);
    h.key_press(tarsk::input::Key::Backspace);
    frame(*b);
    EXPECT_EQ(b->maptiler_key, "");
    EXPECT_EQ(read(key_file()), KEY) << "still typing";
    // Closing the window writes what was typed.
    b->show_maptiler_key = false;
    frame(*b);
    EXPECT_EQ(read(key_file()), "");
    EXPECT_EQ(make_app()->maptiler_key, "");
}

TEST_F(MapTilerKeyTest, KeyOfAnOlderLayoutMovesToTheKeyFile) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    LayoutConfig l = a->layout_config();
    l.maptiler_key = std::string("  ") + KEY + "\n";
    a->apply_layout(l);
    EXPECT_EQ(a->maptiler_key, KEY);
    EXPECT_EQ(read(key_file()), KEY);
    // A key already held is not replaced by the layout's.
    l.maptiler_key = "other";
    a->apply_layout(l);
    EXPECT_EQ(a->maptiler_key, KEY);
}

TEST_F(MapTilerKeyTest, FifoFolderOrOversizedFileAtTheKeyPathGivesNoKeyAtOnce) {
    enum class Odd { Fifo, Folder, Huge, ControlCharacters };
    for (Odd odd : {Odd::Fifo, Odd::Folder, Odd::Huge, Odd::ControlCharacters}) {
        SCOPED_TRACE(static_cast<int>(odd));
        fs::remove_all(home_ / ".velkor");
        fs::create_directories(home_ / ".velkor");
        switch (odd) {
            case Odd::Fifo:
                ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
                break;
            case Odd::Folder:
                fs::create_directories(key_file() / "inside");
                break;
            case Odd::Huge:
                write(key_file(), std::string(1 << 20, 'k'));
                break;
            case Odd::ControlCharacters:
                write(key_file(), std::string("ab\x1b[2Jcd"));
                break;
        }
        // A FIFO opened for reading without a writer would block this start for good.
        auto a = make_app();
        EXPECT_EQ(a->maptiler_key, "");
        if (odd == Odd::ControlCharacters) continue;
        // Something unreadable is there: a new key is refused with a message, the thing kept.
        a->maptiler_key = KEY;
        a->store_maptiler_key();
        ASSERT_TRUE(a->status);
        EXPECT_TRUE(a->status_warning);
        EXPECT_EQ(a->status->find(KEY), std::string::npos) << *a->status;
        if (odd == Odd::Fifo) {
            EXPECT_TRUE(fs::is_fifo(key_file()));
        }
        if (odd == Odd::Folder) {
            EXPECT_TRUE(fs::is_directory(key_file() / "inside"));
        }
        if (odd == Odd::Huge) {
            EXPECT_EQ(fs::file_size(key_file()), 1u << 20);
        }
    }
}

TEST(MapTilerKeyText, BlanksDroppedControlCharactersRefused) {
    EXPECT_EQ(app::settings::clean_key("  abc\r\n"), "abc");
    EXPECT_EQ(app::settings::clean_key("a\tb"), "");
    EXPECT_EQ(app::settings::clean_key("a\x7f"), "");
    EXPECT_EQ(app::settings::clean_key(""), "");
}

}  // namespace
