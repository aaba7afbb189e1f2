// Library loader: opens the FFmpeg libraries at run time, binds every export
// the engine calls into one typed table, and keeps the per-thread interrupt
// registrations that FFmpeg's I/O asks through each context's callback.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/spherical.h>
#include <libavutil/time.h>
#include <libpostproc/postprocess.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "MyUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// libavdevice is known to the table but is not part of the engine's set, and
// its headers are not needed to build; declare the one export we bind.
extern "C" void avdevice_register_all(void);
extern "C" unsigned avdevice_version(void);

// One X-macro list per library. Every export the engine calls is listed here
// and nowhere else; a call that bypasses the table fails at link time.
#define FF_AVUTIL_EXPORTS(X) \
  X(avutil_version) X(av_log) X(av_vlog) X(av_log_set_callback) X(av_log_set_level) \
  X(av_log_get_level) X(av_log_default_callback) X(av_malloc) X(av_mallocz) X(av_realloc) \
  X(av_free) X(av_freep) X(av_strdup) X(av_strlcpy) X(av_strstart) X(av_strerror) \
  X(av_fast_malloc) X(av_fast_realloc) \
  X(av_dict_get) X(av_dict_set) X(av_dict_set_int) X(av_dict_copy) X(av_dict_free) X(av_dict_count) \
  X(av_opt_set) X(av_opt_set_int) X(av_opt_set_double) X(av_opt_set_q) X(av_opt_set_bin) \
  X(av_opt_find) X(av_opt_find2) X(av_opt_get) X(av_opt_get_int) X(av_opt_get_double) X(av_opt_next) \
  X(av_opt_set_defaults) X(av_opt_set_dict) X(av_opt_set_dict2) X(av_opt_child_class_iterate) \
  X(av_gettime) X(av_gettime_relative) X(av_rescale) X(av_rescale_q) X(av_rescale_q_rnd) \
  X(av_rescale_rnd) X(av_compare_ts) X(av_reduce) X(av_gcd) X(av_find_nearest_q_idx) X(av_d2q) \
  X(av_parse_video_rate) X(av_parse_video_size) X(av_parse_time) X(av_parse_ratio) \
  X(av_get_pix_fmt) X(av_get_pix_fmt_name) X(av_get_pix_fmt_string) X(av_pix_fmt_desc_get) \
  X(av_pix_fmt_get_chroma_sub_sample) X(av_get_picture_type_char) X(av_get_media_type_string) \
  X(av_get_sample_fmt) X(av_get_sample_fmt_name) X(av_get_sample_fmt_string) \
  X(av_get_packed_sample_fmt) X(av_get_planar_sample_fmt) X(av_get_bytes_per_sample) \
  X(av_sample_fmt_is_planar) X(av_samples_get_buffer_size) X(av_samples_alloc) X(av_samples_copy) \
  X(av_samples_set_silence) \
  X(av_image_alloc) X(av_image_copy) X(av_image_fill_arrays) X(av_image_get_buffer_size) \
  X(av_image_copy_to_buffer) X(av_image_fill_linesizes) X(av_image_check_size) \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_frame_ref) X(av_frame_get_buffer) \
  X(av_frame_make_writable) X(av_frame_is_writable) X(av_frame_clone) X(av_frame_copy_props) X(av_frame_copy) X(av_frame_move_ref) \
  X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_channel_layout_copy) \
  X(av_channel_layout_compare) X(av_channel_layout_describe) X(av_channel_layout_from_mask) \
  X(av_channel_layout_from_string) \
  X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_write) X(av_audio_fifo_read) \
  X(av_audio_fifo_size) X(av_audio_fifo_drain) \
  X(av_fifo_alloc2) X(av_fifo_freep2) X(av_fifo_write) X(av_fifo_read) X(av_fifo_can_read) \
  X(av_display_rotation_get) X(av_display_matrix_flip) X(av_spherical_alloc) X(av_crc_get_table) X(av_crc)

