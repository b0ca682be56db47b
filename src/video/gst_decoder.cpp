// The GStreamer video decoder: filesrc ! qtdemux, one decoding branch for the wanted video pad,
// an application sink in NV12, and a thread that packs its pictures into frames.
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <new>

#include "system/lang.hpp"
#include "video/video_gst.hpp"

namespace video::gst {
namespace {

// Called only for a link that failed, so the default case stands for GST_PAD_LINK_REFUSED.
std::string_view pad_link_name(GstPadLinkReturn r) {
    switch (r) {
        case GST_PAD_LINK_WRONG_HIERARCHY:
            return "WrongHierarchy";
        case GST_PAD_LINK_WAS_LINKED:
            return "WasLinked";
        case GST_PAD_LINK_WRONG_DIRECTION:
            return "WrongDirection";
        case GST_PAD_LINK_NOFORMAT:
            return "Noformat";
        case GST_PAD_LINK_NOSCHED:
            return "Nosched";
        default:
            return "Refused";
    }
}

// What the demuxer's pad-added callback needs; freed with the signal connection.
struct BranchRequest {
    std::string pad_name;
    // Weak, because the request lives as long as a signal connection on the demuxer, itself inside
    // the pipeline: strong references would form a cycle that keeps the pipeline alive for good.
    GWeakRef pipeline;
    GWeakRef sink;
    std::shared_ptr<media::gst::ErrorSlot> slot;
    OutputSize output;
    DecodeMode mode;
    bool quarter_turned;
};

// GLib calls this once, when the closure of the pad-added connection is released. The weak
// references must be cleared before their memory goes, since GObject keeps track of their
// addresses.
void free_request(gpointer data, GClosure*) {
    auto* r = static_cast<BranchRequest*>(data);
    g_weak_ref_clear(&r->pipeline);
    g_weak_ref_clear(&r->sink);
    delete r;
}

// Holds a reference and drops it at the end of the scope.
template <class T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* v) : p(v) {}
    // A copy would drop the same reference a second time.
    Ref(const Ref&) = delete;
    ~Ref() {
        if (p) gst_object_unref(p);
    }
};

// A picture the decoder cannot read, in both languages.
sys::Bilingual unreadable_picture() {
    return sys::in_both([] { return sys::tr("image illisible", "unreadable picture"); });
}

// Builds the parser and decoder chain as one bin, puts it between the demuxer's pad and the
// application sink, then starts it. Once the bin is added the pipeline owns it, so the later
// failures return without releasing it.
std::expected<void, sys::Bilingual> build_branch(GstPad* pad, BranchRequest& req, GstElement* pipeline,
                                                 GstElement* sink) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return std::unexpected(sys::either("pad without caps"));
    const GstStructure* st = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    // The name belongs to the caps, so it is copied before they are released. Empty caps give an
    // empty name, which ends as an unsupported codec.
    const std::string codec_name = st ? gst_structure_get_name(st) : "";
    gst_caps_unref(caps);
    Codec codec;
    if (codec_name == "video/x-h264")
        codec = Codec::H264;
    else if (codec_name == "video/x-h265")
        codec = Codec::H265;
    else
        return std::unexpected(sys::in_both(
            [&] { return sys::tr("codec non pris en charge : ", "unsupported codec: ") + codec_name; }));

    GError* err = nullptr;
    const std::string description =
        decode_branch_description(codec, req.mode, req.output, req.quarter_turned);
    // TRUE gives the bin ghost pads for the unlinked ends of the chain: "sink" in front of the
    // queue, which is fetched below, and "src" behind the last filter.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
    if (!bin) {
        std::string text = err && err->message ? err->message : "";
        if (err) g_error_free(err);
        return std::unexpected(sys::either(std::move(text)));
    }
    // The parser can return a usable bin along with an error for a recoverable problem; the bin is
    // kept and only the error is freed.
    if (err) g_error_free(err);
    if (!gst_bin_add(GST_BIN(pipeline), bin)) {
        gst_object_unref(bin);
        return std::unexpected(sys::either("Failed to add element"));
    }
    if (auto linked = media::gst::link_elements(bin, sink); !linked)
        return std::unexpected(sys::either(linked.error()));
    GstPad* input = gst_element_get_static_pad(bin, "sink");
    if (!input) return std::unexpected(sys::either("branch without input"));
    const GstPadLinkReturn r = gst_pad_link(pad, input);
    gst_object_unref(input);
    if (r != GST_PAD_LINK_OK) return std::unexpected(sys::either(std::string(pad_link_name(r))));
    // An element added to a pipeline that is already running keeps its own state, so the bin must
    // be brought up to its parent's or it would refuse the demuxer's data.
    if (!gst_element_sync_state_with_parent(bin))
        return std::unexpected(sys::either("Failed to sync state with parent"));
    return {};
}

