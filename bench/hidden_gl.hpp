#pragma once
// A hidden GL 3.3 core window whose context stays current on the benchmark's thread; null
// without a display.
#include <GLFW/glfw3.h>

namespace bench {

// Made again when it is no longer the current context: a run of the toolkit's native loop (the
// export benchmark's) ends the window system, and every window with it, when it returns.
inline GLFWwindow* gl_context() {
    static GLFWwindow* window = nullptr;
    if (window && glfwGetCurrentContext() == window) return window;
    window = nullptr;
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window) glfwMakeContextCurrent(window);
    return window;
}

}  // namespace bench
