#include "serve/Gzip.h"

#include <zlib.h>

std::optional<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 15 bits of window, plus 16: a gzip header and trailer, not zlib's. Level
  // 6 compresses an exposition some tenfold in well under a millisecond.
  constexpr int GzipWindowBits = 15 + 16;
  constexpr int MemoryLevel = 8;
  if (deflateInit2(&stream, 6, Z_DEFLATED, GzipWindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}
