// The partial path's own frame buffer and the shared-memory image it is shown through.
#include "frame_target.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

// After the GL headers: X11 defines macros such as None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif

namespace tarsk {

struct FrameTarget::Shared {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
};

namespace {

// The buffers grow by whole steps, so that a window resized by hand makes them anew a few times
// only.
constexpr int kStep = 256;
int stepped(int n) {
    return (n + kStep - 1) / kStep * kStep;
}

bool g_refused = false;
int note_refusal(Display*, XErrorEvent*) {
    g_refused = true;
    return 0;
}

bool has_gl_extension(const char* name) {
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<FrameTarget> FrameTarget::open(_XDisplay* display, unsigned long window, int w, int h) {
    if (!display || !window || w <= 0 || h <= 0) return nullptr;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) return nullptr;
    if (!has_gl_extension("GL_MESA_pack_invert")) return nullptr;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a) || !a.visual) return nullptr;
    // The frame buffer's bytes go to the server as they are: blue, green, red, then a byte the
    // server ignores or takes as alpha.
    if ((a.depth != 24 && a.depth != 32) || a.visual->red_mask != 0xff0000 ||
        a.visual->green_mask != 0xff00 || a.visual->blue_mask != 0xff || ImageByteOrder(display) != LSBFirst)
        return nullptr;
    std::unique_ptr<FrameTarget> t(new FrameTarget);
    t->display_ = display;
    t->window_ = window;
    t->visual_ = a.visual;
    t->depth_ = a.depth;
    XGCValues v{};
    v.graphics_exposures = False;
    t->gc_ = XCreateGC(display, window, GCGraphicsExposures, &v);
    t->shared_ = std::make_unique<Shared>();
    if (!t->make(w, h)) return nullptr;
    return t;
}

FrameTarget::~FrameTarget() {
    release();
    if (gc_) XFreeGC(display_, static_cast<GC>(gc_));
}

void FrameTarget::release() {
    if (shared_ && shared_->image) {
        XShmDetach(display_, &shared_->info);
        XDestroyImage(shared_->image);  // the segment's memory is not the image's to free
        XSync(display_, False);
        shmdt(shared_->info.shmaddr);
        shared_->image = nullptr;
    }
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteTextures(1, &colour_);
    fbo_ = colour_ = 0;
    width_ = height_ = 0;
    put_unread_ = false;
}

bool FrameTarget::make(int w, int h) {
    release();
    const int bw = stepped(w), bh = stepped(h);
    Shared& s = *shared_;
    s.info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(bw) * bh * 4, IPC_CREAT | 0600);
    if (s.info.shmid < 0) return false;
    s.info.shmaddr = static_cast<char*>(shmat(s.info.shmid, nullptr, 0));
    if (s.info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(s.info.shmid, IPC_RMID, nullptr);
        return false;
    }
    s.info.readOnly = False;
    s.image = XShmCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap,
                              s.info.shmaddr, &s.info, static_cast<unsigned>(bw), static_cast<unsigned>(bh));
    bool ok = s.image && s.image->bits_per_pixel == 32 && s.image->bytes_per_line == bw * 4;
    if (ok) {
        // A server on another machine refuses the segment: an error to note, not to end the
        // program on.
        XSync(display_, False);
        g_refused = false;
        const auto previous = XSetErrorHandler(note_refusal);
        XShmAttach(display_, &s.info);
        XSync(display_, False);
        XSetErrorHandler(previous);
        ok = !g_refused;
    }
    shmctl(s.info.shmid, IPC_RMID, nullptr);  // freed once both sides let it go
    if (!ok) {
        if (s.image) XDestroyImage(s.image);
        s.image = nullptr;
        shmdt(s.info.shmaddr);
        return false;
    }
    GLint texture = 0, framebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGenTextures(1, &colour_);
    glBindTexture(GL_TEXTURE_2D, colour_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // An unsized format given blue-first pixels keeps them so: read back with a copy alone.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, bw, bh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    if (!ok) {
        release();
        return false;
    }
    width_ = bw;
    height_ = bh;
    return true;
}

bool FrameTarget::bind(int w, int h) {
    if (!fits(w, h) && !make(std::max(w, width_), std::max(h, height_))) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    shown_w_ = w;
    shown_h_ = h;
    return true;
}

void FrameTarget::show(const std::vector<damage::Rect>& rects, bool taken) {
    if (!shared_->image || rects.empty()) return;
    // The server reads the image when it takes a put: the last ones taken before it is written.
    if (put_unread_) XSync(display_, False);
    put_unread_ = false;
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, width_);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    char* data = shared_->image->data;
    for (const damage::Rect& r : rects) {
        const int w = std::min(r.x1, shown_w_) - r.x0, h = std::min(r.y1, shown_h_) - r.y0;
        if (w <= 0 || h <= 0 || r.x0 < 0 || r.y0 < 0) continue;
        // Rows from the top of the rectangle, at their place in the image.
        glReadPixels(r.x0, height_ - r.y0 - h, w, h, GL_BGRA, GL_UNSIGNED_BYTE,
                     data + (static_cast<std::size_t>(r.y0) * width_ + r.x0) * 4);
    }
    glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    for (const damage::Rect& r : rects) {
        const int w = std::min(r.x1, shown_w_) - r.x0, h = std::min(r.y1, shown_h_) - r.y0;
        if (w <= 0 || h <= 0 || r.x0 < 0 || r.y0 < 0) continue;
        XShmPutImage(display_, window_, static_cast<GC>(gc_), shared_->image, r.x0, r.y0, r.x0, r.y0,
                     static_cast<unsigned>(w), static_cast<unsigned>(h), False);
        put_unread_ = true;
    }
    if (taken) {
        XSync(display_, False);
        put_unread_ = false;
    } else {
        XFlush(display_);
    }
}

images::RgbaImage FrameTarget::read() const {
    images::RgbaImage img;
    if (!fbo_ || shown_w_ <= 0 || shown_h_ <= 0) return img;
    img.width = shown_w_;
    img.height = shown_h_;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glReadPixels(0, height_ - shown_h_, shown_w_, shown_h_, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    return img;
}

}  // namespace tarsk
