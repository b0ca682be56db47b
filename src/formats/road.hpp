#pragma once
// What a file is read for: an open, a camera import, a merge window's source.

namespace formats {

enum class Road { Open, ImportVideo, MergeSource };

}  // namespace formats
