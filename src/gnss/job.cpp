/*
 * Computes how a base station's own position solution strays over a recorded session, as smoothed
 * east, north and up error series. A worker thread drives one `Job` per request: its time window
 * picks the days, the days pick the archive files, and the files fill a shared list of epochs. The
 * epochs are then sorted, joined with broadcast ephemerides, solved one position at a time and
 * compared with a reference point. The steps must run in that order, since each reads members the
 * earlier ones filled. Inside the job, times are Unix seconds shifted to the GPS scale; they are
 * shifted back when results are stored. A missing file leads on to the next name or base, whereas
 * a failed download ends the job.
 */
#include "gnss/job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "geodata/web.hpp"
#include "gnss/observations.hpp"
#include "gnss/rinex.hpp"
#include "gnss/series.hpp"
#include "gnss/spp.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace gnss::rtk {

// Looks for each occurrence of the suffix and checks the 11 characters before it: nine letters or
// digits, then "_R" or "_S". With id "abcd", "ABCD00XYZ_R" followed by the suffix matches, because
// only the first `id.size()` characters are compared, ignoring case. The first match wins, and the
// name comes back in the listing's own spelling, ready to be appended to the directory URL.
std::optional<std::string> find_listed_file(std::string_view listing, std::string_view id,
                                            std::string_view suffix) {
    const std::string wanted = sys::binio::ascii_upper(id);
    // The identifier is compared within the nine-character station part, so a longer one cannot
    // match. An empty suffix would be found at every position.
    if (wanted.size() > 9 || suffix.empty()) return std::nullopt;
    const auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (std::size_t at = listing.find(suffix); at != std::string_view::npos;
         at = listing.find(suffix, at + 1)) {
        // Keeps `at - 11` from wrapping round when the suffix stands too near the start of the
        // listing.
        if (at < 11) continue;
        const std::string_view c = listing.substr(at - 11, 11);
        if (!std::all_of(c.begin(), c.begin() + 9, alnum)) continue;
        if (c.substr(9) != "_R" && c.substr(9) != "_S") continue;
        if (sys::binio::ascii_upper(c.substr(0, wanted.size())) != wanted) continue;
        return std::string(c) + std::string(suffix);
    }
    return std::nullopt;
}

// Returns the text in one language only; `run` passes the function itself to `in_both`, which
// needs something it can call rather than a finished string.
std::string no_approx_position_error() {
    return sys::tr("Position approchée de la base introuvable.", "No approximate base position available.");
}

