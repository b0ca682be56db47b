/*
 * Turns a decoded sound track into a fundamental frequency over time, and into the spectrum and
 * rainfall views of the same sound. Each instant's dB spectrum is scored by a harmonic comb on a
 * logarithmic frequency grid, and a dynamic-programming pass over the rows of scores picks one
 * smooth path through them. Decoding and tracking run on detached threads that answer through
 * channels. `start_analysis` is polled: it refreshes the sound, starts the requested job once the
 * samples are there, then collects the track. The views run the same comb in the caller's thread,
 * and the rainfall keeps its spectra in the `Analyser` between calls.
 */
#include "sound/spectre_son.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "analysis/spectral.hpp"
#include "sound/fft_size.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform_threads.hpp"

namespace sound::spectre_son {
namespace {

// ln 1.05, the unit of the jump penalty: a ridge that moves 5 % between two rows pays exactly the
// weight given to `penalty_table`.
constexpr double kLn105 = 0.04879016416943201;
// In a track or a ridge this stands for "no frequency here". In `log_bins_into` it marks a peak
// without a place of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Scores this close to a ridge point's own belong to its plateau.
constexpr float kPlateau = 0.01f;

// A key whose signed order is the total order of floats (−NaN < −inf < … < inf < NaN).
std::int32_t total_key(float f) {
    // The shift by 31 gives all ones for a negative float and zero otherwise, so only negatives
    // have their lower bits flipped. Their raw bits grow with magnitude, and the flip reverses
    // that: −2 sorts below −1, and −0 just below +0.
    std::int32_t k = std::bit_cast<std::int32_t>(f);
    return k ^ ((k >> 31) & 0x7fffffff);
}

// Plain `<` is not a strict weak order once a NaN is present, which `nth_element` and
// `max_element` require. Here a positive NaN simply sorts as the largest value.
bool total_less(float a, float b) {
    return total_key(a) < total_key(b);
}

}  // namespace

// Points are evenly spaced in log frequency, about 1 % apart, so a step means the same ratio
// anywhere. From 50 to 200 Hz: ln 4 = 1.386 gives 139 steps, hence 140 points and a delta of
// 0.00997. The bounds are raised to at least 1 Hz and a ratio of 1.01. Three points are the least
// a parabola needs; at the cap of 800 a very wide band gets coarser steps.
FrequencyGrid frequency_grid(double fmin, double fmax) {
    const double lo = std::isnan(fmin) ? 1.0 : std::max(fmin, 1.0);
    const double hi = std::isnan(fmax) ? 1.01 * lo : std::max(fmax, 1.01 * lo);
    const double span = std::log(hi / lo);
    std::size_t L = sys::base::saturating_cast<std::size_t>(std::ceil(span / 0.01)) + 1;
    L = std::clamp<std::size_t>(L, 3, 800);
    FrequencyGrid g;
    g.delta = span / static_cast<double>(L - 1);
    g.freqs.resize(L);
    for (std::size_t j = 0; j < L; ++j) g.freqs[j] = lo * std::exp(static_cast<double>(j) * g.delta);
    return g;
}

// An absent row still takes `width` zeros, so that row w starts at w × width whatever came before
// it.
void CombRows::push_absent() {
    scores.resize(scores.size() + width, 0.0f);
    present.push_back(0);
}

// The span points into `scores`, so it must be filled before the next push, which may reallocate
// the vector.
std::span<float> CombRows::push_row() {
    const std::size_t at = scores.size();
    scores.resize(at + width, 0.0f);
    present.push_back(1);
    return {scores.data() + at, width};
}

// Scores each grid frequency by the peaks found at its harmonics. Bin i of `S` stands for (i + 1)
// × `bin_width`, the zero frequency being left out: with 10 Hz bins, 100 Hz is at index 9. `S` is
// in dB and may hold NaN for missing bins. An empty spectrum or a bin width that is not positive
// leaves zeros.
void log_bins_into(std::span<const float> S, double bin_width, std::span<const double> grid,
                   std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t B = S.size(), L = grid.size();
    if (B == 0 || L == 0 || !(bin_width > 0.0)) return;
    // The floor: the median of the bins where the six harmonics of the grid can fall.
    std::size_t d = sys::base::saturating_cast<std::size_t>(std::floor(6.0 * grid[L - 1] / bin_width));
    // Kept between 1 and B so that `sorted[d / 2]` exists. For an even count this takes the upper
    // of the two middle values.
    d = std::min(d, B);
    if (d == 0) d = 1;
    // Kept from call to call to spare an allocation per row, and one per thread because the
    // frequency worker and a view may score at the same time.
    thread_local std::vector<float> sorted;
    sorted.assign(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(d));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(d / 2), sorted.end(),
                     total_less);
    const float M = sorted[d / 2];
    // The soft-saturated height above the floor of each pair of bins (i, i + 1), made once for
    // every pair a harmonic of the grid can fall on. Only a pair holding a peak of the spectrum
    // counts: the skirt of a strong tone stands above the floor for many bins around it, and
    // harmonics of a sub-multiple falling on that skirt would make the sub-multiple outscore the
    // tone. The peak's own place (the vertex of the parabola through its bin and its neighbours,
    // in dB) then weighs a harmonic by how near it falls: fully on it, nothing a bin away; a lone
    // tone is thus placed far finer than the bins' width. A peak beside a missing bin has no
    // place of its own: it weighs fully over its pair.
    const double top_x = static_cast<double>(kHarmonics) * grid[L - 1] / bin_width - 1.0;
    // Pairs 0 to floor(`top_x`) can be reached, hence the + 1. The bound by B comes before the
    // cast so that a huge quotient stays in range, and the last pair starts at B − 2.
    const std::size_t pairs = std::min(
        B - 1, sys::base::saturating_cast<std::size_t>(std::min(top_x + 1.0, static_cast<double>(B))));
    thread_local std::vector<double> height, peak_x;
    height.assign(pairs, 0.0);
    peak_x.assign(pairs, kNaN);
    // A missing neighbour counts as lower, so a peak beside a gap is kept. Equal neighbours count
    // too, so a flat top is still a peak.
    const auto below = [&](std::size_t k, float top) { return std::isnan(S[k]) || S[k] <= top; };
    for (std::size_t i = 0; i < pairs; ++i) {
        const float a = S[i], b = S[i + 1];
        // The higher bin of the pair, the lower index on a tie, or the one that is not NaN. A peak
        // at bin 7 is thus found by pairs 6 and 7, which lets a harmonic match it from either
        // side.
        const bool first = std::isnan(b) || (!std::isnan(a) && a >= b);
        const float top = first ? a : b;
        const std::size_t at = first ? i : i + 1;
        if ((at > 0 && !below(at - 1, top)) || (at + 1 < B && !below(at + 1, top))) continue;
        const float p = top - M;
        if (!(p > 0.0f)) continue;
        // From dB above the floor to an amplitude ratio less one, then bent so it never reaches
        // 1000. 20 dB gives r = 9 and a height of 8.9; 60 dB gives r = 999 and 499.7. Without the
        // bend one very loud peak would drown the other harmonics.
        const double r = std::pow(10.0, static_cast<double>(p) / 20.0) - 1.0;
        height[i] = 1000.0 * r / (r + 1000.0);
        if (at > 0 && at + 1 < B && !std::isnan(S[at - 1]) && !std::isnan(S[at + 1])) {
            // With −30, −20 and −24 dB around bin 9, `den` is −14 and the shift 0.5 × (−6) / −14 =
            // 0.21, towards the louder neighbour. A nearly flat triple would divide by almost
            // zero, so it keeps the bin's centre.
            const double l = S[at - 1], c = top, rr = S[at + 1], den = l - 2.0 * c + rr;
            const double shift = std::abs(den) > 1e-9 ? std::clamp(0.5 * (l - rr) / den, -0.5, 0.5) : 0.0;
            peak_x[i] = static_cast<double>(at) + shift;
        }
    }
    for (std::size_t j = 0; j < L; ++j) {
        float score = 0.0f;
        for (std::size_t h = 1; h <= kHarmonics; ++h) {
            const double x = static_cast<double>(h) * grid[j] / bin_width - 1.0;
            // Tested before the cast below: a harmonic under the first bin gives a negative x,
            // which must not become an index. The negated form also drops NaN.
            if (!(x >= 0.0) || x >= static_cast<double>(B - 1)) continue;
            const auto i = static_cast<std::size_t>(x);
            if (i >= pairs || height[i] == 0.0) continue;
            const double near =
                std::isnan(peak_x[i]) ? 1.0 : std::clamp(1.0 - std::abs(x - peak_x[i]), 0.0, 1.0);
            // The division by h keeps sub-multiples down: a lone tone of height H scores H at its
            // own frequency, but H / 2 at half of it, where only the second harmonic meets the
            // tone.
            score += static_cast<float>(near * height[i] / static_cast<double>(h));
        }
        out[j] = score;
    }
}

