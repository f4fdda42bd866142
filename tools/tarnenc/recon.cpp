/*
 * Queues buffers for the library to fill with reconstructed pictures and writes them out in the
 * order they were added. add() puts a buffer and its descriptor at the back and drain() removes
 * both from the front, so the two deques stay in step. Set packed before open(), which picks the
 * output by it and stores the picture size that add() relies on.
 */
#include "recon.h"

#include <cstring>

namespace tool {

namespace {

const PackedFormat kPackedFormats[] = {{"BGR4", 4}, {"BGRA", 4}, {"R32C", 4}, {"BGR3", 3},
                                       {"R565", 2}, {"R555", 2}, {"YUY2", 2}, {"YUYV", 2},
                                       {"YuYv", 2}, {"UYVY", 2}};
}  // namespace

const PackedFormat* packed_format(const std::string& code) {
  for (const auto& f : kPackedFormats)
    if (code == f.code) return &f;
  return nullptr;
}

bool Recon::open(const std::string& path, const tarnhost::Y4mInfo& picture) {
  info = picture;
  if (!packed) return writer.open(path, info);
  raw = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  return raw != nullptr;
}

bool Recon::close() {
  // The writer is closed first, so that it happens even after a failed write.
  if (!packed) return writer.close() && !write_failed;
  // Standard output is flushed, not closed. Either call can report a failure of data still
  // buffered.
  if (raw && (raw == stdout ? std::fflush(raw) : std::fclose(raw)) != 0) write_failed = true;
  raw = nullptr;
  return !write_failed;
}

OutputFrameDesc* Recon::add() {
  frames.emplace_back(packed ? packed_row() * info.height : tarnhost::y4m_frame_bytes(info));
  descs.emplace_back();
  OutputFrameDesc& d = descs.back();
  // Cleared flags keep drain() from taking the picture for done or filled before the library marks
  // it.
  std::memset(&d, 0, sizeof d);
  uint8_t* base = frames.back().data();
  if (packed) {
    const char* c = packed->code;
    d.width = info.width;
    d.height = info.height;
    d.fourcc = TARNENC_FOURCC(c[0], c[1], c[2], c[3]);
    d.plane[0] = base;
    d.stride[0] = int32_t(packed_row());
    return &d;
  }
  const size_t luma = size_t(info.width) * info.height;
  const size_t c = (tarnhost::y4m_frame_bytes(info) - luma) / 2;
  d.width = info.width;
  d.height = info.height;
  d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
  if (info.chroma == 422) d.fourcc = TARNENC_FOURCC('Y', 'V', '1', '6');
  d.plane[0] = base;
  // Only the plane pointers are swapped for YV16. Memory holds Y, Cb, Cr in both layouts, which
  // lets drain() write them alike.
  d.plane[1] = base + luma + (info.chroma == 422 ? c : 0);  // YV16 carries Cr first
  d.plane[2] = base + luma + (info.chroma == 422 ? 0 : c);
  d.stride[0] = info.width;
  d.stride[1] = d.stride[2] = (info.width + 1) / 2;
  return &d;
}
void Recon::drain(bool all) {
  while (!descs.empty()) {
    // Acquire pairs with the library's release of the flags word: the
    // pixels of a frame marked done are visible once the load shows it.
    const uint32_t flags = __atomic_load_n(&descs.front().flags, __ATOMIC_ACQUIRE);
    // A finished picture behind an unfinished one waits, which keeps the file in order.
    if (!all && !(flags & OUTPUT_FRAME_DONE)) break;
    // An unfilled picture is left out of the file and only noted in missing.
    if (!(flags & OUTPUT_FRAME_FILLED)) {
      missing = true;
    } else if (packed) {
      write_failed |= std::fwrite(frames.front().data(), 1, frames.front().size(), raw) !=
                      frames.front().size();
    } else {
      const uint8_t* base = frames.front().data();
      const size_t luma = size_t(info.width) * info.height;
      const size_t c = (tarnhost::y4m_frame_bytes(info) - luma) / 2;
      write_failed |=
          !writer.write_frame(base, base + luma, base + luma + c, info.width, (info.width + 1) / 2);
    }
    frames.pop_front();
    descs.pop_front();
  }
}

}  // namespace tool