namespace {

// One calendar day touched by the window, counted on the GPS scale. `day_of_year` starts at 1, and
// `year_2` is the year modulo 100 used in the NOAA file names.
struct ObsDay {
    std::int32_t year;
    std::uint32_t day_of_year;
    std::int32_t year_2;
    std::int64_t day;  // since 1970
};

// Listings and archives are read as the bytes they are: fixed columns stay where the file put them.
std::string_view as_text(std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Three outcomes: an error ends the job, an empty optional means the server has no such file, and
// a value is the decoded content. Callers must test both layers before they dereference twice.
template <class T>
using Fetched = std::expected<std::optional<T>, sys::Bilingual>;

// A download decoded; none for NotFound. A cached copy that does not decode is deleted and
// fetched once more; a fresh one that does not decode is not kept.
template <class Decode>
auto fetch_decoded(const Web& web, bool use_cache, const std::string& url, const std::string& name,
                   Decode decode)
    -> Fetched<typename decltype(decode(std::span<const std::uint8_t>{}))::value_type> {
    for (int round = 0;; ++round) {
        // Round 0 may be served from the cache. If that copy does not decode it is forgotten, so
        // round 1 has to download; the loop therefore runs at most twice.
        FetchResult r = fetch_cached(web, use_cache, url, name);
        if (auto* f = std::get_if<Failed>(&r)) return std::unexpected(std::move(f->text));
        if (std::holds_alternative<NotFound>(r)) return std::nullopt;
        const Body& body = std::get<Body>(r);
        const std::span<const std::uint8_t> bytes(body.bytes);
        auto decoded = decode(bytes);
        if (decoded) return std::move(*decoded);
        // A cancelled decoding says nothing of the file.
        if (web.cancelled()) return std::unexpected(sys::either(std::move(decoded.error())));
        if (use_cache) forget_cached(web, name);
        // A second round is worth making only after a bad cached copy: the same fresh download
        // would fail again. The lambda decodes `bytes` again, so it must be used while `r` still
        // owns the buffer.
        if (!body.from_cache || round > 0)
            return std::unexpected(
                sys::base::refusal_in_both(std::move(decoded.error()), [&] { return decode(bytes); }));
    }
}

// What one day's file may decode to: a day of 30 s observations is tens of megabytes of text, a
// day of broadcast ephemerides a few; a file that inflates past this is no such file.
constexpr std::size_t kMaxObservationText = std::size_t{256} << 20;
constexpr std::size_t kMaxNavigationText = std::size_t{64} << 20;

// A download gunzipped within its kind's bound, stopped by the job's cancel, then restored from
// the compact format when it is one.
struct DayText {
    // Plain text is returned as gunzipped, Crx1 is expanded to RINEX 2 and Crx3 to RINEX 3. The
    // caller picks the kind from the file name it asked for; the content is not probed.
    enum class Kind { Plain, Crx1, Crx3 };
    const Web& web;
    std::size_t most;
    Kind kind = Kind::Plain;
    std::expected<std::string, std::string> operator()(std::span<const std::uint8_t> bytes) const {
        auto t = gnss::rinex::gunzip(bytes, most, web.cancel.get());
        if (!t || kind == Kind::Plain) return t;
        return kind == Kind::Crx3 ? gnss::rinex::crx3_to_rinex3(*t) : gnss::rinex::crx1_to_rinex2(*t);
    }
};

// Archive paths and names use three digits for the day: day 7 becomes "007".
std::string ddd(const ObsDay& d) {
    return fmt::format("{:03}", d.day_of_year);
}

// Serves a single `run`: `time_window` appends to `days_` without clearing it. The web settings,
// request and sender are held by reference and must outlive the job.
class Job {
  public:
    Job(const Web& web, const CorrectionRequest& request, const CorrectionSender& tx)
        : web_(web), request_(request), tx_(tx) {}

    std::expected<CorrectionResult, sys::Bilingual> run(const BaseStation& chosen,
                                                        const std::vector<BaseStation>& fallbacks);

  private:
    using Status = std::expected<void, sys::Bilingual>;
    // The steps of `run`, in order.
    Status time_window();
    std::expected<const BaseStation*, sys::Bilingual> base_with_data(
        const BaseStation& chosen, const std::vector<BaseStation>& fallbacks);
    std::expected<gnss::rinex::EphemerisMap, sys::Bilingual> ephemerides();
    std::optional<std::array<double, 3>> official_position(const BaseStation& used,
                                                           std::vector<sys::Bilingual>& notes);
    Status error_series(const std::vector<SppFix>& fixes, std::optional<std::array<double, 3>> official,
                        CorrectionResult& result);

    Status observations(const BaseStation& base, const ObsDay& day);
    Status euref_hourly(const BaseStation& base, const ObsDay& day);
    // Parses a batch of files against the padded window. `epochs_` and `approx_` are passed by
    // reference and are reset per candidate base, not per day, so that a base's days add up; the
    // count of unreadable epochs is summed the same way.
    Status read(std::vector<std::string> texts) {
        auto lost = read_observation_files(std::move(texts), t_lo_, t_hi_, epochs_, approx_);
        if (!lost) return std::unexpected(sys::either(std::move(lost.error())));
        lost_epochs_ += *lost;
        return {};
    }

    const Web& web_;
    const CorrectionRequest& request_;
    const CorrectionSender& tx_;
    // Window bounds in seconds since 1970 on the GPS scale, margins included.
    double t_lo_ = 0.0, t_hi_ = 0.0;
    std::vector<ObsDay> days_;
    // Hourly directory listings by URL, kept for the whole job. A directory serves every station,
    // so trying several EUREF bases does not download it again.
    std::map<std::string, std::string> listings_;
    // Epochs of the candidate being tried; once `base_with_data` succeeds, those of the base it
    // returned.
    std::vector<gnss::rinex::ObsEpoch> epochs_;
    std::optional<std::array<double, 3>> approx_;
    std::uint64_t lost_epochs_ = 0;
};

// Collects one day of one base. EUREF names are looked up in a directory listing, while NOAA names
// can be built directly. A day without a file is no error: EUREF falls back to hourly files, and
// otherwise the day adds nothing. A network other than these two has no branch here and yields no
// epochs.
Job::Status Job::observations(const BaseStation& base, const ObsDay& day) {
    send_progress(tx_, [&] {
        return fmt::format("{} {} — {}/{:03}…",
                           sys::tr("Téléchargement des observations de", "Downloading observations of"),
                           base.id, day.year, day.day_of_year);
    });
    std::optional<std::string> daily;
    if (base.network == BaseNetwork::Euref) {
        const std::string dir =
            fmt::format("{}/root_ftp/EUREF/obs/{}/{}/", web_.hosts.bkg, day.year, ddd(day));
        FetchResult listing = http_get(web_, dir);
        // Only a failed request stops here. A directory that does not exist leaves `daily` empty,
        // which leads to the hourly files below.
        if (auto* f = std::get_if<Failed>(&listing)) return std::unexpected(std::move(f->text));
        if (const auto* b = std::get_if<Body>(&listing)) {
            // For day 7 of 2024 this gives "_20240070000_01D_30S_MO.crx.gz", the part of the name
            // after the station and source letters.
            const std::string suffix = fmt::format("_{}{}0000_01D_30S_MO.crx.gz", day.year, ddd(day));
            if (const auto name = find_listed_file(as_text(b->bytes), base.id, suffix)) {
                // A stored copy would be served again by later jobs, so a day not yet complete
                // bypasses the cache in both directions.
                const bool use_cache = day_is_complete(day.year, day.day_of_year, web_.now());
                auto got = fetch_decoded(web_, use_cache, dir + *name, *name,
                                         DayText{web_, kMaxObservationText, DayText::Kind::Crx3});
                if (!got) return std::unexpected(std::move(got.error()));
                daily = std::move(*got);
            }
        }
    } else if (base.network == BaseNetwork::NoaaCors) {
        const std::string site = sys::binio::ascii_lower(base.id);
        const std::string dir = fmt::format("{}/rinex/{}/{}/{}", web_.hosts.noaa, day.year, ddd(day),
                                            geodata::percent_encode(site));
        // Site "abcd" on day 7 of 2024 gives "abcd0070.24o.gz"; the compact twin tried next
        // differs only in the "d" before ".gz".
        const std::string plain = fmt::format("{}{}0.{:02}o.gz", site, ddd(day), day.year_2);
        auto got = fetch_decoded(web_, true, dir + "/" + plain, plain, DayText{web_, kMaxObservationText});
        if (!got) return std::unexpected(std::move(got.error()));
        // Reached only when the plain file does not exist; a failed download or an unreadable file
        // has already returned. If the compact one is missing too, `daily` stays empty.
        if (!*got) {
            const std::string compact = fmt::format("{}{}0.{:02}d.gz", site, ddd(day), day.year_2);
            got = fetch_decoded(web_, true, dir + "/" + compact, compact,
                                DayText{web_, kMaxObservationText, DayText::Kind::Crx1});
            if (!got) return std::unexpected(std::move(got.error()));
        }
        daily = std::move(*got);
    }
    if (daily) {
        send_progress(tx_, [&] { return sys::tr("Analyse des observations…", "Parsing observations…"); });
        std::vector<std::string> texts;
        texts.push_back(std::move(*daily));
        return read(std::move(texts));
    }
    if (base.network == BaseNetwork::Euref) return euref_hourly(base, day);
    return {};
}

// Gathers the hourly files of one day that touch the window and parses them together in hour
// order. Missing hours are skipped, and the progress line shows how many of the wanted hours were
// found.
Job::Status Job::euref_hourly(const BaseStation& base, const ObsDay& day) {
    const double day_start = static_cast<double>(day.day * 86400);
    std::vector<std::string> texts;
    std::size_t hours = 0;
    for (int h = 0; h < 24; ++h) {
        // Keeps hours that overlap the window, both ends included. A window from 09:50 to 11:10
        // takes hours 9, 10 and 11; one starting exactly at 10:00 still takes hour 9.
        if (!(t_lo_ <= day_start + (h + 1) * 3600.0 && day_start + h * 3600.0 <= t_hi_)) continue;
        ++hours;
        const std::string dir = fmt::format("{}/root_ftp/EUREF/nrt/{}/{:02}/", web_.hosts.bkg, ddd(day), h);
        auto it = listings_.find(dir);
        if (it == listings_.end()) {
            FetchResult r = http_get(web_, dir);
            if (auto* f = std::get_if<Failed>(&r)) return std::unexpected(std::move(f->text));
            const auto* b = std::get_if<Body>(&r);
            // A missing directory is stored as an empty listing, in which no name is found, so it
            // is not requested again for the next base.
            it = listings_.emplace(dir, b ? std::string(as_text(b->bytes)) : std::string()).first;
        }
        // The year matters here: the directory path holds only the day of the year and the hour.
        const std::string suffix = fmt::format("_{}{}{:02}00_01H_30S_MO.crx.gz", day.year, ddd(day), h);
        const auto name = find_listed_file(it->second, base.id, suffix);
        if (!name) continue;
        auto got = fetch_decoded(web_, day_is_complete(day.year, day.day_of_year, web_.now()), dir + *name,
                                 *name, DayText{web_, kMaxObservationText, DayText::Kind::Crx3});
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got) texts.push_back(std::move(**got));
    }
    if (!texts.empty()) {
        send_progress(tx_, [&] {
            return fmt::format("{} {}/{} — {}", sys::tr("Heures NRT récupérées :", "NRT hours retrieved:"),
                               texts.size(), hours, sys::tr("analyse…", "parsing…"));
        });
    }
    return read(std::move(texts));
}

// The two texts are handed over as a callable because `tr` yields one language at a time.
std::unexpected<sys::Bilingual> failure(const char* fr, const char* en) {
    return std::unexpected(sys::in_both([&] { return sys::tr(fr, en); }));
}

// Sets the window and lists the days it touches. It must run before any download, as the file
// names come from `days_` and the parser filters by the bounds.
Job::Status Job::time_window() {
    const CorrectionRequest& q = request_;
    // Ten minutes are added on each side, so a session of 3600 s gives a window of 4800 s. The
    // shift to GPS time makes the bounds comparable with the epochs in the files.
    t_lo_ = ((q.session_start + q.time_first) - 600.0) + kGpsMinusUtc;
    t_hi_ = ((q.session_start + q.time_last) + 600.0) + kGpsMinusUtc;
    // Written as a negation so that NaN times are refused as well. Because of the margins, a
    // session of zero length still passes.
    if (!(t_lo_ < t_hi_)) return failure("Fenêtre temporelle vide.", "Empty time window.");
    // The limit applies to the padded window, so the longest accepted session is 1200 s short of
    // three days.
    if (t_hi_ - t_lo_ > 259200.0)
        return failure("Session de plus de 3 jours : recalage non prévu.",
                       "Session longer than 3 days: not supported.");
    const auto d0 = sys::base::saturating_cast<std::int64_t>(std::floor(t_lo_ / 86400.0));
    const auto d1 = sys::base::saturating_cast<std::int64_t>(std::floor(t_hi_ / 86400.0));
    // Three days that do not start at midnight touch four calendar days, hence the bound `d0 + 3`.
    for (std::int64_t d = d0; d <= std::min(d0 + 3, d1); ++d) {
        const sys::base::CivilDate date = sys::base::civil_from_days(d);
        // The 1 makes January 1 day 1, as the archives number it.
        const std::int64_t doy = d - sys::base::days_from_civil(date.year, 1, 1) + 1;
        days_.push_back({static_cast<std::int32_t>(date.year), static_cast<std::uint32_t>(doy),
                         static_cast<std::int32_t>(date.year % 100), d});
    }
    return {};
}

// Tries the chosen base, then the fallbacks in the order given, until one yields ten epochs. The
// returned pointer refers to the caller's `chosen` or `fallbacks`, which must stay alive, and
// `epochs_` and `approx_` are left holding that base's data.
std::expected<const BaseStation*, sys::Bilingual> Job::base_with_data(
    const BaseStation& chosen, const std::vector<BaseStation>& fallbacks) {
    std::vector<const BaseStation*> candidates{&chosen};
    for (const BaseStation& b : fallbacks) {
        // The chosen base counts among the twelve, which leaves room for eleven fallbacks.
        if (candidates.size() >= 12) break;
        if (b.downloadable && b.id != chosen.id) candidates.push_back(&b);
    }
    bool told_nearby = false;
    for (const BaseStation* candidate : candidates) {
        // Without this reset, the few epochs of a rejected base would be mixed with those of the
        // next one, at another place.
        epochs_.clear();
        approx_.reset();
        lost_epochs_ = 0;
        // An identifier that cannot name a file has no archive to ask for.
        if (valid_station_id(candidate->id)) {
            for (const ObsDay& day : days_)
                if (auto s = observations(*candidate, day); !s) return std::unexpected(std::move(s.error()));
        }
        if (lost_epochs_ > 0) {
            send_progress(tx_, [&] {
                return fmt::format(fmt::runtime(sys::tr("{} : {} époque(s) illisible(s) ignorée(s).",
                                                        "{}: {} unreadable epoch(s) skipped.")),
                                   candidate->id, lost_epochs_);
            });
        }
        // Ten is also the least number of solutions `run` accepts and of points `error_series`
        // keeps, so fewer epochs could not succeed later.
        if (epochs_.size() >= 10) return candidate;
        if (candidate == candidates.front() && candidates.size() > 1 && !told_nearby) {
            told_nearby = true;
            send_progress(tx_, [&] {
                return sys::tr("Pas assez de données sur cette base — essai des bases voisines…",
                               "Not enough data on this base — trying nearby bases…");
            });
        }
    }
    // Compared in Unix time, without the GPS shift. A session that ended 90 minutes ago gets the
    // hint about publication delays; one that ended three hours ago does not.
    const bool recent = request_.session_start + request_.time_last > web_.now() - 7200.0;
    return std::unexpected(sys::in_both([&] {
        std::string text = sys::tr(
            "Trop peu d'époques de base dans la fenêtre de la session — vérifiez la date/heure de session.",
            "Too few base epochs inside the session window — check the session date/time.");
        if (recent) {
            text += ' ';
            text += sys::tr(
                "NB : les archives des bases sont publiées en différé (EUREF : quelques minutes après chaque "
                "heure UTC "
                "révolue ; NOAA CORS : le lendemain). Pour une session qui vient d'être enregistrée, "
                "réessayez un peu plus tard.",
                "Note: base archives are published with a delay (EUREF: a few minutes after each full UTC "
                "hour; NOAA "
                "CORS: the next day). For a just-recorded session, try again a bit later.");
        }
        return text;
    }));
}

// Takes for each day the first of three file names that exists and merges the days per satellite.
// A day with none of them is tolerated as long as another day supplied something.
std::expected<gnss::rinex::EphemerisMap, sys::Bilingual> Job::ephemerides() {
    gnss::rinex::EphemerisMap eph;
    for (const ObsDay& day : days_) {
        send_progress(tx_, [&] {
            return fmt::format("{} {}/{:03}…",
                               sys::tr("Téléchargement des éphémérides", "Downloading ephemerides"), day.year,
                               day.day_of_year);
        });
        const bool use_cache = day_is_complete(day.year, day.day_of_year, web_.now());
        for (const char* prefix : {"BRDC00IGS_R", "BRDC00WRD_S", "BRDC00WRD_R"}) {
            const std::string name = fmt::format("{}_{}{}0000_01D_MN.rnx.gz", prefix, day.year, ddd(day));
            const std::string url =
                fmt::format("{}/root_ftp/IGS/BRDC/{}/{}/{}", web_.hosts.bkg, day.year, ddd(day), name);
            // Parsing is part of the decoding step, so a cached file that gunzips well but does
            // not parse is also dropped and fetched again.
            auto got = fetch_decoded(web_, use_cache, url, name,
                                     [this](std::span<const std::uint8_t> bytes)
                                         -> std::expected<gnss::rinex::EphemerisMap, std::string> {
                                         auto t = DayText{web_, kMaxNavigationText}(bytes);
                                         if (!t) return std::unexpected(std::move(t.error()));
                                         return gnss::rinex::read_navigation(*t);
                                     });
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got) continue;
            // Appending keeps what earlier days gave for the same satellite; the order by time is
            // restored after the loop.
            for (auto& [prn, list] : **got) {
                auto& mine = eph[prn];
                mine.insert(mine.end(), list.begin(), list.end());
            }
            break;
        }
    }
    if (eph.empty())
        return failure("Éphémérides broadcast indisponibles.", "Broadcast ephemerides unavailable.");
    for (auto& [prn, list] : eph)
        if (list.size() >= 2) gnss::rinex::sort_by_toe(list);
    return eph;
}

