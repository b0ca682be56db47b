/*
 * Turns RINEX 2 observation text into Compact RINEX 1.0, so that a decoder can be checked against
 * the text it must give back. The header is copied behind two CRINEX lines and supplies the number
 * of observation types, which fixes how many lines each satellite takes. Each epoch is then
 * written as one line, an empty clock line and one line per satellite. The epoch text, the value
 * chains and the indicator columns are carried from one epoch to the next, so records must be
 * processed in file order.
 */
#pragma once
// A Compact RINEX 1.0 writer for the tests, made from the format's description alone: epoch
// lines and indicator columns as text differences of the previous ones, every value as a
// difference chain of order up to 3 that starts again where a value starts or comes back.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gnss_test {

namespace compact_detail {

// The views point into text, which must outlive them. Empty lines inside are kept, since a
// satellite without values is one, but a final newline adds no extra line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

inline std::string trimmed_end(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Same character: a space; a character gone: "&"; else the new one.
inline std::string text_difference(std::string_view before, std::string_view after) {
    // The shorter text counts as padded with spaces. From "AB1" to "AC" the result is " C&", and
    // equal texts give an empty string.
    std::string out;
    for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        const char o = i < before.size() ? before[i] : ' ';
        const char c = i < after.size() ? after[i] : ' ';
        out += c == o ? ' ' : c == ' ' ? '&' : c;
    }
    return trimmed_end(std::move(out));
}

// Past the end of a short line this gives an empty view, where substr alone would throw.
inline std::string_view cut(std::string_view line, std::size_t at, std::size_t n) {
    return at >= line.size() ? std::string_view{} : line.substr(at, n);
}

// A 14-column value with three decimals, in thousandths.
inline std::optional<std::int64_t> thousandths(std::string_view field) {
    // Dropping the point scales by a thousand only because three decimals are always present:
    // "-0.005" becomes "-0005", that is -5. An all-blank field is a missing value, not zero.
    std::string digits;
    for (char c : field)
        if (c != ' ' && c != '.') digits += c;
    if (digits.empty()) return std::nullopt;
    return std::stoll(digits);
}

// The k-th difference of the newest of `values` (oldest first): Σ (−1)^j C(k, j) v[n − j].
inline std::int64_t kth_difference(const std::vector<std::int64_t>& values, unsigned k) {
    // Needs at least k + 1 values. For 100, 105, 111, 118 and k = 3: 118 - 3 x 111 + 3 x 105 - 100
    // = 0.
    static constexpr std::int64_t kBinomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
    std::int64_t d = 0;
    for (unsigned j = 0; j <= k; ++j) {
        const std::int64_t term = kBinomial[k][j] * values[values.size() - 1 - j];
        d += j % 2 == 0 ? term : -term;
    }
    return d;
}

}  // namespace compact_detail

inline std::string compact_rinex1(std::string_view rinex2) {
    using namespace compact_detail;
    const std::vector<std::string_view> lines = split_lines(rinex2);
    std::string out = fmt::format("{:<60}{}\n{:<60}{}\n", "1.0                 COMPACT RINEX FORMAT",
                                  "CRINEX VERS   / TYPE", "test writer", "CRINEX PROG / DATE");
    std::size_t i = 0, types = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i++];
        out += std::string(line) + "\n";
        const std::string_view label = cut(line, 60, 20);
        if (label.starts_with("# / TYPES OF OBSERV") && types == 0)
            types = std::stoul(std::string(line.substr(0, 6)));
        if (label.starts_with("END OF HEADER")) break;
    }
    // Five values fit on a line, rounded up: 7 types take 2 lines.
    const std::size_t lines_per_sat = (types + 4) / 5;
    std::string previous_epoch;
    struct Chain {
        std::vector<std::int64_t> values;  // since the chain's start, the last four kept
    };
    std::map<std::string, std::vector<Chain>> chains;
    std::map<std::string, std::string> previous_flags;
    std::map<std::string, bool> in_previous, in_this;
    while (i < lines.size()) {
        const std::string_view line = lines[i++];
        if (line.size() < 32) continue;
        const std::size_t count = std::stoul(std::string(line.substr(29, 3)));
        std::string epoch(line.substr(0, 32));
        std::string ids(cut(line, 32, 36));
        // Twelve identifiers fit on a line, so 14 satellites need one continuation. The compact
        // form puts them all on a single epoch line.
        for (std::size_t c = 1; c < (count + 11) / 12 && i < lines.size(); ++c)
            ids += std::string(cut(lines[i++], 32, 36));
        epoch += ids;
        epoch = trimmed_end(std::move(epoch));
        // The first epoch has nothing to differ from: "&" takes its blank first column and the
        // rest is written in full.
        out += previous_epoch.empty() ? "&" + epoch.substr(1) : text_difference(previous_epoch, epoch);
        out += "\n\n";  // and no clock offset
        previous_epoch = epoch;
        // An event's records are copied as they are. The chains and the satellites of the last
        // epoch stay untouched, but the epoch line already serves as the next reference.
        if (line[28] >= '2') {
            for (std::size_t k = 0; k < count && i < lines.size(); ++k) out += std::string(lines[i++]) + "\n";
            continue;
        }
        in_this.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const std::string id = ids.substr(3 * k, 3);
            in_this[id] = true;
            std::vector<Chain>& mine = chains[id];
            // A satellite absent from the previous epoch starts all its chains afresh.
            if (mine.size() < types || !in_previous[id]) mine.assign(types, Chain{});
            std::string fields, flags;
            for (std::size_t t = 0; t < types; ++t) {
                const std::string_view data =
                    i + t / 5 < lines.size() ? lines[i + t / 5] : std::string_view{};
                // Each field is 14 columns of value and 2 of indicators: type 6 is on the second
                // line at column 16.
                const std::size_t at = 16 * (t % 5);
                const auto v = thousandths(cut(data, at, 14));
                std::string flag(cut(data, at + 14, 2));
                flag.resize(2, ' ');
                flags += flag;
                // The separator is written even before a missing value, so the decoder can tell by
                // position which type was skipped.
                if (t > 0) fields += ' ';
                Chain& chain = mine[t];
                if (!v) {
                    chain.values.clear();
                    continue;
                }
                if (chain.values.empty()) {
                    fields += fmt::format("3&{}", *v);
                    chain.values.push_back(*v);
                    continue;
                }
                chain.values.push_back(*v);
                // The order grows with the chain: the second value is a first difference, the
                // third a second one, and from the fourth on it stays at 3.
                const auto k_order = static_cast<unsigned>(std::min<std::size_t>(3, chain.values.size() - 1));
                fields += fmt::format("{}", kth_difference(chain.values, k_order));
                if (chain.values.size() > 4) chain.values.erase(chain.values.begin());
            }
            i += lines_per_sat;
            // A returning satellite is compared with an empty text, so its indicators are written
            // in full.
            const std::string flag_diff =
                text_difference(in_previous[id] ? previous_flags[id] : std::string(), flags);
            previous_flags[id] = flags;
            out += trimmed_end(flag_diff.empty() ? fields : fields + " " + flag_diff) + "\n";
        }
        in_previous = in_this;
    }
    return out;
}

}  // namespace gnss_test
