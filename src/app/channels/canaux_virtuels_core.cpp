/*
 * Holds the editor's logic without any drawing: filling the form, writing channel references into
 * a formula, and saving or deleting formula channels. A save trims the name, checks it and the
 * formula against the recording, and writes only once every check has passed. Both saving and
 * deleting end by evaluating the formula channels again, since other formulas may refer to the
 * channel that changed. The form's `editing` name, not an index, links it to its channel, so it is
 * looked up again at each save.
 */
#include <unicode/uchar.h>

#include <algorithm>

#include "analysis/vchan.hpp"
#include "app/channels/canaux_virtuels.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace app::vchan {

namespace {

bool ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first match wins when several channels bear the name.
std::optional<std::size_t> index_named(const Recording& rec, std::string_view name) {
    for (std::size_t i = 0; i < rec.channels.size(); ++i)
        if (rec.channels[i].name == name) return i;
    return std::nullopt;
}

// Whether the formula names its own channel once the save is done: a name that reads as a
// constant now (g, e, pi, t, time) reads as the channel once a channel bears it.
bool names_itself_after_save(const Recording& rec, std::string_view formula,
                             std::optional<std::size_t> edited, const std::string& name) {
    Recording names;
    names.channels.resize(rec.channels.size());
    for (std::size_t i = 0; i < rec.channels.size(); ++i) names.channels[i].name = rec.channels[i].name;
    // A new channel comes last: with three channels it gets index 3, so saving "g" with the
    // formula "g * 2" is refused if the references hold 3.
    std::size_t own = names.channels.size();
    if (edited) {
        own = *edited;
    } else {
        names.channels.emplace_back();
    }
    names.channels[own].name = name;
    auto parsed = analysis::vchan::parse_formula(names, formula);
    return parsed && std::find(parsed->refs.begin(), parsed->refs.end(), own) != parsed->refs.end();
}

}  // namespace

void VirtualChannelForm::load_channel(const Recording& rec, std::size_t index) {
    // Only channels with a formula can be edited; the bounds test must come first.
    if (index >= rec.channels.size() || !rec.channels[index].formula) return;
    const Channel& c = rec.channels[index];
    name = c.name;
    unit = c.cal ? c.cal->unit : std::string();
    formula = *c.formula;
    editing = c.name;
    error.reset();
    open = true;
}

void VirtualChannelForm::insert_channel_ref(std::string_view channel_name) {
    std::string token;
    if (is_bare_name(channel_name)) {
        token = channel_name;
    } else {
        token = "[";
        token += channel_name;
        token += "]";
    }
    // A space separates the reference from what precedes it, except after an opening bracket, a
    // comma or a space: "a +" becomes "a + [Oil temp]", while "sqrt(" becomes "sqrt(speed".
    if (!formula.empty()) {
        const char last = formula.back();
        if (last != ',' && last != ' ' && last != '(') formula += ' ';
    }
    formula += token;
}

// The search texts and the open flags are left alone, so the channel filter survives an add.
void VirtualChannelForm::reset() {
    name.clear();
    unit.clear();
    formula.clear();
    editing.reset();
    error.reset();
}

bool is_bare_name(std::string_view name) {
    // Validity is settled before any decoding; an empty or invalid name gets brackets.
    if (name.empty() || !sys::base::valid_utf8(name)) return false;
    std::size_t pos = 0;
    const char32_t first = sys::base::decode_utf8(name, pos);
    // Digits and dots cannot come first: "v2" is bare, "2v" is not.
    if (!(ascii_letter(first) || first == '_' || (first >= 0x80 && alphabetic(first)))) return false;
    while (pos < name.size()) {
        const char32_t c = sys::base::decode_utf8(name, pos);
        // Beyond ASCII, number characters are accepted too, so "v²" is bare; "v-max" fails on the
        // hyphen.
        const bool ok = c < 0x80 ? (ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_')
                                 : (alphabetic(c) || numeric(c));
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> matching_channel_names(const std::vector<Channel>& channels,
                                                std::string_view lower_query) {
    std::vector<std::string> out;
    for (const Channel& c : channels)
        if (lower_query.empty() || sys::base::lower(c.name).find(lower_query) != std::string::npos)
            out.push_back(c.name);
    return out;
}

std::string channel_label(const Channel& channel) {
    std::string s = "\u0192 ";
    s += channel.name;
    if (channel.cal && !channel.cal->unit.empty()) {
        s += " [";
        s += channel.cal->unit;
        s += "]";
    }
    return s;
}

bool save_virtual_channel(VirtualChannelForm& form, Recording& rec) {
    form.error.reset();
    const std::string name(sys::base::trim(form.name));
    if (name.empty()) {
        form.error = sys::Bilingual{"Donnez un nom au canal.", "Give the channel a name."};
        return false;
    }
    // While creating, `editing` is absent and differs from any name, so every existing name is
    // refused. While editing "a", "a" passes but another channel's "b" does not.
    if (index_named(rec, name) && form.editing != name) {
        form.error = sys::in_both(
            [&] { return std::string(sys::tr("Nom déjà utilisé", "Name already in use")) + " : " + name; });
        return false;
    }
    // Absent both when creating and when the edited channel is gone; `form.editing` tells the two
    // apart below.
    const std::optional<std::size_t> edited = form.editing ? index_named(rec, *form.editing) : std::nullopt;
    auto parsed = analysis::vchan::check_formula(rec, form.formula, edited);
    if (!parsed) {
        // The parser's words in both languages: the formula checked again in the other one.
        form.error = sys::base::refusal_in_both(std::move(parsed.error()), [&] {
            return analysis::vchan::check_formula(rec, form.formula, edited);
        });
        return false;
    }
    // Skipped when the edited channel is gone, as names_itself_after_save would take it for a new
    // one; that case is refused further down.
    if ((!form.editing || edited) && names_itself_after_save(rec, form.formula, edited, name)) {
        form.error = sys::Bilingual{"La formule se réfère à elle-même", "The formula references itself"};
        return false;
    }
    const std::string unit(sys::base::trim(form.unit));
    if (!form.editing) {
        Channel c;
        c.name = name;
        if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, unit};
        c.formula = form.formula;
        c.is_virtual = false;
        rec.channels.push_back(std::move(c));
        // The name, unit and formula are already copied into the channel, so the form can be
        // emptied for the next one.
        form.reset();
        analysis::vchan::eval_virtual_channels(rec);
        return true;
    }
    if (!edited) {
        form.error = sys::Bilingual{"Canal introuvable.", "Channel not found."};
        return false;
    }
    Channel& c = rec.channels[*edited];
    c.name = name;
    c.formula = form.formula;
    // An existing calibration keeps its other values and takes the unit even when empty; a missing
    // one is created only for a non-empty unit.
    if (c.cal)
        c.cal->unit = unit;
    else if (!unit.empty())
        c.cal = ChannelCal{1.0, 0.0, unit};
    // After renaming "a" to "b", the next save must look for "b".
    form.editing = name;
    analysis::vchan::eval_virtual_channels(rec);
    return true;
}

bool delete_virtual_channel(VirtualChannelForm& form, Recording& rec, std::size_t index) {
    if (index >= rec.channels.size()) return false;
    // Compared before the erase, after which `index` would mean the following channel or lie past
    // the end.
    if (form.editing == rec.channels[index].name) form.reset();
    rec.channels.erase(rec.channels.begin() + static_cast<std::ptrdiff_t>(index));
    analysis::vchan::eval_virtual_channels(rec);
    return true;
}

}  // namespace app::vchan
