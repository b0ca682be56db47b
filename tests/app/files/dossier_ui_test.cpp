// The folder windows driven through the menus: the folder browser, the save-file metadata window,
// the folder analysis window with its table, and the linked-video choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/files/analyse_dossier_ui.hpp"
#include "app/lecture.hpp"
#include "app/start_up.hpp"
#include "folder/folder_fixture.hpp"
#include "formats/dispatch.hpp"
#include "formats/wintax.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "recording/json_tree.hpp"
#include "recording/qrn.hpp"
#include "support/open_now.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

namespace {

// A logger file of a few rows, so that a probe finds its date and an open succeeds.
constexpr const char* kCsv =
    "time,gps_speed_kmh\n"
    "2024-06-15 13:05:42.000,10\n"
    "2024-06-15 13:05:42.100,11\n"
    "2024-06-15 13:05:42.200,12\n";

class FolderWindowsTest : public app_test::AppWindowFixture {
  protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        answer_dialogs();
    }
    float y_of(std::string_view t) const {
        const auto* d = h.find_text(t);
        return d ? d->y : -1.0f;
    }
    bool double_click(app::App& a, std::string_view t) {
        const tarsk::paint::DrawnText* d = h.find_text(t);
        if (!d) return false;
        const float x = d->x + 3, y = d->y + 3;
        h.click(x, y, [&] { a.update(h.ctx()); });
        h.click(x, y, [&] { a.update(h.ctx()); });
        return true;
    }
    bool choose(app::App& a, std::string_view menu, std::string_view entry) {
        frame(a);
        return click(a, menu) && click(a, entry);
    }
};

Recording small_recording(const fs::path& source) {
    Recording r;
    r.source = source.string();
    r.time = {0.0, 0.1, 0.2};
    Channel c;
    c.name = "speed_kmh";
    c.values = {10, 20, 30};
    r.channels = {c};
    return r;
}

// A save file of that recording starting at `epoch`.
::testing::AssertionResult save_at(const fs::path& path, std::optional<double> epoch) {
    Recording r = small_recording(path);
    r.epoch_utc = epoch;
    if (auto saved = recording::qrn::save(path.string(), r, LapConfig{}, {}, std::nullopt); !saved)
        return ::testing::AssertionFailure() << saved.error();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(FolderWindowsTest, BrowserListsDataFilesAndRunFoldersOnly) {
    const fs::path dir = home_ / "card";
    fs::create_directories(dir / "run1");
    fs::create_directories(dir / "deep");
    write(dir / "a.CSV", kCsv);
    write(dir / "b.txt", "not data");
    write(dir / "run1" / "RunLapHeader.xml", "<RunLapHeader/>");
    write(dir / "deep" / "inner.csv", kCsv);  // not descended into
    write(dir / "Lap.csv", kCsv);
    write(dir / "lap.CSV", kCsv);                // same name but for case
    fs::create_directories(dir / "folder.csv");  // a folder named like a file, without a run header
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);  // never opened: it would wait

    const auto rows = app::analyse_dossier::list_browse_rows(dir);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "a.CSV");
    EXPECT_EQ(names[3], "run1");
    // The two names equal but for case keep the folder's listing order.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n == "Lap.csv" || n == "lap.CSV") listed.push_back(n);
    }
    EXPECT_EQ((std::vector<std::string>{names[1], names[2]}), listed);
    EXPECT_EQ(rows[0].meta.format.empty(), false) << "the probe ran";
    EXPECT_EQ(rows[3].path, dir / "run1");
    EXPECT_TRUE(app::analyse_dossier::list_browse_rows(home_ / "absent").empty());
}

