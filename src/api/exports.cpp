// The exported functions that create, start, feed, finish and release an
// encoder instance.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "api/settings_import.h"
#include "coding/multipass_store.h"
#include "common/context.h"
#include "pipeline/frame_input.h"
#include "pipeline/lifecycle.h"
#include "pipeline/picture_services.h"
#include "pipeline/stage_records.h"
#include "platform/cpu.h"
#include "platform/dialog.h"
#include "platform/printers.h"
#include "platform/profile.h"
#include "rate/rate.h"

// The context is allocated by the host's malloc and zeroed: everything in it
// must be valid when all its bytes are zero and need no destructor.
static_assert(std::is_trivially_default_constructible<EncoderContext>::value,
              "EncoderContext must stay plain data");
static_assert(std::is_trivially_destructible<EncoderContext>::value,
              "EncoderContext must stay plain data");

namespace tarnenc {
namespace {

struct CpuModeChoice {
  uint32_t flags;
  int32_t cls;
};

CpuModeChoice cpu_choice_for(int32_t cpu_mode) {
  switch (cpu_mode) {
    case -1: {
      uint32_t f = detect_cpu_features();
      int32_t cls = (f & CPU_3DNOWEXT) ? 4
                    : (f & CPU_MMXEXT) ? 3
                    : (f & CPU_3DNOW)  ? 2
                    : (f & CPU_MMX)    ? 1
                                       : 0;
      return {f, cls};
    }
    case 1:
      return {0x20, 1};
    case 2:
      return {0xa0, 2};
    case 3:
      return {0x260, 3};
    case 4:
      return {0x1e0, 4};
    case 5:
      return {0x2260, 5};
    default:
      return {0, 0};
  }
}

void print_cpu_lines(EncoderContext* ctx) {
  TarnPrintfFn inf = ctx->host_services.inf_printf;
  switch (ctx->cpu_class) {
    case 1:
      inf(" Vanilla MMX\n");
      break;
    case 2:
      inf(" 3DNOW\n");
      break;
    case 3:
      inf(" Intel SSE\n");
      break;
    case 4:
      inf(" AMD 3DNOWEXT\n");
      break;
    case 5:
      inf(" Unsupported MMX-Mode (%d)", ctx->cpu_class);
      break;
    default:
      inf(" Plain C/C++ Unsupported\n");
      break;
  }
  uint32_t f = ctx->cpu_flags;
  auto yn = [f](uint32_t bit) { return (f & bit) ? 'y' : 'n'; };
  // The "SSE" column reports the integer SSE subset, CPU_MMXEXT.
  inf("MMX:%c SSE:%c SSE2:%c SSE3:%c HT:%c 3DNowExt:%c 3DNow:%c CMOV:%c", yn(CPU_MMX),
      yn(CPU_MMXEXT), yn(CPU_SSE2), yn(CPU_SSE3), (f & CPU_HT) ? '1' : '0', yn(CPU_3DNOWEXT),
      yn(CPU_3DNOW), yn(CPU_CMOV));
}

template <typename Fn>
Fn resolve(GetRcCallback get_rc, const char* name, Fn fallback) {
  Fn answer = get_rc != nullptr ? reinterpret_cast<Fn>(get_rc(name)) : nullptr;
  return answer != nullptr ? answer : fallback;
}

int32_t clamp_profile_quantiser(int32_t q) { return q < 1 ? 1 : q > 31 ? 31 : q; }

// Profile overrides read by tarnEncInit, each key again at every call.
void apply_profile_overrides(EncoderContext* ctx) {
  EncoderParams& p = ctx->params;
  if (read_profile_int("DisplayQuality", 0) != 0) p.quality_report_level = 2;
  if (read_profile_int("MT_OFF", 0) != 0) {
    p.settings_flags |= SETTINGS_SINGLE_THREADED;
    ctx->host_services.inf_printf("Disabling multithreading");
  }
  if (read_profile_int("FORCE_CQT_STRICT", 0) != 0 && p.rate_control_mode == RC_CQT) {
    p.rate_control_mode = RC_CQT_STRICT;
    ctx->host_services.inf_printf("Switching from CQT to CQT_STRICT");
  }
  // These bypass the settings check and index the quantiser tables, so
  // they are held to the quantiser_scale range 1..31.
  if (read_profile_int("CQT_I", 0) != 0)
    p.cqt_quant_i = clamp_profile_quantiser(read_profile_int("CQT_I", 0));
  if (read_profile_int("CQT_P", 0) != 0)
    p.cqt_quant_p = clamp_profile_quantiser(read_profile_int("CQT_P", 0));
  if (read_profile_int("CQT_B", 0) != 0)
    p.cqt_quant_b = clamp_profile_quantiser(read_profile_int("CQT_B", 0));
}

void apply_denoise_option(EncoderContext* ctx, uint32_t options) {
  static const int32_t kNoiseLevels[21] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3,
                                           4, 4, 4, 4, 4, 5, 5, 5, 5, 5};
  EncoderParams& p = ctx->params;
  if (!(options & INIT_DENOISE) && !(p.settings_flags & SETTINGS_ADAPTIVE_DENOISE)) return;
  p.denoise_strength = p.noise_level;
  uint32_t index = static_cast<uint32_t>(p.noise_level);
  p.noise_level = index > 20 ? 5 : kNoiseLevels[index];
}

int32_t notify_store(bufstream* store, int32_t file, uint32_t command) {
  return store->notify(store, file, command, nullptr, 0);
}

// A host store that answers every MP_DELETE with success would keep the
// clearing loop going for ever; no store holds more files than this.
constexpr int32_t kMaxMultipassFiles = 256;

int32_t setup_multipass(EncoderContext* ctx, uint32_t options) {
  if (!(options & INIT_MULTIPASS)) return 0;
  if (ctx->params.rate_control_mode != RC_VBR) {
    ctx->host_services.wrn_printf("Multipass encoding is only supported in VBR mode. Turned off.");
    ctx->multipass_submode = 0;
    ctx->multipass_store = nullptr;
    return 0;
  }
  ctx->multipass_submode = options & 0xf00u;
  switch (ctx->multipass_submode) {
    case 0x900: {
      bufstream* store = ctx->multipass_store;
      notify_store(store, 0, MP_DELETE);
      for (int32_t i = 0; i < kMaxMultipassFiles; ++i) {
        notify_store(store, i, MP_CLOSE);
        if (notify_store(store, i, MP_DELETE) != 0) break;
      }
      ctx->multipass_mode = 1;
      break;
    }
    case 0xf00:
      ctx->multipass_mode = 2;
      break;
    case 0x800: {
      bufstream* store = create_multipass_store("vbrdata");
      if (store == nullptr) {
        ctx->host_services.err_printf("Cannot allocate memory for multipass store");
        ctx->multipass_submode = 0;
        return 2;
      }
      ctx->multipass_store = store;
      if (notify_store(store, 1, MP_OPEN_READ) == 0) notify_store(store, 1, MP_CLOSE);
      ctx->multipass_mode = 1;
      break;
    }
    default:
      break;
  }
  return 0;
}

// An instance finished by tarnEncDone starts a new sequence as if just
// created: everything but the host services, the CPU choice and the words of
// tarnEncNew goes back to zero and the settings are imported again, so the same
// frames give the same bytes as on a fresh instance.
void restart_finished_instance(EncoderContext* ctx) {
  const HostServices hs = ctx->host_services;
  const uint32_t cpu_flags = ctx->cpu_flags;
  const int32_t cpu_class = ctx->cpu_class;
  const int32_t frame_offset = ctx->params.frame_offset;
  mpeg_v_settings settings;
  std::memcpy(&settings, &ctx->imported_settings, sizeof settings);
  zero_context_and_stage_records(ctx);
  ctx->host_services = hs;
  ctx->cpu_flags = cpu_flags;
  ctx->cpu_class = cpu_class;
  copy_settings(ctx, &settings);
  std::memcpy(&ctx->imported_settings, &settings, sizeof settings);
  ctx->params.frame_offset = frame_offset;
}

int32_t query_api_parameter(int32_t parameter, int32_t* value) {
  if (parameter != 3 || value == nullptr) return 1;
  *value = 1;
  return 0;
}

}  // namespace
}  // namespace tarnenc

