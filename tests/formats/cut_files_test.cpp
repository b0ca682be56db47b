// Files cut short, as a copy stopped midway leaves them: every reader, on a file cut at 30, 60 and
// 95 % of its length, loads what the copy holds whole and says what it left out, or refuses with
// a text that says the file is cut. What is whole is found from the writer's own layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera_fixtures.hpp"
#include "format_builders.hpp"
#include "formats/dispatch.hpp"
#include "system/lang.hpp"

namespace {

// A channel the cut copy must give: its sample count, and the first values as written.
struct WantChannel {
    std::string name;
    std::size_t count = 0;
    std::vector<double> first;
};

// What a cut copy must give: these channels (none: a refusal), and the texts its note (or its
// refusal) holds.
struct Want {
    std::vector<WantChannel> channels;
    std::vector<std::string> said;
    bool only_these = true;  // no other channel is loaded
};

struct CutCase {
    std::string format;
    std::string file;   // the name, whose extension picks the reader
    std::string bytes;  // the whole file, as written
    std::function<Want(std::size_t cut)> want;
};

std::uint32_t le32_at(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// ---- MoTeC: five channels of 1000 samples, their data one after the other -----------------------

CutCase motec_case() {
    fmtb::LdFile f;
    const char* names[] = {"Speed", "Rpm", "Throttle", "Brake", "Gear"};
    for (int c = 0; c < 5; ++c) {
        fmtb::LdChannel ch;
        ch.name = names[c];
        for (int i = 0; i < 1000; ++i) ch.raw.push_back(c * 1000 + i % 700 - 300);
        f.channels.push_back(ch);
    }
    const std::string bytes = fmtb::make_ld(f);
    auto want = [bytes, f](std::size_t cut) {
        Want w;
        std::vector<std::string> left;
        for (std::size_t c = 0; c < 5; ++c) {
            // The record the writer put at 2000 + 124 c: data offset at 8, sample count at 12.
            const std::size_t rec = 2000 + 124 * c;
            const std::size_t end = le32_at(bytes, rec + 8) + 2 * std::size_t{le32_at(bytes, rec + 12)};
            if (end > cut) {
                left.push_back(f.channels[c].name);
                continue;
            }
            WantChannel ch{f.channels[c].name, 1000, {}};
            for (int i = 0; i < 20; ++i) ch.first.push_back(f.channels[c].raw[static_cast<std::size_t>(i)]);
            w.channels.push_back(ch);
        }
        if (!left.empty()) w.said = {"Truncated MoTeC file", left.front()};
        return w;
    };
    return {"MoTeC", "run.ld", bytes, want};
}

// ---- PDS: five byte channels in four blocks of 250 samples each, laid block by block ------------

CutCase pds_case() {
    fmtb::PdsFile f;
    const std::u16string names[] = {u"Oil", u"Water", u"Fuel", u"Boost", u"Lambda"};
    const char* shown[] = {"Oil", "Water", "Fuel", "Boost", "Lambda"};
    for (const auto& n : names) f.names.push_back({n, u"", 1});
    const std::size_t tail = fmtb::pds_layout(f).tail_off;
    struct Laid {
        std::size_t end;
        std::string values;
    };
    std::map<int, std::vector<Laid>> laid;
    for (std::uint32_t k = 0; k < 4; ++k)
        for (std::uint32_t c = 0; c < 5; ++c) {
            fmtb::PdsBlockSpec blk;
            blk.start = std::uint64_t{k} * 250 * 100000;
            blk.count = 250;
            blk.id = c;
            blk.data = static_cast<std::uint32_t>(tail + f.tail.size());
            std::string values;
            for (int i = 0; i < 250; ++i) values.push_back(static_cast<char>((c * 40 + k * 7 + i) % 256));
            f.tail += values;
            laid[static_cast<int>(c)].push_back({tail + f.tail.size(), values});
            f.blocks.push_back(blk);
        }
    const std::string bytes = fmtb::make_pds(f);
    auto want = [bytes, laid, shown, tail](std::size_t cut) {
        Want w;
        // The index's entries lie before the data: a copy that stops inside them is refused.
        if (cut < tail) {
            w.said = {"Truncated"};
            return w;
        }
        bool part = false;
        for (int c = 0; c < 5; ++c) {
            WantChannel ch{shown[c], 0, {}};
            for (const Laid& l : laid.at(c)) {
                if (l.end > cut) {
                    part = true;
                    break;
                }
                ch.count += 250;
                for (char v : l.values)
                    if (ch.first.size() < 300) ch.first.push_back(static_cast<unsigned char>(v));
            }
            if (ch.count > 0) w.channels.push_back(ch);
        }
        if (part) w.said = {"Truncated or damaged PDS file", "run past the end of the file"};
        return w;
    };
    return {"PDS", "run.pds", bytes, want};
}

// ---- MAT: five 500 × 2 double matrices, stored as they are or each compressed -------------------

std::string mat_variable(const std::string& name, int k, bool compressed) {
    std::vector<double> cols;
    for (int i = 0; i < 500; ++i) cols.push_back(0.01 * i);
    for (int i = 0; i < 500; ++i) cols.push_back(k * 100.0 + 0.5 * i);
    std::string element = fmtb::mat_matrix_head(500, 2, name, 9, 8000) + fmtb::sar_bytes(cols);
    if (!compressed) return element;
    const std::string z = fmtb::deflate_stream(element, 6, 15);
    fmtb::Bytes tag(8);
    tag.u32(0, 15).u32(4, static_cast<std::uint32_t>(z.size()));
    return tag.b + z;
}

CutCase mat_case(bool compressed) {
    const char* names[] = {"Spd", "Rpm", "Thr", "Brk", "Gear"};
    std::string bytes = fmtb::mat_header();
    std::vector<std::size_t> ends;
    for (int k = 0; k < 5; ++k) {
        bytes += mat_variable(names[k], k, compressed);
        ends.push_back(bytes.size());
    }
    auto want = [ends, names](std::size_t cut) {
        Want w;
        for (int k = 0; k < 5; ++k) {
            if (ends[static_cast<std::size_t>(k)] > cut) {
                w.said = {"Truncated MAT file", std::string("\u201c") + names[k] + "\u201d"};
                break;
            }
            WantChannel ch{names[k], 500, {}};
            for (int i = 0; i < 500; ++i) ch.first.push_back(k * 100.0 + 0.5 * i);
            w.channels.push_back(ch);
        }
        return w;
    };
    return {compressed ? "MAT, compressed" : "MAT", compressed ? "export_z.mat" : "export.mat", bytes, want};
}

// ---- WinTAX: a single-segment run, and a run archive of three laps -----------------------------

CutCase wintax_ztx_case() {
    std::vector<fmtb::SarChannel> chans;
    for (const char* n : {"Speed", "Rpm", "Throttle"}) chans.push_back({n, fmtb::ramp(2001)});
    const std::string bytes = fmtb::make_segment(chans, std::pair{1000u, 3000u});
    // Its directory is at its end: a cut copy is refused as a zip cut short.
    return {"WinTAX run", "run.ztx", bytes, [](std::size_t) { return Want{{}, {"Truncated zip"}}; }};
}

CutCase wintax_zip_case() {
    // The header, then three laps: stored, stored and deflated with their sizes in a descriptor
    // after the data, as a writer that streams its archive leaves them.
    std::vector<fmtb::LapSpec> laps;
    std::vector<fmtb::ZipMember> members;
    std::vector<std::vector<double>> speeds;
    for (int lap = 1; lap <= 3; ++lap) {
        const std::string seg = "Lap_" + std::to_string(lap);
        laps.push_back({seg + "\\cableData.ztx",
                        {{"CronoTime", "100"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "2000"}}});
        speeds.push_back(fmtb::ramp(2001, 10000.0 * lap));
        fmtb::ZipMember m{seg + "/cableData.ztx",
                          fmtb::make_segment({{"Speed", speeds.back()}}, std::nullopt)};
        m.method = lap == 3 ? 8 : 0;
        m.descriptor = lap > 1;
        members.push_back(m);
    }
    members.insert(members.begin(), fmtb::ZipMember{"RunLapHeader.xml", fmtb::run_lap_header(laps)});
    // Where each member ends: where the directory of an archive of the members up to it begins.
    std::vector<std::size_t> ends;
    for (std::size_t k = 1; k <= members.size(); ++k) {
        const std::string part = fmtb::make_zip({members.begin(), members.begin() + static_cast<long>(k)});
        ends.push_back(le32_at(part, part.size() - 22 + 16));
    }
    auto want = [ends, speeds](std::size_t cut) {
        Want w;
        w.said = {"Truncated zip"};
        if (ends[0] > cut) return w;
        // A lap holds 2000 frames: 20 a second over its 100 s.
        WantChannel speed{"Speed", 0, {}};
        std::vector<std::string> left;
        for (std::size_t lap = 0; lap < 3; ++lap) {
            if (ends[lap + 1] > cut) {
                left.push_back("Segment missing from the archive: Lap_" + std::to_string(lap + 1));
                continue;
            }
            speed.count += 2000;
            speed.first.insert(speed.first.end(), speeds[lap].begin(), speeds[lap].begin() + 2000);
        }
        if (speed.count == 0) return w;
        w.channels.push_back(speed);
        w.said.insert(w.said.end(), left.begin(), left.end());
        return w;
    };
    return {"WinTAX run archive", "run.zip", fmtb::make_zip(members), want};
}

// ---- VBOX and the logger's CSV: text rows, the last one cut midway -----------------------------

CutCase vbox_case() {
    const std::string bytes = camfx::vbox_log(400);
    const std::size_t data = bytes.find("[data]\r\n") + 8;
    auto want = [bytes, data](std::size_t cut) {
        Want w;
        w.only_these = false;
        // The rows whose line break the copy holds; a last one holding every value is kept too.
        std::size_t whole = 0, at = data;
        for (std::size_t nl; (nl = bytes.find('\n', at)) != std::string::npos && nl < cut; at = nl + 1)
            ++whole;
        std::size_t words = 0;
        bool in_word = false;
        for (std::size_t i = at; i < cut; ++i) {
            const bool space = bytes[i] == ' ' || bytes[i] == '\r';
            if (!space && !in_word) ++words;
            in_word = !space;
        }
        const bool last_kept = cut > at && words >= 11;
        WantChannel rpm{"rpm", whole + (last_kept ? 1 : 0), {}};
        for (std::size_t i = 0; i < whole && i < 300; ++i)
            rpm.first.push_back(5000 + static_cast<double>(i % 3000));
        w.channels.push_back(rpm);
        if (cut > at && !last_kept) w.said = {"Truncated VBOX log"};
        return w;
    };
    return {"VBOX", "run.vbo", bytes, want};
}

CutCase csv_case() {
    std::string bytes = "time,speed,rpm\n";
    std::vector<std::size_t> ends;
    for (int i = 0; i < 3000; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "2024-05-01 10:%02d:%02d.%03d,%d,%d\n", i / 600, i / 10 % 60,
                      i % 10 * 100, 20 + i % 7, 3000 + 10 * i);
        bytes += row;
        ends.push_back(bytes.size());
    }
    auto want = [ends, bytes](std::size_t cut) {
        Want w;
        w.only_these = false;
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        // The row the copy ends in: kept when all its fields are there (its last one may then be
        // cut, as in a file that lacks its last line break), else left out with a note.
        const std::size_t from = whole == 0 ? 15 : ends[whole - 1];
        const std::string partial = bytes.substr(from, cut - from);
        const bool last_kept = !partial.empty() && std::count(partial.begin(), partial.end(), ',') == 2;
        WantChannel speed{"speed", whole + (last_kept ? 1 : 0), {}};
        for (std::size_t i = 0; i < whole && i < 300; ++i)
            speed.first.push_back(20 + static_cast<double>(i % 7));
        w.channels.push_back(speed);
        if (!partial.empty() && !last_kept) w.said = {"Incomplete last line dropped"};
        return w;
    };
    return {"logger CSV", "log.csv", bytes, want};
}

// ---- GoPro: its index first and its samples interleaved, as the camera writes them -------------

CutCase gopro_case() {
    camfx::TrackSpec video;
    video.handler = "vide", video.codec = "avc1", video.width = 64, video.height = 48;
    // A second of pictures, 30 of 2 000 bytes, then the second's telemetry.
    camfx::TrackSamples pictures{video, {}, 33, 30};
    camfx::TrackSamples telemetry{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 11; ++s) {
        for (int f = 0; f < 30; ++f)
            pictures.samples.push_back(std::string(2000, static_cast<char>('a' + f)));
        telemetry.samples.push_back(camfx::gps9_second(s));
    }
    const std::string bytes = camfx::movie({pictures, telemetry}, std::nullopt, 3786912000u, true, true);
    std::vector<std::size_t> ends;
    for (const std::string& sample : telemetry.samples) ends.push_back(bytes.find(sample) + sample.size());
    auto want = [ends](std::size_t cut) {
        Want w;
        w.only_these = false;
        std::size_t held = 0;
        while (held < ends.size() && ends[held] <= cut) ++held;
        WantChannel lat{"gps_lat", 10 * held, {}};
        // Fix i of second s: 45 + 0.002 sin(2π t / 60), t = s + i/10, in 1e-7 degrees.
        for (std::size_t k = 0; k < lat.count; ++k) {
            const double t = static_cast<double>(k / 10) + static_cast<double>(k % 10) / 10.0;
            lat.first.push_back(
                std::llround((45.0 + 0.002 * std::sin(t / 60.0 * 2 * 3.141592653589793)) * 1e7) / 1e7);
        }
        if (held == 0) return Want{{}, {"No usable telemetry"}};
        w.channels.push_back(lat);
        w.said = {"Truncated file"};
        return w;
    };
    return {"GoPro", "GX010001.MP4", bytes, want};
}

std::string joined_notes(const Recording& r) {
    std::string all;
    for (const sys::Bilingual& n : r.notes) all += n.now() + "\n";
    return all;
}

}  // namespace