TEST_F(FolderWindowsTest, BrowserFromTheMenuOpensARowAndKeepsItsRows) {
    const fs::path dir = home_ / "card";
    fs::create_directories(dir);
    write(dir / "b_run.csv", kCsv);
    write(dir / "A_run.csv", kCsv);
    write(dir / "c %s%n ##x.csv", kCsv);  // shown as it is, never read as a format or an id
    auto a = make_app();

    // The menu asks for a folder at once (no preset folder), then shows the window.
    answer = std::optional<fs::path>(dir);
    ASSERT_TRUE(choose(*a, "Fichier", "Parcourir un dossier…"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, sys::platform::DialogRequest::Kind::Folder);
    EXPECT_TRUE(asked[0].start_dir.empty());
    frame(*a);
    EXPECT_TRUE(a->folder_browser_open);
    for (const char* t : {"Choisir…", "Fichier", "Format", "Pilote", "Run", "Piste", "Voiture", "Date"})
        EXPECT_TRUE(shown(t)) << t;
    EXPECT_TRUE(shown(dir.string()));
    ASSERT_TRUE(shown("A_run.csv"));
    ASSERT_TRUE(shown("b_run.csv"));
    EXPECT_LT(y_of("A_run.csv"), y_of("b_run.csv")) << "sorted by lower-cased name";
    EXPECT_LT(y_of("b_run.csv"), y_of("c %s%n ##x.csv"));

    // "Choisir…" then Cancel keeps the rows.
    answer = std::optional<fs::path>{};
    ASSERT_TRUE(click(*a, "Choisir…"));
    frame(*a);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(a->browse_rows.size(), 3u);
    EXPECT_EQ(a->folder_browser_dir, dir);

    // A double-click opens the file and closes the browser in that frame.
    ASSERT_TRUE(double_click(*a, "b_run.csv"));
    EXPECT_FALSE(a->folder_browser_open);
    ASSERT_TRUE(app_test::finish_open(a)) << "the read on the worker";
    ASSERT_TRUE(a->session);
    EXPECT_EQ(fs::path(a->session->source), dir / "b_run.csv");
    frame(*a);
    EXPECT_FALSE(shown("A_run.csv"));

    // Reopened: the same rows, without a new listing.
    ASSERT_TRUE(choose(*a, "Fichier", "Parcourir un dossier…"));
    frame(*a);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(shown("A_run.csv"));

    // A folder without data files says so.
    const fs::path empty = home_ / "empty";
    fs::create_directories(empty);
    answer = std::optional<fs::path>(empty);
    ASSERT_TRUE(click(*a, "Choisir…"));
    frame(*a);
    EXPECT_TRUE(shown("Aucun fichier reconnu dans ce dossier."));
    EXPECT_FALSE(shown("Pilote")) << "no grid";
}

TEST_F(FolderWindowsTest, BrowserOpensARunFolder) {
    // A run folder's path goes to the run reader, not to the logger reader.
    const fs::path run = home_ / "run1";
    fs::create_directories(run);
    write(run / "RunLapHeader.xml", "<RunLapHeader/>");
    auto opened = app::read_path(run);
    ASSERT_FALSE(opened);
    auto by_run_reader = formats::wintax::read_wintax_run(run.string());
    ASSERT_FALSE(by_run_reader);
    EXPECT_EQ(opened.error().now(), by_run_reader.error());
    auto by_extension = formats::load_session_file(run.string());
    ASSERT_FALSE(by_extension);
    EXPECT_NE(opened.error().now(), by_extension.error()) << "not the logger reader's failure";
}

TEST_F(FolderWindowsTest, MetadataWindowStartsBesideTheShownOrOpenSave) {
    auto a = make_app();
    // No save open and none shown: no starting folder.
    a->open_qrn_metadata_dialog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].start_dir.empty());
    // An open save named in capitals: its folder.
    const fs::path dir = home_ / "saves";
    fs::create_directories(dir);
    const fs::path save = dir / "RUN.QRN";
    a->install_session(small_recording(home_ / "run.csv"));
    ASSERT_TRUE(recording::qrn::save(save.string(), *a->session, a->lap_config, a->aliases, std::nullopt));
    a->session->source = save.string();
    a->open_qrn_metadata_dialog();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].start_dir, dir);
    // A save shown in the window wins over the open one.
    const fs::path other = home_ / "other";
    fs::create_directories(other);
    ASSERT_TRUE(recording::qrn::save((other / "b.qrn").string(), *a->session, a->lap_config, a->aliases,
                                     std::nullopt));
    recording::qrn::read_metadata_json(*a->qrn_metadata_view, (other / "b.qrn").string());
    a->open_qrn_metadata_dialog();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].start_dir, other);
}

