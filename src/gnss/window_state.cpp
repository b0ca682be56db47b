/*
 * Carries a recording from base search to corrected channels, with everything kept in one
 * RtkWindowState that the functions share. begin_frame resets that state when the recording's key
 * changes, then reads what the workers have sent. A finished search fills the list of bases; a
 * downloadable base and a readable start time then let start_job launch the correction. Its result
 * waits in the state until apply_pending turns it into channels. A search or job counts as running
 * exactly while its receiver is set, so polling, cancelling and the can_ checks all test that.
 */
#include "gnss/window_state.hpp"

#include <fmt/format.h>

#include <cmath>

#include "gnss/series.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace gnss::rtk_window {

using sys::tr;

const char* start_source_line(StartTimeSource s) {
    // There is no default label, so a compiler can warn when a new source is left out; Unknown
    // falls to the shared text below.
    switch (s) {
        case StartTimeSource::FileClock:
            return tr("Heure lue dans le fichier (horloge calée GPS).",
                      "Time read from the file (GPS-set clock).");
        case StartTimeSource::OffloadHint:
            return tr("Heure de déchargement PDS (postérieure à la session) — à corriger.",
                      "PDS offload time (after the session) — please adjust.");
        case StartTimeSource::Unknown:
            break;
    }
    return tr("Heure inconnue : saisir le début d'enregistrement (UTC).",
              "Unknown time: enter the recording start (UTC).");
}

bool RecordingKey::operator==(const RecordingKey& o) const {
    // NaN counts as equal to NaN. With plain equality a time base that starts or ends in NaN would
    // differ from itself, and begin_frame would wipe the state on every frame.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    const auto same_opt = [&](const std::optional<double>& a, const std::optional<double>& b) {
        // Two absent values match. Once both sides agree on presence, testing a alone is enough
        // before reading both.
        return a.has_value() == b.has_value() && (!a || same(*a, *b));
    };
    return source == o.source && samples == o.samples && same(first, o.first) && same(last, o.last) &&
           same_opt(epoch_utc, o.epoch_utc) && same_opt(epoch_hint_utc, o.epoch_hint_utc);
}

RecordingKey key_of(const Recording& rec) {
    return {rec.source,
            rec.time.size(),
            rec.time.empty() ? 0.0 : rec.time.front(),
            rec.time.empty() ? 0.0 : rec.time.back(),
            rec.epoch_utc,
            rec.epoch_hint_utc};
}

void append_log(std::vector<sys::Bilingual>& log, sys::Bilingual line) {
    // Fullness is read before the new line goes in: a log of 200 grows to 201 and is cut to 101.
    // Removing 100 at once keeps the shifting of the vector rare. The fixed 100 needs kLogLines to
    // be at least 99.
    const bool full = log.size() >= kLogLines;
    log.push_back(std::move(line));
    if (full) log.erase(log.begin(), log.begin() + 100);
}

namespace {

std::string first_present(const Recording& rec, std::initializer_list<const char*> names) {
    // Names form the outer loop, so the order of the list is the preference, whatever the order of
    // the channels. An empty string means that none is present.
    for (const char* n : names)
        for (const Channel& c : rec.channels)
            if (c.name == n) return n;
    return {};
}

}  // namespace

