#include "system/platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_text.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the X's inside the string's own buffer and returns a pointer to it; the path
// keeps a copy, so it outlives the string. The folder goes with its contents when the test ends,
// even after a failed ASSERT.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "velkor-test-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Platform, HomeFolderPrefersUserProfile) {
    const test_support::ScopedEnv env{{"USERPROFILE", "/profile"}, {"HOME", "/home/x"}};
    EXPECT_EQ(sys::platform::home_dir(), fs::path("/profile"));
    // An empty variable counts as unset, so the search moves on to HOME.
    setenv("USERPROFILE", "", 1);
    EXPECT_EQ(sys::platform::home_dir(), fs::path("/home/x"));
    unsetenv("USERPROFILE");
    unsetenv("HOME");
    EXPECT_FALSE(sys::platform::home_dir());
    EXPECT_FALSE(sys::platform::processor_architecture().empty());
}

TEST(Platform, ChildProgramsGetTheirArgumentsWithoutAShell) {
    // printf reuses its format for each argument, so the bars in the output show where each one
    // ended. A shell would have split or expanded them.
    auto r = sys::platform::run_program({"printf", "%s|", "a b", "; rm -rf /", "$(id)"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "a b|; rm -rf /|$(id)|");

    sys::platform::ChildOptions in;
    // cat writes back while it is still being fed. Sending all the input before reading any output
    // would block both sides once the two pipes were full.
    in.input = std::string(200000, 'x');  // larger than a pipe buffer
    auto cat = sys::platform::run_program({"cat"}, in);
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->out.size(), 200000u);

    // A timeout is a result, not an error: the call succeeds, timed_out is set and the exit code
    // is -1.
    sys::platform::ChildOptions quick;
    quick.timeout = std::chrono::milliseconds(100);
    auto slow = sys::platform::run_program({"sleep", "5"}, quick);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->exit_code, -1);

    auto status = sys::platform::run_program({"sh", "-c", "echo oops >&2; exit 3"});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 3);
    EXPECT_EQ(status->err, "oops\n");

    // A program that cannot be started is an error, unlike one that runs and exits with 3 as
    // above.
    EXPECT_FALSE(sys::platform::run_program({"velkor-no-such-program"}));
    EXPECT_FALSE(sys::platform::program_on_path("velkor-no-such-program"));
    EXPECT_TRUE(sys::platform::program_on_path("sh"));
}

TEST(Platform, DefaultApplicationGetsThePathAsOneArgument) {
    TempDir dir;
    const fs::path log = dir.path / "args.txt";
    const fs::path fake = dir.path / "xdg-open";
    // The fake opener logs its argument count, then its first argument. The unnamed stream closes
    // at the end of this statement, so the script is complete before it is run.
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << log.string() << "'\n";
    fs::permissions(fake, fs::perms::owner_all);
    std::string old_path = std::getenv("PATH");
    // The test's folder comes first in PATH, so the fake is found before an installed xdg-open.
    setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
    auto r = sys::platform::open_with_default_app("/tmp/my file;$(id).html");
    // Restored before the ASSERT, which would leave the test with PATH still changed.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(r) << r.error();
    // The log may appear after the call has returned: wait up to 200 × 10 ms, or 2 s.
    for (int i = 0; i < 200 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the log for the redirection before printf writes to it, so its existence
    // does not yet mean it has its text.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test_support::file_text(log), "1\n/tmp/my file;$(id).html\n");
}

TEST(Platform, AtomicWriteReplacesWholeFileOrNothing) {
    TempDir dir;
    const fs::path target = dir.path / "prefs.json";
    ASSERT_TRUE(sys::platform::write_file_atomic(target, "old"));
    ASSERT_TRUE(sys::platform::write_file_atomic(target, "new content", true));
    EXPECT_EQ(test_support::file_text(target), "new content");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The third argument, true, asks for an owner-only file: read and write for the owner, nothing
    // for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temp left

    auto bad = sys::platform::write_file_atomic(dir.path / "missing" / "x.json", "x");
    ASSERT_FALSE(bad);
    // The file named, the reason in the interface's language.
    EXPECT_EQ(bad.error().now(),
              "« " + (dir.path / "missing" / "x.json").string() + " » : Aucun fichier ou dossier de ce nom");
    // A folder in the way of the rename: the error is reported and the temp file removed.
    fs::create_directory(dir.path / "taken");
    fs::create_directory(dir.path / "taken" / "inner");
    EXPECT_FALSE(sys::platform::write_file_atomic(dir.path / "taken", "x"));
    // prefs.json and taken: the iterator does not descend, so inner is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);

    auto read = sys::platform::read_file(target);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "new content");
    // The text has 11 bytes; over the limit of 3 the read fails rather than returning a shortened
    // text.
    EXPECT_FALSE(sys::platform::read_file(target, 3));
    EXPECT_FALSE(sys::platform::read_file(dir.path));
}