#define FF_SWRESAMPLE_EXPORTS(X) \
  X(swresample_version) X(swr_alloc) X(swr_alloc_set_opts2) X(swr_init) X(swr_is_initialized) \
  X(swr_convert) X(swr_free) X(swr_set_compensation) X(swr_get_delay) X(swr_get_out_samples)

#define FF_SWSCALE_EXPORTS(X) \
  X(swscale_version) X(sws_getContext) X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) \
  X(sws_get_class) X(sws_alloc_context) X(sws_init_context)

// libpostproc is loaded only because libavfilter needs it; nothing is bound.
#define FF_POSTPROC_EXPORTS(X)

#define FF_AVCODEC_EXPORTS(X) \
  X(avcodec_version) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_alloc_context3) \
  X(avcodec_free_context) X(avcodec_open2) X(avcodec_close) X(avcodec_parameters_alloc) \
  X(avcodec_parameters_free) X(avcodec_parameters_copy) X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) X(avcodec_send_packet) X(avcodec_receive_frame) \
  X(avcodec_send_frame) X(avcodec_receive_packet) X(avcodec_flush_buffers) X(avcodec_get_class) \
  X(avcodec_string) X(avcodec_descriptor_get) X(avcodec_descriptor_get_by_name) X(avcodec_get_name) \
  X(av_codec_iterate) X(av_codec_is_encoder) X(av_codec_is_decoder) \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_ref) X(av_packet_move_ref) X(av_packet_clone) \
  X(av_packet_rescale_ts) X(av_packet_get_side_data) X(av_new_packet) X(av_grow_packet) \
  X(av_shrink_packet) X(av_get_bits_per_sample) X(av_get_exact_bits_per_sample) \
  X(av_get_audio_frame_duration) X(avsubtitle_free) X(avcodec_decode_subtitle2) \
  X(avcodec_encode_subtitle) X(av_bsf_get_by_name) X(av_bsf_alloc) X(av_bsf_init) \
  X(av_bsf_send_packet) X(av_bsf_receive_packet) X(av_bsf_free) X(av_bsf_list_parse_str) \
  X(av_rdft_init) X(av_rdft_calc) X(av_rdft_end) X(avcodec_align_dimensions2)

#define FF_AVFORMAT_EXPORTS(X) \
  X(avformat_version) X(avformat_alloc_context) X(avformat_free_context) X(avformat_open_input) \
  X(avformat_close_input) X(avformat_find_stream_info) X(avformat_alloc_output_context2) \
  X(avformat_new_stream) X(avformat_write_header) X(avformat_init_output) X(av_write_trailer) \
  X(av_interleaved_write_frame) X(av_write_frame) X(av_read_frame) X(av_read_pause) X(av_read_play) \
  X(av_seek_frame) X(avformat_seek_file) X(av_find_best_stream) X(av_find_input_format) \
  X(av_guess_format) X(av_guess_codec) X(av_guess_frame_rate) X(av_codec_get_id) X(av_codec_get_tag) \
  X(av_codec_get_tag2) X(av_filename_number_test) X(av_demuxer_iterate) X(av_muxer_iterate) \
  X(av_dump_format) X(av_sdp_create) X(avformat_get_class) X(avformat_query_codec) \
  X(avformat_network_init) X(avformat_network_deinit) X(av_new_program) X(av_program_add_stream_index) X(av_pkt_dump_log2) X(av_stream_new_side_data) \
  X(av_stream_get_side_data) X(av_stream_add_side_data) \
  X(avio_open2) X(avio_closep) X(avio_close) X(avio_alloc_context) X(avio_context_free) \
  X(avio_size) X(avio_seek) X(avio_feof) X(avio_write) X(avio_flush) X(avio_read) \
  X(avio_enum_protocols) X(avio_find_protocol_name)

