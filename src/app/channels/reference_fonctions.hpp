#pragma once
// The function reference window: its fixed content, the search over it and the drawing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/channels/canaux_virtuels.hpp"
#include "theme.hpp"

struct ImGuiContext;

namespace app::vchan {

struct ReferenceEntry {
    std::string_view syntax;  // the same in both languages
    std::string_view fr;
    std::string_view en;
    std::string_view example;  // may be empty
};

struct ReferenceSection {
    std::string_view title_fr;
    std::string_view title_en;
    std::vector<ReferenceEntry> entries;
};

// The nine sections of the reference, in display order.
const std::vector<ReferenceSection>& reference_sections();

// The search text as matched: trimmed, then lower-cased.
std::string reference_query(std::string_view search);

// Sections holding at least one entry that matches `lower_query` (syntax or either description),
// each with its matching entries in order.
struct ReferenceMatch {
    std::size_t section = 0;
    std::vector<std::size_t> entries;
};
std::vector<ReferenceMatch> match_reference(std::string_view lower_query);

// ---- Drawing ----------------------------------------------------------------------------

// Draws the reference window while `form.reference_open` is set.
void show_function_reference_window(VirtualChannelForm& form, ImGuiContext* ctx);
// The reference content for a lower-cased query, syntax lines in `syntax_colour`.
void function_reference_ui(std::string_view lower_query, tarsk::Rgba syntax_colour);

}  // namespace app::vchan
