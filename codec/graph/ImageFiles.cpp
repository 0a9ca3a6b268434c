/*
 * Turns a canvas of packed RGB bytes, three per pixel with rows top to bottom, into BMP, JPEG, PNG
 * or GIF files. BMP and GIF are built whole in memory and written with one fwrite. JPEG and PNG
 * stream rows through libjpeg and libpng, whose errors longjmp back into the writer. Every writer
 * goes through File, whose destructor deletes the output unless ok was set after a successful
 * close.
 */
#include "codec/graph/ImageFiles.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <map>
#include <string>
#include <vector>

#include "core/OwnedResources.h"

namespace velmarod {

namespace {
// A picture file being written; removed again unless ok says it was written
// whole.
struct File {
  OwnedFile f;
  std::string path;
  bool ok = false;
  explicit File(const std::string& p) : f(p, "wb"), path(p) {}
  // Closes the file now, so that an error in writing out its last buffer
  // counts before success is reported.
  bool Close() { return f.Close(); }
  // A close that fails turns ok false here, so an early return or a late error still removes the
  // partial file.
  ~File() {
    if (f && !f.Close()) ok = false;
    if (!ok) std::remove(path.c_str());
  }
};

// Little-endian, low byte first, as the BMP and GIF headers store it.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
}  // namespace

bool WriteBmpFile(const Canvas& c, const std::string& path) {
  if (c.IsNull()) return false;
  const uint32_t w = static_cast<uint32_t>(c.Width()), h = static_cast<uint32_t>(c.Height());
  // Rows are padded to a multiple of 4 bytes; for example, w = 5 gives 15 bytes, rounded up to 16.
  const uint32_t stride = (w * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * h;
  std::vector<uint8_t> out;
  out.reserve(54 + imageSize);
  out.push_back('B');
  out.push_back('M');
  // The file size is the 14-byte file header plus the 40-byte info header (54 in all) plus the
  // pixel data; 54 is also the pixel offset.
  Put32(out, 54 + imageSize);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, w);
  Put32(out, h);  // bottom-up rows
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, imageSize);
  Put32(out, 3780);
  Put32(out, 3780);
  Put32(out, 0);
  Put32(out, 0);
  const auto& rgb = c.Rgb();
  // Rows go out last to first, and each pixel is swapped from RGB to the BGR order that BMP
  // stores.
  for (uint32_t row = h; row-- > 0;) {
    const uint8_t* p = &rgb[static_cast<size_t>(row) * w * 3];
    for (uint32_t x = 0; x < w; ++x) {
      out.push_back(p[x * 3 + 2]);
      out.push_back(p[x * 3 + 1]);
      out.push_back(p[x * 3]);
    }
    for (uint32_t pad = w * 3; pad < stride; ++pad) out.push_back(0);
  }
  File f(path);
  if (!f.f) return false;
  f.ok = std::fwrite(out.data(), 1, out.size(), f.f.get()) == out.size();
  // ok needs both the whole buffer written and a successful close; the close runs even when the
  // write failed.
  f.ok = f.Close() && f.ok;
  return f.ok;
}

