// Opens the real window under a virtual X server, renders every theme and keeps screenshots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "about.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"
#include "widgets/command_palette.hpp"
#include "widgets/input.hpp"
#include "zoom.hpp"

using namespace tarsk;

namespace {

// Opens one native window and draws five screens in it, six frames each, every screen pairing a
// theme with a language and the command palette open or shut. The function returned by the creator
// chooses the screen from its own count of drawn frames, while the after-render callback derives
// it from the frame index it is given, so both must advance together. On the last frame of a
// screen the callback reads the framebuffer, counts distinct colours and writes a PNG. Results
// collect in locals of the test and are checked once the run has ended.
std::string four_digits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return buf;
}

struct Screen {
    std::string name;
    ThemeChoice theme;
    sys::Lang lang;
    bool palette;  // the command palette over the About window
};

// Row order is drawing order. Each name becomes part of a PNG file name, so a duplicate would
// overwrite an earlier picture.
const Screen SCREENS[] = {
    {"paper", ThemeChoice::Paper, sys::Lang::Fr, false},
    {"night", ThemeChoice::Night, sys::Lang::En, false},
    {"oscilloscope", ThemeChoice::Oscilloscope, sys::Lang::En, true},
    {"lab", ThemeChoice::Lab, sys::Lang::Fr, true},
    {"draft", ThemeChoice::Draft, sys::Lang::En, false},
};
// Only the sixth frame of a screen is captured; the five before it give ImGui time to settle sizes
// it works out from the previous frame.
constexpr int FRAMES_PER_SCREEN = 6;

// Built again on every frame, so the description follows the language set for the current screen.
AboutInfo about_info() {
    AboutInfo info;
    info.version = four_digits(VELKOR_BUILD_NUMBER);
    info.name = "Velkor";
    info.description = sys::tr(
        "Visualiseur de télémétrie natif : CSV Quarn, Cosworth PDS, Pi Toolbox, WinTAX, MoTeC, GoPro, VBOX.",
        "Native telemetry viewer: Quarn CSV, Cosworth PDS, Pi Toolbox, WinTAX, MoTeC, GoPro, VBOX.");
    info.copyright = "\u00a9 2026 Quarn";
    info.website_label = "quarn.example";
    info.website_url = "https://quarn.example/";
    info.components = {{"Velkor", info.copyright}, {"Tarsk", info.copyright}};
    info.services = {{"Fonds de carte OpenStreetMap", "ODbL"}, {"Télémétrie OpenF1", "données ouvertes"}};
    return info;
}

// A stand-in for the application's About window around the framework body.
void about_window(AboutState& st) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's centre, not its corner, on the centre of the work area.
    // Repeating it every frame keeps the window centred while its automatic height changes.
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 makes ImGui fit the window to its content, which is why the child below needs
    // an explicit height.
    ImGui::SetNextWindowSize(ImVec2(pts(460), 0));
    // ImGui takes the window's identity from the part after ###, so changing the language alters
    // the title but keeps the same window.
    std::string title = std::string(sys::tr("À propos de", "About")) + " Velkor###trelvo_about";
    bool open = true;
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        const Palette& p = theme::current_palette();
        // With one pixel per point, a work area 800 high gives a body of 660, and one 400 high
        // gives the minimum of 280 rather than 260. The checkbox stays outside this child, below
        // its scrolling area.
        ImGui::BeginChild("##about_body", ImVec2(0, std::max(vp->WorkSize.y - pts(140), pts(280))));
        text_in(fonts::semibold(18), p[Slot::accent], "Velkor");
        text_in({fonts::PROPORTIONAL, 11}, p[Slot::text_weak], "v" + four_digits(VELKOR_BUILD_NUMBER));
        text_in({fonts::PROPORTIONAL, 10}, p[Slot::text_weak], std::string("Tarsk ") + FRAMEWORK_VERSION);
        AboutInfo info = about_info();
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(info.description.c_str());
        ImGui::PopTextWrapPos();
        horizontal_rule();
        icon_text_button("circle-help", sys::tr("Guide d'utilisation", "User guide"));
        horizontal_rule();
        about_panel(st, info);
        ImGui::EndChild();
        horizontal_rule();
        about_startup_checkbox(st, {});
    }
    // ImGui requires End even when Begin returned false, so it stands outside the if.
    ImGui::End();
}