TEST_F(FolderWindowsTest, MetadataWindowShowsAndCopiesTheStoredText) {
    auto a = make_app();
    a->install_session(small_recording(home_ / "run.csv"));
    const fs::path save = home_ / "run.qrn";
    ASSERT_TRUE(recording::qrn::save(save.string(), *a->session, a->lap_config, a->aliases, std::nullopt));
    auto stored = recording::qrn::read_metadata_text(save.string());
    ASSERT_TRUE(stored);
    recording::qrn::read_metadata_json(*a->qrn_metadata_view, save.string());
    frame(*a);
    ASSERT_TRUE(shown("Copier"));
    ASSERT_TRUE(click(*a, "Copier"));
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), *stored) << "the text as the file holds it";

    // The root's members, one node each; a filter that matches none shows none.
    const auto* loaded = std::get_if<std::pair<JsonTree, std::string>>(&a->qrn_metadata_view->content);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->first.kind, json::Value::Kind::Object);
    // The scalar members, each drawn as "key :".
    std::size_t scalars = 0;
    for (const auto& m : loaded->first.members)
        scalars += m.value.kind != json::Value::Kind::Object && m.value.kind != json::Value::Kind::Array;
    ASSERT_GE(scalars, 3u);
    auto top_level = [&] {
        std::size_t n = 0;
        for (const auto& m : loaded->first.members) n += shown(m.key + " :");
        return n;
    };
    frame(*a);
    EXPECT_EQ(top_level(), scalars);
    a->qrn_metadata_view->filter = "zzz-no-such-key";
    frame(*a);
    EXPECT_EQ(top_level(), 0u);

    // Text mode: the stored text, no filter field; the filter stays for the tree.
    ASSERT_TRUE(click(*a, "Texte"));
    frame(*a);
    EXPECT_TRUE(shown(*stored));
    EXPECT_EQ(a->qrn_metadata_view->filter, "zzz-no-such-key");
    EXPECT_FALSE(shown("Filtrer…"));
    ASSERT_TRUE(click(*a, "Arborescence"));
    frame(*a);
    EXPECT_EQ(top_level(), 0u);

    // The window keeps its file when closed and reopened from the menu.
    a->qrn_metadata_view->open = false;
    frame(*a);
    EXPECT_FALSE(shown("Copier"));
    a->session->source = save.string();
    ASSERT_TRUE(choose(*a, "Fichier", "Métadonnées QRN…"));
    EXPECT_TRUE(asked.empty()) << "the open save is shown without a dialog";
    EXPECT_TRUE(a->qrn_metadata_view->open);
}

TEST_F(FolderWindowsTest, MetadataPastSixteenMebibytesIsRefused) {
    // A header declaring 17 MiB of metadata behind a few bytes: refused before inflating.
    const fs::path bad = home_ / "huge.qrn";
    std::string bytes = "QRN1";
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(1);
    u32(16);
    u32(17u << 20);
    bytes.append(16, '\0');
    write(bad, bytes);
    recording::qrn::SaveMetaView view;
    recording::qrn::read_metadata_json(view, bad.string());
    ASSERT_TRUE(std::holds_alternative<std::string>(view.content));
    EXPECT_NE(std::get<std::string>(view.content).find("16"), std::string::npos)
        << std::get<std::string>(view.content);
}

// --- folder analysis -------------------------------------------------------------------------

namespace {

namespace core = ::folder::analyse_dossier;

core::Element element(std::string name, std::optional<double> start, double length = 600.0) {
    core::Element e;
    e.fichier = std::move(name);
    if (start) {
        e.debut_utc = start;
        e.fin_utc = *start + length;
    }
    return e;
}

// A result of one recording paired with one video.
core::Correspondances one_pair(std::string qrn, double qrn_start, std::string video, double video_start) {
    core::Correspondances c;
    c.qrn = {element(qrn, qrn_start)};
    c.videos = {element(video, video_start)};
    c.liens = {{std::move(qrn), std::move(video)}};
    return c;
}

// The analysis window open on `c`, the result of a scan of `folder`.
void show_result(app::App& a, const fs::path& folder, core::Correspondances c) {
    a.analyse->folder = folder;
    a.analyse->result = std::move(c);
    a.folder_analysis_open = true;
}

// Frames until the scan is over; false after 20 s.
bool finish_scan(app::App& a, tarsk_test::Harness& h) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (a.analyse->running()) {
        if (std::chrono::steady_clock::now() > until) return false;
        h.frame([&] { a.update(h.ctx()); });
    }
    return true;
}

}  // namespace

