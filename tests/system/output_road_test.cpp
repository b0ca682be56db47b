// The writing road onto every kind of thing a user can pick as a target, and what is on disk
// afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/file_text.hpp"
#include "support/small_mount.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"
#include "system/platform_threads.hpp"

namespace fs = std::filesystem;

namespace {

// A folder of its own for one test, removed with everything in it at the end of the scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the X characters, so it needs a mutable string, not a
        // literal.
        std::string t = (fs::temp_directory_path() / "velkor-road-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        // A test may have left the folder without write permission, and a user other than root
        // could then not delete its entries.
        chmod(path.c_str(), 0700);
        fs::remove_all(path);
    }
};

// The temporary stream is closed before the function returns, so the bytes can be read back at
// once. A file already there is truncated.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// What a folder holds, one word a name: "file:<text>", "link:<where>", "fifo", "dir", "chr".
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        // lstat looks at the entry itself: with stat a link to a file would pass for a file, and a
        // dangling link would fail.
        lstat(e.path().c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode))
            what = "link:" + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            what = "file:" + test_support::file_text(e.path());
        else if (S_ISFIFO(st.st_mode))
            what = "fifo";
        else if (S_ISDIR(st.st_mode))
            what = "dir";
        else if (S_ISCHR(st.st_mode))
            what = "chr";
        // A kind not tested above is still listed, with an empty word, so an unexpected entry
        // cannot go unnoticed in a comparison.
        out[e.path().filename().string()] = what;
    }
    return out;
}

using Listing = std::map<std::string, std::string>;

// One kind of target with the expected outcome. Since "after" describes the whole folder, a
// temporary file left behind fails the case just as a wrong target does.
struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;  // builds the folder; the target is "out.mp4"
    bool accepted;
    Listing after;  // the whole folder after the write of "new"
};

// Both forms of the road: the whole write and the streaming one.
std::expected<void, sys::Bilingual> write_whole(const fs::path& target) {
    return sys::platform::write_file_atomic(target, "new");
}
// Sends "new" in two pieces, so the result is right only if successive writes append. The target
// gets its contents at commit; an error on the way returns early and drops the unfinished output.
std::expected<void, sys::Bilingual> write_streamed(const fs::path& target) {
    auto out = sys::platform::OutputFile::create(target);
    if (!out) return std::unexpected(out.error());
    if (auto w = out->write("ne"); !w) return w;
    if (auto w = out->write("w"); !w) return w;
    return out->commit();
}

// Plants the folder anew for each form of the road, because a successful first write would change
// what the second one finds. No language is set here, so the French text expected below relies on
// French being the current language.
void run_case(const Case& c) {
    for (auto write : {write_whole, write_streamed}) {
        TempDir dir;
        c.plant(dir.path);
        const fs::path target = dir.path / "out.mp4";
        const auto r = write(target);
        EXPECT_EQ(r.has_value(), c.accepted)
            << c.name << ": " << (r ? std::string("written") : r.error().now());
        // The link into a missing folder is left out of the text check, since it fails for another
        // reason than the kind of target. For a link to a FIFO the message must name out.mp4, the
        // path the user picked, and not the pipe behind it.
        if (!c.accepted && !r) {
            // Refusals of the kind of target name the user's file in the interface's language.
            if (c.after.count("out.mp4") && c.after.at("out.mp4") != "link:missing-folder/x") {
                EXPECT_EQ(r.error().now(),
                          "« " + target.string() + " » n'est pas un fichier ordinaire : rien n'a été écrit.")
                    << c.name;
            }
        }
        EXPECT_EQ(listing(dir.path), c.after) << c.name;
    }
}

}  // namespace

