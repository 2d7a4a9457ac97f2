#include "tools/zipcodec/library_decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/zipcodec/libraries.h"

namespace archex::zipcodec {

namespace {

constexpr size_t kInBlock = 64 * 1024;

// The packed bytes a library decoder has read and not yet used, in blocks from the source.
class Input {
 public:
  explicit Input(PackedSource& source) : source_(source) {}

  uint8_t* data() { return block_.get() + pos_; }
  size_t size() const { return len_ - pos_; }
  // Whether the source has ended and every byte read is used.
  bool done() const { return ended_ && pos_ == len_; }
  // When every byte read is used, reads the next block; false once the source has ended.
  bool fill() {
    if (pos_ < len_) return true;
    if (ended_) return false;
    // Not zero-filled: a start on a small archive should not pay for clearing blocks.
    if (!block_) block_.reset(new uint8_t[kInBlock]);
    pos_ = 0;
    len_ = source_.read({block_.get(), kInBlock});
    ended_ = len_ == 0;
    return !ended_;
  }
  // Marks the bytes up to the last left bytes used.
  void left(size_t left) { pos_ = len_ - left; }
  // Whether n bytes are there to be used, reading on where the block ends first.
  bool ensure(size_t n) {
    while (size() < n && !ended_) {
      if (!block_) block_.reset(new uint8_t[kInBlock]);
      std::memmove(block_.get(), data(), size());
      len_ = size();
      pos_ = 0;
      size_t got = source_.read({block_.get() + len_, kInBlock - len_});
      ended_ = got == 0;
      len_ += got;
    }
    return size() >= n;
  }
  // Whether the next bytes are these (a magic number).
  bool next_is(const char* magic, size_t n) {
    return ensure(n) && std::memcmp(data(), magic, n) == 0;
  }

 private:
  PackedSource& source_;
  std::unique_ptr<uint8_t[]> block_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
};

constexpr char kGzipMagic[] = "\x1f\x8b";
constexpr char kBzip2Magic[] = "BZh";

class InflateDecoder final : public Decoder {
 public:
  InflateDecoder(PackedSource& packed, bool gzip)
      : in_(packed), gzip_(gzip), label_(gzip ? "gzip" : "deflated") {
    if (inflateInit2(&z_, gzip ? 16 + 15 : -15) != Z_OK) {
      throw DamagedStream("cannot start inflating");
    }
  }
  ~InflateDecoder() override { inflateEnd(&z_); }

  std::optional<uint64_t> unused_input() const override {
    if (!ended_) return std::nullopt;
    return in_.size();
  }

  size_t read(std::span<uint8_t> out) override {
    if (ended_ || out.empty()) return 0;
    out = out.first(std::min<size_t>(out.size(), size_t{1} << 30));
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    for (;;) {
      in_.fill();
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(in_.size());
      int r = inflate(&z_, Z_NO_FLUSH);
      in_.left(z_.avail_in);
      size_t produced = out.size() - z_.avail_out;
      if (r == Z_STREAM_END) {
        if (!gzip_ || !in_.next_is(kGzipMagic, 2)) {
          ended_ = true;
          return produced;
        }
        inflateReset(&z_);  // the next member
        ++members_;
        if (produced > 0) return produced;
        continue;
      }
      if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
        throw DamagedStream("invalid " + label_ + " data" +
                            (z_.msg != nullptr ? std::string(": ") + z_.msg : ""));
      }
      if (r == Z_MEM_ERROR) throw DamagedStream("out of memory while inflating");
      if (produced > 0) return produced;
      if (in_.done()) throw DamagedStream(label_ + " data ends early");
    }
  }

  uint64_t streams() const override { return members_; }

 private:
  Input in_;
  bool gzip_;
  std::string label_;
  z_stream z_{};
  bool ended_ = false;
  uint64_t members_ = 1;
};

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder(PackedSource& packed, bool file) : in_(packed), file_(file) {
    Library& lib = bzip2_library();
    init_ = lib.get<int (*)(bz_stream*, int, int)>("BZ2_bzDecompressInit");
    step_ = lib.get<int (*)(bz_stream*)>("BZ2_bzDecompress");
    end_ = lib.get<int (*)(bz_stream*)>("BZ2_bzDecompressEnd");
    start();
  }
  ~Bzip2Decoder() override {
    if (started_) end_(&s_);
  }

  std::optional<uint64_t> unused_input() const override {
    if (!ended_) return std::nullopt;
    return in_.size();
  }
  uint64_t streams() const override { return streams_; }

