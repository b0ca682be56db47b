#pragma once
// The command palette: a keyboard-first launcher filtering a caller-built list of commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImGuiContext;

namespace tarsk {

inline constexpr char32_t NO_PREFIX = 0xFFFFFFFF;

struct PaletteCommand {
    std::string id;
    std::string label;
    std::string secondary;
    std::string group;
    std::string_view icon;
    char32_t prefix = NO_PREFIX;
    bool search_only = false;

    static PaletteCommand make(std::string_view id, std::string_view icon, std::string_view label);
};

struct CommandPaletteState {
    std::string query;
    std::size_t selected = 0;
    bool open = false;
};

namespace command_palette {

struct ParsedQuery {
    std::optional<char32_t> prefix;
    std::string search;  // trimmed, lower case
};
ParsedQuery parse_query(std::string_view query, std::span<const PaletteCommand> commands);
std::vector<std::size_t> filter(const ParsedQuery& q, std::span<const PaletteCommand> commands);
std::vector<std::pair<char32_t, std::string>> prefix_hints(std::span<const PaletteCommand> commands);

// The three parts of a label around the highlighted match: [0, p), [p, e), [e, end).
struct Highlight {
    std::size_t begin = 0, end = 0;  // empty range: no highlight
};
Highlight highlight(std::string_view label, std::string_view search);

void toggle_on_shortcut(CommandPaletteState& state, ImGuiContext* ctx);
std::optional<std::size_t> show(CommandPaletteState& state, ImGuiContext* ctx,
                                std::span<const PaletteCommand> commands);

}  // namespace command_palette
}  // namespace tarsk