std::vector<float> log_bins_from_spectrum(std::span<const float> spectrum, double bin_width,
                                          std::span<const double> grid) {
    std::vector<float> out(grid.size(), 0.0f);
    log_bins_into(spectrum, bin_width, grid, out);
    return out;
}

// The widest move of the ridge between neighbouring rows, in grid steps. `c` is a relative change
// per row, so what it allows per second depends on the row spacing. With c = 0.05 and a delta of
// 0.01, 0.0488 / 0.01 gives 4. At least one step is left, even for a zero, negative or NaN `c`, or
// the ridge could not move at all.
std::size_t max_jump_steps(double delta, double c) {
    const double jc = std::isnan(c) ? 0.0 : std::max(c, 0.0);
    const std::size_t J = sys::base::saturating_cast<std::size_t>(std::floor(std::log(1.0 + jc) / delta));
    return J == 0 ? 1 : J;
}

std::vector<float> penalty_table(double delta, double weight, std::size_t jumps) {
    std::vector<float> pen(jumps + 1);
    for (std::size_t k = 0; k <= jumps; ++k) {
        const double q = static_cast<double>(k) * delta / kLn105;
        pen[k] = static_cast<float>(q * q) * static_cast<float>(weight);
    }
    return pen;
}

// Finds the path with the greatest sum of scores less jump penalties, then reads a refined
// frequency off it for each row. The result has one entry per row, NaN where the row is absent or
// silent. Choosing the whole path at once keeps a brief stronger harmonic from pulling the ridge
// away.
std::vector<double> track_ridge(const CombRows& rows, const FrequencyGrid& grid, double c) {
    const std::size_t m = rows.size();
    const std::size_t L = grid.freqs.size();
    if (m == 0) return {};
    if (L == 0 || rows.width != L) return std::vector<double>(m, kNaN);
    const std::size_t J = std::min(max_jump_steps(grid.delta, c), L);
    const std::vector<float> pen = penalty_table(grid.delta, 20.0, J);
    std::vector<float> prev(L, 0.0f), cur(L, 0.0f);
    // The grid index chosen in the previous row, for each row and point. Sixteen bits are enough
    // because `frequency_grid` stops at 800 points.
    std::vector<std::uint16_t> back(m * L);
    for (std::size_t w = 0; w < m; ++w) {
        const bool present = rows.present[w] != 0;
        const float* r = rows.scores.data() + w * L;
        std::uint16_t* from_row = back.data() + w * L;
        for (std::size_t i = 0; i < L; ++i) {
            const std::size_t j0 = i >= J ? i - J : 0;
            const std::size_t j1 = std::min(i + J, L - 1);
            float best = -std::numeric_limits<float>::infinity();
            std::size_t from = j0;
            for (std::size_t j = j0; j <= j1; ++j) {
                // `prev[j]` is the best total of a path ending at j one row earlier. The strict
                // comparison below keeps the lowest j on a tie.
                const float v = prev[j] - pen[i > j ? i - j : j - i];
                if (v > best) {
                    best = v;
                    from = j;
                }
            }
            // An absent row adds no score but its jumps still cost, so the path crosses a gap with
            // its position remembered.
            cur[i] = best + (present ? r[i] : 0.0f);
            from_row[i] = static_cast<std::uint16_t>(from);
        }
        std::swap(prev, cur);
    }
    // The last maximum in the total order.
    std::size_t end = 0;
    for (std::size_t i = 1; i < L; ++i)
        if (!total_less(prev[i], prev[end])) end = i;
    std::vector<std::size_t> ridge(m);
    ridge[m - 1] = end;
    // Row w of `back` tells where the path stood in row w − 1, so the path can only be read from
    // the end. With a single row the loop does not run.
    for (std::size_t w = m - 1; w >= 1; --w) ridge[w - 1] = back[w * L + ridge[w]];
    std::vector<double> out(m, kNaN);
    for (std::size_t w = 0; w < m; ++w) {
        // The path passes through absent rows too, but no frequency is reported there.
        if (!rows.present[w]) continue;
        const std::span<const float> r = rows.row(w);
        // Silence: no frequency stands out anywhere in the row.
        if (!(*std::max_element(r.begin(), r.end(), total_less) > kSilenceFloor)) continue;
        // `e` is an offset from the ridge point in grid steps, turned into a frequency ratio by
        // exp(e × delta) at the end.
        const std::size_t k = ridge[w];
        double e = 0.0;
        // The comb is flat where every harmonic keeps its peak bin: a ridge point on such a run
        // of scores (within 1 % of its own) stands for the run's middle, not for the edge the
        // ties led it to.
        const float near = r[k] * (1.0f - kPlateau);
        std::size_t lo = k, hi = k;
        while (lo > 0 && r[lo - 1] >= near) --lo;
        while (hi + 1 < L && r[hi + 1] >= near) ++hi;
        // The middle is used only when the run ends inside the grid on both sides, since a run
        // touching an edge may be cut off there. For k = 40 and a run from 38 to 46, e is 42 − 40
        // = 2 steps. Otherwise a parabola through the three scores gives at most half a step.
        if (hi > lo && lo > 0 && hi + 1 < L) {
            e = 0.5 * (static_cast<double>(lo) + static_cast<double>(hi)) - static_cast<double>(k);
        } else if (k > 0 && k + 1 < L) {
            const double a = r[k - 1], b = r[k], d = r[k + 1];
            const double den = a - 2.0 * b + d;
            if (std::abs(den) > 1e-9) e = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
        }
        out[w] = std::clamp(grid.freqs[k] * std::exp(e * grid.delta), grid.freqs.front(), grid.freqs.back());
    }
    return out;
}