TEST_F(FolderWindowsTest, AnalysisFromTheMenuScansAndShowsTheResult) {
    const fs::path dir = home_ / "day";
    fs::create_directories(dir);
    auto a = make_app();
    ASSERT_TRUE(save_at(dir / "run1.qrn", 1717171717.0));

    // No analysis yet and no recording: the folder dialog at its default place, then the scan.
    answer = std::optional<fs::path>(dir);
    ASSERT_TRUE(choose(*a, "Fichier", "Analyse répertoire…"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, sys::platform::DialogRequest::Kind::Folder);
    EXPECT_TRUE(asked[0].start_dir.empty());
    EXPECT_TRUE(a->folder_analysis_open);
    ASSERT_TRUE(finish_scan(*a, h));
    frame(*a);
    for (const char* t :
         {"Choisir un dossier…", "Relancer", "Début (UTC)", "Enregistrement (QRN)", "Vidéo", "Renommer"})
        EXPECT_TRUE(shown(t)) << t;
    EXPECT_TRUE(shown(dir.string()));
    EXPECT_TRUE(shown("run1.qrn"));
    EXPECT_TRUE(shown("2024-05-31 16:08:37"));
    ASSERT_TRUE(a->analyse->message);
    EXPECT_FALSE(a->analyse->message->error);
    EXPECT_TRUE(shown(a->analyse->message->text.now()));
    EXPECT_TRUE(fs::exists(dir / "correspondances.velkor.json"));

    // The menu again: the window, no new dialog (a folder is known).
    a->folder_analysis_open = false;
    ASSERT_TRUE(choose(*a, "Fichier", "Analyse répertoire…"));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(a->folder_analysis_open);

    // "Choisir un dossier…" starts in the analysed folder; a cancel keeps the result.
    answer = std::optional<fs::path>{};
    ASSERT_TRUE(click(*a, "Choisir un dossier…"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].start_dir, dir);
    EXPECT_TRUE(a->analyse->result.has_value());

    // "Relancer" scans again.
    frame(*a);
    ASSERT_TRUE(click(*a, "Relancer"));
    EXPECT_TRUE(a->analyse->running()) << "the click started a scan";
    ASSERT_TRUE(finish_scan(*a, h));
    EXPECT_TRUE(a->analyse->result.has_value());

    // While a scan runs (one the test holds), "Relancer" is hidden and the progress shown.
    auto [tx, rx] = sys::jobs::channel<core::AnalyseMsg>();
    a->analyse->job.emplace(std::move(rx));
    ASSERT_TRUE(tx.send(core::Progress{1, 3}));
    frame(*a);
    frame(*a);
    EXPECT_FALSE(shown("Relancer"));
    EXPECT_TRUE(shown(core::progress_text(1, 3)));
    ASSERT_TRUE(tx.send(core::Done{core::Correspondances{}, {sys::either("fini"), false}}));
    frame(*a);
    frame(*a);
    EXPECT_FALSE(a->analyse->running());
    EXPECT_TRUE(shown("Relancer"));
    EXPECT_TRUE(shown("fini"));
}

TEST_F(FolderWindowsTest, AnalysisTableRowsInStartOrderWithTheirButtons) {
    auto a = make_app();
    core::Correspondances c;
    c.qrn = {element("late.qrn", 2000.0), element("early.qrn", 1000.0),
             element("undated %s%n ###x.qrn", std::nullopt)};
    c.videos = {element("early.mp4", 1100.0), element("clip.mp4", 1500.0)};
    c.videos[1].heure = core::HeureSource::Gps;
    c.liens = {{"early.qrn", "clip.mp4"}, {"early.qrn", "early.mp4"}};
    show_result(*a, home_, c);
    frame(*a);
    frame(*a);
    // Early recording with its two videos (by the videos' starts), the late one, the undated last.
    ASSERT_TRUE(shown("early.mp4"));
    ASSERT_TRUE(shown("clip.mp4"));
    ASSERT_TRUE(shown("late.qrn"));
    ASSERT_TRUE(shown("undated %s%n ###x.qrn")) << "a name shown as it is";
    EXPECT_LT(y_of("early.mp4"), y_of("clip.mp4"));
    EXPECT_LT(y_of("clip.mp4"), y_of("late.qrn"));
    EXPECT_LT(y_of("late.qrn"), y_of("undated %s%n ###x.qrn"));
    EXPECT_TRUE(shown(core::time_source_label(c.videos[1]))) << "the time line under the file name";
    // Rows: same-name button only where the stems differ, dated name only where a start is known.
    auto count = [&](std::string_view t) {
        return std::count_if(h.texts().begin(), h.texts().end(), [&](const auto& d) { return d.text == t; });
    };
    EXPECT_EQ(count("Même nom"), 1) << "early.qrn with clip.mp4 only";
    EXPECT_EQ(count("Nom daté"), 3) << "not the undated row";
    EXPECT_EQ(count("\u2014"), 3) << "two rows without a video, one without a start";
}

TEST_F(FolderWindowsTest, RenamingFromTheWindowMovesTheSetAndTheOpenRecordingFollows) {
    const fs::path dir = home_ / "day";
    fs::create_directories(dir);
    auto a = make_app();
    ASSERT_TRUE(save_at(dir / "run1.qrn", 1700000000.9));
    write(dir / "GX010123.MP4", "video");
    write(dir / "GL010123.LRV", "proxy");
    show_result(*a, dir, one_pair("run1.qrn", 1700000000.9, "GX010123.MP4", 1700000001.0));
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a->session);
    a->pending_video_choice.reset();
    frame(*a);

    // "Même nom": the video and its proxy take the recording's name.
    ASSERT_TRUE(click(*a, "Même nom"));
    EXPECT_TRUE(fs::exists(dir / "run1.MP4"));
    EXPECT_TRUE(fs::exists(dir / "run1.LRV"));
    EXPECT_FALSE(fs::exists(dir / "GX010123.MP4"));
    ASSERT_TRUE(a->analyse->message);
    EXPECT_FALSE(a->analyse->message->error);
    EXPECT_EQ(a->analyse->message->text.now(), "GX010123.MP4 \u2192 run1.MP4");
    EXPECT_EQ(a->analyse->result->videos[0].fichier, "run1.MP4");
    auto link = core::read_link_file(dir);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->record, *a->analyse->result);

    // "Nom daté": the open recording is renamed; its path and the remembered file follow.
    frame(*a);
    ASSERT_TRUE(click(*a, "Nom daté"));
    ASSERT_TRUE(a->analyse->message);
    EXPECT_FALSE(a->analyse->message->error) << a->analyse->message->text.now();
    const fs::path renamed = dir / "2023-11-14_22h13m20.qrn";
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(dir / "2023-11-14_22h13m20.MP4"));
    EXPECT_EQ(fs::path(a->session->source), renamed);
    ASSERT_TRUE(a->last_file);
    EXPECT_EQ(fs::path(*a->last_file), renamed);
    EXPECT_NE(read(home_ / ".quarn_viewer_prefs.json").find("2023-11-14_22h13m20.qrn"), std::string::npos);

    // Asked again: nothing moves and the window says so.
    frame(*a);
    ASSERT_TRUE(click(*a, "Nom daté"));
    EXPECT_EQ(a->analyse->message->text.now(), "Déjà à ce nom.");
}

