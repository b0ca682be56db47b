// PNG files walked before decoding, on hand-made files: each chunk inside the file, the image
// data neither starting empty nor inflating past twice its rows (counted by hand below; libpng's
// pngfix finds the same minimum for the 3 × 3 cases).
#include "system/png_check.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scene_files.hpp"

namespace {

// Appends the highest byte first, the order PNG uses for its numbers: 13 becomes 00 00 00 0d.
void be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

// With two initialisers the declared length stays unset and the true size is written; a third one
// makes the file lie about its length while the data stays the same.
struct Chunk {
    std::string type, data;
    std::optional<std::uint32_t> declared = std::nullopt;  // a length other than the data's
};

// Writes the signature, then for each chunk its length, type, data and CRC. Neither order nor
// presence is checked, so the cases can build files with chunks missing or misplaced.
std::string png_of(const std::vector<Chunk>& chunks) {
    std::string out = "\x89PNG\r\n\x1a\n";
    for (const Chunk& c : chunks) {
        be32(out, c.declared.value_or(static_cast<std::uint32_t>(c.data.size())));
        // The CRC covers type and data but not the length, so a chunk with a false length still
        // carries the right CRC for its real bytes.
        const std::string body = c.type + c.data;
        out += body;
        be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    }
    return out;
}

// Makes the 13 bytes of a header: 4 + 4 for the size, then five single bytes, of which compression
// and filter method stay 0. Values are not checked, so a depth of 3 or a width of 0 can be
// written.
Chunk ihdr(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace = 0) {
    Chunk c{"IHDR", ""};
    be32(c.data, w);
    be32(c.data, h);
    // Appended as a list of characters, since a C string would stop at the first zero byte.
    c.data += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    return c;
}

std::string zlib_of(const std::string& raw) {
    // On the way in, n is the room available, enough for the worst case; compress2 sets it to the
    // size really used, and the resize below drops the rest.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(n);
    return out;
}

// The span only borrows the string's bytes, so the file must live until the call returns.
bool decodable(const std::string& file) {
    return sys::png::decodable(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

const Chunk kEnd{"IEND", ""};

TEST(PngCheck, ChunksAndImageDataBounded) {
    // Filtered rows (a filter byte each): 3 × 3 grey of 8 bits, 3 × 4 = 12 bytes; interlaced, its
    // passes 1, 4, 5, 6 and 7 hold 1 × 1, 1 × 1, 2 × 1, 1 × 2 and 3 × 1 pixels: 2 + 2 + 3 + 4 + 4 = 15.
    // 2 × 2 RGBA of 16 bits: 2 × (1 + 16) = 34.
    const std::string rows12(12, '\0'), rows15(15, '\0'), rows34(34, '\0');
    // Shared by most cases, so that each differs from a good file only in the fault it names.
    const std::string data12 = zlib_of(rows12);
    // Apple's variant: deflate data without the zlib header and check.
    const std::string raw_deflate = data12.substr(2, data12.size() - 6);
    struct Case {
        const char* what;
        std::string file;
        bool decodable;
    };
    // The limit is twice the rows: the interlaced 3 × 3 image has 15 bytes, so 30 pass and 31 do
    // not; one RGBA pixel of 8 bits has 1 + 4 = 5, so a megabyte is far over. Files without a PNG
    // signature, even an empty one, are expected to pass. The cut at 40 bytes falls after the
    // signature (8) and the header chunk (4 + 4 + 13 + 4 = 25): of the next chunk only the length
    // and three letters of its type remain.
    const Case cases[] = {
        {"no PNG", "GIF89a\x01\x00\x01\x00", true},
        {"a JPEG's start", "\xff\xd8\xff\xe0", true},
        {"nothing", "", true},
        {"a PNG of the fixtures", scene_files::solid_png(2, 1, {200, 10, 20}), true},
        {"3 x 3 grey", png_of({ihdr(3, 3, 8, 0), {"IDAT", data12}, kEnd}), true},
        {"3 x 3 grey interlaced", png_of({ihdr(3, 3, 8, 0, 1), {"IDAT", zlib_of(rows15)}, kEnd}), true},
        {"2 x 2 RGBA of 16 bits", png_of({ihdr(2, 2, 16, 6), {"IDAT", zlib_of(rows34)}, kEnd}), true},
        {"twice the rows", png_of({ihdr(3, 3, 8, 0, 1), {"IDAT", zlib_of(std::string(30, '\0'))}, kEnd}),
         true},
        {"one byte more", png_of({ihdr(3, 3, 8, 0, 1), {"IDAT", zlib_of(std::string(31, '\0'))}, kEnd}),
         false},
        {"a megabyte of rows for one pixel",
         png_of({ihdr(1, 1, 8, 6), {"IDAT", zlib_of(std::string(1 << 20, '\0'))}, kEnd}), false},
        {"image data over three chunks, the zlib header split",
         png_of({ihdr(3, 3, 8, 0),
                 {"IDAT", data12.substr(0, 1)},
                 {"IDAT", data12.substr(1, 3)},
                 {"IDAT", data12.substr(4)},
                 kEnd}),
         true},
        {"an empty chunk after image data", png_of({ihdr(3, 3, 8, 0), {"IDAT", data12}, {"IDAT", ""}, kEnd}),
         true},
        {"an empty first chunk of image data",
         png_of({ihdr(3, 3, 8, 0), {"IDAT", ""}, {"IDAT", data12}, kEnd}), false},
        {"image data of 2^28 bytes in a file of a hundred",
         png_of({ihdr(3, 3, 8, 0), {"IDAT", data12, 1u << 28}, kEnd}), false},
        {"a chunk length over 2^31 - 1",
         png_of({ihdr(3, 3, 8, 0), {"tEXt", "", 0x80000000u}, {"IDAT", data12}, kEnd}), false},
        {"cut inside the image data", png_of({ihdr(3, 3, 8, 0), {"IDAT", data12}, kEnd}).substr(0, 40),
         false},
        {"no end chunk", png_of({ihdr(3, 3, 8, 0), {"IDAT", data12}}), false},
        {"image data cut short",
         png_of({ihdr(3, 3, 8, 0), {"IDAT", data12.substr(0, data12.size() - 5)}, kEnd}), false},
        {"damaged deflate data", png_of({ihdr(3, 3, 8, 0), {"IDAT", "\x78\x9c\xff\xff\xff\xff"}, kEnd}),
         false},
        {"image data before the header", png_of({{"IDAT", data12}, ihdr(3, 3, 8, 0), kEnd}), false},
        {"no image data", png_of({ihdr(3, 3, 8, 0), kEnd}), false},
        {"a header of 12 bytes",
         png_of({{"IHDR", ihdr(3, 3, 8, 0).data.substr(0, 12)}, {"IDAT", data12}, kEnd}), false},
        {"colour type 5", png_of({ihdr(3, 3, 8, 5), {"IDAT", data12}, kEnd}), false},
        {"depth 3", png_of({ihdr(3, 3, 3, 0), {"IDAT", data12}, kEnd}), false},
        {"no width", png_of({ihdr(0, 3, 8, 0), {"IDAT", data12}, kEnd}), false},
        {"raw deflate data after CgBI",
         png_of({{"CgBI", "\x50\x00\x20\x02"}, ihdr(3, 3, 8, 0), {"IDAT", raw_deflate}, kEnd}), true},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the label tells
    // which one it was.
    for (const Case& c : cases) EXPECT_EQ(decodable(c.file), c.decodable) << c.what;
}

}  // namespace