// Smoothing, the absolute option and the UTC offset keep their values across recordings. A running
// job is not stopped here; its job_key lets poll_job refuse the result later.
void prepare_for(RtkWindowState& s, const Recording& rec) {
    s.recording_key = key_of(rec);
    s.bases.clear();
    s.selected_base.reset();
    s.result.reset();
    s.job_log.clear();
    s.status.reset();
    s.lat_channel = first_present(rec, {"gps_lat", "GPS_Lat", "fused_lat"});
    s.lng_channel = first_present(rec, {"gps_lng", "GPS_Long", "gps_lon", "GPS_Lon", "fused_lon"});
    s.alt_channel = first_present(rec, {"gps_alt", "GPS_Alt", "altitude"});
    // 2000-01-01 00:00 UTC in Unix seconds. A clock at or before it, or a NaN one, counts as unset
    // and the next source is tried.
    constexpr double kYear2000 = 946684800.0;
    std::optional<double> start;
    if (rec.epoch_utc && *rec.epoch_utc > kYear2000) {
        start = rec.epoch_utc, s.time_source = StartTimeSource::FileClock;
    } else if (rec.epoch_hint_utc && *rec.epoch_hint_utc > kYear2000) {
        start = rec.epoch_hint_utc, s.time_source = StartTimeSource::OffloadHint;
    } else {
        s.time_source = StartTimeSource::Unknown;
        // Empty texts do not read in utc_start, so no job can start until the user has typed a
        // time for this recording.
        s.date_text.clear();
        s.time_text.clear();
        return;
    }
    const auto whole = sys::base::saturating_cast<std::int64_t>(*start);
    // Rounds the day down even for a negative time. For 1700000000 the day is 19675 and 80000
    // seconds remain, which gives 2023-11-14 22:13:20.
    const std::int64_t day = whole / 86400 - (whole % 86400 < 0 ? 1 : 0);
    const std::int64_t second = whole - day * 86400;
    // Keeps a saturated or absurd clock away from the calendar conversion.
    if (day < -100000000 || day > 100000000) return;
    const sys::base::CivilDate d = sys::base::civil_from_days(day);
    s.date_text = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    s.time_text = fmt::format("{:02}:{:02}:{:02}", second / 3600, second / 60 % 60, second % 60);
}

// True only while the answer is still awaited. One search sends one answer, so anything but Empty
// ends it and frees the receiver.
bool poll_search(RtkWindowState& s) {
    if (!s.search_rx) return false;
    auto polled = s.search_rx->try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
    if (auto* r = std::get_if<gnss::rtk::BaseSearchResult>(&polled)) {
        if (*r) {
            s.bases = std::move((*r)->bases);
            s.search_notes = std::move((*r)->notes);
            s.selected_base.reset();
            // Preselects the first downloadable base in list order. With none, the selection stays
            // empty and can_start_job refuses.
            for (std::size_t i = 0; i < s.bases.size(); ++i) {
                if (s.bases[i].downloadable) {
                    s.selected_base = i;
                    break;
                }
            }
        } else {
            s.status = std::move(r->error());
        }
    }
    s.search_rx.reset();
    return false;
}

bool poll_job(RtkWindowState& s, const Recording& rec) {
    // Reads all queued messages in one frame, so several progress lines do not need a frame each.
    // Leaves with true when the queue is empty but the job lives, and with false once the receiver
    // is gone.
    while (s.job_rx) {
        auto polled = s.job_rx->try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
        if (std::holds_alternative<sys::jobs::Disconnected>(polled)) {
            s.job_rx.reset();
            break;
        }
        auto& m = std::get<gnss::rtk::CorrectionMessage>(polled);
        if (auto* p = std::get_if<gnss::rtk::CorrectionProgress>(&m)) {
            append_log(s.job_log, std::move(p->text));
            continue;
        }
        // Whatever is not progress is the job's last message. Dropping the receiver is fine here
        // because m refers to the local polled, not to the receiver.
        s.job_rx.reset();
        if (auto* f = std::get_if<gnss::rtk::CorrectionFailed>(&m)) {
            s.status = std::move(f->text);
        } else if (s.job_key && !(*s.job_key == key_of(rec))) {
            // Measured for the recording shown when it started: never applied to another.
            s.status = sys::in_both([] {
                return tr("Recalage abandonné : l'enregistrement a changé pendant le calcul.",
                          "Alignment dropped: the recording changed during the computation.");
            });
        } else {
            append_log(s.job_log, sys::in_both([] { return tr("Recalage terminé.", "Alignment done."); }));
            s.result = std::move(std::get<gnss::rtk::CorrectionDone>(m).result);
            // Arms apply_pending, which hands out each result once.
            s.applied = false;
        }
    }
    return false;
}

