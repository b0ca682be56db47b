#pragma once
// A hidden GL 3.3 core window whose context stays current on the benchmark's thread, made once
// for the whole run; null without a display.
#include <GLFW/glfw3.h>

namespace bench {

inline GLFWwindow* gl_context() {
    static GLFWwindow* window = []() -> GLFWwindow* {
        if (!glfwInit()) return nullptr;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        GLFWwindow* w = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
        if (w) glfwMakeContextCurrent(w);
        return w;
    }();
    return window;
}

}  // namespace bench
