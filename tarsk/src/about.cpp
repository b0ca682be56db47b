/*
 * Draws the content of an About panel with Dear ImGui: credits, a warning on use, a scrolling list
 * of licences, a logo card and a link to another product. about_panel runs the sections from top
 * to bottom each frame, and the small helpers before them handle spacing, centring, links and
 * wrapped text. Texts are chosen through sys::tr or sys::is_english while drawing. What lasts
 * between frames sits in the caller's AboutState: the uploaded logo and the startup choice. The
 * startup checkbox is not drawn by about_panel, so the caller places it. Clicked links end in
 * open_url, which starts a separate process.
 */
#include "about.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "fonts.hpp"
#include "images.hpp"
#include "imgui_internal.h"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that
// xdg-open inherits the environment, desktop session variables included.
extern char** environ;

namespace tarsk {

std::string debian_copyright(const char* package) {
    return std::string("/usr/share/doc/") + package + "/copyright";
}

// Asked for again each time the rows are built, so the note is not frozen in the language of the
// first call.
const char* embedded_licence_note() {
    return sys::tr("texte intégré au programme", "text embedded in the program");
}

// Builds a new vector at each call. about_panel calls it to count the rows and about_licences to
// draw them, so a row added here enters both the height and the list.
std::vector<LicenceRow> framework_licence_rows() {
    return {
        {"Dear ImGui 1.86", "MIT", debian_copyright("libimgui-dev")},
        {"Geist, Geist Mono (Vercel)", "OFL-1.1", embedded_licence_note()},
        {"Lucide icons", "ISC", embedded_licence_note()},
        {"DejaVu fonts", "Bitstream Vera, Arev", embedded_licence_note()},
        {"GLFW", "Zlib", debian_copyright("libglfw3")},
        {"FreeType", "FTL", debian_copyright("libfreetype6")},
        {"librsvg", "LGPL-2.1+", debian_copyright("librsvg2-2")},
        {"cairo", "LGPL-2.1, MPL-1.1", debian_copyright("libcairo2")},
        {"stb_image", "MIT", debian_copyright("libstb0")},
        {"Xlib", "MIT", debian_copyright("libx11-6")},
        {"libglvnd (OpenGL)", "MIT", debian_copyright("libglvnd0")},
    };
}

// Built on the first call and kept until the program ends, so callers may hold the reference. Both
// languages are stored, and about_other_product picks one at drawing time.
const OtherProduct& other_product() {
    static const OtherProduct p{
        "Zorbel, notre enregistreur de données, capte la dynamique de votre véhicule à 100 Hz.",
        "Zorbel, our data logger, records your vehicle's dynamics at 100 Hz.",
        "zorbel.example",
        "https://zorbel.example/",
    };
    return p;
}

bool open_url(const std::string& url) {
    if (!url.starts_with("https://")) return false;
    // posix_spawnp takes non-const pointers but leaves the strings unchanged, hence the casts. The
    // URL travels as one argument with no shell in between, so characters such as & or ; have no
    // special meaning.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number, with 0 for success; pid is used only in that case.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // Reaped off the UI thread: the browser may take a while to answer.
    std::thread([pid] {
        int status = 0;
        // Without this wait the finished child would stay a zombie for as long as the program
        // runs. The pid is captured by value because open_url has returned by then.
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

namespace {
void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pts(points));
}

void rule() {
    space(10);
    ImGui::Separator();
    space(8);
}

void centred_text(std::string_view text, Rgba colour) {
    ImVec2 s = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    float avail = ImGui::GetContentRegionAvail().x;
    // With 300 px available and a text 100 px wide the shift is 100 px. A text wider than the room
    // would give a negative shift, so it is held at 0 and starts at the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - s.x) * 0.5f));
    text_coloured(text, colour);
}

void hyperlink(std::string_view label, const std::string& url, bool centred) {
    const Palette& p = theme::current_palette();
    ImVec2 s = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    if (centred) {
        float avail = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - s.x) * 0.5f));
    }
    // The id is made from the URL rather than the label, so two links to the same URL in one
    // window need care to stay distinct.
    const ImGuiID id = paint::make_id("trelvo_link", url);
    paint::Item it = paint::add_item(id, s, true);
    // An item that is not visible is neither recorded, drawn nor clickable, but add_item has
    // already been called for it.
    if (!it.visible) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint::record_text(label, theme::current_visuals().hyperlink, it.min);
    dl->AddText(it.min, to_imgui(theme::current_visuals().hyperlink), label.data(),
                label.data() + label.size());
    if (it.hovered) {
        dl->AddLine(ImVec2(it.min.x, it.max.y), it.max, to_imgui(p[Slot::accent]), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (it.pressed) open_url(url);
}

void wrapped(std::string_view text) {
    paint::record_text(text, theme::current_palette()[Slot::text], ImGui::GetCursorScreenPos());
    // A wrap position of 0 means the right edge of the window's content region; the pop keeps
    // later texts from wrapping too.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

// A small logo: a mark and a geometric wordmark drawn with strokes only (no font lookup).
constexpr const char* LOGO_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"132\" viewBox=\"0 0 600 132\">"
    "<rect x=\"18\" y=\"22\" width=\"88\" height=\"88\" rx=\"20\" fill=\"#1e3a8a\"/>"
    "<path d=\"M40 48h44L44 88h42\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"10\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
    "<g fill=\"none\" stroke=\"#0c0e14\" stroke-width=\"9\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\">"
    "<path d=\"M134 44h44L134 100h44\"/><circle cx=\"216\" cy=\"82\" r=\"18\"/>"
    "<path d=\"M252 64v36M252 82q0-18 22-18\"/><path d=\"M294 40v60\"/><circle cx=\"312\" cy=\"82\" "
    "r=\"18\"/>"
    "<path d=\"M350 82h36A18 18 0 1 0 381 95\"/><path d=\"M410 40v60\"/></g>"
    "<circle cx=\"436\" cy=\"96\" r=\"6\" fill=\"#c8322a\"/></svg>";
}  // namespace

void about_credits(const AboutInfo& info) {
    const theme::Visuals& v = theme::current_visuals();
    centred_text(info.copyright, v.strong_text());
    centred_text(sys::tr("Tous droits réservés.", "All rights reserved."), v.weak_text);
    space(2);
    hyperlink(info.website_label, info.website_url, true);
}

// Puts the name at the left and the licence flush right on one line, then text_at beneath in
// smaller type when there is one. With 400 px available and a licence 60 px wide, the licence
// starts 340 px from the left.
void about_licence_row(const LicenceRow& row) {
    const theme::Visuals& v = theme::current_visuals();
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImVec2 ns = ImGui::CalcTextSize(row.name.data(), row.name.data() + row.name.size());
    ImVec2 ls = ImGui::CalcTextSize(row.licence.data(), row.licence.data() + row.licence.size());
    const float h = std::max(ns.y, ls.y);
    // Reserves the line in the layout, since draw list texts take no room there. It moves the
    // cursor, so start has to be read before it.
    ImGui::Dummy(ImVec2(avail, h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint::record_text(row.name, theme::current_palette()[Slot::text], start);
    paint::record_text(row.licence, v.weak_text, ImVec2(start.x + avail - ls.x, start.y));
    dl->AddText(ImVec2(start.x, start.y + (h - ns.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                row.name.data(), row.name.data() + row.name.size());
    dl->AddText(ImVec2(start.x + avail - ls.x, start.y + (h - ls.y) * 0.5f), to_imgui(v.weak_text),
                row.licence.data(), row.licence.data() + row.licence.size());
    if (!row.text_at.empty()) {
        // The smaller font is in force until the end of this block, so the next row is measured in
        // the usual one.
        fonts::Scope f(fonts::FontId{fonts::PROPORTIONAL, 10.5f});
        const ImVec2 at = ImGui::GetCursorScreenPos();
        paint::record_text(row.text_at, v.weak_text, at);
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(v.weak_text));
        ImGui::TextUnformatted(row.text_at.data(), row.text_at.data() + row.text_at.size());
        ImGui::PopStyleColor();
    }
}

void about_licences(const AboutInfo& info) {
    strong_label(sys::tr("Livré avec l'application", "Shipped with the application"));
    for (const auto& r : framework_licence_rows()) about_licence_row(r);
    for (const auto& r : info.components) about_licence_row(r);
    if (!info.services.empty()) {
        space(6);
        strong_label(sys::tr("Services et données consultés en ligne", "Services and data used online"));
        for (const auto& r : info.services) about_licence_row(r);
    }
    space(6);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(theme::current_visuals().weak_text));
    wrapped(sys::tr(
        "Sous chaque composant : où lire le texte intégral de sa licence (sur Debian, la documentation "
        "du paquet qui le fournit).",
        "Under each component: where to read its licence in full (on Debian, the documentation of the "
        "package that provides it)."));
    ImGui::PopStyleColor();
}

void about_logo(AboutState& state) {
    // The logo is rasterised once, at the zoom of that moment, and later frames reuse the texture.
    // The 0.5 floor keeps it at 300 by 66 pixels or more.
    if (!state.logo) {
        const float z = theme::zoom_factor();
        auto img = images::rasterise_svg(LOGO_SVG, static_cast<int>(600 * std::max(z, 0.5f)),
                                         static_cast<int>(132 * std::max(z, 0.5f)));
        // A transparent pixel replaces a drawing that failed, so that once uploaded it fills
        // state.logo and the rasterising is not tried again each frame.
        if (!img) img = images::RgbaImage{1, 1, {0, 0, 0, 0}};
        state.logo = images::upload(*img);
    }
    // Card: fixed light fill in every theme.
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // 260 by 57 keeps nearly the proportions of the 600 by 132 drawing (4.56 against 4.55), so the
    // logo is not visibly stretched.
    const ImVec2 inner(pts(260), pts(57));
    const float card_w = std::min(avail, inner.x + pts(24));
    const float card_h = inner.y + pts(20);
    const float x0 = start.x + (avail - card_w) * 0.5f;
    ImGui::Dummy(ImVec2(avail, card_h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x0, start.y), ImVec2(x0 + card_w, start.y + card_h),
                      IM_COL32(0xF7, 0xF7, 0xF8, 0xFF), pts(8));
    if (state.logo) {
        ImVec2 a(x0 + (card_w - inner.x) * 0.5f, start.y + pts(10));
        dl->AddImage(*state.logo, a, ImVec2(a.x + inner.x, a.y + inner.y));
    }
}

void about_other_product() {
    const OtherProduct& o = other_product();
    const std::string& sentence = sys::is_english() ? o.sentence_en : o.sentence_fr;
    // Centred wrapped text: one line per wrapped piece.
    const float avail = ImGui::GetContentRegionAvail().x;
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const char* s = sentence.data();
    const char* end = s + sentence.size();
    while (s < end) {
        // The scale is the size in force over the font's own size, so that lines break at the
        // width at which they are drawn.
        const char* e = font->CalcWordWrapPositionA(1.0f * size / font->FontSize, s, end, avail);
        // When not even one character fits, the wrap position can equal s; moving on by one byte
        // keeps the loop from running forever.
        if (e == s) e = s + 1;
        // Trailing spaces would count in the measured width and push the line left of centre.
        std::string_view line(s, static_cast<std::size_t>(e - s));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        centred_text(line, theme::current_palette()[Slot::text]);
        s = e;
        while (s < end && *s == ' ') ++s;
    }
    space(4);
    hyperlink(o.link_label, o.link_url, true);
}

void about_panel(AboutState& state, const AboutInfo& info) {
    const theme::Visuals& v = theme::current_visuals();
    about_credits(info);
    rule();
    text_coloured(sys::tr("Logiciel expérimental, en cours de développement",
                          "Experimental software, under development"),
                  v.error_fg);
    space(3);
    wrapped(sys::tr(
        "Il n'est destiné ni à un environnement de production, ni à un usage critique. Son utilisation se "
        "fait "
        "aux risques de l'utilisateur : aucune garantie n'est donnée, ni sur son fonctionnement, ni sur "
        "l'exactitude de ce qu'il affiche ou exporte. Vérifiez toute valeur avant d'en tirer une décision "
        "technique.",
        "It is intended neither for production nor for safety-critical use. You use it at your own risk: no "
        "warranty is given, either that it works or that what it shows or exports is correct. Check any "
        "value "
        "before making an engineering decision from it."));
    rule();
    strong_label("Licences");
    space(4);
    // Scroll area at most 150 points high: measured from the rows it holds.
    const float line = ImGui::GetTextLineHeight();
    const float sp = ImGui::GetStyle().ItemSpacing.y;
    const std::size_t rows = framework_licence_rows().size() + info.components.size() + info.services.size();
    // Counts one line per row, one for each heading and two for the closing note. With 11
    // framework rows, 2 components and no services that is 14 spaced lines, pts(6) and 2 plain
    // lines.
    float content = (line + sp) * static_cast<float>(rows + 1 + (info.services.empty() ? 0 : 1)) + pts(6) +
                    line * 2 + (info.services.empty() ? 0.0f : pts(6));
    const float h = std::min(content, pts(150));
    // ImGui requires EndChild even when BeginChild returns false, which only says that the content
    // can be skipped.
    if (ImGui::BeginChild("trelvo_about_licences", ImVec2(0, h), false)) about_licences(info);
    ImGui::EndChild();
    rule();
    about_logo(state);
    space(6);
    about_other_product();
}

// Returns true only when the choice changed in this frame. The state is updated before remember is
// called, and an empty remember is allowed: the choice then lives in the state alone.
bool about_startup_checkbox(AboutState& state, const std::function<void(bool)>& remember) {
    bool value = state.hide_about_on_startup;
    const std::string label =
        std::string(sys::tr("Ne plus afficher au démarrage", "Do not show at startup")) +
        "##trelvo_about_hide";
    if (!ImGui::Checkbox(label.c_str(), &value)) return false;
    if (value == state.hide_about_on_startup) return false;
    state.hide_about_on_startup = value;
    if (remember) remember(value);
    return true;
}

}  // namespace tarsk
