#pragma once
// The file chooser drawn by the program itself when the system offers no file dialog.
#include <cstddef>
#include <string>

#include "app/mod.hpp"
#include "system/platform.hpp"

namespace app {

// The file chooser drawn by the program itself when the system offers no file dialog.
struct FileChooser {
    // Where the chosen path goes.
    using Purpose = ChooserPurpose;
    Purpose purpose = Purpose::Open;
    sys::platform::DialogRequest request;
    std::string folder;
    std::string name;          // the file name typed or picked
    std::string path;          // the path field: folder and name, or a path typed or pasted
    bool path_edited = false;  // the field holds a typed path not yet taken
    std::size_t filter = 0;
};

}  // namespace app
