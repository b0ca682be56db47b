// The F1 download dialog driven by clicks against the fake OpenF1 server: the lists, the cars,
// the download into the current recording and the compare list, the cache, the failures.
#include "app/files/f1_dialogue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/compare/comparaison.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "f1/openf1_fixture.hpp"

namespace {

using test_support::FakeRequest;

class F1DialogTest : public app_test::AppWindowFixture {
  protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        old_base_ = sys::platform::env(f1::kBaseEnv);
        serve(f1_test::replay);
    }
    void TearDown() override {
        server_.reset();
        if (old_base_)
            sys::platform::set_env(f1::kBaseEnv, *old_base_);
        else
            sys::platform::unset_env(f1::kBaseEnv);
        AppWindowFixture::TearDown();
    }
    void serve(std::function<test_support::FakeReply(const FakeRequest&)> handler) {
        server_.reset();
        server_ = std::make_unique<test_support::FakeHttpServer>(std::move(handler));
        sys::platform::set_env(f1::kBaseEnv, server_->base_url() + "/v1");
    }
    // The downloads' texts come in the language they start in: `lang` is set first.
    std::unique_ptr<app::App> open_dialog(sys::Lang lang = sys::Lang::Fr) {
        auto a = make_app();
        a->lang = lang;
        sys::set_language(lang);
        f1::Client c = f1::default_client();
        c.sleep = sleeper_.sleeper();
        a->f1_dialog->client = c;
        a->f1_dialog->picks.year = 2023;  // the fixture's season
        // What the File menu entry does.
        a->f1_dialog_open = true;
        if (a->f1_meetings_idle()) a->start_meetings_load();
        return a;
    }
    // Frames until `done` holds (a generous bound that only catches a hang).
    template <class Pred>
    bool frames_until(app::App& a, Pred done) {
        for (int i = 0; i < 2000; ++i) {
            frame(a);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool idle(const app::App& a) const {
        const auto& s = *a.f1_dialog;
        return !s.meetings_job && !s.sessions_job && !s.drivers_job && !s.download_job;
    }
    // The "—" of the pick list on the row of this label.
    bool click_pick_list(app::App& a, std::string_view row_label) {
        const tarsk::paint::DrawnText* label = h.find_text(row_label);
        if (!label) return false;
        for (const auto& t : h.texts())
            if (t.x > label->x && std::abs(t.y - label->y) < 8) {
                const float x = t.x + 3, y = t.y + 3;
                h.click(x, y, [&] { a.update(h.ctx()); });
                frame(a);
                return true;
            }
        return false;
    }

    std::unique_ptr<test_support::FakeHttpServer> server_;
    std::optional<std::string> old_base_;
    f1_test::FakeSleeper sleeper_;
};

TEST_F(F1DialogTest, PickADriverPairDownloadThemAndDownloadAgainFromTheCache) {
    auto a = open_dialog();
    frame(*a);
    for (const char* t : {"Année", "Grand Prix", "Session", "Voitures (pilotes)",
                          "(choisir Grand Prix et session)", "Position (x/y/z)", "Tours", "Télécharger"})
        EXPECT_TRUE(shown(t)) << t;
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    ASSERT_EQ(a->f1_dialog->meetings.size(), 2u) << a->f1_dialog->status.now();
    EXPECT_EQ(a->f1_dialog->meetings[0].meeting_name, "Singapore Grand Prix");  // sorted by start date
    EXPECT_EQ(a->f1_dialog->status.now(), "");
    EXPECT_EQ(server_->requests().at(0).path, "/v1/meetings?year=2023");

    ASSERT_TRUE(click_pick_list(*a, "Grand Prix"));
    ASSERT_TRUE(shown("Japanese Grand Prix"));
    ASSERT_TRUE(click(*a, "Singapore Grand Prix"));
    EXPECT_TRUE(shown("Chargement des sessions…") || idle(*a));
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    ASSERT_EQ(a->f1_dialog->sessions.size(), 2u);
    ASSERT_TRUE(click_pick_list(*a, "Session"));
    ASSERT_TRUE(click(*a, "Race"));
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a) && shown("1  VER \u2014 Red Bull Racing"); }));
    EXPECT_TRUE(shown("55  SAI \u2014 Ferrari"));
    EXPECT_TRUE(shown("44  HAM \u2014 Mercedes"));  // null colour and name: a grey square

    // Nothing ticked: the button does nothing.
    const std::size_t lists = server_->request_count();
    ASSERT_TRUE(click(*a, "Télécharger"));
    EXPECT_FALSE(a->f1_dialog->download_job);
    ASSERT_TRUE(click(*a, "1  VER \u2014 Red Bull Racing"));
    ASSERT_TRUE(click(*a, "55  SAI \u2014 Ferrari"));
    EXPECT_EQ(a->f1_dialog->picks.selected, (std::set<std::int64_t>{1, 55}));
    ASSERT_TRUE(click(*a, "Télécharger"));
    ASSERT_TRUE(a->f1_dialog->download_job);
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    EXPECT_EQ(a->f1_dialog->status.now(), "Terminé : 2 voiture(s).");
    EXPECT_EQ(server_->request_count(), lists + 6);

    // The first car is the current recording with its own laps; the second waits for comparison.
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, "OpenF1:9161:1");
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "speed"));
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "pos_x"));
    EXPECT_EQ(a->file_meta.track, "Singapore");
    EXPECT_EQ(a->file_meta.format, "OpenF1");
    ASSERT_EQ(a->laps.size(), 3u);
    EXPECT_EQ(a->laps[0].number, 2u);
    EXPECT_TRUE(a->laps_frozen);
    ASSERT_EQ(a->compare_files.size(), 1u);
    EXPECT_EQ(a->compare_files[0].label, "SAI \u2014 Singapore 2023 Race");
    EXPECT_TRUE(a->compare_files[0].fixed_laps);
    EXPECT_FALSE(a->compare_files[0].laps.empty());
    EXPECT_TRUE(a->compare_mode);

    // The same download again: served from the cache.
    const std::size_t pauses = sleeper_.taken().size();
    ASSERT_TRUE(click(*a, "Télécharger"));
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    EXPECT_EQ(a->f1_dialog->status.now(), "Terminé : 2 voiture(s).");
    EXPECT_EQ(server_->request_count(), lists + 6);
    EXPECT_EQ(sleeper_.taken().size(), pauses);
    EXPECT_EQ(a->compare_files.size(), 3u);
}

