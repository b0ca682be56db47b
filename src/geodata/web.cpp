/*
 * Helpers for web replies and for text shown to the user. Gzip bodies are recognised by their
 * first two bytes and unpacked in memory under a size cap, and secrets are blanked out of messages
 * in both raw and percent-encoded form. No state is kept between calls.
 */
#include "geodata/web.hpp"

#include <fmt/format.h>
#include <zlib.h>

namespace geodata {

std::string user_agent() {
    return fmt::format("Velkor/{:04}", VELKOR_BUILD_NUMBER);
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_gzip_body(std::vector<std::uint8_t> body) {
    if (body.size() < 2 || body[0] != 0x1F || body[1] != 0x8B) return body;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(std::string("inflateInit2"));
    // The first guess is four times the input, between 4096 bytes and MAX_BODY: a 1000-byte body
    // starts with 4096.
    std::vector<std::uint8_t> out;
    out.resize(std::min<std::size_t>(MAX_BODY, std::max<std::size_t>(body.size() * 4, 4096)));
    z.next_in = body.data();
    z.avail_in = static_cast<uInt>(body.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Growing the vector may move it, so next_out and avail_out are worked out again from
        // total_out on each pass. Leaving here at the cap is the one way out of the loop with rc
        // still Z_OK, which the error choice below relies on.
        if (z.total_out == out.size()) {
            if (out.size() >= MAX_BODY) break;
            out.resize(std::min(MAX_BODY, out.size() * 2));
        }
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t produced = z.total_out;
    const std::string message = z.msg ? z.msg : "gzip";
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        if (rc == Z_OK) return std::unexpected(fmt::format("gzip > {} bytes", MAX_BODY));
        return std::unexpected(message);
    }
    out.resize(produced);
    return out;
}

std::vector<std::uint8_t> inflate_if_gzip(std::vector<std::uint8_t> body) {
    if (body.size() < 2 || body[0] != 0x1F || body[1] != 0x8B) return body;
    // Passed as a copy, so the compressed bytes are still there to return on failure.
    auto r = inflate_gzip_body(body);
    return r ? std::move(*r) : body;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string redact(std::string text, std::string_view secret) {
    // An empty search text matches everywhere, so the loop below would insert asterisks without
    // end.
    if (secret.empty()) return text;
    for (const std::string& form : {std::string(secret), percent_encode(secret)}) {
        // The search resumes after the three asterisks just written, so a secret made of asterisks
        // cannot match its own replacement.
        for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
            text.replace(at, form.size(), "***");
        }
    }
    return text;
}

sys::Bilingual redact(sys::Bilingual text, std::string_view secret) {
    return {redact(std::move(text.fr), secret), redact(std::move(text.en), secret)};
}

sys::Bilingual words_then(const char* fr, const char* en, const sys::Bilingual& rest) {
    return sys::in_both([&] { return sys::tr(fr, en); }).append(rest);
}

sys::Bilingual words_then(const char* fr, const char* en, const std::string& rest) {
    return words_then(fr, en, sys::either(rest));
}

}  // namespace geodata
