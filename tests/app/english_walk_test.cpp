// In English, every window and panel opened one after the other on the sample: no text drawn is
// the French form of a French/English pair of the program's sources (texts the program keeps in
// French in both languages are no pair, and a French form that is also some pair's English form
// is left alone).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/start_up.hpp"
#include "app/widgets/petits_outils.hpp"
#include "fusion/panel.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A run of adjacent C++ string literals from `i` (after blanks): its text, `i` moved past it;
// false when none starts there.
bool literals(const std::string& s, std::size_t& i, std::string& out) {
    out.clear();
    bool any = false;
    for (;;) {
        // j scans ahead while i moves only once a closing quote is found, so after the last
        // literal of a run i rests just past its quote, before any blanks.
        std::size_t j = i;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\n' || s[j] == '\t' || s[j] == '\r')) ++j;
        if (j >= s.size() || s[j] != '"') return any;
        ++j;
        while (j < s.size() && s[j] != '"') {
            if (s[j] == '\\' && j + 1 < s.size()) {
                const char e = s[j + 1];
                if (e == 'u' && j + 5 < s.size()) {
                    append_utf8(out, static_cast<unsigned>(std::stoul(s.substr(j + 2, 4), nullptr, 16)));
                    j += 6;
                    continue;
                }
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                j += 2;
                continue;
            }
            // A bare line break inside the quotes rejects the whole run, even if earlier pieces
            // were read.
            if (s[j] == '\n') return false;
            out += s[j++];
        }
        if (j >= s.size()) return false;
        i = j + 1;
        any = true;
    }
}

// Keeps what precedes the first "##": "Open##x" gives "Open", and "##x" gives an empty text, which
// source_pairs() leaves out of the French forms.
std::string visible(std::string t) {
    const std::size_t cut = t.find("##");
    if (cut != std::string::npos) t.resize(cut);
    return t;
}

// The pairs written as tr("…", "…") in the sources: French form → where it is written.
struct Pairs {
    std::map<std::string, std::string> french;
    std::set<std::string> english;
};

Pairs source_pairs() {
    Pairs p;
    for (const char* dir : {"src", "tarsk/src"})
        for (const auto& e : fs::recursive_directory_iterator(fs::path(VELKOR_SOURCE_DIR) / dir)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".hpp") continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string s = ss.str();
            for (std::size_t at = s.find("tr("); at != std::string::npos; at = s.find("tr(", at + 3)) {
                // Skips longer identifiers that end in tr, such as str(, while a qualified ::tr(
                // still counts.
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_'))
                    continue;
                std::size_t i = at + 3;
                std::string fr, en;
                if (!literals(s, i, fr)) continue;
                while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
                if (i >= s.size() || s[i] != ',') continue;
                ++i;
                if (!literals(s, i, en)) continue;
                fr = visible(fr);
                en = visible(en);
                // Recorded before the filter below, so the English form of a pair that is itself
                // left out still protects an identical French form.
                p.english.insert(en);
                // Identical forms cannot reveal the language, and a form with { or % is a template
                // whose drawn text has values filled in, so an exact comparison would not find it.
                if (fr == en || fr.empty() || fr.find('{') != std::string::npos ||
                    fr.find('%') != std::string::npos)
                    continue;
                // emplace keeps the first file met when the same French form is written in several
                // places.
                p.french.emplace(fr, e.path().lexically_relative(VELKOR_SOURCE_DIR).string());
            }
        }
    // Done once all files are read, because the English form that cancels a French one may come
    // from a later file.
    for (const std::string& en : p.english) p.french.erase(en);
    return p;
}

class EnglishWalk : public app_test::AppWindowFixture {};

}  // namespace

TEST_F(EnglishWalk, NoWindowOrPanelShowsAFrenchText) {
    const Pairs pairs = source_pairs();
    // Without enough pairs the walk would find nothing and pass without having checked anything.
    ASSERT_GT(pairs.french.size(), 500u) << "the sources' pairs were not found";
    auto a = make_app();
    ASSERT_TRUE(app_test::open_now(a, SAMPLE));
    ASSERT_TRUE(a->session);
    switch_language(*a, true);
    // A fatal failure inside a helper only returns from that helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    std::map<std::string, std::string> french_seen;  // text → what was open
    // Opens one thing, runs frames, checks the drawn texts against the French forms, then closes
    // it. The frame after closing lets the change take effect before the next call, so that a text
    // is not blamed on the wrong window. A text seen several times keeps the first name.
    const auto look = [&](const std::string& what, const std::function<void(bool)>& open) {
        open(true);
        for (int i = 0; i < 4; ++i) frame(*a);
        for (const tarsk::paint::DrawnText& t : h.texts())
            if (pairs.french.contains(t.text)) french_seen.emplace(t.text, what);
        open(false);
        frame(*a);
    };
    const std::vector<std::pair<const char*, bool app::App::*>> flags = {
        {"laps panel", &app::App::laps_panel_open},
        {"circuits", &app::App::circuits_open},
        {"vehicle profile", &app::App::vehicle_profile_open},
        {"georeference", &app::App::georef_window_open},
        {"aliases", &app::App::aliases_open},
        {"glossary", &app::App::glossary_open},
        {"merge", &app::App::merge_dialog_open},
        {"folder analysis", &app::App::folder_analysis_open},
        {"folder browser", &app::App::folder_browser_open},
        {"close session", &app::App::close_confirm_open},
        {"studio", &app::App::studio_open},
        {"F1", &app::App::f1_dialog_open},
        {"compare", &app::App::compare_mode},
    };
    for (const auto& [name, flag] : flags) look(name, [&, flag = flag](bool on) { (*a).*flag = on; });
    look("fusion", [&](bool on) { a->fusion_panel->open = on; });
    const auto colours = plot_window::series_colors();
    // Relies on the kinds being numbered from 0 without gaps and on Trend being the last; a kind
    // added after it would not be visited.
    for (int k = 0; k <= static_cast<int>(WindowKind::Trend); ++k) {
        look("window kind " + std::to_string(k), [&](bool on) {
            if (!on) {
                a->windows.clear();
                return;
            }
            plot_window::ouverture::OpenContext ctx{&*a->session, a->windows, a->next_window_id, colours};
            app::ouverture::open_window_of_kind(ctx, static_cast<WindowKind>(k), "w");
            // Gives the newly opened window, taken as the last in the list, some channels to draw.
            // The index is dereferenced unchecked, so the sample must contain these three names.
            for (const char* n : {"gps_speed_kmh", "bno_ax", "bno_ay"})
                plot_window::accept_dropped_channel(a->windows.back(), *a->session,
                                                    *recording::data::channel_index_exact(*a->session, n),
                                                    colours);
        });
    }
    // Reported after the walk with non-fatal failures, so one run lists every French text found.
    // The lookup with at() cannot fail, since french_seen holds only keys of pairs.french.
    for (const auto& [text, what] : french_seen)
        ADD_FAILURE() << "in English, \"" << text << "\" (" << pairs.french.at(text) << ") shown with "
                      << what;
}
