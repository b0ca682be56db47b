#pragma once
// Folders of this checkout and build, for tests and benchmarks that read committed files or write
// screenshots. They come from a file generated at configure time rather than from the compiler's
// command line, so a clone in another folder still hits the compiler cache.
const char* velkor_source_dir();
const char* velkor_gui_output_dir();

#define VELKOR_SOURCE_DIR velkor_source_dir()
#define VELKOR_GUI_OUTPUT_DIR velkor_gui_output_dir()
