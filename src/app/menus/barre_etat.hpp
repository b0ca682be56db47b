#pragma once
// The status bar: split-mode and reference-time hints, or the file, its size, the cursor time, the
// error and the dismissable status message; at its right end the program's name and the zoom control.
#include <string>
#include <string_view>

#include "recording/data.hpp"
#include "theme.hpp"

namespace app {

struct App;

// The last component of a source path when there is one and it is valid text, else the whole text.
std::string source_file_name(std::string_view source);

}  // namespace app

namespace app::barres {

// "· 25000 échantillons · 3 canaux": the most values one channel holds (the time base's length
// without channels) and the channel count.
std::string size_text(const Recording& rec, bool english);
// "t = 12,500 s" in French, "t = 12.500 s" in English; U+2212 before a negative time.
std::string cursor_text(double t, bool english);
// "Velkor · v0299".
std::string identity_text();

// The bar's content, drawn into the current row.
void status_bar(App& app, tarsk::Rgba highlight, const tarsk::Palette& palette, bool english);
// The right-hand block: the zoom control, a separator and the identity label.
void identity_frame(App& app, const tarsk::Palette& palette);

}  // namespace app::barres