  size_t read(std::span<uint8_t> out) override {
    if (ended_ || out.empty()) return 0;
    out = out.first(std::min<size_t>(out.size(), size_t{1} << 30));
    s_.next_out = reinterpret_cast<char*>(out.data());
    s_.avail_out = static_cast<unsigned>(out.size());
    for (;;) {
      in_.fill();
      s_.next_in = reinterpret_cast<char*>(in_.data());
      s_.avail_in = static_cast<unsigned>(in_.size());
      int r = step_(&s_);
      in_.left(s_.avail_in);
      size_t produced = out.size() - s_.avail_out;
      if (r == BZ_STREAM_END) {
        end_(&s_);
        started_ = false;
        if (!file_ || !in_.next_is(kBzip2Magic, 3)) {
          ended_ = true;
          return produced;
        }
        start();  // the next stream
        ++streams_;
        if (produced > 0) return produced;
        s_.next_out = reinterpret_cast<char*>(out.data());
        s_.avail_out = static_cast<unsigned>(out.size());
        continue;
      }
      if (r != BZ_OK) throw DamagedStream("invalid bzip2 data");
      if (produced > 0) return produced;
      if (in_.done()) throw DamagedStream("bzip2 data ends early");
    }
  }

 private:
  void start() {
    s_ = bz_stream{};
    if (init_(&s_, 0, 0) != BZ_OK) throw DamagedStream("cannot start bzip2");
    started_ = true;
  }

  uint64_t streams_ = 1;
  Input in_;
  bool file_;
  int (*init_)(bz_stream*, int, int);
  int (*step_)(bz_stream*);
  int (*end_)(bz_stream*);
  bz_stream s_{};
  bool started_ = false;
  bool ended_ = false;
};

// liblzma's decoders; the make_ functions below start the stream in the form they decode.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(PackedSource& packed, std::string label)
      : in_(packed), label_(std::move(label)), lib_(lzma_library()) {
    code_ = lib_.get<lzma_ret (*)(lzma_stream*, lzma_action)>("lzma_code");
    end_ = lib_.get<void (*)(lzma_stream*)>("lzma_end");
  }
  ~LzmaDecoder() override {
    if (started_) end_(&s_);
  }

  Library& library() { return lib_; }
  Input& input() { return in_; }
  lzma_stream* stream() { return &s_; }
  // liblzma's answer to starting the stream.
  void started(lzma_ret r) {
    if (r == LZMA_MEMLIMIT_ERROR) throw DamagedStream(label_ + " data needs too much memory");
    if (r != LZMA_OK) throw DamagedStream("cannot start decoding " + label_);
    started_ = true;
  }

  std::optional<uint64_t> unused_input() const override {
    if (!ended_) return std::nullopt;
    return in_.size();
  }

  size_t read(std::span<uint8_t> out) override {
    if (ended_ || out.empty()) return 0;
    s_.next_out = out.data();
    s_.avail_out = out.size();
    for (;;) {
      in_.fill();
      s_.next_in = in_.data();
      s_.avail_in = in_.size();
      lzma_ret r = code_(&s_, in_.done() ? LZMA_FINISH : LZMA_RUN);
      in_.left(s_.avail_in);
      size_t produced = out.size() - s_.avail_out;
      if (r == LZMA_STREAM_END) {
        ended_ = true;
        return produced;
      }
      if (r == LZMA_MEMLIMIT_ERROR) throw DamagedStream(label_ + " data needs too much memory");
      if (r != LZMA_OK && r != LZMA_BUF_ERROR) throw DamagedStream("invalid " + label_ + " data");
      if (produced > 0) return produced;
      if (in_.done()) throw DamagedStream(label_ + " data ends early");
    }
  }

  // The LZMA options of a raw stream, freed with the decoder.
  struct FreeOptions {
    void operator()(lzma_options_lzma* p) const { std::free(p); }
  };
  std::unique_ptr<lzma_options_lzma, FreeOptions> options;

 private:
  Input in_;
  std::string label_;
  Library& lib_;
  lzma_ret (*code_)(lzma_stream*, lzma_action);
  void (*end_)(lzma_stream*);
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool ended_ = false;
};

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(PackedSource& packed) : in_(packed) {
    Library& lib = zstd_library();
    auto create = lib.get<ZSTD_DCtx* (*)()>("ZSTD_createDCtx");
    free_ = lib.get<size_t (*)(ZSTD_DCtx*)>("ZSTD_freeDCtx");
    step_ =
        lib.get<size_t (*)(ZSTD_DCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*)>("ZSTD_decompressStream");
    is_error_ = lib.get<unsigned (*)(size_t)>("ZSTD_isError");
    error_name_ = lib.get<const char* (*)(size_t)>("ZSTD_getErrorName");
    auto set = lib.get<size_t (*)(ZSTD_DCtx*, ZSTD_dParameter, int)>("ZSTD_DCtx_setParameter");
    ctx_ = create();
    if (ctx_ == nullptr) throw DamagedStream("cannot start zstd");
    set(ctx_, ZSTD_d_windowLogMax, 30);  // kMemoryLimit
  }
  ~ZstdDecoder() override {
    if (ctx_ != nullptr) free_(ctx_);
  }

  // Data after a frame is read as another frame: the stream ends only with the packed bytes.
  std::optional<uint64_t> unused_input() const override {
    if (!frame_done_) return std::nullopt;
    return in_.size();
  }

  size_t read(std::span<uint8_t> out) override {
    if (out.empty()) return 0;
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    for (;;) {
      if (!in_.fill()) {
        if (o.pos > 0) return o.pos;
        if (!frame_done_) throw DamagedStream("zstd data ends early");
        return 0;
      }
      ZSTD_inBuffer i{in_.data(), in_.size(), 0};
      size_t r = step_(ctx_, &o, &i);
      in_.left(i.size - i.pos);
      if (is_error_(r)) throw DamagedStream(std::string("invalid zstd data: ") + error_name_(r));
      frame_done_ = r == 0;
      if (o.pos > 0) return o.pos;
    }
  }

 private:
  Input in_;
  size_t (*free_)(ZSTD_DCtx*);
  size_t (*step_)(ZSTD_DCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*);
  unsigned (*is_error_)(size_t);
  const char* (*error_name_)(size_t);
  ZSTD_DCtx* ctx_ = nullptr;
  bool frame_done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_inflate_decoder(PackedSource& packed, bool gzip) {
  return std::make_unique<InflateDecoder>(packed, gzip);
}

