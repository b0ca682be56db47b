// The Formula 1 download dialog: season, Grand Prix, session and cars picked in a window, the
// lists and the cars downloaded on workers, each car installed or added for comparison.
#include "app/files/f1_dialogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/compare/comparaison.hpp"
#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "records/circuits.hpp"
#include "system/lang.hpp"
#include "widgets.hpp"

namespace app::f1_dialogue {

using sys::tr;

namespace {

// Each job works on its own copy of the client but shares the dialog's current cancel flag. A
// client set in the state takes precedence over the default one.
f1::Client job_client(const F1DialogState& s) {
    f1::Client c = s.client ? *s.client : f1::default_client();
    c.cancel = s.cancel;
    return c;
}

// Runs one list request on a worker. The client and the address are held by the job itself, so it
// never reads the dialog's state. The second function turns an error message into a failed result,
// which lets poll_list treat it like a failure of the service.
template <class T>
std::optional<sys::jobs::Receiver<f1::ListResult<T>>> start_list(
    const f1::Client& client, std::string url,
    void (*body)(const f1::Client&, const std::string&, const sys::jobs::Sender<f1::ListResult<T>>&)) {
    return sys::jobs::spawn<f1::ListResult<T>>(
        [client, url = std::move(url), body](const sys::jobs::Sender<f1::ListResult<T>>& tx) {
            body(client, url, tx);
        },
        [](sys::Bilingual e) { return f1::ListResult<T>(std::unexpected(std::move(e))); });
}

// Everything below the Grand Prix is emptied, since sessions, drivers and ticks belong to the
// previous one. The caller must have checked the index against the list.
void start_sessions_load(App& app, std::size_t meeting) {
    F1DialogState& s = *app.f1_dialog;
    s.sessions.clear();
    s.picks.session.reset();
    s.drivers.clear();
    s.picks.selected.clear();
    // Without this, a driver list still on its way for the old session would fill the dialog
    // later.
    s.drivers_job.reset();
    s.status = sys::in_both([] { return tr("Chargement des sessions…", "Loading sessions…"); });
    const f1::Client client = job_client(s);
    // Assigning the new receiver drops an older one, so a reply to an earlier choice is no longer
    // read.
    s.sessions_job = start_list<records::f1::Session>(
        client, f1::sessions_url(client.base, s.meetings[meeting].meeting_key), &f1::sessions_list_thread);
}

// The chosen session stays, but the ticks go, because they are car numbers of the former list.
void start_drivers_load(App& app, std::size_t session) {
    F1DialogState& s = *app.f1_dialog;
    s.drivers.clear();
    s.picks.selected.clear();
    s.status = sys::in_both([] { return tr("Chargement des pilotes…", "Loading drivers…"); });
    const f1::Client client = job_client(s);
    s.drivers_job = start_list<records::f1::Driver>(
        client, f1::drivers_url(client.base, s.sessions[session].session_key), &f1::drivers_list_thread);
}

void start_download(App& app, std::size_t session) {
    F1DialogState& s = *app.f1_dialog;
    std::vector<records::f1::Driver> cars = f1::next_selected_driver(s.drivers, s.picks.selected);
    // With no car to fetch, the function leaves before it touches the counter, the failures or the
    // status of the last download.
    if (cars.empty()) return;
    s.cars_received = 0;
    s.failures.clear();
    // The text is made before the cars are moved into the job, as their number would be lost
    // afterwards.
    s.status = sys::in_both([&] {
        return fmt::format(fmt::runtime(tr("Téléchargement de {} voiture(s)…", "Downloading {} car(s)…")),
                           cars.size());
    });
    // The session, the cars and the two options are taken by value, so changing the dialog during
    // the download does not affect it.
    s.download_job = sys::jobs::spawn<f1::DriverDownloadMsg>(
        [client = job_client(s), session = s.sessions[session], cars = std::move(cars),
         pos = s.picks.include_position,
         laps = s.picks.include_laps](const sys::jobs::Sender<f1::DriverDownloadMsg>& tx) {
            f1::driver_download_thread(client, cars, session, pos, laps, tx);
        },
        [](sys::Bilingual e) { return f1::DriverDownloadMsg(std::move(e)); });
}

// "Actualiser": the deepest list shown is asked of the service again, its cached reply dropped
// first (a session may have run since it was kept).
void refresh_lists(App& app) {
    F1DialogState& s = *app.f1_dialog;
    const f1::Client client = job_client(s);
    std::string url;
    // The indexes are checked against the lists, which may have been emptied since the choice. A
    // chosen session means its drivers, a Grand Prix alone its sessions, and otherwise the year's
    // meetings.
    if (s.picks.session && *s.picks.session < s.sessions.size())
        url = f1::drivers_url(client.base, s.sessions[*s.picks.session].session_key);
    else if (s.picks.meeting && *s.picks.meeting < s.meetings.size())
        url = f1::sessions_url(client.base, s.meetings[*s.picks.meeting].meeting_key);
    else
        url = f1::meetings_url(client.base, s.picks.year);
    // The reply is removed before the load starts, or the worker could find it again. The error
    // code is ignored, since a reply that was never kept is no obstacle.
    if (client.cache_dir) {
        std::error_code ec;
        std::filesystem::remove(*client.cache_dir / f1::cache_file_name(url), ec);
    }
    // The tests repeat those made for the address, so the list requested is the one whose reply
    // was dropped.
    if (s.picks.session && *s.picks.session < s.sessions.size()) {
        // A real copy is needed: start_drivers_load clears the ticks, and they are put back so
        // that a refresh does not lose them.
        const std::set<std::int64_t> kept = s.picks.selected;
        start_drivers_load(app, *s.picks.session);
        s.picks.selected = kept;
    } else if (s.picks.meeting && *s.picks.meeting < s.meetings.size()) {
        start_sessions_load(app, *s.picks.meeting);
    } else {
        app.start_meetings_load();
    }
}

// An empty choice and index 0 count as different, so picking the first entry is noticed.
bool changed(const std::optional<std::size_t>& a, const std::optional<std::size_t>& b) {
    return a != b;
}

// The first car to arrive with no session open becomes the session, and any other is added for
// comparison. With three cars and nothing open, one is installed and two are compared.
void receive_car(App& app, f1::DriverDownload car) {
    if (!app.session) {
        std::vector<Lap> laps = std::move(car.laps);
        formats::filemeta::FileMeta meta = std::move(car.meta);
        app.install_session(std::move(car.recording));
        // Installing clears the status bar: the cars that failed before this one stay told.
        for (const sys::Bilingual& f : app.f1_dialog->failures) app.push_status(f, true);
        // The metadata and laps are set after the install, which takes only the recording. The
        // track name must be in place before the circuit lookup below.
        app.file_meta = std::move(meta);
        app.laps = std::move(laps);
        // Set before compute_laps, so that the call already sees the laps as frozen.
        app.laps_frozen = true;
        app.compute_laps();
        if (auto c = records::circuits::find(app.circuits, app.file_meta.track)) app.use_circuit(*c);
        return;
    }
    // The next cars are compared with it, with the laps the service gave.
    ComparedFile f;
    f.recording = std::move(car.recording);
    f.label = std::move(car.title);
    f.laps = std::move(car.laps);
    f.meta = std::move(car.meta);
    f.fixed_laps = true;
    app.add_compared_file(std::move(f));
    app.compare_mode = true;
}

// One waiting message of a list job into its list; true while the job still runs.
template <class T, class Apply>
bool poll_list(App& app, std::optional<sys::jobs::Receiver<f1::ListResult<T>>>& job, Apply apply) {
    // No job means nothing to wait for. False therefore covers both a list never requested and one
    // that has just ended.
    if (!job) return false;
    auto m = job->try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(m)) return true;
    // A list that arrives clears the loading text, while a failure replaces it with the error and
    // leaves the list as it was.
    if (auto* r = std::get_if<f1::ListResult<T>>(&m)) {
        if (*r) {
            apply(std::move(**r));
            app.f1_dialog->status = {};
        } else {
            app.f1_dialog->status = std::move(r->error());
        }
    }
    // A list job is finished after one message, and one closed without a message ends here too.
    job.reset();
    return false;
}

bool poll_download(App& app) {
    F1DialogState& s = *app.f1_dialog;
    // All the messages waiting are taken in one call, unlike the lists, which take one. The loop
    // stops when the queue is empty or the job has been reset.
    while (s.download_job) {
        auto m = s.download_job->try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(m)) return true;
        auto* msg = std::get_if<f1::DriverDownloadMsg>(&m);
        if (!msg) {  // closed without its end
            s.download_job.reset();
            break;
        }
        if (auto* car = std::get_if<std::unique_ptr<f1::DriverDownload>>(msg)) {
            ++s.cars_received;
            if (*car) receive_car(app, std::move(**car));
        } else if (auto* text = std::get_if<sys::Bilingual>(msg)) {
            // The failure is copied before the text is moved to the status bar. receive_car shows
            // the kept ones again, because installing a session clears that bar.
            s.failures.push_back(*text);
            app.set_status(std::move(*text));
            app.status_warning = true;
        } else {
            // The remaining kind of message is the end of the job. If two of three cars arrived,
            // the status gives two.
            s.status = sys::in_both([&] {
                return fmt::format(fmt::runtime(tr("Terminé : {} voiture(s).", "Done: {} car(s).")),
                                   s.cars_received);
            });
            s.download_job.reset();
        }
    }
    return false;
}