TEST_F(FolderWindowsTest, ColumnWidthsAreStoredWhenTheyChangeAndNoButtonIsHeld) {
    auto a = make_app();
    core::Correspondances c;
    c.qrn = {element("a.qrn", 1000.0)};
    show_result(*a, home_, c);
    frame(*a);
    frame(*a);
    const std::array<float, 4> laid_out = a->analyse_colonnes;
    // Stored widths that differ from the table's: taken from the table and saved...
    a->analyse_colonnes = {100.0f, 100.0f, 100.0f, 100.0f};
    h.mouse_down();
    frame(*a);
    EXPECT_EQ(a->analyse_colonnes[0], 100.0f) << "not while a button is held";
    h.mouse_up();
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->analyse_colonnes, laid_out);
    EXPECT_NE(read(home_ / ".quarn_viewer_prefs.json").find("analyse_colonnes"), std::string::npos);
    // ...but half a pixel is no change.
    a->analyse_colonnes[1] += 0.5f;
    frame(*a);
    EXPECT_EQ(a->analyse_colonnes[1], laid_out[1] + 0.5f);
}

TEST_F(FolderWindowsTest, AnalysisWindowFirstOpensInsideTheScreen) {
    auto a = make_app();
    show_result(*a, home_, one_pair("a.qrn", 1000.0, "a.mp4", 1010.0));
    frame(*a);
    frame(*a);
    const ImGuiWindow* w = ImGui::FindWindowByName("###analyse_dossier");
    ASSERT_NE(w, nullptr);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Wider by default than this 1200-px screen: cut to it rather than running off its edge.
    EXPECT_GE(w->Pos.x, vp->Pos.x);
    EXPECT_GE(w->Pos.y, vp->Pos.y);
    EXPECT_LE(w->Pos.x + w->Size.x, vp->Pos.x + vp->Size.x);
    EXPECT_LE(w->Pos.y + w->Size.y, vp->Pos.y + vp->Size.y);
    EXPECT_FLOAT_EQ(w->Size.x, vp->Size.x);
    const auto* rename = h.find_text("Renommer");
    ASSERT_NE(rename, nullptr);
    EXPECT_LT(rename->x, vp->Pos.x + vp->Size.x);
}

