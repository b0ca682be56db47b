#pragma once
// The channel aliases window and the channel glossary window of the Channels menu.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"
#include "records/channel_records.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::alias {

// The aliases window's content; `changed` is set when an edit affects what the aliases provide.
void aliases_ui(const Recording* rec, std::vector<AliasConfig>& aliases, bool& changed);
// Drawn while `aliases_open` is set; after a changed frame the aliases are applied again, the
// curves follow their channel names and the laps are recomputed.
void aliases_window(App& app, ImGuiContext* ctx);

}  // namespace app::alias

namespace app::glossaire {

// Largest glossary file read.
inline constexpr std::size_t max_glossary_bytes = 16u << 20;

// The names listed: the recording's channels and the described names, each once, in byte order;
// with a search (trimmed, lower-cased) only the names whose lower case contains it.
std::vector<std::string> glossary_names(const Recording* rec,
                                        const std::map<std::string, std::string>& glossary,
                                        std::string_view search);
// An edited description: kept as typed unless blank, which removes the name's entry.
void set_description(std::map<std::string, std::string>& glossary, const std::string& name, std::string text);

// The glossary as a pretty JSON array sorted by name, written atomically; the error text is
// ready for the status bar.
std::expected<void, sys::Bilingual> export_glossary(const std::filesystem::path& target,
                                                    const std::map<std::string, std::string>& glossary);
// A JSON array of entries merged in (file order, replacing descriptions of the same name); the
// glossary is unchanged on failure. Returns the number of entries read.
std::expected<std::size_t, sys::Bilingual> import_glossary(const std::filesystem::path& source,
                                                           std::map<std::string, std::string>& glossary);

// A path chosen for the export or the import (after the replace question, for the export): the
// app's glossary written or merged in, a failure in the window's error text.
void export_chosen(App& app, const std::filesystem::path& target);
void import_chosen(App& app, const std::filesystem::path& source);

// The glossary window's content and window.
void glossary_help_ui(App& app, const Recording* rec, std::map<std::string, std::string>& glossary,
                      std::string& search);
void glossary_window(App& app, ImGuiContext* ctx);

}  // namespace app::glossaire
