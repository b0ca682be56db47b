#pragma once
// A PNG file walked chunk by chunk before an image decoder is given it, so that what the decoder
// allocates stays within the file's bytes and the image its header declares.
#include <cstdint>
#include <span>

namespace sys::png {

// True for bytes that are no PNG (the decoder judges other formats), and for a PNG whose chunks
// all lie inside the bytes up to IEND, whose image data does not start with an empty chunk, and
// whose image data inflates whole to at most twice the rows its header declares.
bool decodable(std::span<const std::uint8_t> bytes);

}  // namespace sys::png