TEST_F(FolderWindowsTest, MeasuredAnalysisWindowKeepsRoomForTheTableWithoutItsRows) {
    core::FolderAnalysisState state;
    state.folder = home_;
    core::Correspondances c;
    c.qrn = {element("a.qrn", 1000.0)};
    state.result = c;
    const std::array<float, 4> widths{100, 120, 140, 160};
    std::vector<std::vector<float>> reported;
    std::vector<ImVec2> sizes;
    std::vector<bool> rows_drawn;
    // A window of no given size: the toolkit lays it out hidden first, to measure it.
    for (int i = 0; i < 3; ++i) {
        app::analyse_dossier::AnalysisRequests req;
        h.frame([&] {
            ImGui::Begin("measured");
            app::analyse_dossier::analysis_ui(state, "d", widths, req);
            sizes.push_back(ImGui::GetWindowSize());
            ImGui::End();
        });
        reported.push_back(req.widths);
        rows_drawn.push_back(shown("a.qrn"));
    }
    EXPECT_FALSE(rows_drawn[0]) << "no rows while measuring";
    EXPECT_TRUE(reported[0].empty()) << "no widths laid out while measuring";
    EXPECT_TRUE(rows_drawn[2]);
    EXPECT_EQ(reported[2].size(), 4u);
    // The window took its size from the room kept for the table.
    const ImGuiStyle& st = ImGui::GetStyle();
    const auto [room_w, room_h] = core::table_reservation(widths, st.ItemSpacing.x);
    EXPECT_NEAR(sizes[2].x, room_w + 2 * st.WindowPadding.x, 1.0f);
    EXPECT_GT(sizes[2].y, room_h);
}