namespace {
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// WriteJpegFile. The cast works because mgr is the first member of JpegError.
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace

bool WriteJpegFile(const Canvas& c, const std::string& path) {
  if (c.IsNull()) return false;
  File f(path);
  if (!f.f) return false;
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  // Reached again through JpegFail on any libjpeg error; the compressor is destroyed, and File's
  // destructor then removes the partial file.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f.f.get());
  info.image_width = static_cast<JDIMENSION>(c.Width());
  info.image_height = static_cast<JDIMENSION>(c.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  const auto& rgb = c.Rgb();
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(info.next_scanline) * info.image_width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Success needs a clear error flag on the stream and a successful close.
  f.ok = std::ferror(f.f.get()) == 0;
  f.ok = f.Close() && f.ok;
  return f.ok;
}

bool WritePngFile(const Canvas& c, const std::string& path) {
  if (c.IsNull()) return false;
  File f(path);
  if (!f.f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Any later libpng error longjmps here. info may be null when its creation failed, and the
  // structs are destroyed before returning.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f.f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(c.Width()), static_cast<png_uint_32>(c.Height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const auto& rgb = c.Rgb();
  for (int32_t y = 0; y < c.Height(); ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * static_cast<size_t>(c.Width()) * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  f.ok = std::ferror(f.f.get()) == 0;
  f.ok = f.Close() && f.ok;
  return f.ok;
}

namespace {
// Variable-length LZW codes packed into GIF sub-blocks.
class GifLzw {
 public:
  GifLzw(std::vector<uint8_t>& out, int minCodeSize) : out_(out), minCodeSize_(minCodeSize) {}
  // Each time the current string plus the next index is not yet in the dictionary, the code of the
  // longest known string goes out and the pair gets a new code.
  void Encode(const std::vector<uint8_t>& indices) {
    const int clear = 1 << minCodeSize_, end = clear + 1;
    std::map<std::pair<int, uint8_t>, int> dict;
    int codeSize = minCodeSize_ + 1, next = end + 1;
    Emit(clear, codeSize);
    int prefix = -1;
    for (uint8_t k : indices) {
      if (prefix < 0) {
        prefix = k;
        continue;
      }
      auto it = dict.find({prefix, k});
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      Emit(prefix, codeSize);
      // The width grows once the next code no longer fits; at 9 bits, next reaching 512 moves
      // output to 10 bits, up to a cap of 12.
      if (next >= (1 << codeSize) && codeSize < 12) ++codeSize;
      // Near the 4096-code limit, the table is reset with a clear code instead of gaining an
      // entry.
      if (next >= 4095) {
        Emit(clear, codeSize);
        dict.clear();
        codeSize = minCodeSize_ + 1;
        next = end + 1;
      } else {
        dict[{prefix, k}] = next++;
      }
      prefix = k;
    }
    // The last pending string goes out, and the width is advanced as it would be after adding an
    // entry, before the end code.
    if (prefix >= 0) {
      Emit(prefix, codeSize);
      if (next >= (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    Emit(end, codeSize);
    // Leftover bits under a byte are zero-padded into one last byte, followed by the partial
    // sub-block and the zero-length terminator.
    if (bits_ > 0) Byte(static_cast<uint8_t>(acc_ & 0xFF));
    Flush();
    out_.push_back(0);
  }

 private:
  void Emit(int code, int size) {
    // Codes are packed least-significant bit first, and whole bytes leave as soon as 8 bits are
    // available.
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += size;
    while (bits_ >= 8) {
      Byte(static_cast<uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Byte(uint8_t b) {
    block_.push_back(b);
    // Sub-blocks hold at most 255 data bytes; Flush puts a length byte before each one.
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    if (block_.empty()) return;
    out_.push_back(static_cast<uint8_t>(block_.size()));
    out_.insert(out_.end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>& out_;
  int minCodeSize_;
  uint32_t acc_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> block_;
};
}  // namespace

bool WriteGifFile(const Canvas& c, const std::string& path) {
  // GIF sizes are 16-bit fields, so larger canvases are refused.
  if (c.IsNull() || c.Width() > 65535 || c.Height() > 65535) return false;
  const auto& rgb = c.Rgb();
  const size_t n = static_cast<size_t>(c.Width()) * static_cast<size_t>(c.Height());
  std::map<uint32_t, uint8_t> palette;
  bool exact = true;
  // Collects distinct colours in order of first appearance. A 257th colour ends the scan and
  // switches to the colour cube.
  for (size_t i = 0; i < n && exact; ++i) {
    const uint32_t key = (static_cast<uint32_t>(rgb[i * 3]) << 16) | (static_cast<uint32_t>(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
    if (palette.count(key)) continue;
    if (palette.size() == 256) exact = false;
    else palette.emplace(key, static_cast<uint8_t>(palette.size()));
  }
  std::vector<uint8_t> table(256 * 3, 0);
  std::vector<uint8_t> indices(n);
  if (exact) {
    for (const auto& [key, index] : palette) {
      table[index * 3u] = static_cast<uint8_t>(key >> 16);
      table[index * 3u + 1] = static_cast<uint8_t>(key >> 8);
      table[index * 3u + 2] = static_cast<uint8_t>(key);
    }
    for (size_t i = 0; i < n; ++i)
      indices[i] = palette[(static_cast<uint32_t>(rgb[i * 3]) << 16) | (static_cast<uint32_t>(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2]];
  } else {
    // The cube has 216 entries with 6 levels per channel in steps of 51, and index = r*36 + g*6 +
    // b.
    for (int i = 0; i < 216; ++i) {
      table[static_cast<size_t>(i) * 3] = static_cast<uint8_t>((i / 36) * 51);
      table[static_cast<size_t>(i) * 3 + 1] = static_cast<uint8_t>(((i / 6) % 6) * 51);
      table[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>((i % 6) * 51);
    }
    // Rounds each channel to the nearest level; for example, 130 gives (130+25)/51 = 3, which is
    // level 153.
    auto q = [](uint8_t v) { return (v + 25) / 51; };
    for (size_t i = 0; i < n; ++i)
      indices[i] = static_cast<uint8_t>(q(rgb[i * 3]) * 36 + q(rgb[i * 3 + 1]) * 6 + q(rgb[i * 3 + 2]));
  }
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, static_cast<uint32_t>(c.Width()));
  Put16(out, static_cast<uint32_t>(c.Height()));
  out.push_back(0xF7);  // global table of 256 colours, 8 bits per primary
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), table.begin(), table.end());
  // The image descriptor places the image at 0,0 over the whole canvas with no local table,
  // followed by a minimum code size of 8.
  out.push_back(0x2C);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(c.Width()));
  Put16(out, static_cast<uint32_t>(c.Height()));
  out.push_back(0);
  out.push_back(8);
  GifLzw(out, 8).Encode(indices);
  out.push_back(0x3B);
  File f(path);
  if (!f.f) return false;
  f.ok = std::fwrite(out.data(), 1, out.size(), f.f.get()) == out.size();
  f.ok = f.Close() && f.ok;
  return f.ok;
}

}  // namespace velmarod