using namespace tarnenc;

extern "C" {

EncoderContext* tarnEncNew(GetRcCallback get_rc, mpeg_v_settings* settings, int32_t /*reserved*/,
                           int32_t cpu_mode, int32_t frame_offset, int32_t /*user_word*/) {
  TarnMallocFn host_malloc = resolve<TarnMallocFn>(get_rc, "malloc", std::malloc);
  TarnFreeFn host_free = resolve<TarnFreeFn>(get_rc, "free", std::free);
  EncoderContext* ctx = static_cast<EncoderContext*>(host_malloc(sizeof(EncoderContext)));
  if (ctx != nullptr) {
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->host_services.malloc = host_malloc;
    ctx->host_services.free = host_free;
    if (!allocate_stage_records(ctx)) {
      host_free(ctx);
      ctx = nullptr;
    }
  }
  if (ctx == nullptr) {
    // No instance holds the printers yet: the host's own error printer says why.
    resolve<TarnPrintfFn>(get_rc, "err_printf", default_err_printf)(
        "tarnEncNew: Cannot allocate memory for the encoder instance.");
    return nullptr;
  }

  HostServices& hs = ctx->host_services;
  hs.err_printf = resolve<TarnPrintfFn>(get_rc, "err_printf", default_err_printf);
  hs.wrn_printf = resolve<TarnPrintfFn>(get_rc, "wrn_printf", default_wrn_printf);
  hs.inf_printf = resolve<TarnPrintfFn>(get_rc, "inf_printf", default_inf_printf);
  hs.prg_printf = resolve<TarnPrintfFn>(get_rc, "prg_printf", default_prg_printf);
  hs.dbg_printf = resolve<TarnDbgPrintfFn>(get_rc, "dbg_printf", default_dbg_printf);
  hs.malloc = host_malloc;
  hs.free = host_free;

  CpuModeChoice cpu = cpu_choice_for(cpu_mode);
  ctx->cpu_flags = cpu.flags;
  ctx->cpu_class = cpu.cls;
  print_cpu_lines(ctx);

  if (settings == nullptr) {
    hs.err_printf("tarnEncNew: Invalid settings pointer.");
    release_stage_records(ctx);
    host_free(ctx);
    return nullptr;
  }
  // Only the generic rules decide here: a record that breaks only its
  // preset's rules is still encoded.
  if (tarnEncChkSettings(get_rc, settings, CHECK_GENERIC_ONLY) > 0x1ffff) {
    hs.err_printf("tarnEncNew: Invalid settings.");
    release_stage_records(ctx);
    host_free(ctx);
    return nullptr;
  }
  copy_settings(ctx, settings);
  std::memcpy(&ctx->imported_settings, settings, sizeof ctx->imported_settings);
  // After the import: what the dialog changes reaches the host's record for
  // its next instance, not this one.
  if (read_profile_int("DisplaySettings", 0) != 0) show_settings_dialog(settings);
  ctx->params.frame_offset = frame_offset;
  return ctx;
}

int32_t tarnEncInit(EncoderContext* ctx, bufstream* stream, uint32_t options, void** opt_ptrs) {
  if (ctx == nullptr) return 2;
  if (stream == nullptr) {
    ctx->host_services.err_printf("tarnEncInit: Invalid video bufstream.");
    return 2;
  }
  // A running encoder owns its threads and buffers: a second start would
  // leave them running into released state.
  if (ctx->lifecycle_state == INSTANCE_RUNNING) {
    ctx->host_services.err_printf(
        "tarnEncInit: the encoder is already initialised; call tarnEncDone first.");
    return 2;
  }
  if (ctx->lifecycle_state == INSTANCE_FINISHED) restart_finished_instance(ctx);
  ctx->lifecycle_state = INSTANCE_RUNNING;
  ctx->started = 0;
  apply_profile_overrides(ctx);
  read_adaptive_quant_settings(ctx);
  if (ctx->params.fieldpic == 1) ctx->params.fieldpic = 0;  // field pictures are never coded
  ctx->break_gop_length = -1;
  ctx->recon_mode = (options & INIT_RAW_DECODE_ON_REQUEST) ? 1 : 0;
  apply_denoise_option(ctx, options);

  // Without an option array no option pointer can be taken: the options that
  // need one are dropped (a missing multipass store means the internal one).
  if (opt_ptrs == nullptr)
    options &= ~(INIT_SKIP_PTR | INIT_MULTIPASS_STORE | INIT_GOP_BREAKS | INIT_START_FRAME |
                 INIT_USER_DATA | INIT_USER_DATA_ALT);
  void** cursor = opt_ptrs;
  const StartFrameRecord* start = nullptr;
  if (options & INIT_SKIP_PTR) ++cursor;
  if (options & INIT_MULTIPASS_STORE) {
    ctx->multipass_store = static_cast<bufstream*>(*cursor++);
    if (ctx->multipass_store == nullptr) options &= ~INIT_MULTIPASS_STORE;
  }
  if (options & INIT_GOP_BREAKS)
    ctx->params.gop_breaks = static_cast<const GopBreakEntry*>(*cursor++);
  if (options & INIT_START_FRAME) start = static_cast<const StartFrameRecord*>(*cursor++);

  int32_t result = setup_multipass(ctx, options);
  if (result != 0) return result;

  if (options & (INIT_USER_DATA | INIT_USER_DATA_ALT)) {
    const TarnUserDataRecord* record = static_cast<const TarnUserDataRecord*>(*cursor);
    if (record != nullptr &&
        copy_user_data(ctx, &ctx->user_data, record->data, record->length) == 0)
      ctx->user_data_placement = (options & INIT_USER_DATA) ? 0x10000u : 0x20000u;
  }

  ctx->cpu_count = count_processors(1);
  result = start_pipeline(ctx, stream, start);
  ctx->started = result == 0;
  return result;
}

int32_t tarnEncDone(EncoderContext* ctx, int32_t abort) {
  if (ctx == nullptr) return 2;
  // Finished once: a second Done has nothing left to finish.
  if (ctx->lifecycle_state == INSTANCE_FINISHED) return 0;
  ctx->lifecycle_state = INSTANCE_FINISHED;
  // An abort raised while coding stays raised: Done(0) must not resume coding.
  if (abort) ctx->abort_flag = abort;
  const int32_t result = finish_pipeline(ctx);
  // Only the library's own store is finished and freed; a host store stays the host's.
  if (ctx->multipass_submode == 0x800 && ctx->multipass_store != nullptr) {
    bufstream* store = ctx->multipass_store;
    store->finish(store, 0);
    store->free_stream(store);
    ctx->multipass_store = nullptr;
  }
  return result;
}

void tarnEncFree(EncoderContext* ctx) {
  if (ctx == nullptr) return;
  // Released while running: stop the threads and release the buffers first,
  // without coding what is still queued.
  if (ctx->lifecycle_state == INSTANCE_RUNNING) tarnEncDone(ctx, 1);
  release_stage_records(ctx);
  ctx->host_services.free(ctx);
}

int32_t tarnEncPutFrame(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
                        int32_t height, uint32_t fourcc, uint32_t flags, void** opt_ptrs) {
  if (ctx == nullptr) return 2;
  return put_frame(ctx, buffer, stride, width, height, fourcc, flags, opt_ptrs);
}

int32_t tarnEncPut(EncoderContext* ctx, const void* buffer) {
  if (ctx == nullptr) return 2;
  // The stride follows the coded width (a multiple of 16), not the picture width.
  return put_frame(ctx, buffer, ctx->geometry.coded_width * 4, ctx->params.horizontal_size,
                   ctx->params.vertical_size, TARNENC_FOURCC_BGR4, 0, nullptr);
}

int32_t tarnEncPutFrameV(EncoderContext* ctx, PutFrameRecord* record, void** opt_ptrs) {
  if (ctx == nullptr || record == nullptr) return 2;
  int32_t result = put_frame(ctx, record->buffer, record->stride, record->width, record->height,
                             record->fourcc, record->flags, opt_ptrs);
  if (record->release != nullptr) record->release(record);
  return result;
}

int32_t tarnEncGetMaxBitrate(EncoderContext* ctx) {
  if (ctx == nullptr) return 0;
  return static_cast<int32_t>(rate_max_window_bits(ctx));
}

TarnApiExtFn tarnEncGetAPIExt(int32_t id) { return id == 1 ? query_api_parameter : nullptr; }

}  // extern "C"