// Runs on a GStreamer thread for each pad the demuxer exposes; pads other than the requested one
// stay unlinked. It has no caller to return an error to, so failures go into the shared slot.
void build_decode_branch(GstElement*, GstPad* pad, gpointer data) {
    auto& req = *static_cast<BranchRequest*>(data);
    gchar* name = gst_pad_get_name(pad);
    const bool wanted = name && req.pad_name == name;
    g_free(name);
    if (!wanted) return;
    // Each weak reference yields a strong one for the length of this call, or null when the object
    // is already being torn down, in which case there is nothing left to build.
    Ref<GstElement> pipeline(static_cast<GstElement*>(g_weak_ref_get(&req.pipeline)));
    Ref<GstElement> sink(static_cast<GstElement*>(g_weak_ref_get(&req.sink)));
    if (!pipeline.p || !sink.p) return;
    // The caller is C code, through which a C++ exception must not unwind.
    try {
        if (auto built = build_branch(pad, req, pipeline.p, sink.p); !built) req.slot->write(built.error());
    } catch (...) {
        req.slot->write(sys::in_both(sys::jobs::out_of_memory_text));
    }
}

// One picture copied row by row into a packed NV12 frame; an error text when it cannot be read
// whole from its mapped planes.
std::expected<VideoFrame, sys::Bilingual> pack_sample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return std::unexpected(sys::either("sample without buffer"));
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) return std::unexpected(sys::either("sample without caps"));
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return std::unexpected(sys::either("Failed to create VideoInfo from caps"));
    // The sink's caps already ask for NV12, but the copy below relies on exactly two planes in
    // that layout, so the format is checked on the sample itself.
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12) return std::unexpected(unreadable_picture());
    const std::uint32_t w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    // Sizes are bounded before anything is allocated from them, and a height of at least 1 keeps
    // `rows - 1` below from wrapping around.
    if (w == 0 || h == 0 || w > video::decode::kMaxFrameSide || h > video::decode::kMaxFrameSide)
        return std::unexpected(unreadable_picture());
    GstVideoFrame frame{};
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return std::unexpected(unreadable_picture());
    VideoFrame out;
    out.width = w;
    out.height = h;
    out.data.resize(video::decode::nv12_frame_bytes(w, h));
    // Write position in the packed output, carried over from luma to chroma. A 5×3 picture takes 3
    // rows of 5 bytes, then 2 rows of 6: 27 bytes.
    std::size_t at = 0;
    std::optional<sys::Bilingual> failed;
    for (unsigned p = 0; p < 2 && !failed; ++p) {
        if (p >= GST_VIDEO_FRAME_N_PLANES(&frame)) {
            failed = sys::either("Plane index higher than number of planes");
            break;
        }
        // Rows of the plane: luma w bytes × h, chroma ⌈w/2⌉ pairs × ⌈h/2⌉.
        const std::size_t row_bytes = p == 0 ? w : 2 * std::size_t{(w + 1) / 2};
        const std::size_t rows = p == 0 ? h : (h + 1) / 2;
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        // A negative stride becomes 0, which is less than any row and so is refused below.
        const std::size_t stride =
            static_cast<std::size_t>(std::max(0, GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p)));
        // The bytes mapped from this plane's start to the end of the memory holding it.
        std::size_t available = 0;
        // Both planes may lie in one mapping or each in its own, so the mapping is found by
        // address and not by plane number.
        for (unsigned m = 0; m < GST_VIDEO_FRAME_N_PLANES(&frame); ++m) {
            const auto* base = static_cast<const std::uint8_t*>(frame.map[m].data);
            if (base && data >= base && data < base + frame.map[m].size) {
                available = static_cast<std::size_t>(base + frame.map[m].size - data);
                break;
            }
        }
        // The last row needs only its visible bytes, not its padding. For 1920×1080 luma with a
        // stride of 2048 that is 1079 × 2048 + 1920 = 2211712 bytes.
        if (!data || stride < row_bytes || (rows - 1) * stride + row_bytes > available) {
            failed = unreadable_picture();
            break;
        }
        for (std::size_t r = 0; r < rows; ++r, at += row_bytes)
            std::memcpy(out.data.data() + at, data + r * stride, row_bytes);
    }
    gst_video_frame_unmap(&frame);
    if (failed) return std::unexpected(*failed);
    return out;
}