// --- window body -------------------------------------------------------------------------------

// A pick list whose entries are outside texts: drawn by hand under fixed ids.
void pick_list(const char* id, const std::vector<std::string>& labels, std::optional<std::size_t>& choice) {
    // A missing choice, or one beyond the end of the list, shows a dash.
    const std::string preview = choice && *choice < labels.size() ? labels[*choice] : "\u2014";
    ImGui::SetNextItemWidth(-1.0f);
    tarsk::paint::record_text(preview, tarsk::paint::body_text_colour(),
                              draw::fenetres::padded(ImGui::GetCursorScreenPos()));
    if (ImGui::BeginCombo(id, preview.c_str())) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // All entries share one widget id, so the index separates them, even when two labels
            // are the same.
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            tarsk::paint::record_text(labels[i], tarsk::paint::body_text_colour(), pos);
            if (ImGui::Selectable("##entry", choice == i)) choice = i;
            // The label is drawn at the position saved before the Selectable moved the cursor, so
            // it lies over its own highlight.
            ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), labels[i].data(),
                                                labels[i].data() + labels[i].size());
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void car_row(const CarItem& car, std::set<std::int64_t>& selected) {
    const float side = tarsk::pts(10);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Centres the square in the row: with a frame height of 20 and a side of 10, it starts 5 below
    // the top.
    const float y = p.y + (ImGui::GetFrameHeight() - side) * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(p.x, y), ImVec2(p.x + side, y + side),
        IM_COL32(car.colour[0], car.colour[1], car.colour[2], car.colour[3]), tarsk::pts(2));
    // Drawing into the draw list takes up no room, so this empty item reserves the place of the
    // square.
    ImGui::Dummy(ImVec2(side, ImGui::GetFrameHeight()));
    ImGui::SameLine();
    bool ticked = selected.contains(car.number);
    // The toolkit wants an int while car numbers have 64 bits. The remainder fits, and a number
    // such as 44 is unchanged by it.
    ImGui::PushID(static_cast<int>(car.number % 1000000));
    bool toggle = ImGui::Checkbox("##car", &ticked);
    // The label is outside text: drawn by hand over a button of its size.
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(car.label.data(), car.label.data() + car.label.size());
    // The toolkit refuses a button of zero width, which an empty label would give, hence the
    // minimum of one.
    if (ImGui::InvisibleButton("##label", ImVec2(std::max(size.x, 1.0f), ImGui::GetFrameHeight()))) {
        // The checkbox flips `ticked` by itself, but a click on the label has to do it by hand.
        toggle = true;
        ticked = !ticked;
    }
    ImGui::PopID();
    const ImVec2 text_at(at.x, at.y + ImGui::GetStyle().FramePadding.y);
    tarsk::paint::record_text(car.label, tarsk::paint::body_text_colour(), text_at);
    ImGui::GetWindowDrawList()->AddText(text_at, ImGui::GetColorU32(ImGuiCol_Text), car.label.data(),
                                        car.label.data() + car.label.size());
    if (toggle) {
        if (ticked)
            selected.insert(car.number);
        else
            selected.erase(car.number);
    }
}

