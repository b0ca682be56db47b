#pragma once
// The two model loaders: a splat scene or an OBJ mesh read on a thread of its own, the result (or
// one error text) sent back through a channel.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "scene3d/mesh.hpp"
#include "scene3d/splat.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace scene3d::splat_window {

// A failure is kept in both languages, read in the one in force when shown.
using SceneMessage = std::expected<scene3d::splat::SplatScene, sys::Bilingual>;
using MeshMessage = std::expected<scene3d::mesh::MeshModel, sys::Bilingual>;

// Raising `cancel` ends the load early; the thread then sends nothing the window waits for.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

template <class Message>
struct LoaderJob {
    std::filesystem::path path;
    sys::jobs::Sender<Message> reply;
    CancelFlag cancel;
};

// "Échec du chargement (fichier corrompu ou format inattendu)." / "Load failed (corrupt file or
// unexpected format).".
std::string load_failed_text();

// Runs `load(path)` and sends what it returns, a refusal read again in the other language for its
// words there; a loader that throws sends the load-failure text (or the out-of-memory text), so
// the window stays up. Nothing is sent once the receiver is gone.
template <class Message, class Load>
void run_loader(LoaderJob<Message>& job, Load&& load) {
    Message result = std::unexpected(sys::Bilingual{});
    try {
        auto loaded = load(job.path, job.cancel.get());
        if (loaded)
            result = std::move(*loaded);
        else
            result = std::unexpected(sys::base::refusal_in_both(
                std::move(loaded.error()), [&] { return load(job.path, job.cancel.get()); }));
    } catch (const std::bad_alloc&) {
        result = std::unexpected(sys::in_both(sys::jobs::out_of_memory_text));
    } catch (...) {
        result = std::unexpected(sys::in_both(load_failed_text));
    }
    try {
        job.reply.send(std::move(result));
    } catch (...) {
    }
}

// Thread bodies: the splat scene with the loader's budget, the OBJ mesh.
void splat_loader_thread(LoaderJob<SceneMessage> job);
void obj_loader_thread(LoaderJob<MeshMessage> job);

// Starts a loader thread on a copy of the path; the receiver gets one message.
sys::jobs::Receiver<SceneMessage> start_splat_loader(const std::filesystem::path& path,
                                                     CancelFlag cancel = {});
sys::jobs::Receiver<MeshMessage> start_obj_loader(const std::filesystem::path& path, CancelFlag cancel = {});

}  // namespace scene3d::splat_window