// Prefers coordinates that came with the base, then asks NGS for NOAA sites only. A failed lookup
// becomes a note instead of an error, since the job can go on with a relative correction.
std::optional<std::array<double, 3>> Job::official_position(const BaseStation& used,
                                                            std::vector<sys::Bilingual>& notes) {
    const CorrectionRequest& q = request_;
    const double epoch_year = decimal_year(q.session_start + (q.time_first + q.time_last) * 0.5);
    const auto propagate = [&](const StationCoordinates& c) {
        // Moves the coordinates to the middle of the session at constant velocity. From epoch
        // 2010.0 to 2024.5, 0.02 m per year adds 14.5 × 0.02 = 0.29 m.
        const double dt = epoch_year - c.epoch;
        return std::array<double, 3>{c.x + c.vx * dt, c.y + c.vy * dt, c.z + c.vz * dt};
    };
    if (used.official) return propagate(*used.official);
    if (used.network != BaseNetwork::NoaaCors) return std::nullopt;
    send_progress(tx_,
                  [&] { return sys::tr("Coordonnées officielles (NGS)…", "Official coordinates (NGS)…"); });
    if (auto c = fetch_ngs_coordinates(web_, used.id))
        return propagate(*c);
    else
        notes.push_back(sys::in_both([&] {
            return fmt::format(
                "{} {}",
                sys::tr("Coordonnées officielles indisponibles :", "Official coordinates unavailable:"),
                c.error().now());
        }));
    return std::nullopt;
}