// Leaves the table in its second column, so the next widget submitted becomes the value beside the
// label.
void label_cell(const char* label) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    draw::fenetres::text(label);
    ImGui::TableNextColumn();
}

// The body edits only the values it is given and raises flags. It starts no job: after_body
// compares these values with the earlier ones and acts on the difference.
void cars_grid_ui(BodyValues& v, const std::vector<std::string>& meetings,
                  const std::vector<std::string>& sessions, const std::vector<CarItem>& cars,
                  bool download_running, bool list_loading, const std::string& status, bool& refresh,
                  bool& cancel) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(tarsk::pts(5), tarsk::pts(4)));
    if (ImGui::BeginTable("f1_grid", 2)) {
        ImGui::TableSetupColumn("##l", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("##v", ImGuiTableColumnFlags_WidthStretch);
        label_cell(tr("Année", "Year"));
        int year = static_cast<int>(v.year);
        const int last = static_cast<int>(last_year());
        ImGui::SetNextItemWidth(tarsk::pts(90));
        const std::string year_text = std::to_string(year);
        tarsk::paint::record_text(year_text, tarsk::paint::body_text_colour(),
                                  draw::fenetres::padded(ImGui::GetCursorScreenPos()));
        // The drag widget works on an int, so the year is copied out and back. The clamp keeps it
        // between kFirstYear and the last year before it becomes unsigned again.
        if (ImGui::DragInt("##f1_year", &year, 0.05f, static_cast<int>(kFirstYear), last, "%d",
                           ImGuiSliderFlags_AlwaysClamp))
            v.year = static_cast<std::uint32_t>(std::clamp(year, static_cast<int>(kFirstYear), last));
        label_cell("Grand Prix");
        pick_list("##f1_gp", meetings, v.meeting);
        label_cell("Session");
        pick_list("##f1_session", sessions, v.session);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Separator();
    draw::fenetres::text(tr("Voitures (pilotes)", "Cars (drivers)"));
    const float row = ImGui::GetFrameHeightWithSpacing();
    // The list shows at least one row and grows up to 220 points. With rows of 24 and a scale of
    // one, three cars take 76, none takes 28, and twenty are held at 220 and scroll.
    const float height =
        std::min(tarsk::pts(220), std::max(row, row * static_cast<float>(cars.size())) + tarsk::pts(4));
    if (ImGui::BeginChild("f1_cars", ImVec2(0, height))) {
        if (cars.empty())
            draw::fenetres::weak(tr("(choisir Grand Prix et session)", "(choose Grand Prix and session)"));
        for (const CarItem& c : cars) car_row(c, v.selected);
    }
    ImGui::EndChild();
    ImGui::Separator();
    draw::fenetres::checkbox("Position (x/y/z)", &v.include_position);
    ImGui::SameLine();
    draw::fenetres::checkbox(tr("Tours###f1_laps", "Laps###f1_laps"), &v.include_laps);
    // Computed once, so that the opening and closing of the disabled block agree even though the
    // click below changes `v`.
    const bool enabled = !v.selected.empty() && !download_running;
    if (!enabled) ImGui::BeginDisabled();
    if (tarsk::icon_text_button("download", tr("Télécharger", "Download")).clicked && enabled)
        v.download = true;
    if (!enabled) ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(list_loading);
    if (tarsk::icon_text_button("rotate-cw", tr("Actualiser", "Refresh")).clicked && !list_loading)
        refresh = true;
    ImGui::EndDisabled();
    if (list_loading || download_running) {
        ImGui::SameLine();
        if (draw::fenetres::button(tr("Annuler###f1_cancel", "Cancel###f1_cancel"))) cancel = true;
        ImGui::SameLine();
        draw::fenetres::spinner();
    }
    if (!status.empty()) draw::fenetres::weak(status);
}

// Makes owned strings from whatever the name function returns, in the order of the rows, so an
// index picked in the list is also an index into the rows.
template <class T, class Name>
std::vector<std::string> labels_of(const std::vector<T>& rows, Name name) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const T& r : rows) out.emplace_back(name(r));
    return out;
}

}  // namespace