TEST(CutFiles, EachReaderLoadsWhatIsWholeAndSaysWhatItLeftOut) {
    sys::ScopedLanguage en(sys::Lang::En);
    const std::vector<CutCase> cases = {motec_case(),   pds_case(),        mat_case(false),
                                        mat_case(true), wintax_ztx_case(), wintax_zip_case(),
                                        vbox_case(),    csv_case(),        gopro_case()};
    fmtb::TempDir dir;
    // One copy's check; a failed assertion ends that copy's alone.
    auto check = [&](const CutCase& c, int percent) {
        const std::size_t cut = c.bytes.size() * static_cast<std::size_t>(percent) / 100;
        SCOPED_TRACE(c.format + " cut at " + std::to_string(percent) + " % (" + std::to_string(cut) + " of " +
                     std::to_string(c.bytes.size()) + " bytes)");
        const Want w = c.want(cut);
        const std::string path = dir.write(std::to_string(percent) + "_" + c.file, c.bytes.substr(0, cut));
        auto r = formats::load_session_file(path);
        if (w.channels.empty()) {
            ASSERT_FALSE(r) << "loaded " << r->channels.size() << " channel(s)";
            for (const std::string& s : w.said) EXPECT_NE(r.error().find(s), std::string::npos) << r.error();
            return;
        }
        ASSERT_TRUE(r) << r.error();
        const std::string notes = joined_notes(*r);
        for (const std::string& s : w.said) EXPECT_NE(notes.find(s), std::string::npos) << notes;
        if (w.said.empty()) {
            EXPECT_TRUE(notes.empty()) << notes;
        }
        if (w.only_these) {
            EXPECT_EQ(r->channels.size(), w.channels.size()) << notes;
        }
        for (const WantChannel& want : w.channels) {
            const Channel* got = nullptr;
            for (const Channel& ch : r->channels)
                if (ch.name == want.name) got = &ch;
            ASSERT_TRUE(got) << "no channel " << want.name << "; " << notes;
            EXPECT_EQ(got->values.size(), want.count) << want.name;
            for (std::size_t i = 0; i < want.first.size() && i < got->values.size(); ++i)
                ASSERT_NEAR(got->values[i], want.first[i], 1e-9) << want.name << " sample " << i;
        }
    };
    for (const CutCase& c : cases)
        for (int percent : {30, 60, 95}) check(c, percent);
}
