/*
 * Builds 3D scene fixtures in memory and on disk. A PNG is put together from big-endian words and
 * checksummed chunks, with its pixels deflated row by row so that the raw image is not held whole.
 * The scene writer calls that encoder once per material, then saves the OBJ and MTL text it
 * gathered along the way, the three kinds of file referring to each other by name within one
 * folder.
 */
#include "support/scene_files.hpp"

#include <zlib.h>

#include <stdexcept>

namespace scene_files {
namespace {

// Most significant byte first, as PNG wants its integers: 258 is appended as 00 00 01 02.
void be32(std::string& s, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined `body`. `type` must have at least four characters, since exactly four are read.
void chunk(std::string& png, const char* type, const std::string& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The explicit length of 5 keeps the zero bytes; built from a plain C string, the text would
    // end after the first two.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    // Rows streamed through deflate one at a time.
    z_stream z{};
    deflateInit(&z, 1);
    // One row serves for the whole image. Its first byte stays 0, the "no filter" mark each PNG
    // row begins with, so a width of 2 gives 1 + 6 = 7 bytes.
    std::string row(1 + 3 * static_cast<std::size_t>(w), '\0');
    for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) row[1 + 3 * x + c] = static_cast<char>(rgb[c]);
    std::string idat;
    std::string out(1 << 16, '\0');
    // One pass more than there are rows: the pass at y == h brings no input and only finishes the
    // stream with Z_FINISH.
    for (std::uint32_t y = 0; y <= h; ++y) {
        const bool last = y == h;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

std::filesystem::path write_material_obj(const std::filesystem::path& folder, int materials,
                                         std::uint32_t tex) {
    std::filesystem::create_directories(folder);
    std::string obj = "mtllib scene.mtl\n", mtl;
    for (int k = 0; k < materials; ++k) {
        // Quads are 1 wide and start 2 apart, which leaves a gap of 1: part 3 spans x from 6 to 7.
        const float x = static_cast<float>(k) * 2.0f;
        obj += "o part" + std::to_string(k) + "\n";
        obj += "v " + std::to_string(x) + " 0 0\nv " + std::to_string(x + 1) + " 0 0\n";
        obj += "v " + std::to_string(x + 1) + " 1 0\nv " + std::to_string(x) + " 1 0\n";
        obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
        obj += "usemtl m" + std::to_string(k) + "\n";
        // OBJ indices start at 1 and run on through the whole file, across objects. With four
        // vertices per quad, part 2 uses 9 to 12.
        const int b = 4 * k + 1;
        obj += "f " + std::to_string(b) + "/" + std::to_string(b) + " " + std::to_string(b + 1) + "/" +
               std::to_string(b + 1) + " " + std::to_string(b + 2) + "/" + std::to_string(b + 2) + " " +
               std::to_string(b + 3) + "/" + std::to_string(b + 3) + "\n";
        mtl +=
            "newmtl m" + std::to_string(k) + "\nKd 0.5 0.5 0.5\nmap_Kd tex_" + std::to_string(k) + ".png\n";
        // The red byte tells the textures apart. It wraps past 255 (k = 26 gives 260, stored as
        // 4), and repeats only after 128 materials.
        const std::string png = solid_png(tex, tex, {static_cast<std::uint8_t>(10 * k), 100, 200});
        std::ofstream(folder / ("tex_" + std::to_string(k) + ".png"), std::ios::binary) << png;
    }
    std::ofstream(folder / "scene.obj", std::ios::binary) << obj;
    std::ofstream(folder / "scene.mtl", std::ios::binary) << mtl;
    return folder / "scene.obj";
}

}  // namespace scene_files