TEST(OutputRoad, EveryKindOfTarget) {
    const Case cases[] = {
        {"absent", [](const fs::path&) {}, true, {{"out.mp4", "file:new"}}},
        {"regular file",
         [](const fs::path& d) { put(d / "out.mp4", "old contents"); },
         true,
         {{"out.mp4", "file:new"}}},
        {"symlink to a file",
         [](const fs::path& d) {
             // The link has to survive and the file at its end has to change. Renaming a new file
             // straight onto out.mp4 would replace the link and leave "old" in victim.txt.
             put(d / "victim.txt", "old");
             fs::create_symlink("victim.txt", d / "out.mp4");
         },
         true,
         {{"out.mp4", "link:victim.txt"}, {"victim.txt", "file:new"}}},
        {"dangling symlink",
         [](const fs::path& d) { fs::create_symlink("later.mp4", d / "out.mp4"); },
         true,
         {{"out.mp4", "link:later.mp4"}, {"later.mp4", "file:new"}}},
        {"symlink into a missing folder",
         [](const fs::path& d) { fs::create_symlink("missing-folder/x", d / "out.mp4"); },
         false,
         {{"out.mp4", "link:missing-folder/x"}}},
        {"FIFO",
         [](const fs::path& d) { mkfifo((d / "out.mp4").c_str(), 0600); },
         false,
         {{"out.mp4", "fifo"}}},
        {"symlink to a FIFO",
         [](const fs::path& d) {
             // Nobody reads this pipe, so an ordinary blocking open for writing would hang the
             // test; the road has to refuse it by its kind.
             mkfifo((d / "pipe").c_str(), 0600);
             fs::create_symlink("pipe", d / "out.mp4");
         },
         false,
         {{"out.mp4", "link:pipe"}, {"pipe", "fifo"}}},
        {"folder",
         [](const fs::path& d) { fs::create_directory(d / "out.mp4"); },
         false,
         {{"out.mp4", "dir"}}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(OutputRoad, ChainedSymlinkWritesTheLastFile) {
    TempDir dir;
    fs::create_directory(dir.path / "sub");
    put(dir.path / "sub" / "real", "old");
    // The path runs out.mp4, sub/hop, sub/real. The second link holds just "real", which counts
    // from the folder of that link; resolving it from the top folder would create a stray file
    // beside out.mp4 and leave sub/real old.
    fs::create_symlink("sub/hop", dir.path / "out.mp4");
    fs::create_symlink("real", dir.path / "sub" / "hop");
    ASSERT_TRUE(sys::platform::write_file_atomic(dir.path / "out.mp4", "new"));
    EXPECT_EQ(listing(dir.path / "sub"), (Listing{{"hop", "link:real"}, {"real", "file:new"}}));
}

TEST(OutputRoad, ReplacedFileKeepsItsModeAndOwnerOnlyIsPrivate) {
    TempDir dir;
    const fs::path target = dir.path / "layout.json";
    put(target, "old");
    // Set with chmod, which the umask does not alter, so the check below compares against exactly
    // 0640.
    chmod(target.c_str(), 0640);
    ASSERT_TRUE(sys::platform::write_file_atomic(target, "new"));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // With the last argument true, privacy wins over keeping the mode: the existing 0640 becomes
    // 0600.
    ASSERT_TRUE(sys::platform::write_file_atomic(target, "newer", true));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(OutputRoad, DeviceNodeStaysADevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root (mknod), this test runs as uid " << geteuid();
    TempDir dir;
    const fs::path target = dir.path / "out.mp4";
    ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod: " << std::strerror(errno);
    // Both forms can share one node because a refusal must leave it as it was. A rename over it
    // would show up as "file:new" in the listing.
    for (auto write : {write_whole, write_streamed}) {
        const auto r = write(target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().now(),
                  "« " + target.string() + " » n'est pas un fichier ordinaire : rien n'a été écrit.");
        EXPECT_EQ(listing(dir.path), (Listing{{"out.mp4", "chr"}}));
    }
    // The folder form must refuse already at create, and without leaving its private folder beside
    // the device.
    auto folder = sys::platform::OutputFolder::create(target);
    ASSERT_FALSE(folder);
    EXPECT_EQ(listing(dir.path), (Listing{{"out.mp4", "chr"}}));
}

// Symbolic links planted at the temporary names the road makes: none may be followed. The
// names are made predictable here so that every one of them can be planted.
TEST(OutputRoad, PlantedLinksAtTemporaryNamesAreNeverFollowed) {
    // The name source installed below refers to this counter, so the destructor takes it out again
    // before the counter disappears.
    struct Names {
        int next = 0;
        ~Names() { sys::platform::testing::set_temporary_names({}); }
    } names;
    sys::platform::testing::set_temporary_names([&names] { return "n" + std::to_string(names.next++); });
    // With 3, links occupy n0 to n2 and the road succeeds at n3. With 1000, the loop below plants
    // 200 links, n0 to n199, and the road has to give up before it runs past them.
    for (const int free_after : {3, 1000}) {  // some names taken, then every name taken
        for (const bool folder : {false, true}) {
            // The count restarts so that the names the road asks for match the planted ones,
            // beginning with n0.
            names.next = 0;
            TempDir dir;
            Listing expected;
            for (int i = 0; i < std::min(free_after, 200); ++i) {
                const std::string victim = "victim" + std::to_string(i);
                put(dir.path / victim, "keep");
                // The temporary name is a dot, the target's name, a dot and the generated part; if
                // that pattern changes, these links no longer stand in the way and the test proves
                // nothing.
                fs::create_symlink(victim, dir.path / (".out.mp4.n" + std::to_string(i)));
                expected[victim] = "file:keep";
                expected[".out.mp4.n" + std::to_string(i)] = "link:" + victim;
            }
            const fs::path target = dir.path / "out.mp4";
            bool done = false;
            if (folder) {
                // The export is written inside the private folder, then commit puts it at the
                // target. The object ends before the listing, so its folder must be gone by then.
                auto f = sys::platform::OutputFolder::create(target);
                if (f) {
                    put(f->file("export.mp4"), "new");
                    done = f->commit(f->file("export.mp4")).has_value();
                }
            } else {
                done = write_whole(target).has_value();
            }
            EXPECT_EQ(done, free_after == 3) << free_after << (folder ? " folder" : " file");
            if (done) expected["out.mp4"] = "file:new";
            // Following a link would overwrite a victim's "keep", and replacing one would change
            // its "link:" entry; either breaks this comparison.
            EXPECT_EQ(listing(dir.path), expected) << free_after << (folder ? " folder" : " file");
        }
    }
}

// A target that turns into something else while the output is written is not replaced.
TEST(OutputRoad, TargetChangedDuringTheWriteIsKept) {
    TempDir dir;
    const fs::path target = dir.path / "out.mp4";
    auto out = sys::platform::OutputFile::create(target);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("new"));
    // The target was absent when the output was created, so only a second look at commit can
    // notice the FIFO.
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    const auto r = out->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().now(),
              "« " + target.string() + " » n'est pas un fichier ordinaire : rien n'a été écrit.");
    // The output object is still alive here, so the failed commit itself must have removed any
    // temporary name.
    EXPECT_EQ(listing(dir.path), (Listing{{"out.mp4", "fifo"}}));
    // An output dropped unfinished leaves nothing.
    fs::remove(target);
    {
        auto dropped = sys::platform::OutputFile::create(target);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("x"));
    }
    {
        // The folder form has to clean up a file inside it too, though that file was never
        // committed.
        auto dropped = sys::platform::OutputFolder::create(target);
        ASSERT_TRUE(dropped);
        put(dropped->file("a.tmp"), "x");
    }
    EXPECT_TRUE(listing(dir.path).empty());
}

// A folder this user cannot write: as root the write is tried by a child that gave up root.
TEST(OutputRoad, ReadOnlyFolderFailsAndLeavesTheFile) {
    TempDir dir;
    const fs::path target = dir.path / "out.mp4";
    put(target, "old");
    // Creating or renaming an entry needs write permission on the folder; the file's own mode does
    // not matter for that.
    chmod(dir.path.c_str(), 0555);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Root ignores these permission bits, and giving up root cannot be undone, so a child does it
    // and sends its result through the pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(p[0]);
        // The group goes first: once the user id is no longer root, the process may not change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const auto r = write_whole(target);
        const std::string text = r ? std::string("written") : r.error().now();
        (void)!write(p[1], text.data(), text.size());
        // _exit skips destructors, so the child's copy of TempDir does not delete the folder the
        // parent still has to inspect.
        _exit(0);
    }
    // While the parent holds its own write end open, the read loop below would never reach end of
    // file.
    close(p[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up root";
    EXPECT_EQ(text, "« " + target.string() + " » : Permission refusée");
    chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(listing(dir.path), (Listing{{"out.mp4", "file:old"}}));
}

// A write refused while the interface is French says so in English after a switch to English,
// and in French again after the switch back: the failure keeps both forms.
TEST(OutputRoad, RefusalsKeepBothLanguages) {
    struct Case {
        const char* name;
        bool read_only;
        const char* fr;
        const char* en;
    };
    const Case cases[] = {
        {"read-only", true, "Système de fichiers en lecture seule", "Read-only file system"},
        {"full", false, "Plus de place sur le disque", "No space left on device"},
    };
    // 256 KiB would fit on an empty 1 MiB disk, so the failure comes from the space being taken
    // beforehand.
    const std::string big(256 * 1024, 'n');
    const auto whole = [&](const fs::path& t) { return sys::platform::write_file_atomic(t, big); };
    const auto streamed = [&](const fs::path& t) -> std::expected<void, sys::Bilingual> {
        auto out = sys::platform::OutputFile::create(t);
        if (!out) return std::unexpected(out.error());
        if (auto w = out->write(big); !w) return w;
        return out->commit();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::SmallMount disk("size=1m");
        SKIP_WITHOUT_MOUNT(disk);
        const fs::path target = disk.path() / "out.mp4";
        // Written before the disk turns read-only or full, since afterwards it could not be.
        put(target, "old");
        if (c.read_only)
            ASSERT_TRUE(disk.make_read_only());
        else
            disk.fill();
        for (const auto& write :
             {std::function<std::expected<void, sys::Bilingual>(const fs::path&)>(whole),
              std::function<std::expected<void, sys::Bilingual>(const fs::path&)>(streamed)}) {
            // Declared outside the language scope so that the failure outlives the French setting
            // it was made under.
            std::optional<sys::Bilingual> failure;
            {
                sys::ScopedLanguage fr(sys::Lang::Fr);
                auto r = write(target);
                ASSERT_FALSE(r);
                failure = r.error();
            }
            // The quotation marks and the spacing around the colon differ as well as the reason,
            // so the whole sentence has to exist in both languages.
            const std::string fr = "« " + target.string() + " » : " + c.fr;
            const std::string en = "\u201c" + target.string() + "\u201d: " + c.en;
            // now() is asked again under each language; the return to French shows that reading
            // the English form did not use up the other.
            for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En, sys::Lang::Fr}) {
                sys::ScopedLanguage in(lang);
                EXPECT_EQ(failure->now(), lang == sys::Lang::En ? en : fr);
            }
        }
    }
}

