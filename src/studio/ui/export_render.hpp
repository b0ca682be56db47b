#pragma once
// The export's frames drawn on the GPU away from the screen: a second GL context shared with the
// window's (a hidden window made on the UI thread, made current on the export thread), a draw
// list of our own with its own font atlas, a small GL 3.3 renderer for it, and the frame read
// back for the encoder. The toolkit's current context is never touched from the export thread.
#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "studio/export_job.hpp"

struct GLFWwindow;

namespace studio::ui {

// A hidden window whose context shares the UI's objects. Made and destroyed on the UI thread; the
// export thread makes it current for as long as it renders.
class ExportContext {
  public:
    ~ExportContext();
    ExportContext(const ExportContext&) = delete;
    ExportContext& operator=(const ExportContext&) = delete;
    GLFWwindow* window() const { return window_; }

  private:
    friend std::expected<std::shared_ptr<ExportContext>, std::string> make_export_context();
    friend void collect_export_contexts();
    ExportContext() = default;
    GLFWwindow* window_ = nullptr;
};

// On the UI thread, with the UI's context current: a new shared context, or the error text.
std::expected<std::shared_ptr<ExportContext>, std::string> make_export_context();
// On the UI thread, every frame: destroys the hidden windows no export uses any more.
void collect_export_contexts();

// The renderer factory of an export drawing in that context.
studio::exporter::RendererFactory gl_renderer_factory(std::shared_ptr<ExportContext> context);

}  // namespace studio::ui
