/*
 * Runs each model load on a detached thread of its own and gives the caller the receiving end of a
 * channel at once. Both start functions pass through one template that pairs a thread body with
 * its job, and each body hands its file reader to run_loader, which sends the outcome.
 */
#include "scene3d/loaders.hpp"

#include <thread>

#include "system/lang.hpp"

namespace scene3d::splat_window {
namespace {

template <class Message, class Body>
sys::jobs::Receiver<Message> start(const std::filesystem::path& path, CancelFlag cancel, Body body) {
    auto [tx, rx] = sys::jobs::channel<Message>();
    try {
        // The sender is copied into the job, not moved, so the handler below still holds one to
        // answer with when std::thread throws.
        std::thread(sys::in_current_language(body), LoaderJob<Message>{path, tx, std::move(cancel)}).detach();
    } catch (const std::exception&) {
        // No thread: the window hears of it at once rather than waiting.
        tx.send(std::unexpected(sys::in_both(load_failed_text)));
    }
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(rx);
}

}  // namespace

std::string load_failed_text() {
    return sys::tr("Échec du chargement (fichier corrompu ou format inattendu).",
                   "Load failed (corrupt file or unexpected format).");
}

void splat_loader_thread(LoaderJob<SceneMessage> job) {
    run_loader(job, [](const std::filesystem::path& p, const std::atomic<bool>* cancel) {
        return scene3d::splat::load_splat_file(p, scene3d::splat::kLoaderBudget, cancel);
    });
}

void obj_loader_thread(LoaderJob<MeshMessage> job) {
    run_loader(job, [](const std::filesystem::path& p, const std::atomic<bool>* cancel) {
        return scene3d::mesh::load_obj(p, {}, cancel);
    });
}

sys::jobs::Receiver<SceneMessage> start_splat_loader(const std::filesystem::path& path, CancelFlag cancel) {
    return start<SceneMessage>(path, std::move(cancel), splat_loader_thread);
}

sys::jobs::Receiver<MeshMessage> start_obj_loader(const std::filesystem::path& path, CancelFlag cancel) {
    return start<MeshMessage>(path, std::move(cancel), obj_loader_thread);
}

}  // namespace scene3d::splat_window
