// The GPS alignment window in the program's own window, clicked through the X server: with every
// network out of reach the failure is drawn whole at the window's first size and "Copier" copies
// it; against a host that accepts and never answers, "Annuler" ends the search and the job, the
// time from the click to the host seeing its connection closed measured.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_run.hpp"
#include "app_shots.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/window_state.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A host on 127.0.0.1 that reads each request and never answers; each connection's opening and
// closing by the client are kept with their times.
class SilentHost {
  public:
    // Binding with port 0 lets the system pick a free port, which is read back afterwards. If any
    // socket call fails, `port_` stays 0 and no thread starts; the destructor copes with that
    // state.
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            return;
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: the acceptor is joined first because it is the thread that appends to
    // `connections_`, which can then be walked without a lock. The listening socket is closed
    // last, once nothing polls it.
    ~SilentHost() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : connections_) t.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    struct Seen {
        Clock::time_point opened;
        std::optional<Clock::time_point> closed;
    };
    // Returns a copy made under the lock, so the caller can walk it while the host's threads go on
    // adding and closing entries.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t open_count() const {
        std::size_t n = 0;
        for (const Seen& s : seen()) n += !s.closed;
        return n;
    }

  private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long the loop takes to notice `stop_`.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                // The connection's thread keeps an index, not a reference, because a later
                // `push_back` may move the entries.
                index = seen_.size();
                seen_.push_back({Clock::now(), std::nullopt});
            }
            connections_.emplace_back([this, c, index] {
                char buf[4096];
                while (!stop_) {
                    pollfd q{c, POLLIN, 0};
                    // `poll` wakes as soon as the socket has something to report, so the 5 ms
                    // timeout serves the stop check and does not coarsen the measured closing
                    // time.
                    if (::poll(&q, 1, 5) <= 0) continue;
                    // Zero is an orderly close and a negative value an error such as a reset; both
                    // count as the client's closing. Request bytes are read and dropped, so the
                    // client keeps waiting.
                    if (::recv(c, buf, sizeof buf, 0) <= 0) {  // the client let go
                        std::lock_guard lock(mutex_);
                        seen_[index].closed = Clock::now();
                        break;
                    }
                }
                ::close(c);
            });
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// An hour of a motionless receiver, one sample a second with both ends included: 3601 times, and
// three channels of the same length.
Recording rover(double epoch) {
    Recording rec;
    rec.source = "rover.csv";
    rec.epoch_utc = epoch;
    for (int i = 0; i <= 3600; ++i) rec.time.push_back(i);
    rec.channels.push_back(gnss_test::channel("gps_lat", std::vector<double>(rec.time.size(), 45.2)));
    rec.channels.push_back(gnss_test::channel("gps_lng", std::vector<double>(rec.time.size(), 5.7)));
    rec.channels.push_back(gnss_test::channel("gps_alt", std::vector<double>(rec.time.size(), 310.0)));
    return rec;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// The scenario is a state machine advanced from the render hook, one step at most per frame. A
// step that returns early is tried again on the next frame, and a step that never completes runs
// into the time limit, after which the check on `step` reports where it stopped.
TEST(RtkWindowCancel, OfflineFailureWholeAndCopiedSilentHostCancelled) {
    gui_test::TempHome temp_home("rtk-cancel");
    const gnss_test::EurefArchive archive;
    SilentHost silent;
    const std::string offline = "http://127.0.0.1:1";  // nothing listens on port 1
    tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
    options.title = "Velkor rtk cancel";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = gui_test::capturing_app_creator(a, texts, std::nullopt);
    const auto drawn = [&](std::string_view t) { return gui_test::find_text(texts, t); };

    enum class Step {
        Find,
        Offline,
        Copy,
        Copied,
        Search,
        SearchCancel,
        SearchGone,
        Job,
        JobCancel,
        JobGone,
        Done
    };
    Step step = Step::Find;
    std::string window;
    // Steps do nothing before this frame number, which gives a click or a state change a few
    // frames to reach the window.
    int wait_until = 0;
    std::string failure, copied;
    bool failure_inside = false, offline_shot = false, running_shot = false;
    float content_w = 0.0f, room_w = 0.0f;
    // What is measured for one cancel, in seconds from the click. The connection count taken at
    // the click separates the requests being cancelled from later ones.
    struct Cancel {
        Clock::time_point clicked;
        std::optional<double> status_s, closed_s;
        std::size_t connections_at_click = 0;
        bool shot = false;
    } search, job;
    // Clicks the drawn text `t`; false while it is not drawn.
    const auto click = [&](std::string_view t) {
        // The click lands 4 pixels in from the text's drawn position, so that it falls on the
        // label itself.
        const auto* d = drawn(t);
        return d && gui_test::click_in(window, d->x + 4, d->y + 4);
    };
    // The cancel's two ends: the status drawn, the host's connection closed by the program.
    const auto watch = [&](Cancel& c, const char* status) {
        if (!c.status_s && drawn(status)) c.status_s = seconds(Clock::now() - c.clicked);
        if (!c.closed_s) {
            const auto seen = silent.seen();
            // Looks only at connections that existed at the click and keeps the latest closing:
            // closings at 0.2 s and 0.5 s give 0.5. One closed before the click gives a negative
            // time, which loses to any later one; this is how the search's connection drops out of
            // the job's measure.
            for (std::size_t i = 0; i < c.connections_at_click && i < seen.size(); ++i)
                if (seen[i].closed && (!c.closed_s || seconds(*seen[i].closed - c.clicked) > *c.closed_s))
                    c.closed_s = seconds(*seen[i].closed - c.clicked);
            // While any connection is still open the time is discarded, so a value stands only
            // once the host sees all of them closed.
            if (silent.open_count() > 0) c.closed_s.reset();
        }
        return c.status_s && c.closed_s;
    };

    bool finished = false;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] { return finished; };
    control.after_render = [&](int frame) {
        // Also skips the frames before the creator has made the application.
        if (frame < wait_until || !a) return;
        gnss::rtk_window::RtkWindowState& s = *a->rtk_state;
        switch (step) {
            case Step::Find: {
                const auto found = gui_test::focus_window("Velkor rtk cancel");
                if (!found) return;
                window = *found;
                a->install_session(rover(archive.session_start));
                // This assignment replaces the whole web setup, so the sleep hook has to be set
                // after it. The empty hook makes requested pauses return at once.
                s.web = {.hosts = {offline, offline, offline, offline, offline, offline},
                         .cache = temp_home.dir / "cache"};
                s.web.sleep = [](double) {};
                s.open = true;  // what Canaux > Recalage GPS (DGNSS)… does
                step = Step::Offline;
                wait_until = frame + 6;
                break;
            }
            case Step::Offline:
                // Neither a search under way nor a status means that the click has not taken
                // effect yet, so it is repeated after a short wait.
                if (!s.search_rx && !s.status) {
                    if (click("Rechercher les bases proches")) wait_until = frame + 4;
                    return;
                }
                if (s.search_rx || !drawn("Copier")) return;
                failure = s.status->now();
                // What this frame laid out reaches no further right than the window's work area.
                if (ImGuiWindow* w = ImGui::FindWindowByName("###rtk_window")) {
                    // Both widths are measured from the window's left edge: `CursorMaxPos` is the
                    // farthest point the layout reached, `WorkRect` the room it had. One pixel of
                    // slack absorbs rounding.
                    content_w = w->DC.CursorMaxPos.x - w->Pos.x;
                    room_w = w->WorkRect.Max.x - w->Pos.x;
                    failure_inside = content_w <= room_w + 1.0f;
                }
                offline_shot = gui_test::shoot("rtk-offline-failure.png");
                step = Step::Copy;
                break;
            case Step::Copy:
                if (click("Copier")) {
                    step = Step::Copied;
                    wait_until = frame + 4;
                }
                break;
            case Step::Copied:
                // The clipboard getter can return null; `copied` then stays empty and the
                // comparison with the failure text fails.
                if (const char* c = ImGui::GetClipboardText()) copied = c;
                // Only the hosts change here; the cache folder and the empty sleep hook stay as
                // they were.
                s.web.hosts = {silent.base_url(), silent.base_url(), silent.base_url(),
                               silent.base_url(), silent.base_url(), silent.base_url()};
                step = Step::Search;
                wait_until = frame + 4;
                break;
            case Step::Search:
                if (!s.search_rx) {
                    if (click("Rechercher les bases proches")) wait_until = frame + 4;
                    return;
                }
                // Waits until the host holds an open connection, so that the cancel interrupts a
                // request that is really pending.
                if (silent.open_count() == 0 || !drawn("Annuler")) return;
                // The count and the time are taken just before the click, so a connection opened
                // after it counts as new. If the click does not succeed, both are taken afresh on
                // the next frame.
                search.connections_at_click = silent.seen().size();
                search.clicked = Clock::now();
                if (click("Annuler")) step = Step::SearchCancel;
                break;
            case Step::SearchCancel:
                if (!watch(search, "Recherche annulée.")) return;
                search.shot = gui_test::shoot("rtk-search-cancelled.png");
                // The cancelled search is not relied on for a list of bases, so one is put in
                // place and selected for the job to run on.
                s.bases = {archive.base()};
                s.selected_base = 0;
                step = Step::Job;
                wait_until = frame + 4;
                break;
            case Step::Job:
                if (!s.job_rx) {
                    if (click("Télécharger et recaler")) wait_until = frame + 4;
                    return;
                }
                if (silent.open_count() == 0 || !drawn("Annuler")) return;
                // The flag keeps the picture to one even if the click needs several frames. It is
                // taken before the clock is read, so saving it does not add to the measured time.
                if (!running_shot) running_shot = gui_test::shoot("rtk-job-waiting.png");
                job.connections_at_click = silent.seen().size();
                job.clicked = Clock::now();
                if (click("Annuler")) step = Step::JobCancel;
                break;
            case Step::JobCancel:
                if (!watch(job, "Recalage annulé.")) return;
                job.shot = gui_test::shoot("rtk-job-cancelled.png");
                step = Step::JobGone;
                wait_until = frame + 60;  // long enough for a retry to show at the host
                break;
            case Step::JobGone:
                step = Step::Done;
                finished = true;
                break;
            default:
                break;
        }
    };
    // The hook captures the locals above by reference, so they must outlive this call; it returns
    // when `finished` is set or the time limit is reached.
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(step, Step::Done) << "stopped at step " << static_cast<int>(step);

    // Offline: every catalogue named in the one failure, drawn inside the window, copied whole.
    EXPECT_TRUE(failure.starts_with("Aucun catalogue de bases accessible.")) << failure;
    for (const char* part : {"EUREF : ", "NOAA CORS : ", "Centipede : "})
        EXPECT_NE(failure.find(part), std::string::npos) << part;
    EXPECT_TRUE(failure_inside) << "content " << content_w << " px wide in " << room_w << " px";
    EXPECT_TRUE(offline_shot);
    EXPECT_EQ(copied, failure);

    // Silent host: each cancel drawn and its connection let go; nothing asked after it.
    const auto seen = silent.seen();
    for (const auto* c : {&search, &job}) {
        ASSERT_TRUE(c->status_s && c->closed_s);
        EXPECT_LT(*c->closed_s, 10.0);  // catches a hang: the stall limit alone is 20 s
        EXPECT_TRUE(c->shot);
    }
    // The final count must equal the count at the job's click, so neither the cancel nor the
    // frames waited after it opened a new connection.
    EXPECT_EQ(seen.size(), job.connections_at_click) << "a request after the job's cancel";
    // The job may add exactly one connection to those of the search: with one at the search's
    // click, two are expected at the job's click. A search that retried after its cancel would
    // raise the second number.
    EXPECT_EQ(search.connections_at_click, job.connections_at_click - 1)
        << "a request after the search's cancel";
    RecordProperty("search_cancel_closed_s", fmt::format("{:.3f}", *search.closed_s));
    RecordProperty("job_cancel_closed_s", fmt::format("{:.3f}", *job.closed_s));
    std::printf(
        "cancel, click to connection closed: search %.3f s, job %.3f s; status drawn after %.3f s, %.3f s\n",
        *search.closed_s, *job.closed_s, *search.status_s, *job.status_s);
}