// Each step of `kStep_s` pushes exactly one row, present or not, so `times` and `frequencies` keep
// the same length. A size that is not a power of two of at least 4 gives a track of NaN with its
// times filled; a zero rate gives an empty track.
FrequencyTrack extract_frequencies(const Pcm& sound, std::size_t n, double fmin, double fmax, double c) {
    FrequencyTrack track;
    if (sound.rate == 0) return track;
    const double R = static_cast<double>(sound.rate);
    const FrequencyGrid grid = frequency_grid(fmin, fmax);
    const double duration = static_cast<double>(sound.samples.size()) / R;
    const std::size_t m = sys::base::saturating_cast<std::size_t>(std::floor(duration / kStep_s));
    CombRows rows;
    rows.width = grid.freqs.size();
    rows.scores.reserve(m * rows.width);
    rows.present.reserve(m);
    track.times.resize(m);
    const bool usable = n >= 4 && std::has_single_bit(n);
    // The transform is built even for an unusable size, so it is given 4 then; the loop below
    // never runs it in that case.
    analysis::spectral::MagnitudeSpectra spectra(usable ? n : 4, analysis::spectral::window_hann);
    std::vector<double> window(n);
    std::vector<float> spectrum(n / 2);
    const double bin_width = R / static_cast<double>(n);
    for (std::size_t j = 0; j < m; ++j) {
        // Computed from j rather than summed step by step, so rounding does not build up over a
        // long track.
        const double t = sound.start_s + kStep_s * static_cast<double>(j);
        track.times[j] = t;
        if (!usable || !sound.window_into(t, window) || !spectra.run(window, spectrum)) {
            rows.push_absent();
            continue;
        }
        log_bins_into(spectrum, bin_width, grid.freqs, rows.push_row());
    }
    track.frequencies = track_ridge(rows, grid, c);
    return track;
}

