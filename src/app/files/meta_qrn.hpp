#pragma once
// The window showing a compact save's metadata as a tree or as text.
#include <string_view>

#include "recording/json_tree.hpp"

namespace app {

struct App;

// The window's header row: "Ouvrir…" (raises `open_request` when clicked), then the file shown.
void qrn_metadata_header(bool& open_request, std::string_view file_label);

}  // namespace app

namespace app::analyse_dossier {

// The toolbar: tree/text switch, the filter (tree mode), and the copy button once loaded.
void view_ui(recording::qrn::SaveMetaView& view);
// The loaded metadata: the tree filtered by the view's filter, or the printed text.
void qrn_meta_ui(const JsonTree& tree, const std::string& text, const recording::qrn::SaveMetaView& view);
// The window's content; `open_request` is raised by the header's button.
void qrn_meta_window_ui(recording::qrn::SaveMetaView& view, bool& open_request);
// The window, while the view is open; "Ouvrir…" asks for another save afterwards.
void qrn_meta_window(App& app);

}  // namespace app::analyse_dossier
