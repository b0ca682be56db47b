#pragma once
// What the geodata web clients share: reply cap, user agent, gzip bodies left compressed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "system/lang.hpp"

namespace geodata {

inline constexpr std::size_t MAX_BODY = std::size_t{16} << 20;

// "Velkor/NNNN", the build number on four digits.
std::string user_agent();

// A body that still starts with the gzip magic (a server that compressed without saying so) is
// inflated, up to MAX_BODY; any other body is returned as it is.
std::expected<std::vector<std::uint8_t>, std::string> inflate_gzip_body(std::vector<std::uint8_t> body);
// The same, keeping the body unchanged when it cannot be inflated (its reader then refuses it).
std::vector<std::uint8_t> inflate_if_gzip(std::vector<std::uint8_t> body);

// A secret percent-encoded for a query, and a text with every form of it replaced by "***".
std::string percent_encode(std::string_view text);
std::string redact(std::string text, std::string_view secret);
sys::Bilingual redact(sys::Bilingual text, std::string_view secret);
// The program's words in both languages, then a text kept in both, or one that came as it is.
sys::Bilingual words_then(const char* fr, const char* en, const sys::Bilingual& rest);
sys::Bilingual words_then(const char* fr, const char* en, const std::string& rest);

}  // namespace geodata