namespace {

// The low end of the band must span this many bins: below it the fundamental and its first
// harmonics run into one another under the window's main lobe.
constexpr double kBinsAtLowEnd = 5.5;
constexpr std::size_t kLargestFft = 8192;

bool wide_enough(std::size_t n, double low, std::uint32_t rate) {
    return low >= kBinsAtLowEnd * static_cast<double>(rate) / static_cast<double>(n);
}

}  // namespace

// Doubles the configured size until the low end spans 5.5 bins. At 48000 Hz with 2048 and a low
// end of 60 Hz, 4096 still needs 64.5 Hz, so 8192 is used. A configured size already above 8192 is
// kept, and an invalid one is returned as it is for the caller to reject.
std::size_t fft_size_for(const AnalyseurConfig& config, std::uint32_t rate) {
    std::size_t n = static_cast<std::size_t>(config.nfft);
    if (!std::has_single_bit(n) || n < 4 || rate == 0) return n;
    while (n < kLargestFft && !wide_enough(n, config.pics_min, rate)) n *= 2;
    return n;
}

std::string fft_size_note(const AnalyseurConfig& config, std::uint32_t rate) {
    const std::size_t n = fft_size_for(config, rate);
    if (rate == 0 || !std::has_single_bit(n) || n < 4) return {};
    const std::string low = sys::i18n::localize_number_text(fmt::format("{:.0f}", config.pics_min));
    // Tested before the "size changed" note: a size raised to the limit can still be too short,
    // and that is the message that matters then.
    if (!wide_enough(n, config.pics_min, rate))
        return fmt::format(
            fmt::runtime(sys::tr("FFT {} trop courte pour {} Hz : montez le bas de la plage.",
                                 "FFT {} too short for {} Hz: raise the low end of the range.")),
            n, low);
    if (n == config.nfft) return {};
    return fmt::format(fmt::runtime(sys::tr("Calcul en FFT {} pour séparer {} Hz.",
                                            "Computed with FFT {} to resolve {} Hz.")),
                       n, low);
}