std::unique_ptr<Decoder> make_bzip2_decoder(PackedSource& packed, bool file) {
  return std::make_unique<Bzip2Decoder>(packed, file);
}

std::unique_ptr<Decoder> make_zip_lzma_decoder(PackedSource& packed, std::optional<uint64_t> size) {
  auto d = std::make_unique<LzmaDecoder>(packed, "LZMA");
  auto props_decode =
      d->library().get<lzma_ret (*)(lzma_filter*, const lzma_allocator*, const uint8_t*, size_t)>(
          "lzma_properties_decode");
  auto raw_decoder =
      d->library().get<lzma_ret (*)(lzma_stream*, const lzma_filter*)>("lzma_raw_decoder");
  Input& in = d->input();
  uint8_t head[9];
  if (!in.ensure(sizeof head)) throw DamagedStream("the LZMA properties are missing");
  std::memcpy(head, in.data(), sizeof head);
  in.left(in.size() - sizeof head);
  if ((head[2] | (head[3] << 8)) != 5) throw DamagedStream("the LZMA properties are missing");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (props_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) {
    throw DamagedStream("invalid LZMA properties");
  }
  d->options.reset(static_cast<lzma_options_lzma*>(filters[0].options));
  lzma_options_lzma& o = *d->options;
  // The end marker may stand at the end; without it, the stated size ends the data.
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  uint64_t n = size.value_or(UINT64_MAX);
  o.ext_size_low = static_cast<uint32_t>(n);
  o.ext_size_high = static_cast<uint32_t>(n >> 32);
  // A dictionary larger than the data is never used beyond the data's size.
  if (size && o.dict_size > *size) {
    o.dict_size = static_cast<uint32_t>(std::max<uint64_t>(*size, 4096));
  }
  if (o.dict_size > kMemoryLimit) throw DamagedStream("the LZMA dictionary is too large");
  d->started(raw_decoder(d->stream(), filters));
  return d;
}

std::unique_ptr<Decoder> make_lzma_container_decoder(PackedSource& packed, LzmaContainer form) {
  // xz and lzip: their streams (members) one after the other, under the memory limit.
  auto concatenated = [&](const char* label, const char* starter) {
    auto d = std::make_unique<LzmaDecoder>(packed, label);
    auto start = d->library().get<lzma_ret (*)(lzma_stream*, uint64_t, uint32_t)>(starter);
    d->started(start(d->stream(), kMemoryLimit, LZMA_CONCATENATED));
    return d;
  };
  switch (form) {
    case LzmaContainer::kXz:
      return concatenated("xz", "lzma_stream_decoder");
    case LzmaContainer::kLzip:
      return concatenated("lzip", "lzma_lzip_decoder");
    case LzmaContainer::kLzmaAlone: {
      auto d = std::make_unique<LzmaDecoder>(packed, "LZMA alone");
      auto start = d->library().get<lzma_ret (*)(lzma_stream*, uint64_t)>("lzma_alone_decoder");
      d->started(start(d->stream(), kMemoryLimit));
      return d;
    }
  }
  throw DamagedStream("an LZMA form this library does not know");
}

std::unique_ptr<Decoder> make_zstd_decoder(PackedSource& packed) {
  return std::make_unique<ZstdDecoder>(packed);
}

}  // namespace archex::zipcodec