// A session that has not run yet answers with no drivers: that answer is not kept, so the same
// pick asks again; "Actualiser" asks past the cache for a list that was kept.
TEST_F(F1DialogTest, EmptyRepliesAreAskedAgainAndRefreshGoesPastTheCache) {
    std::atomic<bool> raced{false};
    serve([&](const FakeRequest& r) {
        if (r.path.starts_with("/v1/drivers") && !raced) return test_support::reply(200, "[]");
        return f1_test::replay(r);
    });
    auto a = open_dialog();
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    app::f1_dialogue::F1DialogState& s = *a->f1_dialog;
    auto pick = [&](std::optional<std::size_t> meeting, std::optional<std::size_t> session) {
        app::f1_dialogue::BodyValues before = s.picks, after = s.picks;
        after.meeting = meeting;
        after.session = session;
        app::f1_dialogue::after_body(*a, before, after);
        return frames_until(*a, [&] { return idle(*a); });
    };
    ASSERT_TRUE(pick(0, std::nullopt));
    ASSERT_EQ(s.sessions.size(), 2u);
    ASSERT_TRUE(pick(0, 1));
    EXPECT_TRUE(s.drivers.empty());
    raced = true;
    ASSERT_TRUE(pick(0, std::nullopt));
    ASSERT_TRUE(pick(0, 1));
    EXPECT_EQ(s.drivers.size(), 3u) << "the empty answer was served again from the cache";

    // Kept lists: the button asks the service again, the deepest list shown only.
    const auto asked = [&](std::string_view prefix) {
        std::size_t n = 0;
        for (const FakeRequest& r : server_->requests()) n += r.path.starts_with(prefix);
        return n;
    };
    const std::size_t drivers = asked("/v1/drivers"), sessions = asked("/v1/sessions");
    ASSERT_TRUE(pick(0, std::nullopt));
    ASSERT_TRUE(pick(0, 1));
    EXPECT_EQ(asked("/v1/drivers"), drivers) << "a list with rows is served from the cache";
    frame(*a);
    ASSERT_TRUE(click(*a, "Actualiser"));
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    EXPECT_EQ(asked("/v1/drivers"), drivers + 1);
    EXPECT_EQ(asked("/v1/sessions"), sessions) << "only the list shown last is asked again";
    EXPECT_EQ(s.drivers.size(), 3u);
    EXPECT_EQ(s.picks.session, 1u) << "the picks stay";
}

