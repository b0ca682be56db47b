#pragma once
// Pi Toolbox exports: MATLAB level-5 MAT files, alone or inside a zip archive.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/zip.hpp"
#include "recording/data.hpp"
#include "system/lang.hpp"

namespace formats::mat {

struct MatVariable {
    std::string name;
    std::vector<double> times;
    std::vector<double> values;
};

ImportResult open_mat_file(const std::string& path);
// The first .mat member of a zip archive, the archive read from its file where needed.
ImportResult read_mat_zip(const std::string& path);
ImportResult parse_mat_zip(const formats::zip::Archive& archive, const std::string& path);
// The variables in file order; a variable or compressed element that would take the decoded
// samples past `budget` (by default sys::binio::sample_budget of the bytes) is skipped before anything
// is allocated for it. A file that ends inside an element keeps the variables before it, with a
// note in `notes` (when given) naming the one cut; when none was read, that text is the error.
std::expected<std::vector<MatVariable>, std::string> read_mat_file(
    std::string_view bytes, std::uint64_t budget, std::vector<sys::Bilingual>* notes = nullptr);
std::expected<std::vector<MatVariable>, std::string> read_mat_file(std::string_view bytes);
// Nothing also when the matrix holds more than `max_samples` values.
std::optional<MatVariable> read_matrix(std::string_view data, std::uint64_t max_samples = UINT64_MAX);
ImportResult mat_to_session(const std::string& path, std::vector<MatVariable> variables);

}  // namespace formats::mat
