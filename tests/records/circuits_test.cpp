// The circuit library file: its records as read and written, identity by normalised name, and
// the file kept safe when it cannot be read or written.
#include "records/circuits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "records/circuits_read.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

namespace {

TEST(CircuitLibrary, ReadsTheStoredForms) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t count;
    };
    const Case cases[] = {
        {"{}", true, 0},
        {"[]", true, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4]}]})", true, 1},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4],"finish":null}]})", true, 1},
        {R"({"circuits":[["A",[1,2,3,4]]]})", true, 1},
        {R"({"circuits":[{"name":"A"}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3]}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4,5]}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4],"splits":null}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4],"finish":{"a":[1,2,3],"b":[1,2]}}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,null,3,4]}]})", false, 0},
        {R"({"circuits":[{"name":"A","bbox":[1,2,3,4],"extra":{"x":1}}]})", true, 1},
        {R"({"circuits":[]} x)", false, 0},
    };
    for (const Case& c : cases) {
        auto lib = records::circuits::library_from_text(c.text);
        EXPECT_EQ(lib.has_value(), c.ok) << c.text;
        if (lib) {
            EXPECT_EQ(lib->circuits.size(), c.count) << c.text;
        }
    }
    auto only = records::circuits::library_from_text(R"({"circuits":[{"name":"A","bbox":[1,2,3,4]}]})");
    ASSERT_TRUE(only);
    EXPECT_FALSE(only->circuits[0].finish);
    EXPECT_TRUE(only->circuits[0].splits.empty());
    EXPECT_FALSE(only->circuits[0].georef);
}

TEST(CircuitLibrary, RoundTripAndUpsertByNormalisedName) {
    records::circuits::Library lib;
    Circuit a{"Écurie Nord",
              {45.0, 45.1, 5.0, 5.1},
              Seg{{45.01, 5.01}, {45.02, 5.02}},
              {Seg{{1, 2}, {3, 4}}},
              GeoTransform{45.05, 5.05, 12.5, 0.1}};
    EXPECT_EQ(records::circuits::upsert(lib, a), 0u);
    Circuit b{"Sud", {1, 2, 3, 4}, std::nullopt, {}, std::nullopt};
    EXPECT_EQ(records::circuits::upsert(lib, b), 1u);
    auto back = records::circuits::library_from_text(records::circuits::library_text(lib));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, lib);

    Circuit renamed = b;
    renamed.name = "  éCURIE NORD ";
    renamed.bbox = {9, 9, 9, 9};
    EXPECT_EQ(records::circuits::upsert(lib, renamed), 0u) << "same name once trimmed and lower-cased";
    ASSERT_EQ(lib.circuits.size(), 2u);
    EXPECT_EQ(lib.circuits[0].bbox, (std::array<double, 4>{9, 9, 9, 9}));
    EXPECT_EQ(lib.circuits[1].name, "Sud") << "order of first saving kept";
}

class CircuitFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("velkor-circuits-" + std::to_string(::getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(CircuitFileTest, UnreadableFileIsKeptAsideNotOverwritten) {
    const fs::path f = dir / "circuits.json";
    EXPECT_TRUE(records::circuits::load_library_file(f).library.circuits.empty()) << "missing file: empty";
    std::ofstream(f) << R"({"circuits":[{"name":"A"}]})";
    const records::circuits::LoadedLibrary got = records::circuits::load_library_file(f);
    EXPECT_TRUE(got.library.circuits.empty());
    ASSERT_TRUE(got.kept_as);
    EXPECT_EQ(sys::platform::read_file(*got.kept_as).value_or(""), R"({"circuits":[{"name":"A"}]})");
    EXPECT_TRUE(got.writable);

    // A folder where the file should be: neither read nor written over.
    const fs::path g = dir / "as_folder.json";
    fs::create_directories(g);
    EXPECT_FALSE(records::circuits::load_library_file(g).writable);
}

// One circuit that does not read is left out with its reason; the others, before and after it,
// stay, and the file as it was is copied beside, since the next write will not hold that entry.
TEST_F(CircuitFileTest, AnInvalidCircuitIsLeftOutAlone) {
    const fs::path f = dir / "circuits.json";
    const std::string text = R"({"version":2,"circuits":[{"name":"Nord","bbox":[45,45.1,5,5.1]},)"
                             R"({"name":"Faux","bbox":[1,2,3]},)"
                             R"({"name":"Sud","bbox":[1e999,2,3,4]},)"
                             R"(["Est",[1,2,3,4]]]})";
    std::ofstream(f) << text;
    const records::circuits::LibraryRead got = records::circuits::load_library_noting(f);
    ASSERT_EQ(got.loaded.library.circuits.size(), 2u);
    EXPECT_EQ(got.loaded.library.circuits[0].name, "Nord");
    EXPECT_EQ(got.loaded.library.circuits[1].name, "Est");
    ASSERT_EQ(got.skipped.size(), 2u);
    EXPECT_NE(got.skipped[0].find("invalid length 3"), std::string::npos) << got.skipped[0];
    EXPECT_NE(got.skipped[1].find("number out of range"), std::string::npos) << got.skipped[1];
    EXPECT_FALSE(got.loaded.kept_as);
    EXPECT_TRUE(got.loaded.writable);
    ASSERT_TRUE(got.copied_as);
    EXPECT_EQ(sys::platform::read_file(*got.copied_as).value_or(""), text);
    EXPECT_EQ(sys::platform::read_file(f).value_or(""), text) << "the file itself stays";
    // Written back, the copy keeps what the write left out.
    ASSERT_TRUE(records::circuits::save_library(got.loaded.library, f));
    EXPECT_EQ(sys::platform::read_file(*got.copied_as).value_or(""), text);
    EXPECT_TRUE(records::circuits::load_library_noting(f).skipped.empty());

    // In a file laid out on lines, the reason points at the bad value's line and column in the
    // file (line 7 by hand), where the strict reader of the whole file points too.
    const std::string pretty =
        "{\n"
        "  \"version\": 2,\n"
        "  \"circuits\": [\n"
        "    {\"name\": \"Nord\", \"bbox\": [45, 45.1, 5, 5.1]},\n"
        "    {\n"
        "      \"name\": \"Sud\",\n"
        "      \"bbox\": [1e999, 2, 3, 4]\n"
        "    }\n"
        "  ]\n"
        "}\n";
    std::vector<std::string> laid_out;
    ASSERT_TRUE(records::circuits::library_from_text_skipping(pretty, laid_out));
    ASSERT_EQ(laid_out.size(), 1u);
    const auto whole = records::circuits::library_from_text(pretty);
    ASSERT_FALSE(whole);
    const std::string at = whole.error().substr(whole.error().find(" at line "));
    EXPECT_TRUE(at.starts_with(" at line 7 column ")) << whole.error();
    EXPECT_TRUE(laid_out[0].ends_with(at)) << laid_out[0] << " / " << whole.error();

    // A text that is not well-formed is still unreadable as a whole.
    const std::vector<std::string>::size_type none = 0;
    std::vector<std::string> skipped;
    EXPECT_FALSE(records::circuits::library_from_text_skipping(R"({"circuits":[{"name":"A",}]})", skipped));
    EXPECT_FALSE(records::circuits::library_from_text_skipping(
        R"({"circuits":[{"name":"A","bbox":[1,2,3,4]}]} x)", skipped));
    // Not an object: the strict reading.
    EXPECT_TRUE(records::circuits::library_from_text_skipping(R"([[["A",[1,2,3,4]]]])", skipped));
    EXPECT_EQ(skipped.size(), none);
    // White space before the object (a file edited by hand) reads entry by entry all the same.
    const auto spaced = records::circuits::library_from_text_skipping(
        "\n  "
        R"({"circuits":[{"name":"Faux","bbox":[1,2,3]},["Est",[1,2,3,4]]]})",
        skipped);
    ASSERT_TRUE(spaced) << spaced.error();
    ASSERT_EQ(spaced->circuits.size(), 1u);
    EXPECT_EQ(spaced->circuits[0].name, "Est");
    EXPECT_EQ(skipped.size(), 1u);
}

TEST_F(CircuitFileTest, FailedWriteIsReported) {
    records::circuits::Library lib;
    records::circuits::upsert(lib, Circuit{"A", {1, 2, 3, 4}, std::nullopt, {}, std::nullopt});
    const fs::path ok = dir / "sub" / "circuits.json";
    ASSERT_TRUE(records::circuits::save_library(lib, ok));
    EXPECT_EQ(records::circuits::load_library_file(ok).library, lib);
    const fs::path blocked = dir / "taken";
    fs::create_directories(blocked);
    auto failed = records::circuits::save_library(lib, blocked);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().now().find("taken"), std::string::npos) << failed.error();
    // Both forms kept, for a window that shows it after a language switch.
    EXPECT_TRUE(failed.error().fr.starts_with("Impossible d'écrire la bibliothèque de circuits « "))
        << failed.error().fr;
    EXPECT_TRUE(failed.error().en.starts_with("Could not write the circuit library \u201c"))
        << failed.error().en;
}

}  // namespace