// ---- Jobs -----------------------------------------------------------------------------------

sys::jobs::Receiver<sound::audio_pcm::PcmMessage> spawn_pcm_worker(const std::filesystem::path& path) {
    auto [tx, rx] = sys::jobs::channel<sound::audio_pcm::PcmMessage>();
    try {
        std::thread t = sys::platform::named_thread(
            "audio-pcm", sys::in_current_language([tx = std::move(tx), path]() mutable {
                try {
                    auto got = sound::audio_pcm::decode_pcm(path, tx);
                    if (got)
                        (void)tx.send(sound::audio_pcm::Done{std::move(*got)});
                    else
                        (void)tx.send(sound::audio_pcm::Failed{std::move(got.error())});
                } catch (const std::exception& e) {
                    // Building or sending the failure text may throw again, and an exception
                    // leaving a thread's function would end the program.
                    try {
                        (void)tx.send(sound::audio_pcm::Failed{sys::either(e.what())});
                    } catch (...) {
                    }
                } catch (...) {
                }
            }));
        t.detach();
    } catch (const std::system_error&) {
    }
    // A structured binding is not moved implicitly on return, so the move is spelled out. If the
    // thread could not start, its sender is gone and `refresh` meets a closed channel.
    return std::move(rx);
}

void frequency_worker(FrequencyJob job) {
    try {
        const FrequencyRequest& r = job.request;
        FrequencyTrack track = extract_frequencies(*r.sound, r.n, r.fmin, r.fmax, r.c);
        // This thread's share of the samples is given up before the track is sent, so the receiver
        // does not find them still held here. `r` must not be used for its sound after this.
        job.request.sound.reset();
        (void)job.tx.send(std::move(track));
    } catch (...) {
        // The channel closes without a track; the job control says so.
    }
}

sys::jobs::Receiver<FrequencyTrack> spawn_frequency_worker(FrequencyRequest request) {
    auto [tx, rx] = sys::jobs::channel<FrequencyTrack>();
    try {
        std::thread([job = FrequencyJob{std::move(tx), std::move(request)}]() mutable {
            frequency_worker(std::move(job));
        }).detach();
    } catch (const std::system_error&) {
    }
    return std::move(rx);
}

// ---- The estimator's state ----------------------------------------------------------------

namespace {

// A failed sound belongs to its path as well, so `refresh` does not decode a bad file again at
// every call. Paths are compared as written: two spellings of one file count as two sources.
bool belongs(const SoundState& s, const std::filesystem::path& source) {
    if (const auto* d = std::get_if<SoundDecoding>(&s)) return d->path.native() == source.native();
    if (const auto* f = std::get_if<SoundFailed>(&s)) return f->path.native() == source.native();
    if (const auto* r = std::get_if<SoundReady>(&s))
        return r->pcm && r->pcm->path.native() == source.native();
    return false;
}

std::string stopped_decoding_text() {
    return sys::tr("le décodage du son s'est arrêté sans résultat",
                   "sound decoding stopped without a result");
}

}  // namespace

