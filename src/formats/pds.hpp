/*
 * Declares the PDS reader: read_pds loads a file and hands its bytes to parse_pds, while the
 * remaining functions are the text, clock and scaling steps that parse_pds is built on.
 */
#pragma once
// Cosworth PDS logged-data files and the scaling records embedded in them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recording/data.hpp"

namespace formats::pds {

// The values index kElementSize, and the name table stores them plus one, so neither the order nor
// the numbering can change alone.
enum class PdsDataType : std::uint8_t { Byte = 0, Int16 = 1, UInt16 = 2, Int32 = 3, UInt32 = 4, Single = 5 };
inline constexpr std::uint8_t kElementSize[6] = {1, 2, 2, 4, 4, 4};

struct PdsScaling {
    double gain = 1.0;
    double offset = 0.0;
    PdsDataType data_type = PdsDataType::UInt16;
};
using ScalingTable = std::unordered_map<std::string, PdsScaling>;

// A formula tree over one input. Add, Sub and Mul hold two children and Neg one, as
// parse_math_node ensures; eval_math_node indexes them without checking.
struct MathNode {
    enum class Kind : std::uint8_t { Const, Input, Add, Sub, Mul, Neg, Unsupported };
    Kind kind = Kind::Unsupported;
    double value = 0.0;  // Const
    std::vector<std::unique_ptr<MathNode>> children;
};

ImportResult read_pds(const std::string& path);
ImportResult parse_pds(std::string_view bytes, const std::string& path);
std::string read_utf16_text(std::string_view window);
std::optional<double> header_clock_time(std::string_view bytes);

ScalingTable read_scaling_records(std::string_view bytes);
std::optional<std::string_view> read_attribute(std::string_view text, std::string_view name);
// The node starting at or after `start` and the position just after it.
std::optional<std::pair<std::unique_ptr<MathNode>, std::size_t>> parse_math_node(std::string_view text,
                                                                                 std::size_t start,
                                                                                 int depth);
double eval_math_node(const MathNode& node, double x);
bool is_usable_node(const MathNode& node);

}  // namespace formats::pds