// A read-only and a full file system: every form of the road names the user's file with the
// system's reason in the interface's language, and the file already there keeps its bytes.
TEST(OutputRoad, ReadOnlyAndFullFileSystemsNameTheFile) {
    struct Case {
        const char* name;
        bool read_only;
        sys::Lang lang;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only, French", true, sys::Lang::Fr, "Système de fichiers en lecture seule"},
        {"read-only, English", true, sys::Lang::En, "Read-only file system"},
        {"full, French", false, sys::Lang::Fr, "Plus de place sur le disque"},
        {"full, English", false, sys::Lang::En, "No space left on device"},
    };
    const std::string big(256 * 1024, 'n');
    const auto whole = [&](const fs::path& t) { return sys::platform::write_file_atomic(t, big); };
    const auto streamed = [&](const fs::path& t) -> std::expected<void, sys::Bilingual> {
        auto out = sys::platform::OutputFile::create(t);
        if (!out) return std::unexpected(out.error());
        if (auto w = out->write(big); !w) return w;
        return out->commit();
    };
    // Two layers: an output file is written inside the private folder, without a commit of its
    // own, and the folder's commit then moves it to the target.
    const auto folder = [&](const fs::path& t) -> std::expected<void, sys::Bilingual> {
        auto out = sys::platform::OutputFolder::create(t);
        if (!out) return std::unexpected(out.error());
        auto inside = sys::platform::OutputFile::create(out->file("export.mp4"));
        if (!inside) return std::unexpected(inside.error());
        if (auto w = inside->write(big); !w) return w;
        return out->commit(out->file("export.mp4"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::SmallMount disk("size=1m");
        SKIP_WITHOUT_MOUNT(disk);
        const fs::path target = disk.path() / "out.mp4";
        put(target, "old");
        if (c.read_only)
            ASSERT_TRUE(disk.make_read_only());
        else
            disk.fill();
        // Set for the whole case rather than a scope, which is why French is put back after the
        // loop.
        sys::set_language(c.lang);
        const std::string named = c.lang == sys::Lang::Fr
                                      ? "« " + target.string() + " » : " + c.reason
                                      : "\u201c" + target.string() + "\u201d: " + c.reason;
        for (const auto& [road, write] : std::initializer_list<
                 std::pair<const char*, std::function<std::expected<void, sys::Bilingual>(const fs::path&)>>>{
                 {"whole", whole}, {"streamed", streamed}, {"folder", folder}}) {
            // On the read-only disk the folder road already fails at create, so it can name the
            // user's target exactly. On the full one it fails while writing inside, and only the
            // reason is compared.
            const auto r = write(target);
            ASSERT_FALSE(r) << road;
            // The folder road fails inside its private folder: that text names the file within it.
            if (std::string(road) == "folder" && !c.read_only)
                EXPECT_NE(r.error().now().find(c.reason), std::string::npos) << road << ": " << r.error();
            else
                EXPECT_EQ(r.error().now(), named) << road;
            EXPECT_EQ(test_support::file_text(target), "old") << road;
        }
        sys::set_language(sys::Lang::Fr);
        Listing left = listing(disk.path());
        // The filler is not part of the road's output. Erasing a name that is absent does nothing,
        // so the line also suits the read-only case.
        left.erase("filler");
        EXPECT_EQ(left, (Listing{{"out.mp4", "file:old"}}));
    }
}

// An end signal goes to the program's own handler; a second one ends it at once, and the private
// folders of the writing road go with it (a child process stands for the program).
TEST(OutputRoad, EndSignalsRemoveThePrivateFolders) {
    TempDir dir;
    const fs::path target = dir.path / "film.mp4";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(p[0]);
        const int out = p[1];
        // The handler only reports "E" and does not exit, so the child goes on to its pause loop
        // and is still there for the second signal.
        sys::platform::take_end_signals([out] { (void)!write(out, "E", 1); });
        auto folder = sys::platform::OutputFolder::create(target);
        if (!folder) _exit(3);
        put(folder->file("export.mp4"), "half a film");
        (void)!write(out, "R", 1);  // ready
        while (true) pause();
    }
    close(p[1]);
    char c = 0;
    // "R" arrives once the handler and the private folder are in place, so no signal comes too
    // early. If the child gives up before that, read returns 0 and the assertion fails instead of
    // hanging.
    ASSERT_EQ(read(p[0], &c, 1), 1);
    ASSERT_EQ(c, 'R');
    // Counts entries with the prefix of the private folder's name, since its last part is
    // generated.
    const auto folders = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename().string().starts_with(".film.mp4.")) ++n;
        return n;
    };
    EXPECT_EQ(folders(), 1);
    kill(child, SIGTERM);
    // Waiting for "E" also keeps the two signals apart: a second SIGTERM sent while the first is
    // pending would merge with it.
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'E') << "the first signal reaches the handler";
    EXPECT_EQ(folders(), 1) << "the program decides what to do with the first";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(p[0]);
    // True only for a process that exited by itself; the default action of SIGTERM would make
    // WIFSIGNALED true instead, with no chance to remove the folder.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    // The shell's convention for a program ended by a signal: with SIGTERM at 15, the status is
    // 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(folders(), 0);
}
