#pragma once
// Pi Toolbox exports: MATLAB level-5 MAT files, alone or inside a zip archive.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"

namespace mat {

struct MatVariable {
    std::string name;
    std::vector<double> times;
    std::vector<double> values;
};

ImportResult open_mat_file(const std::string& path);
ImportResult read_mat_zip(const std::string& path);
// Same as read_mat_zip, from the archive's bytes.
ImportResult parse_mat_zip(std::string_view archive, const std::string& path);
std::expected<std::vector<MatVariable>, std::string> read_mat_file(std::string_view bytes);
std::optional<MatVariable> read_matrix(std::string_view data);
ImportResult mat_to_session(const std::string& path, std::vector<MatVariable> variables);

}  // namespace mat