void cancel_jobs(App& app) {
    F1DialogState& s = *app.f1_dialog;
    // The running workers share this flag and are told to stop through it. The dialog then takes a
    // new one, or its next job would start out cancelled.
    s.cancel->store(true);
    s.cancel = std::make_shared<std::atomic<bool>>(false);
    // Dropping the receivers also discards replies that were already sent, so none is applied
    // after the cancel.
    s.meetings_job.reset();
    s.sessions_job.reset();
    s.drivers_job.reset();
    s.download_job.reset();
    s.status = sys::in_both([] { return tr("Annulé.", "Cancelled."); });
}

void after_body(App& app, BodyValues before, BodyValues after) {
    F1DialogState& s = *app.f1_dialog;
    // Stored before any load starts, because the loads read the year from here and clear the
    // choices that no longer apply.
    s.picks = after;
    // The download flag stands for one click and must not be carried into the next frame.
    s.picks.download = false;
    // A new year empties the Grand Prix and the session, so comparing those makes no sense in the
    // same frame.
    if (after.year != before.year) {
        app.start_meetings_load();
    } else {
        if (changed(before.meeting, after.meeting) && after.meeting && *after.meeting < s.meetings.size())
            start_sessions_load(app, *after.meeting);
        // The stored session is tested, not the one in `after`: start_sessions_load may have just
        // cleared it. Otherwise a new Grand Prix would load drivers with the old session's index.
        if (changed(before.session, s.picks.session) && s.picks.session &&
            *s.picks.session < s.sessions.size())
            start_drivers_load(app, *s.picks.session);
    }
    if (after.download && s.picks.session && *s.picks.session < s.sessions.size())
        start_download(app, *s.picks.session);
}