void Analyser::refresh(const std::optional<std::filesystem::path>& source) {
    if (!source) {
        sound = SoundNone{};
        return;
    }
    if (!belongs(sound, *source)) {
        auto rx = workers.pcm ? workers.pcm(*source) : spawn_pcm_worker(*source);
        sound = SoundDecoding{*source, std::move(rx), 0.0f};
        // The cached rows are numbered by time step only, so those of the former sound would pass
        // for rows of this one.
        spectrum_cache.clear();
    }
    auto* d = std::get_if<SoundDecoding>(&sound);
    if (!d) return;
    // The new state waits here until the loop ends: `d` points into `sound`, and assigning it
    // earlier would destroy the receiver being read.
    std::optional<SoundState> next;
    while (true) {
        auto got = d->rx.try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(got)) break;
        // The channel also closes after a normal end, so a result already in `next` is kept.
        if (std::holds_alternative<sys::jobs::Disconnected>(got)) {
            // The worker ended without its last message.
            if (!next) next = SoundFailed{d->path, sys::in_both(stopped_decoding_text)};
            break;
        }
        auto& msg = std::get<sound::audio_pcm::PcmMessage>(got);
        if (auto* p = std::get_if<sound::audio_pcm::Progress>(&msg))
            d->fraction = p->fraction;
        else if (auto* done = std::get_if<sound::audio_pcm::Done>(&msg))
            next = SoundReady{std::make_shared<const Pcm>(std::move(done->pcm))};
        else if (auto* f = std::get_if<sound::audio_pcm::Failed>(&msg))
            next = SoundFailed{d->path, std::move(f->text)};
    }
    if (next) sound = std::move(*next);
}

// Only marks the wish; `start_analysis` starts the work. Asking again during a run drops its
// receiver, and that run's result with it.
void Analyser::request() {
    job = JobRequested{};
}

std::optional<float> Analyser::decoding_fraction() const {
    if (const auto* d = std::get_if<SoundDecoding>(&sound)) return d->fraction;
    return std::nullopt;
}

// Never waits. It returns nothing while idle or still working, the track once, or an error text;
// either of the last two makes the job idle again.
Polled start_analysis(Analyser& a, const AnalyseurConfig& config,
                      const std::optional<std::filesystem::path>& source) {
    if (a.idle()) return std::monostate{};
    a.refresh(source);
    if (const auto* f = std::get_if<SoundFailed>(&a.sound)) {
        a.job = JobIdle{};
        return f->text;
    }
    if (!source) {
        a.job = JobIdle{};
        return sys::in_both([] { return sys::tr("pas de vidéo dans la séance", "no video in the session"); });
    }
    if (std::holds_alternative<JobRequested>(a.job)) {
        const auto* ready = std::get_if<SoundReady>(&a.sound);
        // The request stands while the sound is being decoded, and a later call picks it up.
        if (!ready) return std::monostate{};
        // The request shares ownership of the samples, so they outlive a change of `sound` during
        // the run. The percentage becomes a fraction: 5 gives 0.05.
        FrequencyRequest r{ready->pcm, fft_size_for(config, ready->pcm->rate), config.pics_min,
                           config.pics_max, config.saut_max_pct / 100.0};
        a.job = JobRunning{a.workers.frequencies ? a.workers.frequencies(std::move(r))
                                                 : spawn_frequency_worker(std::move(r))};
    }
    auto& running = std::get<JobRunning>(a.job);
    auto got = running.rx.try_recv();
    if (auto* t = std::get_if<FrequencyTrack>(&got)) {
        FrequencyTrack track = std::move(*t);
        a.job = JobIdle{};
        return track;
    }
    if (std::holds_alternative<sys::jobs::Empty>(got)) return std::monostate{};
    // Closed without a track: the worker threw or its thread never started.
    a.job = JobIdle{};
    return sys::in_both(
        [] { return sys::tr("le calcul des fréquences a échoué", "frequency extraction failed"); });
}

// ---- Views --------------------------------------------------------------------------------

void couple_band(AnalyseurConfig& config, double low, double high) {
    auto fmin_ = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    auto fmax_ = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    // The low end is settled first because the high end is measured from it. 95 and 100 become 90
    // and 100; 2 and 8 become 5 and 15. A NaN bound gives way to the other operand, so two NaN
    // give 5 and 15.
    config.pics_min = fmax_(fmin_(low, high - 10.0), 5.0);
    config.pics_max = fmax_(high, config.pics_min + 10.0);
}

// The level of the nearest bin, with the same offset of one as the comb: at 10 Hz per bin, 95 Hz
// rounds to 10 and reads index 9. Beyond the last bin the level is 0.
double level_at(std::span<const float> levels, double bin_width, double f) {
    const double q = std::round(f / bin_width);
    const std::int64_t k = std::max<std::int64_t>(sys::base::saturating_cast<std::int64_t>(q), 1);
    if (static_cast<std::uint64_t>(k - 1) >= levels.size()) return 0.0;
    return static_cast<double>(levels[static_cast<std::size_t>(k - 1)]);
}