bool begin_frame(RtkWindowState& s, const Recording& rec) {
    // Comes before the polls: prepare_for clears the status and the result, so a message that
    // arrives in the same frame as a new recording would otherwise be lost.
    if (!s.recording_key || !(*s.recording_key == key_of(rec))) prepare_for(s, rec);
    // Both polls are stored first; joined directly with || a waiting search would keep the job
    // from being read.
    const bool search = poll_search(s);
    const bool job = poll_job(s, rec);
    return search || job;
}

std::optional<double> channel_median(const std::vector<Channel>& channels, std::string_view name) {
    for (const Channel& c : channels) {
        if (c.name != name) continue;
        const std::vector<double> v = gnss::rtk::collect_finite_nonzero_values(c.values);
        // The first channel of that name decides. If it has no usable value the answer is none,
        // and median is never given an empty list.
        if (v.empty()) return std::nullopt;
        return gnss::rtk::median(v);
    }
    return std::nullopt;
}

namespace {

std::optional<double> cached_median(MedianCache& cache, const Recording& rec, const RecordingKey& key,
                                    const std::string& name) {
    const Channel* c = gnss::rtk::find_channel(rec, name);
    const double* data = c ? c->values.data() : nullptr;
    const std::size_t size = c ? c->values.size() : 0;
    // The address and size stand in for the values, whose contents are not compared. The pointer
    // is only compared, never read through. An absent channel is cached too, as null and 0.
    if (cache.key && *cache.key == key && cache.name == name && cache.data == data && cache.size == size)
        return cache.value;
    cache = {key, name, data, size, channel_median(rec.channels, name)};
    return cache.value;
}

// Numbers of 1 to `width` digits separated by `sep`, `count` of them.
std::optional<std::vector<int>> fields(std::string_view s, char sep, std::size_t count, std::size_t width) {
    std::vector<int> out;
    for (std::size_t at = 0; out.size() < count;) {
        std::size_t end = s.find(sep, at);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view part = s.substr(at, end - at);
        // Refuses empty text, doubled separators and a trailing one, as in 12::30. The width
        // limit, at most 4 here, also keeps v from overflowing.
        if (part.empty() || part.size() > width) return std::nullopt;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        out.push_back(v);
        // The end of the text is tested before the count: 12:30 with two fields asked for
        // succeeds, while 12:30:15 is refused on the next line. Too few fields are caught after
        // the loop.
        if (end == s.size()) break;
        if (out.size() == count) return std::nullopt;  // more than asked for
        at = end + 1;
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

}  // namespace

std::pair<std::optional<double>, std::optional<double>> reference_position(RtkWindowState& s,
                                                                           const Recording& rec) {
    const RecordingKey key = key_of(rec);
    return {cached_median(s.lat_median, rec, key, s.lat_channel),
            cached_median(s.lng_median, rec, key, s.lng_channel)};
}

std::optional<double> utc_start(const RtkWindowState& s) {
    const std::string_view date = sys::base::trim(s.date_text), time = sys::base::trim(s.time_text);
    const auto d = fields(date, '-', 3, 4);
    // The month is checked before it reaches days_in_month. The year matters there, so 2023-02-29
    // is refused and 2024-02-29 accepted. A short year is taken literally: 24 is the year 24.
    if (!d || (*d)[1] < 1 || (*d)[1] > 12 || (*d)[1] > 99 || (*d)[2] < 1 ||
        (*d)[2] > static_cast<int>(sys::base::days_in_month((*d)[0], static_cast<unsigned>((*d)[1]))))
        return std::nullopt;
    auto t = fields(time, ':', 3, 2);
    if (!t) {
        // Seconds may be left out: 14:05 reads as 14:05:00.
        t = fields(time, ':', 2, 2);
        if (!t) return std::nullopt;
        t->push_back(0);
    }
    // Second 60 is accepted for a leap second and flows into the next minute, so 23:59:60 equals
    // 00:00:00 of the next day.
    if ((*t)[0] > 23 || (*t)[1] > 59 || (*t)[2] > 60) return std::nullopt;
    const std::int64_t days =
        sys::base::days_from_civil((*d)[0], static_cast<unsigned>((*d)[1]), static_cast<unsigned>((*d)[2]));
    // The typed time is local to the offset: 14:00 with an offset of 2 is 12:00 UTC. Fractions
    // such as 5.5 work.
    return static_cast<double>(days * 86400 + (*t)[0] * 3600 + (*t)[1] * 60 + (*t)[2]) -
           s.utc_offset_h * 3600.0;
}

bool channels_found(const RtkWindowState& s, const Recording& rec) {
    return gnss::rtk::find_channel(rec, s.lat_channel) && gnss::rtk::find_channel(rec, s.lng_channel);
}

bool selected_downloadable(const RtkWindowState& s) {
    return s.selected_base && *s.selected_base < s.bases.size() && s.bases[*s.selected_base].downloadable;
}

std::vector<gnss::rtk::BaseStation> collect_fallback_bases(const std::vector<gnss::rtk::BaseStation>& bases,
                                                           const gnss::rtk::BaseStation& chosen) {
    std::vector<gnss::rtk::BaseStation> out;
    for (const gnss::rtk::BaseStation& b : bases)
        if (b.downloadable && b.id != chosen.id) out.push_back(b);
    return out;
}

namespace {

// The worker's copy of the hosts with a cancel flag of its own, which the state keeps.
gnss::rtk::Web with_fresh_cancel(const gnss::rtk::Web& web, std::shared_ptr<std::atomic<bool>>& keep) {
    gnss::rtk::Web copy = web;
    // A new flag for each launch: a cancelled worker keeps its own raised flag, and starting
    // another cannot lower it.
    keep = std::make_shared<std::atomic<bool>>(false);
    copy.cancel = keep;
    return copy;
}

}  // namespace

bool can_search(RtkWindowState& s, const Recording& rec) {
    // Fills the median caches, which is why the state is not const here.
    const auto [lat, lon] = reference_position(s, rec);
    return lat && lon && !s.search_rx;
}

void start_search(RtkWindowState& s, const Recording& rec) {
    const auto [lat, lon] = reference_position(s, rec);
    // Same conditions as can_search, so a call during a running search changes nothing.
    if (!lat || !lon || s.search_rx) return;
    s.status.reset();
    s.search_rx = gnss::rtk::spawn_base_search(with_fresh_cancel(s.web, s.search_cancel), *lat, *lon);
}

void cancel_search(RtkWindowState& s) {
    if (!s.search_rx) return;
    // The flag is shared with the worker, so it stays valid after the receiver is dropped on the
    // next line.
    if (s.search_cancel) s.search_cancel->store(true);
    s.search_rx.reset();
    s.status = sys::in_both([] { return tr("Recherche annulée.", "Search cancelled."); });
}

void cancel_job(RtkWindowState& s) {
    if (!s.job_rx) return;
    if (s.job_cancel) s.job_cancel->store(true);
    s.job_rx.reset();
    s.job_key.reset();
    s.status = sys::in_both([] { return tr("Recalage annulé.", "Alignment cancelled."); });
}

bool can_start_job(const RtkWindowState& s, const Recording& rec) {
    // utc_start is tested for presence, not value, so a start of exactly 0 seconds still counts.
    return selected_downloadable(s) && utc_start(s) && channels_found(s, rec) && !s.job_rx;
}

void start_job(RtkWindowState& s, const Recording& rec) {
    // This guard makes the unchecked reads below valid: the selected base, the latitude channel
    // and the start time.
    if (!can_start_job(s, rec)) return;
    const gnss::rtk::BaseStation base = s.bases[*s.selected_base];
    std::vector<gnss::rtk::BaseStation> fallbacks = collect_fallback_bases(s.bases, base);
    const Channel* lat = gnss::rtk::find_channel(rec, s.lat_channel);
    double lo = 0.0, hi = 0.0;
    bool any = false;
    // Takes the smallest and largest finite time instead of the ends, which may be NaN or out of
    // order. Without a finite time both stay 0.
    for (double t : rec.times_of(*lat)) {
        if (!std::isfinite(t)) continue;
        lo = any ? std::min(lo, t) : t;
        hi = any ? std::max(hi, t) : t;
        any = true;
    }
    const double start = *utc_start(s);
    // Kept for apply_pending, so editing the date or time during the job does not shift the
    // correction.
    s.job_start_utc = start;
    s.status.reset();
    s.result.reset();
    s.job_log.clear();
    append_log(s.job_log, sys::in_both([&] { return job_start_line(base); }));
    s.job_key = key_of(rec);
    s.job_rx =
        gnss::rtk::spawn_correction_job(with_fresh_cancel(s.web, s.job_cancel), base, std::move(fallbacks),
                                        {.session_start = start,
                                         .time_first = lo,
                                         .time_last = hi,
                                         .smoothing_s = s.smoothing_s,
                                         .absolute = s.absolute});
}

std::optional<std::vector<gnss::rtk::NewChannel>> apply_pending(RtkWindowState& s, const Recording& rec) {
    if (!s.result || s.applied) return std::nullopt;
    // Set before the attempt, so a failing correction is not tried again on each frame. After a
    // success the result stays in the state.
    s.applied = true;
    const std::optional<std::string_view> alt =
        s.alt_channel.empty() ? std::nullopt : std::optional<std::string_view>(s.alt_channel);
    auto channels =
        gnss::rtk::apply_correction(rec, *s.result, s.job_start_utc, s.lat_channel, s.lng_channel, alt);
    if (!channels) {
        s.status = sys::either(std::move(channels.error()));
        s.result.reset();
        return std::nullopt;
    }
    return std::move(*channels);
}

std::string distance_text(double km) {
    return sys::i18n::localize_number_text(sys::base::fixed(km, 1) + " km");
}

std::string position_text(double lat, double lon) {
    // A semicolon separates the two numbers outside English, where a comma may be the decimal
    // mark. The format is picked at run time, hence fmt::runtime.
    return sys::i18n::localize_number_text(
        fmt::format(fmt::runtime(sys::is_english() ? "{}°, {}°" : "{}° ; {}°"), sys::base::fixed(lat, 5),
                    sys::base::fixed(lon, 5)));
}

std::string job_start_line(const gnss::rtk::BaseStation& b) {
    return sys::i18n::localize_number_text(
        fmt::format("Base {} ({} km)…", b.id, sys::base::fixed(b.distance_km, 1)));
}

std::string summary_text(const gnss::rtk::CorrectionResult& r) {
    return sys::i18n::localize_number_text(
        fmt::format("{} {} ({}, {} km) — {} {} — {}", tr("Recalé sur", "Aligned on"), r.base_id,
                    r.network_label, sys::base::fixed(r.distance_km, 1), r.epochs, tr("époques", "epochs"),
                    r.absolute ? tr("correction absolue", "absolute correction")
                               : tr("correction relative (dérive)", "relative correction (drift)")));
}

std::string spread_text(const gnss::rtk::CorrectionResult& r) {
    // The mean shifts always carry a sign, as +0.35 or -0.35, since it tells the direction; the
    // spreads have none.
    const auto signed2 = [](double v) { return fmt::format("{:+.2f}", v); };
    return sys::i18n::localize_number_text(fmt::format(
        "{} E/N/U : {} / {} / {} m — σ {} / {} / {} m", tr("Décalage moyen", "Mean shift"),
        signed2(r.mean_east), signed2(r.mean_north), signed2(r.mean_up), sys::base::fixed(r.sd_east, 2),
        sys::base::fixed(r.sd_north, 2), sys::base::fixed(r.sd_up, 2)));
}

}  // namespace gnss::rtk_window
