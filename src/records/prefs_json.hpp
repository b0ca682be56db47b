/*
 * Maps the application settings, the preferences and the layout to JSON objects through
 * compile-time tables. Each json::Record specialisation pairs a key of the stored text with a
 * pointer to the member that holds its value; the included headers bring the mappings of
 * enumerations and nested records. Keys are literals separate from the member names, so renaming a
 * member leaves existing files readable, while changing a key does not.
 */
#pragma once
// How the records of prefs.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/channel_records_json.hpp"
#include "records/fusion_config_json.hpp"
#include "records/lap_config_json.hpp"
#include "records/layout_records_json.hpp"
#include "records/prefs.hpp"
#include "records/prefs_enums_json.hpp"
#include "records/vehicle_config_json.hpp"

// The type comes from the UI framework; specialising json::Record from outside lets it be stored
// without touching that type.
template <>
struct json::Record<tarsk::Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = std::tuple{
        json::field("theme", &tarsk::Settings::theme),
        json::field("font_size", &tarsk::Settings::font_size),
        json::field("buttons", &tarsk::Settings::buttons),
        json::field("scale", &tarsk::Settings::scale),
    };
};
// The theme key is marked read_only: it is there for reading, not for writing. The last three keys
// carry omit_empty, so an empty value leaves no key in the text.
template <>
struct json::Record<Prefs> {
    static constexpr std::string_view name = "Prefs";
    static constexpr auto fields = std::tuple{
        json::field("appearance", &Prefs::appearance),
        json::field("theme", &Prefs::theme, json::read_only),
        json::field("lang", &Prefs::lang),
        json::field("last_file", &Prefs::last_file),
        json::field("vbo_utc_offset_h", &Prefs::vbo_utc_offset_h),
        json::field("hide_about_on_startup", &Prefs::hide_about_on_startup),
        json::field("lap0", &Prefs::lap0),
        json::field("analyse_colonnes", &Prefs::analyse_colonnes, json::omit_empty),
        json::field("moteur_video", &Prefs::moteur_video, json::omit_empty),
        json::field("accel_ffmpeg", &Prefs::accel_ffmpeg, json::omit_empty),
    };
};
// The tuple deduces its type from the entries, because the members differ in type. As in Prefs,
// theme is read_only while lang is also written.
template <>
struct json::Record<LayoutConfig> {
    static constexpr std::string_view name = "LayoutConfig";
    static constexpr auto fields = std::tuple{
        json::field("tabs", &LayoutConfig::tabs),
        json::field("active_tab", &LayoutConfig::active_tab),
        json::field("mode", &LayoutConfig::mode),
        json::field("lang", &LayoutConfig::lang),
        json::field("theme", &LayoutConfig::theme, json::read_only),
        json::field("fusion", &LayoutConfig::fusion),
        json::field("vehicle", &LayoutConfig::vehicle),
        json::field("video", &LayoutConfig::video),
        json::field("channel_cals", &LayoutConfig::channel_cals),
        json::field("channel_filters", &LayoutConfig::channel_filters),
        json::field("virtual_channels", &LayoutConfig::virtual_channels),
        json::field("maptiler_key", &LayoutConfig::maptiler_key),
        json::field("laps", &LayoutConfig::laps),
        json::field("channel_sort_az", &LayoutConfig::channel_sort_az),
        json::field("minimap", &LayoutConfig::minimap),
        json::field("analyseur_son", &LayoutConfig::analyseur_son),
        json::field("pins", &LayoutConfig::pins),
        json::field("aliases", &LayoutConfig::aliases),
        json::field("glossary", &LayoutConfig::glossary),
        json::field("windows", &LayoutConfig::windows),
        json::field("map_open", &LayoutConfig::map_open),
    };
};
