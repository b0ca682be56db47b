/*
 * Reads OpenF1 replies, JSON arrays of rows, into vectors of typed records. A body is first
 * scanned to count its rows, refused if there are too many, then parsed in full into storage
 * reserved once. The specialisations in namespace json tell the parser which keys fill which
 * members, and must stand before the row templates that use them. Two families of functions share
 * this path: the from_json ones return the bare error, the from_reply ones put a sentence in the
 * user's language before it.
 */
#include "records/openf1.hpp"

#include <tuple>

#include "json/json.hpp"
#include "system/lang.hpp"

namespace json {

// Lets a text that is meant for display be null in the reply, reading it as empty.
template <>
struct Codec<records::f1::DisplayText> {
    static void write(Writer& w, const records::f1::DisplayText& v) { w.string(v); }
    static bool read(Reader& r, records::f1::DisplayText& v) {
        char c;
        // Running out of input is reported as the reader's own end-of-input error, before c is
        // used.
        if (!r.peek(c)) return r.eof_value();
        // A JSON string starts with a quote, so a leading n can only be null; a misspelt word
        // fails in parse_ident.
        if (c == 'n') {
            if (!r.parse_ident("null")) return false;
            // Clearing matters when v already holds text, which would otherwise survive the null.
            v.clear();
            return true;
        }
        return Codec<std::string>::read(r, v);
    }
};

// The key that identifies the meeting is marked required; the descriptive fields may be missing.
template <>
struct Record<records::f1::Meeting> {
    static constexpr std::string_view name = "Meeting";
    static constexpr auto fields = std::tuple{
        field("meeting_key", &records::f1::Meeting::meeting_key, required),
        field("meeting_name", &records::f1::Meeting::meeting_name),
        field("circuit_short_name", &records::f1::Meeting::circuit_short_name),
        field("country_name", &records::f1::Meeting::country_name),
        field("date_start", &records::f1::Meeting::date_start),
    };
};

template <>
struct Record<records::f1::Session> {
    static constexpr std::string_view name = "Session";
    static constexpr auto fields = std::tuple{
        field("session_key", &records::f1::Session::session_key, required),
        field("session_name", &records::f1::Session::session_name),
        field("session_type", &records::f1::Session::session_type),
        field("circuit_short_name", &records::f1::Session::circuit_short_name),
        field("country_name", &records::f1::Session::country_name),
        field("date_start", &records::f1::Session::date_start),
        field("year", &records::f1::Session::year),
    };
};

template <>
struct Record<records::f1::Driver> {
    static constexpr std::string_view name = "Driver";
    static constexpr auto fields = std::tuple{
        field("driver_number", &records::f1::Driver::driver_number, required),
        field("full_name", &records::f1::Driver::full_name),
        field("name_acronym", &records::f1::Driver::name_acronym),
        field("team_name", &records::f1::Driver::team_name),
        field("team_colour", &records::f1::Driver::team_colour),
    };
};

// No field is marked required, so a lap without a duration or a start date still gives a row.
template <>
struct Record<records::f1::LapRow> {
    static constexpr std::string_view name = "LapRow";
    static constexpr auto fields = std::tuple{
        field("lap_number", &records::f1::LapRow::lap_number),
        field("lap_duration", &records::f1::LapRow::lap_duration),
        field("date_start", &records::f1::LapRow::date_start),
    };
};

// The date is marked required because a sample without a time cannot be placed among the others.
template <>
struct Record<records::f1::CarData> {
    static constexpr std::string_view name = "CarData";
    static constexpr auto fields = std::tuple{
        field("date", &records::f1::CarData::date, required),
        field("speed", &records::f1::CarData::speed),
        field("throttle", &records::f1::CarData::throttle),
        field("brake", &records::f1::CarData::brake),
        field("drs", &records::f1::CarData::drs),
        field("n_gear", &records::f1::CarData::n_gear),
        field("rpm", &records::f1::CarData::rpm),
    };
};

template <>
struct Record<records::f1::LocRow> {
    static constexpr std::string_view name = "LocRow";
    static constexpr auto fields = std::tuple{
        field("date", &records::f1::LocRow::date, required),
        field("x", &records::f1::LocRow::x),
        field("y", &records::f1::LocRow::y),
        field("z", &records::f1::LocRow::z),
    };
};

}  // namespace json

