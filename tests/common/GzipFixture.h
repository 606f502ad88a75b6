#pragma once

#include <string>
#include <zlib.h>

// Gzip bytes of a string, made with zlib directly so that the engine under test does not
// produce its own input.
// zlib's deflate of the data at level 6; windowBits as deflateInit2 takes them (31: a gzip
// member, -15: raw deflate).
inline std::string ZlibDeflated(const std::string& data, int windowBits) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline std::string GzipOf(const std::string& data) {
    return ZlibDeflated(data, 15 + 16);
}