std::vector<std::pair<double, double>> harmonic_points(std::span<const float> levels, double bin_width,
                                                       double f0, double x_max) {
    std::vector<std::pair<double, double>> out;
    for (int k = 2; k <= 6; ++k) {
        const double f = k * f0;
        if (f <= x_max) out.emplace_back(f, level_at(levels, bin_width, f));
    }
    return out;
}

std::string decode_progress_text(float fraction) {
    const std::string n = fmt::format("{:.0f}", std::round(static_cast<double>(fraction) * 100.0));
    return sys::is_english() ? "Decoding the sound… " + n + "%" : "Décodage du son… " + n + " %";
}

namespace {

// The index of the largest score, the last one on ties.
std::size_t best_index(std::span<const float> scores) {
    // Ties go to the higher frequency, as for the end of the path in `track_ridge`. An empty span
    // gives 0, so the caller must have at least one score to index.
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (!total_less(scores[i], scores[best])) best = i;
    return best;
}

}  // namespace

std::optional<SpectrumView> spectrum_view(const Pcm& pcm, const AnalyseurConfig& config, double x) {
    const auto n = static_cast<std::size_t>(config.nfft);
    auto window = pcm.window_at(x, n);
    if (!window) return std::nullopt;
    auto spectrum = analysis::spectral::magnitude_spectrum(*window, analysis::spectral::window_hann);
    if (!spectrum) return std::nullopt;
    SpectrumView v;
    v.bin_width = static_cast<double>(pcm.rate) / static_cast<double>(n);
    v.spectrum = std::move(*spectrum);
    // The curve goes a little past the band on both sides. With 23.4 Hz bins and a band from 100
    // to 400 Hz, it runs from index 2 (70 Hz) to index 18 (445 Hz).
    const std::int64_t k_lo = std::max<std::int64_t>(
        sys::base::saturating_cast<std::int64_t>(std::floor(config.pics_min / v.bin_width)) - 2, 0);
    const std::int64_t k_hi = std::min<std::int64_t>(
        static_cast<std::int64_t>(n / 2),
        sys::base::saturating_cast<std::int64_t>(std::ceil(config.pics_max / v.bin_width)) + 1);
    for (std::int64_t k = k_lo; k < k_hi; ++k)
        v.points.emplace_back(static_cast<double>(k + 1) * v.bin_width,
                              v.spectrum[static_cast<std::size_t>(k)]);
    const FrequencyGrid grid = frequency_grid(config.pics_min, config.pics_max);
    const std::vector<float> scores = log_bins_from_spectrum(v.spectrum, v.bin_width, grid.freqs);
    v.f0 = grid.freqs[best_index(scores)];
    // 120 is 60 seconds times the two turns a cylinder takes per firing: 100 Hz with 4 cylinders
    // is 3000 rpm. The floor of 1 avoids a division by zero.
    v.rpm = v.f0 * 120.0 / std::max<double>(config.cylindres, 1.0);
    v.readout = sys::i18n::localize_number_text(fmt::format(
        fmt::runtime(
            sys::tr("Peigne harmonique à cet instant : {:.0f} Hz, soit {:.0f} tr/min · résolution {:.1f} Hz",
                    "Harmonic comb at this instant: {:.0f} Hz, i.e. {:.0f} rpm · resolution {:.1f} Hz")),
        v.f0, v.rpm, v.bin_width));
    return v;
}