void showcase(Settings& settings, CommandPaletteState& palette, widgets::InputFieldState& field,
              bool with_palette) {
    const Palette& p = theme::current_palette();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(330, 600));
    ImGui::Begin("##showcase", nullptr, ImGuiWindowFlags_NoDecoration);
    section_heading(sys::tr("Canaux", "Channels"));
    widgets::input_field(field, sys::tr("Rechercher…", "Search…"));
    menu_item("folder-open", sys::tr("Ouvrir fichier…", "Open file…"), "Ctrl O");
    menu_check_item("eye", sys::tr("Afficher la carte", "Show the map"), true);
    zoom::menu_entries(settings);
    badge(BadgeKind::Success, "OK", "circle-check");
    ImGui::SameLine();
    badge(BadgeKind::Error, sys::tr("Erreur", "Error"), "triangle-alert");
    ImGui::SameLine();
    badge_mono("100 Hz");
    key_cap(sys::tr("Échap", "Esc"), sys::tr("fermer", "close"));
    chip("A\u2192Z", ChipStyle::Selected);
    ImGui::SameLine();
    chip(sys::tr("Tout", "All"), ChipStyle::Primary);
    status_dot(p[Slot::success]);
    note_label(sys::tr("Note : \u2212 1,5 \u25CF \u2605", "Note: \u2212 1.5 \u25CF \u2605"));
    caption("ACTIONS");
    const ImVec2 a = ImGui::GetCursorScreenPos();
    theme::paint_background(ImGui::GetWindowDrawList(), a, ImVec2(a.x + 300, a.y + 120));
    // Reserves the 300 by 120 area just painted through the draw list, so the zoom control is laid
    // out below it.
    ImGui::Dummy(ImVec2(300, 120));
    zoom::control(settings);
    ImGui::End();
    // Written on every frame, so the screen's flag overrides whatever the palette did to its own
    // state in the frame before.
    palette.open = with_palette;
    auto cmds = zoom::palette_commands("Actions");
    command_palette::show(palette, ImGui::GetCurrentContext(), cmds);
}

bool write_png(const std::filesystem::path& path, const images::RgbaImage& img) {
    return stbi_write_png(path.c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
}

}  // namespace

TEST(TarskWindow, ThemesTitleSizesAndScreenshots) {
    const std::filesystem::path out = VELKOR_GUI_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = four_digits(VELKOR_BUILD_NUMBER);
    d.inner_size[0] = 1200, d.inner_size[1] = 800;
    d.min_inner_size[0] = 720, d.min_inner_size[1] = 480;
    NativeOptions options = native_options(d);
    options.vsync = false;

    // These objects are captured by reference and keep their state between frames, so they must
    // outlive the run.
    Settings settings;
    AboutState about;
    CommandPaletteState palette;
    widgets::InputFieldState field{"gps"};
    std::string title;
    std::pair<int, int> min_size, size;
    std::vector<std::size_t> colours_per_screen;
    int frames_drawn = 0;

    auto creator = [&](ImGuiContext* ctx) -> FrameFn {
        install(ctx, settings);
        return [&](ImGuiContext* c) {
            // Draws 0 to 5 give screen 0 and draw 13 gives screen 2; the cap keeps a draw past the
            // thirtieth on the last screen.
            const int screen = std::min<int>(frames_drawn++ / FRAMES_PER_SCREEN, std::size(SCREENS) - 1);
            // Language and theme come before the windows, which read both while they are being
            // built.
            sys::set_language(SCREENS[screen].lang);
            settings.theme = SCREENS[screen].theme;
            theme::apply(c, settings);
            about_window(about);
            showcase(settings, palette, field, SCREENS[screen].palette);
        };
    };
    RunControl control;
    // Stops the build if a screen is added without raising the frame limit.
    static_assert(FRAMES_PER_SCREEN * std::size(SCREENS) == 30);
    control.max_frames = 30;
    control.after_render = [&](int frame) {
        if (frame == 0) {
            title = native_window_title();
            min_size = native_window_min_size();
            size = native_window_size();
        }
        // Lets frames 5, 11, 17, 23 and 29 through; frame 29 then gives index 4, the last screen.
        if (frame % FRAMES_PER_SCREEN != FRAMES_PER_SCREEN - 1) return;
        const Screen& s = SCREENS[frame / FRAMES_PER_SCREEN];
        images::RgbaImage img = read_framebuffer();
        // A failure here leaves only this callback, so the screen adds no count and the size check
        // after the run fails too.
        ASSERT_GT(img.width, 0);
        std::set<std::uint32_t> colours;
        // Samples every seventh pixel, 28 bytes apart.
        for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4 * 7)
            colours.insert(img.pixels[i] << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2]);
        colours_per_screen.push_back(colours.size());
        EXPECT_TRUE(write_png(out / ("window-" + s.name + ".png"), img));
    };
    auto result = run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(title, "Velkor \u2014 v" + four_digits(VELKOR_BUILD_NUMBER));
    EXPECT_EQ(min_size, (std::pair<int, int>{720, 480}));
    EXPECT_EQ(size, (std::pair<int, int>{1200, 800}));
    ASSERT_EQ(colours_per_screen.size(), std::size(SCREENS));
    // Not blank: text, icons and fills give many distinct colours.
    for (std::size_t n : colours_per_screen) EXPECT_GT(n, 50u);
}