TEST(Platform, PrivateFolderIsOwnerOnly) {
    auto dir = sys::platform::private_folder();
    ASSERT_TRUE(dir) << dir.error();
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    // Only the group and other bits are tested here.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(sys::platform::private_folder(), dir);
}

TEST(Platform, FileUrlIsPercentEncoded) {
    // The é is two bytes in UTF-8, each encoded by itself. A bare # would start a fragment and cut
    // the name short; the slashes stay as they are.
    EXPECT_EQ(sys::platform::file_url("/tmp/Velkor aide é#1.html"),
              "file:///tmp/Velkor%20aide%20%C3%A9%231.html");
}

TEST(Platform, DialogBackendCanBeReplaced) {
    sys::platform::DialogRequest seen;
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
            seen = r;
            return std::optional<fs::path>{"/data/run12.qrn"};
        });
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.file_name = "run12.qrn";
    auto r = sys::platform::pick_path(req);
    // The backend refers to a local of this test, so it is taken out before an ASSERT can return.
    sys::platform::set_dialog_backend({});
    // Two layers: the outer one says whether the dialog worked, the inner one whether it gave a
    // path.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, fs::path("/data/run12.qrn"));
    EXPECT_EQ(seen.file_name, "run12.qrn");
}

TEST(PlatformChild, StandardInputIsNullAndPipesStayPrivate) {
    // Without a piped input the child reads /dev/null: cat ends at once.
    auto cat = sys::platform::run_program({"cat"}, {.timeout = std::chrono::milliseconds(10000)});
    ASSERT_TRUE(cat);
    EXPECT_FALSE(cat->timed_out);
    EXPECT_EQ(cat->out, "");

    // A second child holds none of the first one's pipes: only its three standard streams.
    auto first = sys::platform::Child::start({"sleep", "30"});
    ASSERT_TRUE(first);
    // The shell expands $$ to its own id, so the list is of the shell's descriptors. An inherited
    // descriptor keeps its number, which is why the parent's numbers can be looked for below.
    auto fds = sys::platform::run_program({"sh", "-c", "ls /proc/$$/fd"});
    ASSERT_TRUE(fds);
    std::vector<std::string> listed;
    for (std::size_t at = 0, nl; (nl = fds->out.find('\n', at)) != std::string::npos; at = nl + 1)
        listed.push_back(fds->out.substr(at, nl - at));
    EXPECT_GE(listed.size(), 3u);
    for (int fd : {first->stdout_fd(), first->stderr_fd()})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(fd)), 0) << fd;
}