#define FF_AVFILTER_EXPORTS(X) \
  X(avfilter_version) X(avfilter_get_by_name) X(avfilter_graph_alloc) X(avfilter_graph_free) \
  X(avfilter_graph_create_filter) X(avfilter_graph_config) X(avfilter_graph_parse_ptr) \
  X(avfilter_link) X(avfilter_inout_alloc) X(avfilter_inout_free) X(av_filter_iterate) \
  X(avfilter_graph_alloc_filter) X(avfilter_init_str) X(av_buffersrc_add_frame_flags) \
  X(av_buffersrc_parameters_alloc) X(av_buffersrc_parameters_set) X(av_buffersink_get_frame) \
  X(av_buffersink_get_frame_flags) X(av_buffersink_get_time_base) X(av_buffersink_get_w) \
  X(av_buffersink_get_h) X(av_buffersink_get_format)

#define FF_AVDEVICE_EXPORTS(X) X(avdevice_version) X(avdevice_register_all)

#define FF_DECLARE_EXPORT(name) decltype(&::name) name = nullptr;

// The bound table, one block per library.
struct TFFAvutil { FF_AVUTIL_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFSwresample { FF_SWRESAMPLE_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFSwscale { FF_SWSCALE_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFPostproc { FF_POSTPROC_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFAvcodec { FF_AVCODEC_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFAvformat { FF_AVFORMAT_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFAvfilter { FF_AVFILTER_EXPORTS(FF_DECLARE_EXPORT) };
struct TFFAvdevice { FF_AVDEVICE_EXPORTS(FF_DECLARE_EXPORT) };

// Members of all blocks are reachable through one object: FF.av_frame_alloc(...).
struct TFFApi : TFFAvutil, TFFSwresample, TFFSwscale, TFFPostproc, TFFAvcodec, TFFAvformat,
                TFFAvfilter, TFFAvdevice {};

#undef FF_DECLARE_EXPORT

// The one bound table of the process. Read it only while the libraries the
// caller needs are loaded (TFFLoader::LibsLoaded).
extern TFFApi FF;

// Library ids in dependency order: a library is loaded only after the ones it
// needs, so that glibc never pulls a second copy from the system search.
enum TLibraryId : int {
  libAvutil = 0,
  libSwresample = 1,
  libSwscale = 2,
  libPostproc = 3,
  libAvcodec = 4,
  libAvformat = 5,
  libAvfilter = 6,
  libAvdevice = 7,
  LibraryCount = 8
};

using TLibrarySet = std::uint8_t;
constexpr TLibrarySet AllLibraries = 0xFF;
// Every library but libavdevice.
constexpr TLibrarySet EngineLibraries = 0xFF & ~(1u << libAvdevice);
constexpr TLibrarySet LibBit(TLibraryId id) { return TLibrarySet(1u << id); }

// Owners of FFmpeg objects: each frees through the bound table, so every
// path out of a task releases what it holds.
struct TInputContextDeleter {
  void operator()(AVFormatContext* c) const { FF.avformat_close_input(&c); }
};
struct TCodecContextDeleter {
  void operator()(AVCodecContext* c) const { FF.avcodec_free_context(&c); }
};
struct TFrameDeleter {
  void operator()(AVFrame* f) const { FF.av_frame_free(&f); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { FF.av_packet_free(&p); }
};
struct TSwsContextDeleter {
  void operator()(SwsContext* s) const { FF.sws_freeContext(s); }
};
struct TSwrContextDeleter {
  void operator()(SwrContext* s) const { FF.swr_free(&s); }
};
struct TFilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { FF.avfilter_graph_free(&g); }
};
struct TBSFContextDeleter {
  void operator()(AVBSFContext* b) const { FF.av_bsf_free(&b); }
};
using TInputContextPtr = std::unique_ptr<AVFormatContext, TInputContextDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TBSFContextPtr = std::unique_ptr<AVBSFContext, TBSFContextDeleter>;

class TFFLoader {
 public:
  std::string LastErrorText() const;
  void SetLibraryPath(const std::string& folder);
  std::string LibraryPath() const;
  static std::string LibraryFileName(TLibraryId id);  // "libavcodec.so.59"
  // The path a loaded library was mapped from (empty when not loaded).
  std::string LoadedFrom(TLibraryId id) const;