// Turns the fixes into local offsets from a reference, drops outliers and fills the result. With
// official coordinates the offsets hold the whole error; without them the reference is the median
// fix, so only the drift around it remains.
Job::Status Job::error_series(const std::vector<SppFix>& fixes, std::optional<std::array<double, 3>> official,
                              CorrectionResult& result) {
    const CorrectionRequest& q = request_;
    bool absolute = q.absolute && official;
    const std::array<double, 3> reference = absolute ? *official : median_position(fixes);
    const auto geo = gnss::geo::ecef_to_geodetic(reference);
    std::vector<double> t, e, n, u;
    for (const SppFix& f : fixes) {
        const auto enu =
            ecef_to_enu({f.x - reference[0], f.y - reference[1], f.z - reference[2]}, geo[0], geo[1]);
        t.push_back(f.t), e.push_back(enu[0]), n.push_back(enu[1]), u.push_back(enu[2]);
    }
    if (absolute) {
        const double me = median(e), mn = median(n), mu = median(u);
        // Medians keep a few wild fixes from deciding this. Offsets of 12, 9 and 0 m give exactly
        // 15 and stay absolute; 12, 9 and 1 m give about 15.03 and fall back to relative by
        // removing the medians.
        if (std::sqrt(me * me + mn * mn + mu * mu) > 15.0) {
            result.notes.push_back(
                {"Coordonnées officielles incohérentes avec les observations : correction relative.",
                 "Official coordinates inconsistent with observations: relative correction."});
            for (double& v : e) v -= me;
            for (double& v : n) v -= mn;
            for (double& v : u) v -= mu;
            absolute = false;
        }
    } else if (q.absolute) {
        result.notes.push_back({"Pas de coordonnées officielles : correction relative (dérive seulement).",
                                "No official coordinates: relative correction (drift only)."});
    }

    std::vector<double> kt, ke, kn, ku;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        // Runs after any median removal, so that a wrong official position does not make every fix
        // look like an outlier. The vertical limit is wider than the horizontal ones.
        if (std::abs(e[i]) < 12.0 && std::abs(n[i]) < 12.0 && std::abs(u[i]) < 20.0 && fixes[i].rms < 8.0 &&
            fixes[i].nsat >= 5) {
            kt.push_back(t[i]), ke.push_back(e[i]), kn.push_back(n[i]), ku.push_back(u[i]);
        }
    }
    if (kt.size() < 10)
        return failure("Erreur de base trop dispersée (aberrants).", "Base error too scattered (outliers).");

    // Taken from the kept points before smoothing, so they describe the raw scatter; the means
    // below come from the smoothed series.
    result.sd_east = std_dev(ke), result.sd_north = std_dev(kn), result.sd_up = std_dev(ku);
    // Limits the smoothing width to 10 to 900 s. With the constant as first argument, `std::max`
    // also turns a NaN setting into 10.
    const double w = std::min(900.0, std::max(10.0, q.smoothing_s));
    result.east = smooth_series(kt, ke, w);
    result.north = smooth_series(kt, kn, w);
    result.up = smooth_series(kt, ku, w);
    const auto mean = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    result.mean_east = mean(result.east), result.mean_north = mean(result.north),
    result.mean_up = mean(result.up);

    // Back to Unix time, the scale of the session bounds they are compared with.
    const double first = kt.front() - kGpsMinusUtc, last = kt.back() - kGpsMinusUtc;
    const double start = q.session_start + q.time_first, end = q.session_start + q.time_last;
    if (first > start + 60.0 || last < end - 60.0) {
        // For a session from 0 to 3600 s and a base from 900 s on, this gives 2700 / 3600, or 75
        // %. The inner maximum gives 0 when the kept epochs all lie in the margins, and the outer
        // one avoids dividing by zero for an empty session.
        const double p =
            100.0 * std::max(std::min(last, end) - std::max(first, start), 0.0) / std::max(end - start, 1.0);
        result.notes.push_back(sys::in_both([&] {
            return sys::i18n::localize_number_text(
                fmt::format("{} ({:.0f} % ).",
                            sys::tr("La base ne couvre qu'une partie de la session",
                                    "The base only covers part of the session"),
                            p));
        }));
    }
    result.times.reserve(kt.size());
    for (double x : kt) result.times.push_back(x - kGpsMinusUtc);
    result.epochs = kt.size();
    result.absolute = absolute;
    return {};
}