TEST(PlatformChild, DropKillsAndReapsAndStatusesAreKept) {
    int pid = -1;
    {
        auto c = sys::platform::Child::start({"sleep", "30"});
        ASSERT_TRUE(c);
        pid = c->pid();
        EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
        EXPECT_FALSE(c->try_wait());
    }
    // A killed child keeps its /proc entry until it is waited for, so the missing entry shows that
    // the destructor did both.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));

    auto exits =
        sys::platform::Child::start({"sh", "-c", "exit 7"}, {.pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(exits);
    EXPECT_EQ(exits->wait().code, 7);
    // The system hands out an exit status once; later calls must answer from the one kept in the
    // object.
    EXPECT_EQ(exits->wait().code, 7);
    EXPECT_EQ(exits->try_wait()->code, 7);

    auto killed = sys::platform::Child::start({"sleep", "30"});
    ASSERT_TRUE(killed);
    killed->kill();
    const auto st = killed->wait();
    EXPECT_EQ(st.code, -1);
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_FALSE(st.success());

    auto missing = sys::platform::Child::start({"/no/such/program"});
    ASSERT_FALSE(missing);
    // The error is the errno of the failed start, so a missing program is not mistaken for a child
    // that exited.
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_FALSE(sys::platform::Child::start(std::vector<std::string>{}));
}

TEST(PlatformChild, WritingToAChildThatEndedFailsWithoutKillingUs) {
    auto c = sys::platform::Child::start({"true"}, {.pipe_stdin = true});
    ASSERT_TRUE(c);
    // Once the child has gone, nobody holds the reading end of its input, so the write below must
    // fail.
    c->wait();
    const std::string bytes(1 << 16, 'x');
    EXPECT_EQ(::write(c->stdin_fd(), bytes.data(), bytes.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    // The children themselves start with SIGPIPE at its default.
    auto ign = sys::platform::run_program({"grep", "SigIgn", "/proc/self/status"});
    ASSERT_TRUE(ign);
    // Bit n - 1 of the hexadecimal mask stands for signal n: SIGPIPE is 13 on Linux, so bit 12,
    // 0x1000. An ignored signal stays ignored across exec, so the child's start has to reset it.
    const auto mask = std::stoull(ign->out.substr(ign->out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ign->out;
}

TEST(PlatformChild, ReadsWholeBuffersAndStreams) {
    auto c =
        sys::platform::Child::start({"head", "-c", "300000", "/dev/zero"}, {.stdout_pipe_bytes = 1 << 20});
    ASSERT_TRUE(c);
    // Filled with x so that the zeros found afterwards must have come from the pipe.
    std::string buf(200000, 'x');
    EXPECT_EQ(sys::platform::read_full(c->stdout_fd(), buf.data(), buf.size()), 200000u);
    EXPECT_EQ(buf, std::string(200000, '\0'));
    // 300000 - 200000 = 100000 bytes are left: the end of the stream gives a short count, not an
    // error.
    EXPECT_EQ(sys::platform::read_full(c->stdout_fd(), buf.data(), buf.size()), 100000u);
    EXPECT_TRUE(c->wait().success());

    auto e = sys::platform::Child::start({"sh", "-c", "head -c 5000 /dev/zero >&2"});
    ASSERT_TRUE(e);
    // The second argument caps the result: 100 of the 5000 bytes.
    EXPECT_EQ(sys::platform::read_to_end(e->stderr_fd(), 100).size(), 100u);
}

TEST(PlatformCache, PrivateCacheFolder) {
    TempDir dir;
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied, since setenv may invalidate the pointer from getenv; afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("XDG_CACHE_HOME", (dir.path / "c").string().c_str(), 1);
    auto f = sys::platform::cache_folder();
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(*f, dir.path / "c" / "Velkor");
    EXPECT_EQ(fs::status(*f).permissions() & fs::perms::all, fs::perms::owner_all);
    // Widened by someone: narrowed again. A file in its place: refused.
    fs::permissions(*f, fs::perms::all);
    ASSERT_TRUE(sys::platform::cache_folder());
    EXPECT_EQ(fs::status(*f).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove_all(*f);
    std::ofstream(*f) << "x";
    EXPECT_FALSE(sys::platform::cache_folder());
    // A relative variable is not used.
    setenv("XDG_CACHE_HOME", "relative", 1);
    auto home = sys::platform::cache_folder();
    // Either outcome is accepted, a refusal or a folder elsewhere, as long as the path is not
    // relative.
    if (home) {
        EXPECT_TRUE(home->is_absolute());
    }
    if (old)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}