  bool LoadLib(TLibraryId id);
  bool LoadLibs(TLibrarySet set);
  bool LibLoaded(TLibraryId id) const;
  bool LibsLoaded(TLibrarySet set) const;
  void UnloadLib(TLibraryId id);
  void UnloadLibs(TLibrarySet set);

 private:
  struct TLibraryStatus {
    void* Module = nullptr;
    bool Bound = false;
  };
  void SetError(const std::string& text);
  mutable std::mutex FLock;
  std::string FLastError;
  std::string FFolder;
  TLibraryStatus FStatus[LibraryCount];
};

// The one loader of the process.
TFFLoader& FFLoader();

// True when the engine's library set is loaded and bound.
bool EngineLibrariesLoaded();

// Post-load steps: what another unit must do each time a library has been
// loaded and bound (the log sink installs its callback into avutil, the
// unicode route turns on with avformat). The loader calls none of its
// clients itself; they register here, usually at their unit's start. Steps
// of a library run after every successful LoadLib of it, in registration
// order, on the loading thread. The result identifies the registration.
using TPostLoadStep = std::function<void()>;
int AddPostLoadStep(TLibraryId id, TPostLoadStep step);
void RemovePostLoadStep(int registration);

// The engine's two process-wide locks, beside the loader so that any unit
// may take them without the transcoder's header. The preview lock guards the
// preview flags and the preview step; the codec lock the open-codec lists.
// Neither is ever held while the holder waits for the main thread.
TEngineLock& GlobalPreviewLock();
TEngineLock& GlobalCodecLock();

// dlopen from <Folder>/<FileName> when that file exists (and is not a folder),
// else by bare name through the system search. Returns nullptr and the
// dlerror() text on failure.
void* LoadLibraryFromFolder(const std::string& folder, const std::string& fileName,
                            std::string& errorText);

// Per-thread interrupt registrations: FFmpeg calls InterruptCallback on the
// thread that does the I/O, and that thread's first registration answers.
using TInterruptCheck = std::function<bool(void* sender)>;

class TInterruptCB {
 public:
  // `key` identifies the check (the code of a method pointer in the original
  // design): the same thread, sender and key are registered only once.
  void AddInterruptCheck(std::thread::id threadId, const void* key, TInterruptCheck check,
                         void* sender);
  bool CheckInterrupt(std::thread::id threadId);
  void RemoveInterruptCheck(std::thread::id threadId, const void* key, void* sender);
  std::size_t Count() const;

 private:
  struct TRegistration {
    std::thread::id ThreadId;
    const void* Key;
    TInterruptCheck Check;
    void* Sender;
  };
  mutable std::mutex FLock;
  std::vector<TRegistration> FList;
};

TInterruptCB& InterruptRegistrations();

// Registers a check for the calling thread while the object lives.
class TScopedInterruptCheck {
 public:
  TScopedInterruptCheck(const void* key, TInterruptCheck check, void* sender)
      : FThread(std::this_thread::get_id()), FKey(key), FSender(sender) {
    InterruptRegistrations().AddInterruptCheck(FThread, FKey, std::move(check), FSender);
  }
  ~TScopedInterruptCheck() { InterruptRegistrations().RemoveInterruptCheck(FThread, FKey, FSender); }
  TScopedInterruptCheck(const TScopedInterruptCheck&) = delete;
  TScopedInterruptCheck& operator=(const TScopedInterruptCheck&) = delete;

 private:
  std::thread::id FThread;
  const void* FKey;
  void* FSender;
};

// The callback set on every format context the engine opens
// (AVFormatContext.interrupt_callback, and avio_open2's callback for outputs).
extern "C" int InterruptCallback(void* opaque);

// The interrupt callback record to put on a context.
AVIOInterruptCB EngineInterruptCB();

// Floating-point mode: the process runs with every floating-point exception
// masked while the loader is alive. Exposed for tests.
void LoaderFloatingPointStart();
void LoaderFloatingPointEnd();