TEST_F(FolderWindowsTest, LinkedVideoChoiceOnOpeningAPairedSave) {
    const fs::path dir = home_ / "day";
    fs::create_directories(dir);
    auto a = make_app();
    ASSERT_TRUE(save_at(dir / "run1.qrn", 1717171717.0));
    write(dir / "a.mp4", "video");
    write(dir / "b.360", "video");
    core::Correspondances c;
    c.qrn = {element("run1.qrn", 1717171717.0)};
    c.videos = {element("b.360", 1717171800.0), element("a.mp4", 1717171720.0)};
    c.liens = {{"run1.qrn", "b.360"}, {"run1.qrn", "a.mp4"}};
    ASSERT_TRUE(core::save_correspondances(c, dir));

    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a->pending_video_choice);
    ASSERT_EQ(a->pending_video_choice->candidates.size(), 2u);
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown(core::choice_heading(*a->pending_video_choice)));
    const std::string first = core::candidate_label(a->pending_video_choice->candidates[0]);
    const std::string second = core::candidate_label(a->pending_video_choice->candidates[1]);
    ASSERT_TRUE(shown(first));
    ASSERT_TRUE(shown(second));
    ASSERT_TRUE(shown("Aucune vidéo"));
    EXPECT_LT(y_of(first), y_of(second));
    EXPECT_LT(y_of(second), y_of("Aucune vidéo"));
    EXPECT_EQ(first.rfind("a.mp4", 0), 0u) << "earliest first";
    EXPECT_EQ(a->pending_video_choice->selection, std::optional<std::size_t>(0));

    // "No video", confirmed: nothing opened.
    ASSERT_TRUE(click(*a, "Aucune vidéo"));
    EXPECT_FALSE(a->pending_video_choice->selection.has_value());
    frame(*a);
    ASSERT_TRUE(click(*a, "Valider"));
    EXPECT_FALSE(a->pending_video_choice);
    EXPECT_FALSE(a->status && a->status->find("b.360") != std::string::npos);

    // The second candidate, confirmed: opened, and the choice is gone.
    app_test::open_now(a, dir / "run1.qrn");
    frame(*a);
    frame(*a);
    ASSERT_TRUE(click(*a, second));
    EXPECT_EQ(a->pending_video_choice->selection, std::optional<std::size_t>(1));
    frame(*a);
    ASSERT_TRUE(click(*a, "Valider"));
    EXPECT_FALSE(a->pending_video_choice);
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("b.360"), std::string::npos) << *a->status;
    frame(*a);
    EXPECT_FALSE(shown("Aucune vidéo"));

    // Closing the session drops a pending choice.
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a->pending_video_choice);
    a->close_session(false);
    EXPECT_FALSE(a->pending_video_choice);
}

TEST_F(FolderWindowsTest, AnalysedSaveOpensWithItsCameraFileAndTelemetry) {
    // The whole road: the scan pairs the save with the camera file and writes the link file; the
    // save opened later offers that file; confirmed, its telemetry joins the recording.
    const fs::path dir = home_ / "day";
    folderfx::build_track_day(dir, false);
    auto a = make_app();
    a->analyse->start(dir);
    ASSERT_TRUE(finish_scan(*a, h));
    ASSERT_TRUE(a->analyse->result);
    ASSERT_EQ(a->analyse->result->liens.size(), 1u);
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    ASSERT_TRUE(a->pending_video_choice);
    ASSERT_EQ(a->pending_video_choice->candidates.size(), 1u);
    EXPECT_EQ(fs::path(a->pending_video_choice->candidates[0].path), dir / "GX010123.MP4");
    const std::size_t before = a->session->channels.size();
    frame(*a);
    frame(*a);
    ASSERT_TRUE(click(*a, "Valider"));
    EXPECT_FALSE(a->pending_video_choice);
    std::size_t gopro = 0;
    for (const Channel& c : a->session->channels) gopro += c.name.starts_with("GoPro:");
    EXPECT_GT(gopro, 0u);
    EXPECT_EQ(a->session->channels.size(), before + gopro);
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find(std::to_string(gopro) + " canaux de la GoPro (GoPro:\u2026)"),
              std::string::npos)
        << *a->status;
}

TEST_F(FolderWindowsTest, AnAbandonedScanWritesNoLinkFile) {
    // A scan replaced by another before it is through stops and writes nothing in its folder;
    // only the second one's result and link file appear.
    const fs::path first = home_ / "first";
    const fs::path second = home_ / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(save_at(first / ("r" + std::to_string(i) + ".qrn"), 1.7e9 + 3600.0 * i));
    ASSERT_TRUE(save_at(second / "only.qrn", 1.7e9));
    auto a = make_app();
    a->folder_analysis_open = true;
    a->analyse->start(first);
    a->analyse->start(second);
    ASSERT_TRUE(finish_scan(*a, h));
    ASSERT_TRUE(a->analyse->result);
    ASSERT_EQ(a->analyse->result->qrn.size(), 1u);
    EXPECT_EQ(a->analyse->result->qrn[0].fichier, "only.qrn");
    EXPECT_TRUE(fs::exists(second / "correspondances.velkor.json"));
    // The first worker has had time to notice; it stops at its next file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(first / "correspondances.velkor.json"));
    frame(*a);
    EXPECT_TRUE(shown("only.qrn"));
    EXPECT_FALSE(shown("r0.qrn"));
}
