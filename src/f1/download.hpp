#pragma once
// The OpenF1 downloads of the F1 dialog, each on its own worker: the three lists (Grands Prix,
// sessions, drivers) and the drivers' samples, sent back through a channel.
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "f1/client.hpp"
#include "f1/driver.hpp"
#include "records/openf1.hpp"
#include "system/jobs.hpp"

namespace f1 {

template <class T>
using ListResult = std::expected<std::vector<T>, sys::Bilingual>;

// The Grands Prix of the current UTC year are kept a day only, so a running season is not frozen.
GetLimits meetings_limits(std::int64_t year, double now_unix_s);

// One list GET and its reader; exactly one message is sent.
void meetings_list_thread(const Client& client, const std::string& url, const GetLimits& limits,
                          const sys::jobs::Sender<ListResult<records::f1::Meeting>>& tx);
void sessions_list_thread(const Client& client, const std::string& url,
                          const sys::jobs::Sender<ListResult<records::f1::Session>>& tx);
void drivers_list_thread(const Client& client, const std::string& url,
                         const sys::jobs::Sender<ListResult<records::f1::Driver>>& tx);

// Car data, then positions and laps when asked: a recording, or the first failure's text.
std::expected<DriverDownload, sys::Bilingual> openf1_load_driver(const Client& client,
                                                                 const records::f1::Session& session,
                                                                 const records::f1::Driver& driver,
                                                                 bool with_positions, bool with_laps);

struct DownloadDone {};
// A loaded driver, the text of a driver that failed, or the end of the download.
using DriverDownloadMsg = std::variant<std::unique_ptr<DriverDownload>, sys::Bilingual, DownloadDone>;

// The drivers one after the other: each result, then Done; stops at once when nobody listens.
void driver_download_thread(const Client& client, const std::vector<records::f1::Driver>& drivers,
                            const records::f1::Session& session, bool with_positions, bool with_laps,
                            const sys::jobs::Sender<DriverDownloadMsg>& tx);

// The session's drivers whose number is ticked, in the session's order.
std::vector<records::f1::Driver> next_selected_driver(const std::vector<records::f1::Driver>& drivers,
                                                      const std::set<std::int64_t>& ticked);

}  // namespace f1