TEST_F(F1DialogTest, ChangingThePicksEmptiesTheListsBelowAtOnce) {
    // 2022 answers late with a list, 2024 at once with nothing.
    serve([](const FakeRequest& r) {
        if (r.path == "/v1/meetings?year=2022") {
            auto rep = f1_test::replay({r.method, "/v1/meetings?year=2023", {}, {}});
            rep.delay_ms = 300;
            return rep;
        }
        return f1_test::replay(r);
    });
    auto a = open_dialog();
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    app::f1_dialogue::F1DialogState& s = *a->f1_dialog;
    s.sessions.resize(2);
    s.drivers.resize(3);
    s.picks.session = 1;
    s.picks.selected = {1, 55};
    app::f1_dialogue::BodyValues before = s.picks, after = s.picks;
    after.year -= 1;
    app::f1_dialogue::after_body(*a, before, after);
    EXPECT_TRUE(s.meetings.empty() && s.sessions.empty() && s.drivers.empty() && s.picks.selected.empty());
    EXPECT_FALSE(s.picks.session);
    EXPECT_EQ(s.status.now(), "Chargement des Grands Prix…");
    ASSERT_TRUE(s.meetings_job);
    // A second change of year leaves only the last download pending.
    before = s.picks;
    after = s.picks;
    after.year = 2024;
    app::f1_dialogue::after_body(*a, before, after);
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    frame(*a);
    EXPECT_TRUE(s.meetings.empty());  // the 2022 list is never shown
    EXPECT_EQ(s.status.now(), "OpenF1 : HTTP 404 (limite de débit ? réessayez plus tard)");
}

TEST_F(F1DialogTest, FailuresAreToldInTheDialogAndTheStatusBar) {
    sys::set_language(sys::Lang::En);
    {
        serve([](const FakeRequest&) { return test_support::reply(404, "{}"); });
        auto a = open_dialog(sys::Lang::En);
        ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
        EXPECT_EQ(a->f1_dialog->status.now(), "OpenF1: HTTP 404 (rate limit? try again later)");
        frame(*a);  // the status arrives after the window of its frame
        EXPECT_TRUE(shown("OpenF1: HTTP 404 (rate limit? try again later)"));
        EXPECT_TRUE(a->f1_dialog->meetings.empty());
    }
    // One car without data: its text goes to the status bar, the other car still comes.
    serve([](const FakeRequest& r) {
        if (r.path.starts_with("/v1/car_data") && r.path.ends_with("=55"))
            return test_support::reply(200, "[");
        return f1_test::replay(r);
    });
    auto a = open_dialog(sys::Lang::En);
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    app::f1_dialogue::F1DialogState& s = *a->f1_dialog;
    s.sessions = {records::f1::Session{}};
    s.sessions[0].session_key = 9161;
    s.drivers = {records::f1::Driver{}, records::f1::Driver{}};
    s.drivers[0].driver_number = 55;
    s.drivers[0].name_acronym = "SAI";
    s.drivers[1].driver_number = 1;
    app::f1_dialogue::BodyValues before = s.picks, after = s.picks;
    after.session = 0;
    before.session = 0;
    after.selected = {1, 55};
    after.download = true;
    app::f1_dialogue::after_body(*a, before, after);
    EXPECT_EQ(s.status.now(), "Downloading 2 car(s)…");
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    EXPECT_EQ(s.status.now(), "Done: 1 car(s).");  // the failed car is not counted
    ASSERT_TRUE(a->status);
    // Told before the next car was installed, and still told after.
    EXPECT_NE(a->status->find("Car SAI: Unreadable OpenF1 response: EOF while parsing"), std::string::npos)
        << *a->status;
    EXPECT_TRUE(a->status_warning);
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, "OpenF1:9161:1");
}

}  // namespace