std::optional<int> poll(App& app) {
    F1DialogState& s = *app.f1_dialog;
    bool waiting =
        poll_list<records::f1::Meeting>(app, s.meetings_job, [&](std::vector<records::f1::Meeting> list) {
            // Sorted before it is stored, since the choice is an index into this list. The stable
            // sort keeps the received order for equal dates.
            std::stable_sort(list.begin(), list.end(),
                             [](const records::f1::Meeting& a, const records::f1::Meeting& b) {
                                 return a.date_start < b.date_start;
                             });
            s.meetings = std::move(list);
        });
    // The operator evaluates its right side even when `waiting` is already true, so no list is
    // skipped.
    waiting |= poll_list<records::f1::Session>(
        app, s.sessions_job, [&](std::vector<records::f1::Session> l) { s.sessions = std::move(l); });
    waiting |= poll_list<records::f1::Driver>(
        app, s.drivers_job, [&](std::vector<records::f1::Driver> l) { s.drivers = std::move(l); });
    std::optional<int> again;
    if (waiting) again = 150;
    // The smaller value wins: 150 when a list is awaited, 200 for a download alone, and none when
    // nothing runs.
    if (poll_download(app)) again = again ? std::min(*again, 200) : 200;
    return again;
}

void frame_step(App& app, ImGuiContext* ctx) {
    F1DialogState& s = *app.f1_dialog;
    if (app.f1_dialog_open) {
        bool open = true;
        // One copy stays as it was and the body edits the other, which lets after_body see what
        // changed in this frame.
        const BodyValues before = s.picks;
        BodyValues values = s.picks;
        bool refresh = false, cancel = false;
        ImGui::SetNextWindowSize(ImVec2(tarsk::pts(460), tarsk::pts(480)), ImGuiCond_FirstUseEver);
        if (ImGui::Begin(tr("Télécharger des données F1 (OpenF1)###f1_download",
                            "Download F1 data (OpenF1)###f1_download"),
                         &open, ImGuiWindowFlags_NoCollapse)) {
            cars_grid_ui(
                values,
                labels_of(s.meetings, [](const records::f1::Meeting& m) { return m.meeting_name.view(); }),
                labels_of(s.sessions, [](const records::f1::Session& x) { return x.session_name.view(); }),
                car_items(s.drivers), s.download_job.has_value(),
                s.meetings_job || s.sessions_job || s.drivers_job, s.status.now(), refresh, cancel);
        }
        ImGui::End();
        // Cancelling comes first, so that a load started in the same frame gets the new flag.
        // Refreshing comes last, because it reads the choices that after_body has just stored.
        if (cancel) cancel_jobs(app);
        after_body(app, before, values);
        if (refresh) refresh_lists(app);
        app.f1_dialog_open = open;
    }
    // Polled even with the window closed, so a download goes on and its cars still arrive.
    if (auto again = poll(app)) tarsk::request_repaint(ctx, *again);
}

}  // namespace app::f1_dialogue