// Runs the steps and stops at the first error. Problems that only lower the quality, such as a
// replaced base or missing official coordinates, are collected as notes in the result.
std::expected<CorrectionResult, sys::Bilingual> Job::run(const BaseStation& chosen,
                                                         const std::vector<BaseStation>& fallbacks) {
    if (!chosen.downloadable)
        return failure("Cette base n'a pas d'archive téléchargeable (temps réel seulement).",
                       "This base has no downloadable archive (real-time only).");
    if (auto s = time_window(); !s) return std::unexpected(std::move(s.error()));
    const auto found = base_with_data(chosen, fallbacks);
    if (!found) return std::unexpected(std::move(found.error()));
    const BaseStation& used = **found;
    CorrectionResult result;
    // Compares addresses: `base_with_data` returns a pointer to `chosen` itself when no fallback
    // was needed.
    if (&used != &chosen) {
        result.notes.push_back(sys::in_both([&] {
            return sys::i18n::localize_number_text(
                fmt::format("{} {} → {} ({:.0f} km).",
                            sys::tr("Pas de données pour la période sur", "No data for the period on"),
                            chosen.id, used.id, used.distance_km));
        }));
    }
    // Files are read one after another, so time order across them is not given. Epochs with equal
    // times keep their reading order.
    std::stable_sort(
        epochs_.begin(), epochs_.end(),
        [](const gnss::rinex::ObsEpoch& a, const gnss::rinex::ObsEpoch& b) { return total_less(a.t, b.t); });
    const auto eph = ephemerides();
    if (!eph) return std::unexpected(std::move(eph.error()));
    const std::optional<std::array<double, 3>> official = official_position(used, result.notes);

    send_progress(tx_, [&] {
        return fmt::format("{} ({} {})…", sys::tr("Calcul SPP de la base", "Base SPP solve"), epochs_.size(),
                           sys::tr("époques", "epochs"));
    });
    // Without a surveyed or written position the base is solved from its own observations:
    // the positioning rises from the Earth's centre.
    const bool own_solution = !official && !approx_;
    // The approximate position from the file only gives the solver a starting point; it is not
    // passed to `error_series` as a reference.
    const std::vector<SppFix> fixes = spp_solve(
        epochs_, *eph, official ? *official : approx_.value_or(std::array<double, 3>{0.0, 0.0, 0.0}));
    // Must precede the count check below, which would otherwise report zero solutions without
    // naming the missing start position.
    if (own_solution && fixes.empty()) return std::unexpected(sys::in_both(no_approx_position_error));
    if (fixes.size() < 10) {
        return std::unexpected(sys::in_both([&] {
            return fmt::format("{} ({}/{}).",
                               sys::tr("Trop peu de solutions SPP valides", "Too few valid SPP solutions"),
                               fixes.size(), epochs_.size());
        }));
    }
    if (own_solution) {
        result.notes.push_back(
            {"Position de la base tirée de sa propre solution (ni coordonnées officielles ni position "
             "approchée dans son fichier).",
             "Base position taken from its own solution (no official coordinates and no approximate "
             "position in its file)."});
    }
    if (auto s = error_series(fixes, official, result); !s) return std::unexpected(std::move(s.error()));
    result.base_id = used.id;
    result.network_label = network_label(used.network);
    result.distance_km = used.distance_km;
    return result;
}

}  // namespace