// All that the pulling thread works with. It holds no pointer to the GstDecoder, which can
// therefore be moved while the thread runs.
struct PullInput {
    sys::jobs::BoundedSender<VideoFrame> frames;
    GstElement* sink;  // owned reference
    GstBus* bus;       // owned reference, may be null
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<media::gst::ErrorSlot> slot;
    double start_s;
    video::decode::PictureTimes picture_times;
};

// Thread body: takes samples from the sink, packs and stamps them, and sends them until the end of
// the stream, an error, the stop flag or a closed receiver. It releases the references in `in`
// when it ends.
void pull_frames(PullInput in) {
    std::uint64_t index = 0;
    while (!in.stop->load()) {
        // The 100 ms limit brings the loop back to the stop flag and the bus even when no picture
        // arrives.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(in.sink), 100 * GST_MSECOND);
        if (!sample) {
            // A null sample means either a timeout or the end of the stream; only this test tells
            // them apart. The bus is looked at only when no sample came, so pictures already
            // waiting in the sink are delivered before an error is reported.
            if (gst_app_sink_is_eos(GST_APP_SINK(in.sink))) break;
            if (in.bus) {
                if (GstMessage* msg = gst_bus_pop_filtered(in.bus, GST_MESSAGE_ERROR)) {
                    in.slot->write(sys::either(media::gst::message_text(msg)));
                    gst_message_unref(msg);
                    break;
                }
            }
            continue;
        }
        std::expected<VideoFrame, sys::Bilingual> frame;
        // An exception leaving a thread's function ends the process, so a failed allocation is
        // turned into an error text like the others.
        try {
            frame = pack_sample(sample);
        } catch (const std::bad_alloc&) {
            frame = std::unexpected(sys::in_both(sys::jobs::out_of_memory_text));
        }
        if (!frame) {
            gst_sample_unref(sample);
            in.slot->write(frame.error());
            break;
        }
        // The stream time of the picture's stamp; without one, its place among the pictures' own
        // times or at the stream's rate.
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const GstSegment* segment = gst_sample_get_segment(sample);
        std::optional<double> t;
        // The stamp is converted through the segment because a raw buffer time need not be a
        // position in the file. The conversion gives GST_CLOCK_TIME_NONE for a time outside the
        // segment, and `t` then stays empty.
        if (segment && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const guint64 st = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (st != GST_CLOCK_TIME_NONE) t = static_cast<double>(st) / 1e9;
        }
        if (!t) {
            // Stays 0 when the caps give no usable rate; 30000/1001 gives about 29.97.
            double fps = 0;
            GstVideoInfo info;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                GST_VIDEO_INFO_FPS_D(&info) > 0)
                fps = static_cast<double>(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info);
            t = video::decode::frame_time(in.start_s, index, fps, in.picture_times);
        }
        // Buffer, segment and caps all belong to the sample, so it is released only after the time
        // has been worked out.
        gst_sample_unref(sample);
        frame->time_s = *t;
        frame->index = index;
        if (!in.frames.send(std::move(*frame))) break;
        ++index;
    }
    // Closed after any error has been written: try_next_frame reads the slot once it finds the
    // channel finished, and would otherwise take a failure for a clean end.
    in.frames.close();
    gst_object_unref(in.sink);
    if (in.bus) gst_object_unref(in.bus);
}

}  // namespace