namespace {

// A service that accepts and says nothing: "Annuler" beside the spinner ends the list's download
// at once and says so; the next download starts with a cancel of its own.
TEST_F(F1DialogTest, CancelEndsASilentDownload) {
    std::atomic<bool> silent = true;
    serve([&](const FakeRequest& r) {
        auto rep = f1_test::replay(r);
        if (silent) rep.delay_ms = 600000;
        return rep;
    });
    auto a = open_dialog();
    ASSERT_TRUE(frames_until(*a, [&] { return server_->request_count() == 1; }));
    frame(*a);
    ASSERT_TRUE(a->f1_dialog->meetings_job);
    const auto running = a->f1_dialog->cancel;
    const tarsk::paint::DrawnText* button = h.find_text("Annuler");
    ASSERT_NE(button, nullptr);
    const float x = button->x + 3, y = button->y + 3;
    h.click(x, y, [&] { a->update(h.ctx()); });
    frame(*a);
    EXPECT_TRUE(running->load());
    EXPECT_TRUE(idle(*a));
    EXPECT_EQ(a->f1_dialog->status.now(), "Annulé.");
    EXPECT_EQ(h.find_text("Annuler"), nullptr);

    silent = false;
    a->start_meetings_load();
    EXPECT_FALSE(a->f1_dialog->cancel->load());
    ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
    EXPECT_EQ(a->f1_dialog->meetings.size(), 2u) << a->f1_dialog->status.now();
}

// Failures and outcomes told once, in French, read in English after Affichage → Langue →
// English and in French again after the switch back: in the dialog and in the status bar.
TEST_F(F1DialogTest, FailuresToldOnceFollowTheLanguageSwitch) {
    struct Case {
        const char* what;
        std::function<test_support::FakeReply(const FakeRequest&)> serve;
        bool download;  // the two cars asked for after the list came
        std::function<std::string(const app::App&)> text;
        std::vector<std::pair<const char*, const char*>> parts;  // French, English
    };
    auto dialog = [](const app::App& a) { return a.f1_dialog->status.now(); };
    auto bar = [](const app::App& a) { return a.status.value_or(""); };
    const std::vector<Case> cases = {
        {"list refused",
         [](const FakeRequest&) { return test_support::reply(404, "{}"); },
         false,
         dialog,
         {{"OpenF1 : HTTP 404 (limite de débit ? réessayez plus tard)",
           "OpenF1: HTTP 404 (rate limit? try again later)"}}},
        {"list cut short",
         [](const FakeRequest& r) {
             test_support::FakeReply cut = f1_test::replay(r);
             cut.cut_after = 5;
             return cut;
         },
         false,
         dialog,
         {{"Réseau : réponse interrompue", "Network: reply cut short (detail: "}}},
        {"list unreadable",
         [](const FakeRequest&) { return test_support::reply(200, "[{"); },
         false,
         dialog,
         {{"Réponse OpenF1 illisible : ", "Unreadable OpenF1 response: "}}},
        {"one car unreadable",
         [](const FakeRequest& r) {
             if (r.path.starts_with("/v1/car_data") && r.path.ends_with("=55"))
                 return test_support::reply(200, "[");
             return f1_test::replay(r);
         },
         true,
         bar,
         {{"Voiture SAI : Réponse OpenF1 illisible : ", "Car SAI: Unreadable OpenF1 response: "}}},
        {"download done", f1_test::replay, true, dialog, {{"Terminé : 1 voiture(s).", "Done: 1 car(s)."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.serve);
        auto a = open_dialog(sys::Lang::Fr);
        ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
        if (c.download) {
            app::f1_dialogue::F1DialogState& s = *a->f1_dialog;
            s.sessions = {records::f1::Session{}};
            s.sessions[0].session_key = 9161;
            s.drivers = {records::f1::Driver{}};
            s.drivers[0].driver_number = std::string_view(c.what) == "download done" ? 1 : 55;
            s.drivers[0].name_acronym = "SAI";
            if (std::string_view(c.what) != "download done") {
                s.drivers.push_back(records::f1::Driver{});
                s.drivers[1].driver_number = 1;
            }
            app::f1_dialogue::BodyValues before = s.picks, after = s.picks;
            before.session = after.session = 0;
            after.selected = {1, 55};
            after.download = true;
            app::f1_dialogue::after_body(*a, before, after);
            ASSERT_TRUE(frames_until(*a, [&] { return idle(*a); }));
        }
        expect_text_follows_language(*a, c.text, c.parts);
    }
}

}  // namespace