namespace app {

// Everything that depends on the year is emptied, and the year itself is kept. Replies still
// awaited for sessions or drivers are given up as well.
void App::start_meetings_load() {
    f1_dialogue::F1DialogState& s = *f1_dialog;
    s.meetings.clear();
    s.sessions.clear();
    s.drivers.clear();
    s.picks.meeting.reset();
    s.picks.session.reset();
    s.picks.selected.clear();
    s.sessions_job.reset();
    s.drivers_job.reset();
    s.status = sys::in_both([] { return sys::tr("Chargement des Grands Prix…", "Loading Grands Prix…"); });
    f1::Client client = f1_dialogue::job_client(s);
    const std::int64_t year = s.picks.year;
    // A client can bring its own clock, and the system clock serves otherwise. Clock and address
    // are both read before the client is moved into the job.
    const double now =
        client.now_unix_s
            ? client.now_unix_s()
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string url = f1::meetings_url(client.base, year);
    // This job is started directly and not through start_list, whose function takes no limits.
    s.meetings_job = sys::jobs::spawn<f1::ListResult<records::f1::Meeting>>(
        [client = std::move(client), url = std::move(url), limits = f1::meetings_limits(year, now)](
            const sys::jobs::Sender<f1::ListResult<records::f1::Meeting>>& tx) {
            f1::meetings_list_thread(client, url, limits, tx);
        },
        [](sys::Bilingual e) { return f1::ListResult<records::f1::Meeting>(std::unexpected(std::move(e))); });
}

// True before the first load, and again after one that failed or was cancelled, since the list is
// then empty and no job is left.
bool App::f1_meetings_idle() const {
    return f1_dialog->meetings.empty() && !f1_dialog->meetings_job;
}

}  // namespace app