// Writes the chain in gst-launch syntax. Card modes scale in graphics memory, download, then turn
// the picture; the default mode decodes, turns and scales on the processor. Without an output size
// the caps carry no sides, so the picture keeps its own.
std::string decode_branch_description(Codec codec, DecodeMode mode, const OutputSize& output,
                                      bool quarter_turned) {
    const bool h265 = codec == Codec::H265;
    const char* parser = h265 ? "h265parse" : "h264parse";
    const auto sides = [](const OutputSize& o) {
        return o ? fmt::format(",width={},height={}", o->first, o->second) : std::string();
    };
    // In the shown orientation, so it applies after the turn. For a quarter-turned video shown at
    // 720×1280, the card scales to 1280×720 and videoflip then produces 720×1280.
    const std::string size = sides(output);
    // The card scales the picture as coded: to the output's sides turned back.
    const std::string card_size =
        sides(output ? OutputSize(brimo_video::shown_sides(output->first, output->second, quarter_turned))
                     : output);
    // After a card's download: turned as the stream's orientation tag (the display matrix) says.
    const std::string final_filter =
        "videoflip video-direction=auto ! capsfilter caps=\"video/x-raw,format=NV12" + size + "\"";
    switch (mode) {
        case DecodeMode::GstDirect3d12:
            return fmt::format(
                "queue ! {} ! {} ! d3d12convert ! capsfilter "
                "caps=\"video/x-raw(memory:D3D12Memory),format=NV12{}\" ! "
                "d3d12download ! {}",
                parser, h265 ? "d3d12h265dec" : "d3d12h264dec", card_size, final_filter);
        case DecodeMode::GstDirect3d11:
            return fmt::format(
                "queue ! {} ! {} ! d3d11convert ! capsfilter "
                "caps=\"video/x-raw(memory:D3D11Memory),format=NV12{}\" ! "
                "d3d11download ! {}",
                parser, h265 ? "d3d11h265dec" : "d3d11h264dec", card_size, final_filter);
        default:
            // The bytes keep the source's colour matrix, which the pictures are read with: a scaling
            // must not turn them to the one GStreamer assumes for the new size.
            return fmt::format(
                "queue ! {} ! {} ! videoflip video-direction=auto ! videoconvertscale matrix-mode=none ! "
                "capsfilter caps=\"video/x-raw,format=NV12{}\"",
                parser, h265 ? "avdec_h265" : "avdec_h264", size);
    }
}