// Does the whole job on the calling thread and returns when it ends; progress goes out through
// `tx` meanwhile.
std::expected<CorrectionResult, sys::Bilingual> run_correction_job(const Web& web, const BaseStation& base,
                                                                   const std::vector<BaseStation>& fallbacks,
                                                                   const CorrectionRequest& request,
                                                                   const CorrectionSender& tx) {
    Job job(web, request, tx);
    return job.run(base, fallbacks);
}

// Takes everything by value and moves it into the worker, which may outlive the caller's objects.
// The copied `Web` still shares its cancel flag with the caller. After the progress messages, the
// worker sends one final message, either done or failed; the last lambda wraps a failure reported
// by `spawn` into the same failed message.
sys::jobs::Receiver<CorrectionMessage> spawn_correction_job(Web web, BaseStation base,
                                                            std::vector<BaseStation> fallbacks,
                                                            CorrectionRequest request) {
    return sys::jobs::spawn<CorrectionMessage>(
        [web = std::move(web), base = std::move(base), fallbacks = std::move(fallbacks),
         request](const CorrectionSender& tx) {
            auto r = run_correction_job(web, base, fallbacks, request, tx);
            if (r)
                tx.send(CorrectionDone{std::move(*r)});
            else
                tx.send(CorrectionFailed{std::move(r.error())});
        },
        [](sys::Bilingual failure) { return CorrectionMessage(CorrectionFailed{std::move(failure)}); });
}

}  // namespace gnss::rtk