RainfallView rainfall_view(Analyser& a, const Pcm& pcm, const AnalyseurConfig& config, double x) {
    const auto n = static_cast<std::size_t>(config.nfft);
    const double bin_width = static_cast<double>(pcm.rate) / static_cast<double>(n);
    const double step = std::max(config.duree_s / static_cast<double>(kRainRows), 0.001);
    // Rows sit on fixed multiples of `step`, not on x itself, so a row keeps its number as time
    // advances and its spectrum can be reused.
    const std::int64_t k0 = sys::base::saturating_cast<std::int64_t>(std::floor(x / step));
    const RainKey key{config.nfft, step, pcm.path};
    if (!a.rain_key || !(*a.rain_key == key)) {
        a.spectrum_cache.clear();
        a.rain_key = key;
    }
    const std::int64_t oldest = k0 - static_cast<std::int64_t>(kRainRows - 1);
    // Rows after `k0` go too, as when x moved back, so the cache stays bounded by the rows shown.
    std::erase_if(a.spectrum_cache, [&](const auto& e) { return e.first < oldest || e.first > k0; });
    std::vector<double> window(n);
    const bool usable = n >= 4 && std::has_single_bit(n);
    std::optional<analysis::spectral::MagnitudeSpectra> spectra;
    for (std::int64_t k = oldest; k <= k0; ++k) {
        if (a.spectrum_cache.contains(k)) continue;
        std::vector<float> s;
        // Failed rows are counted and cached too, as empty vectors, so they are not tried again at
        // the next call. The transform is built only when a row needs it.
        ++a.spectra_computed;
        if (usable && pcm.window_into(static_cast<double>(k) * step, window)) {
            if (!spectra) spectra.emplace(n, analysis::spectral::window_hann);
            s.resize(n / 2);
            if (!spectra->run(window, s)) s.clear();
        }
        a.spectrum_cache.emplace(k, std::move(s));
    }
    RainfallView v;
    // The ridge over the 160 rows, oldest first, then turned so that row 0 is the newest.
    const FrequencyGrid grid = frequency_grid(config.pics_min, config.pics_max);
    CombRows rows;
    rows.width = grid.freqs.size();
    for (std::int64_t k = oldest; k <= k0; ++k) {
        auto it = a.spectrum_cache.find(k);
        if (it == a.spectrum_cache.end() || it->second.empty())
            rows.push_absent();
        else
            log_bins_into(it->second, bin_width, grid.freqs, rows.push_row());
    }
    v.ridge = track_ridge(rows, grid, config.saut_max_pct / 100.0);
    std::reverse(v.ridge.begin(), v.ridge.end());
    // Columns.
    const std::int64_t U = static_cast<std::int64_t>(n / 2);
    // The column of the bin at or just below the low end, leaving room for two columns. With 23.4
    // Hz bins and 100 Hz, floor gives 4 and the index is 3, which stands for 93.8 Hz.
    const std::int64_t first = std::min<std::int64_t>(
        U - 2, std::max<std::int64_t>(
                   sys::base::saturating_cast<std::int64_t>(std::floor(config.pics_min / bin_width)), 1) -
                   1);
    std::int64_t V = sys::base::saturating_cast<std::int64_t>(std::ceil(config.pics_max / bin_width)) - first;
    if (V < 0) V = 0;
    V = std::clamp<std::int64_t>(V, 2, std::max<std::int64_t>(U - first, 2));
    v.width = static_cast<std::size_t>(V);
    // Outer edges of the columns, half a bin beyond the first and last centres. In the same
    // example with a high end of 400 Hz, V is 15 and the edges are 82 and 434 Hz.
    v.f_lo = (static_cast<double>(first) + 0.5) * bin_width;
    v.f_hi = (static_cast<double>(first + V) + 0.5) * bin_width;
    // NaN marks cells without data, which a level of 0 could not be told from.
    v.levels.assign(v.width * kRainRows, std::numeric_limits<float>::quiet_NaN());
    // Maps −D dB to 0 and 0 dB to 1: with D = 60, −30 dB gives 0.5. Values outside that range are
    // not clipped here.
    const double D = std::max<double>(config.plage_db, 1.0);
    for (std::size_t i = 0; i < kRainRows; ++i) {
        auto it = a.spectrum_cache.find(k0 - static_cast<std::int64_t>(i));
        if (it == a.spectrum_cache.end() || it->second.empty()) continue;
        const std::vector<float>& S = it->second;
        const std::int64_t cols = std::min<std::int64_t>(static_cast<std::int64_t>(S.size()) - first, V);
        for (std::int64_t c = 0; c < cols; ++c)
            v.levels[i * v.width + static_cast<std::size_t>(c)] =
                static_cast<float>((static_cast<double>(S[static_cast<std::size_t>(first + c)]) + D) / D);
    }
    return v;
}

std::string rain_frequency_label(double f) {
    // Whole hertz from 1 up, two decimals below. Zero, negative and NaN values give an empty
    // label.
    if (f >= 1.0) return fmt::format("{:.0f} Hz", f);
    if (f > 0.0) return fmt::format("{:.2f} Hz", f);
    return {};
}

std::string rain_time_label(std::size_t j, double depth_s) {
    if (j == 0) return sys::tr("maint.", "now");
    // Labels are half the depth apart: for 8 s, j = 1 reads −4 s and j = 2 reads −8 s, with a true
    // minus sign.
    return fmt::format("\u2212{:.0f} s", static_cast<double>(j) * depth_s / 2.0);
}

}  // namespace sound::spectre_son
