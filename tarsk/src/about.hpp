#pragma once
// The framework's body of the About and welcome window: credits, warning, licences, other product.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imgui.h"

namespace tarsk {

inline constexpr const char* FRAMEWORK_VERSION = "0.5.0";

struct AboutState {
    std::optional<ImTextureID> logo;
    bool open = false;
    bool hide_about_on_startup = false;
};

struct LicenceRow {
    std::string name;
    std::string licence;
    std::string text_at;  // where the licence's full text is (empty: nowhere to point at)
};

// Where a Debian package keeps its licence text.
std::string debian_copyright(const char* package);
// The note for a licence whose text is embedded in the program with the font or icons it covers.
const char* embedded_licence_note();

struct AboutInfo {
    std::string version;
    std::vector<LicenceRow> components;
    std::vector<LicenceRow> services;
    std::string name;
    std::string description;
    std::string copyright;
    std::string website_label;
    std::string website_url;
};

// The rows the framework itself ships with (the libraries it links, the fonts and icons it
// embeds), shown before the application's components.
std::vector<LicenceRow> framework_licence_rows();

// The other product promoted at the bottom of the body.
struct OtherProduct {
    std::string sentence_fr, sentence_en;
    std::string link_label, link_url;
};
const OtherProduct& other_product();

// Opens an https address in the default browser (no shell; other schemes are refused).
bool open_url(const std::string& url);

void about_panel(AboutState& state, const AboutInfo& info);
void about_credits(const AboutInfo& info);
void about_licences(const AboutInfo& info);
void about_licence_row(const LicenceRow& row);
void about_logo(AboutState& state);
void about_other_product();

// The start-up checkbox "Do not show at startup"; the hook stores the new value in the
// preferences. Returns true when the click changed it.
bool about_startup_checkbox(AboutState& state, const std::function<void(bool)>& remember);

}  // namespace tarsk