namespace records::f1 {

namespace {

// More rows than a day of samples at several per second is refused before anything is stored,
// so that a reply of tiny rows cannot take gigabytes.
constexpr std::size_t kMaxRows = 2'000'000;

// The number of values directly inside the top-level array (strings skipped), so that the rows
// are stored once instead of being moved at every growth of the list.
std::size_t top_level_values(std::string_view s) {
    // For [{"a":1},{"b":[2,3]}] the first brace opens value 1, the comma at depth 1 closes it and
    // the second brace opens value 2. The comma between 2 and 3 is at depth 3 and is ignored, so
    // the result is 2. Empty text and [] both give 0.
    std::size_t n = 0;
    // Signed, so surplus closing brackets in malformed text take it below zero instead of
    // wrapping.
    int depth = 0;
    bool in_string = false, value_open = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                // A string can itself be a row value, so its opening quote goes through the same
                // count as a number or a word.
                [[fallthrough]];
            default:
                // The flag value_open makes a value of several characters count once: 123 adds
                // one, not three.
                if (depth == 1 && !value_open && c != ' ' && c != '\n' && c != '\r' && c != '\t' &&
                    c != ',') {
                    ++n;
                    value_open = true;
                }
                break;
            case '[':
            case '{':
                // Tested before the depth rises, so the outermost bracket is not counted and a
                // row's own bracket is.
                if (depth == 1 && !value_open) {
                    ++n;
                    value_open = true;
                }
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                if (depth == 1) value_open = false;
                break;
        }
    }
    return n;
}

template <class T>
std::expected<std::vector<T>, std::string> rows(Bytes body) {
    // A view of the caller's bytes, not a copy, so body must stay alive until parsing ends.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const std::size_t n = top_level_values(text);
    // Exactly 2,000,000 rows still pass. The count is only an estimate for malformed text; the
    // parser below decides whether the text is valid.
    if (n > kMaxRows)
        return std::unexpected("invalid length " + std::to_string(n) + ", expected at most " +
                               std::to_string(kMaxRows) + " rows");
    std::vector<T> v;
    v.reserve(n);
    json::Reader r(text);
    if (!json::read_value(r, v)) return std::unexpected(r.message());
    // Stops a valid array followed by other text from passing as a complete reply.
    if (!r.at_end()) {
        r.fail_peek("trailing characters");
        return std::unexpected(r.message());
    }
    return v;
}

template <class T>
std::expected<std::vector<T>, std::string> rows_or_text(Bytes body) {
    auto r = rows<T>(body);
    // Covers the row limit as well as parse errors, since both arrive as the error of rows.
    if (!r) return std::unexpected(unreadable_reply_text(r.error()));
    return r;
}

}  // namespace

std::string unreadable_reply_text(std::string_view reader_error) {
    // The parentheses are needed because + binds tighter than ?:, and without them the error would
    // be joined to the French text alone.
    return (sys::is_english() ? "Unreadable OpenF1 response: " : "Réponse OpenF1 illisible : ") +
           std::string(reader_error);
}

// This group passes the error on unchanged, without the translated sentence.
std::expected<std::vector<Meeting>, std::string> openf1_meetings_from_json(Bytes body) {
    return rows<Meeting>(body);
}
std::expected<std::vector<Session>, std::string> openf1_sessions_from_json(Bytes body) {
    return rows<Session>(body);
}
std::expected<std::vector<Driver>, std::string> openf1_drivers_from_json(Bytes body) {
    return rows<Driver>(body);
}
std::expected<std::vector<LapRow>, std::string> openf1_laps_from_json(Bytes body) {
    return rows<LapRow>(body);
}
std::expected<std::vector<CarData>, std::string> openf1_car_data_from_json(Bytes body) {
    return rows<CarData>(body);
}
std::expected<std::vector<LocRow>, std::string> openf1_locations_from_json(Bytes body) {
    return rows<LocRow>(body);
}

// This group gives the same rows on success, but its error text is ready to be shown to the user.
std::expected<std::vector<Meeting>, std::string> meetings_from_reply(Bytes body) {
    return rows_or_text<Meeting>(body);
}
std::expected<std::vector<Session>, std::string> sessions_from_reply(Bytes body) {
    return rows_or_text<Session>(body);
}
std::expected<std::vector<Driver>, std::string> drivers_from_reply(Bytes body) {
    return rows_or_text<Driver>(body);
}
std::expected<std::vector<LapRow>, std::string> laps_from_reply(Bytes body) {
    return rows_or_text<LapRow>(body);
}
std::expected<std::vector<CarData>, std::string> car_data_from_reply(Bytes body) {
    return rows_or_text<CarData>(body);
}
std::expected<std::vector<LocRow>, std::string> locations_from_reply(Bytes body) {
    return rows_or_text<LocRow>(body);
}

}  // namespace records::f1
