#pragma once
// Seeds of the newer readers' fuzz targets, written through `put(target, name, bytes)`.
#include <filesystem>
#include <functional>
#include <string>

using Put = std::function<void(const std::string& target, const std::string& name, const std::string& bytes)>;

// `fixtures`: the tests' fixture folder (the real station files in gnss/).
void write_reader_seeds(const std::filesystem::path& fixtures, const Put& put);
