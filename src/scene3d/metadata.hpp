#pragma once
// The "metadata.xml" beside a model (or up to three folders above it): the east-north-up frame
// the model is expressed in and the offset of the model's origin in it.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scene3d::splat {

struct MetadataGeoref {
    double lat = 0;  // tangent point of the ENU frame, degrees
    double lon = 0;
    std::array<double, 3> origin{};  // east, north, up of the model's origin, metres
};

// The nearest regular file "metadata.xml" in the model's folder or one of the three above it.
std::optional<std::filesystem::path> find_metadata_xml(const std::filesystem::path& model);

// Reads the SRS ("ENU:lat,lon") and the optional SRSOrigin ("e,n,u"); the error is a message.
std::expected<MetadataGeoref, std::string> read_metadata_xml(const std::filesystem::path& path);

// The trimmed text between the first "<tag>" and the next "</tag>" after it.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag);

}  // namespace scene3d::splat