// Builds filesrc, qtdemux and appsink, brings the pipeline up so that the demuxer's pad triggers
// the decoding branch, seeks if asked, then starts playback and the pulling thread.
std::expected<GstDecoder, sys::Bilingual> open_decoder(const std::filesystem::path& path, unsigned track,
                                                       DecodeMode mode, const OutputSize& output,
                                                       double start_s, std::size_t capacity,
                                                       const Showing& showing) {
    if (auto ok = media::gst::init_gstreamer(); !ok) return std::unexpected(ok.error());
    GstDecoder d;
    d.pipeline_ = gst_pipeline_new(nullptr);
    // Every failure below leaves the decoder to release what was built.
    auto fail = [&](sys::Bilingual text) -> std::expected<GstDecoder, sys::Bilingual> {
        gst_element_set_state(d.pipeline_, GST_STATE_NULL);
        return std::unexpected(std::move(text));
    };
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    if (!src) return fail(sys::either(media::gst::missing_factory("filesrc")));
    g_object_set(src, "location", path.c_str(), nullptr);
    GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!demux || !sink) {
        // These elements are not in the pipeline yet, so it would not release them; after
        // gst_bin_add_many it does.
        gst_object_unref(src);
        if (demux) gst_object_unref(demux);
        if (sink) gst_object_unref(sink);
        return fail(sys::either(media::gst::missing_factory(!demux ? "qtdemux" : "appsink")));
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", nullptr);
    // Two waiting pictures at most, and none dropped: a slow reader holds the decoder back. With
    // sync off, pictures come out as soon as they are decoded, not at their display times.
    g_object_set(sink, "caps", caps, "max-buffers", 2u, "drop", FALSE, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(d.pipeline_), src, demux, sink, nullptr);
    if (auto linked = media::gst::link_elements(src, demux); !linked)
        return fail(sys::either(linked.error()));

    // Shared by the branch callback, the pulling thread and the decoder, so that whichever fails,
    // try_next_frame can find the text.
    d.error_ = std::make_shared<media::gst::ErrorSlot>();
    auto* req = new BranchRequest{fmt::format("video_{}", track), {}, {}, d.error_, output, mode,
                                  showing.quarter_turned};
    // Initialised in place on the heap, since a GWeakRef must not change address while it is in
    // use.
    g_weak_ref_init(&req->pipeline, d.pipeline_);
    g_weak_ref_init(&req->sink, sink);
    // Connected before the pipeline starts, because the demuxer exposes its pads while starting
    // and a later handler would miss them.
    g_signal_connect_data(demux, "pad-added", G_CALLBACK(build_decode_branch), req, free_request,
                          GConnectFlags(0));

    if (auto started = media::gst::start_pipeline(d.pipeline_, *d.error_); !started)
        return fail(started.error());
    if (start_s > 0) {
        // Seconds to GStreamer's nanoseconds: 1.5 becomes 1500000000. ACCURATE asks for the exact
        // position instead of a nearby keyframe.
        const auto ns = static_cast<gint64>(std::llround(start_s * 1e9));
        if (!gst_element_seek_simple(d.pipeline_, GST_FORMAT_TIME,
                                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns))
            return fail(sys::in_both([] {
                return sys::tr("saut impossible : ", "cannot seek: ") + std::string("Failed to seek");
            }));
        // The flushing seek discards the picture the sink had prerolled, so the pipeline has to
        // settle again from the new position.
        if (auto started = media::gst::start_pipeline(d.pipeline_, *d.error_); !started)
            return fail(started.error());
    }
    if (gst_element_set_state(d.pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(
            media::gst::pipeline_error(d.pipeline_, *d.error_).value_or(sys::either("PLAYING refused")));

    // Read by the decode thread, never by the UI.
    auto [tx, rx] = sys::jobs::bounded_channel<VideoFrame>(capacity, false);
    d.frames_ = std::move(rx);
    d.stop_ = std::make_shared<std::atomic<bool>>(false);
    PullInput in{std::move(tx),
                 GST_ELEMENT(gst_object_ref(sink)),
                 gst_element_get_bus(d.pipeline_),
                 d.stop_,
                 d.error_,
                 start_s,
                 showing.picture_times};
    try {
        d.puller_ = std::thread([in = std::move(in)]() mutable {
            pthread_setname_np(pthread_self(), "video-gst");
            pull_frames(std::move(in));
        });
    } catch (const std::system_error& e) {
        // Moving `in` only copied its raw pointers, so they are still valid here, and with no
        // thread running nobody else releases these two references.
        gst_object_unref(in.sink);
        if (in.bus) gst_object_unref(in.bus);
        return fail(sys::either(e.what()));
    }
    return d;
}

GstDecoder::GstDecoder(GstDecoder&& o) noexcept
    : frames_(std::move(o.frames_)),
      pipeline_(std::exchange(o.pipeline_, nullptr)),
      error_(std::move(o.error_)),
      stop_(std::move(o.stop_)),
      puller_(std::move(o.puller_)),
      ended_(o.ended_) {}

GstDecoder& GstDecoder::operator=(GstDecoder&& o) noexcept {
    if (this != &o) {
        // The current thread must be joined first: assigning over a joinable std::thread
        // terminates the process.
        stop();
        frames_ = std::move(o.frames_);
        pipeline_ = std::exchange(o.pipeline_, nullptr);
        error_ = std::move(o.error_);
        stop_ = std::move(o.stop_);
        puller_ = std::move(o.puller_);
        ended_ = o.ended_;
    }
    return *this;
}

GstDecoder::~GstDecoder() {
    stop();
}

// The flag and the closed channel make the puller leave its loop, so they come before the join.
// The pipeline is brought to NULL before its last reference goes, as GStreamer requires. A decoder
// that was moved from or only partly built passes through the null checks.
void GstDecoder::stop() {
    if (stop_) stop_->store(true);
    frames_.close();
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (puller_.joinable()) puller_.join();
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
}

video::decode::Polled GstDecoder::try_next_frame() {
    auto got = frames_.try_recv();
    if (auto* f = std::get_if<VideoFrame>(&got)) return std::move(*f);
    if (std::holds_alternative<sys::jobs::Empty>(got)) return video::decode::NothingYet{};
    // Neither a picture nor an empty channel: the puller has closed its end. The flag is set for a
    // failure as well as for a clean end, and only the slot's text separates the two.
    ended_ = true;
    if (error_)
        if (auto t = error_->read()) return *t;
    return video::decode::NothingYet{};
}

}  // namespace video::gst
