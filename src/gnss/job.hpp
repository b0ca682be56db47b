#pragma once
// The correction job: a base station's single-point error over a session, measured on a worker
// from its archived observations and the broadcast ephemerides of the same days.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gnss/catalogues.hpp"
#include "gnss/fetch.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace gnss::rtk {

struct CorrectionRequest {
    double session_start = 0.0;  // UTC seconds since 1970
    double time_first = 0.0;     // s after session_start
    double time_last = 0.0;
    double smoothing_s = 120.0;
    bool absolute = true;
};

struct CorrectionResult {
    std::vector<double> times;  // UTC
    std::vector<double> east, north, up;
    std::string base_id;
    std::vector<sys::Bilingual> notes;  // read in the language in force
    std::string network_label;
    double distance_km = 0.0;
    std::uint64_t epochs = 0;
    double sd_east = 0.0, sd_north = 0.0, sd_up = 0.0;
    double mean_east = 0.0, mean_north = 0.0, mean_up = 0.0;
    bool absolute = false;
};

struct CorrectionProgress {
    sys::Bilingual text;
};
struct CorrectionDone {
    CorrectionResult result;
};
struct CorrectionFailed {
    sys::Bilingual text;
};
using CorrectionMessage = std::variant<CorrectionProgress, CorrectionDone, CorrectionFailed>;
using CorrectionSender = sys::jobs::Sender<CorrectionMessage>;

inline constexpr double kGpsMinusUtc = 18.0;

// A step's line, made by `make` in both languages.
template <class F>
void send_progress(const CorrectionSender& tx, F&& make) {
    (void)tx.send(CorrectionProgress{sys::in_both(std::forward<F>(make))});
}
// The full archive file name in a listing: 9 letters or digits starting with the id, "_R" or
// "_S", then the suffix.
std::optional<std::string> find_listed_file(std::string_view listing, std::string_view id,
                                            std::string_view suffix);
// A base without a known position whose own solution found none either.
std::string no_approx_position_error();

std::expected<CorrectionResult, sys::Bilingual> run_correction_job(const Web& web, const BaseStation& base,
                                                                   const std::vector<BaseStation>& fallbacks,
                                                                   const CorrectionRequest& request,
                                                                   const CorrectionSender& tx);
sys::jobs::Receiver<CorrectionMessage> spawn_correction_job(Web web, BaseStation base,
                                                            std::vector<BaseStation> fallbacks,
                                                            CorrectionRequest request);

}  // namespace gnss::rtk
